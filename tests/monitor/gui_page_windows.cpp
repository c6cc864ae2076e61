// The scope and capture windows as the whole application opens them: from
// a connected monitor tab's General page, by its keys; shown again rather
// than made twice; stopped and destroyed by the header's Disconnect, so
// that reconnecting and relaunching never piles windows up.
#include "captureframe.h"
#include "mainwindowrig.h"
#include "mncp.h"
#include "mncpsim.h"
#include "monitor.h"
#include "pagehost.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using testsupport::MainWindowRig;
using testsupport::findInItems;
using testsupport::waitUntil;

namespace {

int scopeRequestCount(const mncpsim::Simulator& sim)
{
    int n = 0;
    for (const auto& c : sim.commands())
        n += c.protocol == MNCP_PROTOCOL_SCOPE_STREAM;
    return n;
}

int liveWindows()
{
    return QGuiApplication::topLevelWindows().size();
}

} // namespace

class TestPageWindows : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void launchedReusedAndDestroyed();

private:
    bool connectTab();
    QQuickWindow* pageWindow(const char* property);
    QQuickItem* pageItem(const char* objectName)
    {
        return findInItems(qobject_cast<QQuickItem*>(m_tab), QString::fromLatin1(objectName));
    }

    mncpsim::Simulator m_sim;
    std::unique_ptr<MainWindowRig> m_rig;
    QObject* m_tab = nullptr;
    Monitor* m_monitor = nullptr;
};

void TestPageWindows::initTestCase()
{
    MainWindowRig::resetStores();
    // A series whose page has the scope and capture launchers.
    QVERIFY(testsupport::serveSimulated(m_sim, QStringLiteral("monitor"),
                                        {{QStringLiteral("model"), QStringLiteral("TQ361")}}));
    m_rig = std::make_unique<MainWindowRig>();
    QVERIFY(m_rig->start());
    // The first start opens a box tab and a monitor tab.
    m_tab = m_rig->tabItem(1);
    QVERIFY(m_tab);
    m_monitor = qobject_cast<Monitor*>(m_rig->find(QStringLiteral("monitor"), m_tab));
    QVERIFY(m_monitor);
}

void TestPageWindows::cleanupTestCase()
{
    m_rig.reset();
}

bool TestPageWindows::connectTab()
{
    // A loopback address before any Connect.
    m_rig->eval(m_tab, QStringLiteral("ipAddress.text = '%1'").arg(m_sim.addressText()));
    m_rig->eval(m_tab, QStringLiteral("connectOrDisconnect()"));
    const bool ok = waitUntil([this] {
        return m_monitor->getState() == QAbstractSocket::ConnectedState && !m_monitor->model().isEmpty()
            && pageItem("waveformButton") != nullptr;
    });
    return ok;
}

QQuickWindow* TestPageWindows::pageWindow(const char* property)
{
    QObject* button = pageItem("waveformButton");
    return qobject_cast<QQuickWindow*>(
        m_rig->eval(button, QStringLiteral("general.%1").arg(QLatin1String(property))).value<QObject*>());
}

void TestPageWindows::launchedReusedAndDestroyed()
{
    const int windowsAtStart = liveWindows();
    for (int round = 0; round < 2; ++round) {
        QVERIFY(connectTab());

        // Shift+W, Shift+V and Shift+C on the page open the three windows.
        m_rig->keyClick(Qt::Key_W, Qt::ShiftModifier);
        m_rig->keyClick(Qt::Key_V, Qt::ShiftModifier);
        m_rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
        QPointer<QQuickWindow> waveform = pageWindow("sStream_WaveformWindow");
        QPointer<QQuickWindow> vector = pageWindow("sStream_VectorWindow");
        QPointer<QQuickWindow> capture = pageWindow("cFrameWindow");
        QVERIFY(waveform && vector && capture);
        QCOMPARE(waveform->property("scopeView").toString(), QStringLiteral("waveform"));
        QCOMPARE(vector->property("scopeView").toString(), QStringLiteral("vector"));
        QCOMPARE(waveform->title(), QStringLiteral("New Monitor"));
        QVERIFY(QTest::qWaitForWindowExposed(capture, testsupport::kWaitMs));
        QCOMPARE(m_monitor->getCaptureFrame(), qobject_cast<CaptureFrame*>(testsupport::findItem(capture, QStringLiteral("capture"))));
        QCOMPARE(liveWindows(), windowsAtStart + 3);

        // Both scopes play.
        QVERIFY(QTest::qWaitForWindowExposed(waveform, testsupport::kWaitMs));
        QVERIFY(QTest::qWaitForWindowExposed(vector, testsupport::kWaitMs));
        for (QQuickWindow* w : {waveform.data(), vector.data()}) {
            QVERIFY(testsupport::clickItem(w, QStringLiteral("startStop")));
        }
        QCOMPARE(int(m_monitor->getScopeStream()->getPlaybackState()), 3);
        const int playing = scopeRequestCount(m_sim);
        QVERIFY(waitUntil([&] { return scopeRequestCount(m_sim) >= playing + 3; }));

        // A closed window comes back as it was, not as a second one.
        QVERIFY(capture->close());
        QVERIFY(m_rig->activate());
        m_rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
        TRY_VERIFY(capture->isVisible());
        QCOMPARE(pageWindow("cFrameWindow"), capture.data());
        QCOMPARE(liveWindows(), windowsAtStart + 3);

        // Disconnect: playback stops, the windows and what they hold go.
        QObject* disconnect = pageItem("disconnectBtn");
        QVERIFY(disconnect);
        QVERIFY(QMetaObject::invokeMethod(disconnect, "clicked"));
        QCOMPARE(int(m_monitor->getScopeStream()->getPlaybackState()), 0);
        TRY_VERIFY(waveform.isNull() && vector.isNull() && capture.isNull());
        QVERIFY(!m_monitor->getCaptureFrame());
        QVERIFY(!m_monitor->getScopeStream()->waveSeries());
        QVERIFY(!m_monitor->getScopeStream()->vectorSeries());
        TRY_COMPARE(m_monitor->getState(), QAbstractSocket::UnconnectedState);
        QCOMPARE(liveWindows(), windowsAtStart);
    }
}

int main(int argc, char** argv)
{
    // The program's application type and start-up attribute: its dialogs are
    // the QML ones, and so are the test's.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);
    QGuiApplication app(argc, argv);
    TestPageWindows test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_page_windows.moc"
