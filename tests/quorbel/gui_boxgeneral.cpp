// The box tab's General page in the whole application, against the
// simulated box: keys to the bytes on the wire, the look keys that stay the
// look's beside the input format group and answer after a field that held
// the focus is hidden, the scope and capture windows
// (one of each, shown again, destroyed by the header's Disconnect), how far
// the page scrolls and the page in both looks.
#include "captureframe.h"
#include "drawn.h"
#include "mainwindowrig.h"
#include "mncp.h"
#include "mncpsim.h"
#include "pagehost.h"
#include "quorbel.h"
#include "scopestream.h"
#include "testsupport.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

namespace {

using Wire = QPair<int, int>; // protocol, request

QString show(const QList<Wire>& wire)
{
    QStringList out;
    for (const Wire& w : wire)
        out << QStringLiteral("%1/%2").arg(w.first, 0, 16).arg(w.second, 0, 16);
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestBoxGeneralPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysOnTheWire_data();
    void keysOnTheWire();
    void lookKeys();
    void hiddenFieldGivesBackTheKeys();
    void windows();
    void scrollsToItsEnd();
    void looks();

private:
    bool startConnected();
    bool reconnect();
    QObject* find(const char* objectName) const { return rig->find(QString::fromLatin1(objectName), tab); }
    bool visible(const char* objectName) const
    {
        QObject* o = find(objectName);
        return o && o->property("visible").toBool();
    }
    // What `action` put on the wire: a tally command, which no page sends,
    // marks the end.
    template <typename F>
    QList<mncpsim::Command> sent(F action);
    static QList<Wire> wire(const QList<mncpsim::Command>& commands);
    bool setMode(int mode);
    QQuickWindow* pageWindow(const char* property) const
    {
        QObject* general = find("general");
        return general ? qobject_cast<QQuickWindow*>(general->property(property).value<QObject*>()) : nullptr;
    }

    MainWindowRig* rig = nullptr;
    mncpsim::Simulator* sim = nullptr;
    QObject* tab = nullptr;
    Quorbel* box = nullptr;
};

void TestBoxGeneralPage::init()
{
    MainWindowRig::resetStores();
    sim = new mncpsim::Simulator;
    QVERIFY(testsupport::serveSimulated(*sim, QStringLiteral("box"), {{QStringLiteral("model"), QStringLiteral("Quorbel")}}));
    rig = new MainWindowRig;
}

void TestBoxGeneralPage::cleanup()
{
    delete rig;
    rig = nullptr;
    tab = nullptr;
    box = nullptr;
    delete sim;
    sim = nullptr;
}

bool TestBoxGeneralPage::startConnected()
{
    tab = rig->startWithSavedTab(QStringLiteral("QUORBEL"), sim->addressText());
    box = qobject_cast<Quorbel*>(rig->deviceOf(tab));
    return box && reconnect();
}

bool TestBoxGeneralPage::reconnect()
{
    return rig->connectWithKey(tab, [&] {
        return box->model() == QLatin1String("Quorbel") && box->boxMode() == 1 && visible("lutRow1");
    }) && sent([] {}).size() >= 0; // the connection's queries all answered
}

template <typename F>
QList<mncpsim::Command> TestBoxGeneralPage::sent(F action)
{
    sim->clearCommands();
    action();
    box->setTally(false, false);
    const auto marker = [](const mncpsim::Command& c) { return c.protocol == MNCP_PROTOCOL_TALLY; };
    if (!waitUntil([&] {
            const auto cmds = sim->commands();
            return std::any_of(cmds.cbegin(), cmds.cend(), marker);
        })) {
        mncpsim::Command lost;
        lost.protocol = 0xFFFF;
        return {lost};
    }
    QList<mncpsim::Command> out;
    for (const auto& c : sim->commands()) {
        if (marker(c))
            break;
        out << c;
    }
    return out;
}

QList<Wire> TestBoxGeneralPage::wire(const QList<mncpsim::Command>& commands)
{
    QList<Wire> out;
    for (const auto& c : commands)
        out << Wire(c.protocol, c.request);
    return out;
}

bool TestBoxGeneralPage::setMode(int mode)
{
    if (box->boxMode() == mode)
        return true;
    rig->keyClick(Qt::Key_0 + mode);
    return waitUntil([&] { return box->boxMode() == mode; }) && sent([] {}).size() >= 0; // the timer's queries too
}

void TestBoxGeneralPage::keysOnTheWire_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QList<Wire>>("expected");
    const int shift = Qt::ShiftModifier;
    const Wire query1(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE1_CH1_STATE);
    QTest::newRow("Shift+O: menu key") << int(Qt::Key_O) << shift << QList<Wire>{{MNCP_PROTOCOL_KEY, 32}};
    QTest::newRow("P: full range") << int(Qt::Key_P) << 0 << QList<Wire>{{MNCP_PROTOCOL_INPUT_RANGE, 4}, query1};
    QTest::newRow("Shift+2: SDI 2") << int(Qt::Key_2) << shift << QList<Wire>{{MNCP_PROTOCOL_KEY, 17}, query1};
    QTest::newRow("Shift+G: 3D LUT on") << int(Qt::Key_G) << shift
                                        << QList<Wire>{{MNCP_PROTOCOL_DIT_3DLUT, 0x100}, query1};
    QTest::newRow("Shift+J: frame on") << int(Qt::Key_J) << shift
                                       << QList<Wire>{{MNCP_PROTOCOL_FRAME_LOAD, 0x100},
                                                      {MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE1_CH1_FRM_STATE}};
    QTest::newRow("Shift+;: 3G level A") << int(Qt::Key_Semicolon) << shift
                                         << QList<Wire>{{MNCP_PROTOCOL_INPUT_SIGNAL, 0x200},
                                                        {MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE1_CH1_DEFAULT_INPUT}};
}

// One key press: its command, the model's follow-up query, nothing else.
void TestBoxGeneralPage::keysOnTheWire()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QList<Wire>, expected);
    QVERIFY(startConnected());
    const auto commands = sent([&] { rig->keyClick(key, Qt::KeyboardModifiers(modifiers)); });
    QCOMPARE(show(wire(commands)), show(expected));
    // Keys and queries carry no payload: the length field is 0.
    for (const auto& c : commands)
        QCOMPARE(c.header.mid(8).toHex(), QByteArray("00000000"));
    if (key == Qt::Key_O)
        QCOMPARE(commands.first().header.toHex(' '), QByteArray("01 06 ef b8 00 01 00 20 00 00 00 00"));
    QCOMPARE(rig->eval(QStringLiteral("mainAppWindow.mode")).toString(), QStringLiteral("dark"));
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

// "Shift+K" and "Shift+L" switch the look wherever the user is: on the box
// tab in single-channel mode, where the input format group lists the same
// keys, on its second page and on a monitor tab. Neither device hears of it.
void TestBoxGeneralPage::lookKeys()
{
    QVERIFY(startConnected());
    QVERIFY(visible("inputSignalFormatSelection"));
    const auto look = [&] { return rig->eval(QStringLiteral("mainAppWindow.mode")).toString(); };
    // Each key in turn, from the other look: what the box heard meanwhile.
    const auto bothKeys = [&] {
        QList<mncpsim::Command> heard;
        for (const auto& [key, expected] : {std::pair{Qt::Key_L, "light"}, std::pair{Qt::Key_K, "dark"}}) {
            heard += sent([&] { rig->keyClick(key, Qt::ShiftModifier); });
            if (look() != QLatin1String(expected))
                return QStringLiteral("look %1 after %2").arg(look(), QKeySequence(Qt::SHIFT | key).toString());
        }
        return show(wire(heard));
    };
    QCOMPARE(bothKeys(), QString());

    rig->keyClick(Qt::Key_S, Qt::ShiftModifier);
    QCOMPARE(rig->eval(tab, QStringLiteral("primaryListView.currentIndex")).toInt(), 1);
    QCOMPARE(bothKeys(), QString());
    rig->keyClick(Qt::Key_S, Qt::ShiftModifier);

    mncpsim::Simulator monitorSim;
    monitorSim.setPersonality(mncpsim::createPersonality(QStringLiteral("monitor")));
    QVERIFY(monitorSim.listenOnFreeLoopback());
    rig->eval(QStringLiteral("mainTabs.newMonitorTab()"));
    QObject* monitorTab = rig->tabItem(1);
    QVERIFY(monitorTab);
    rig->eval(monitorTab, QStringLiteral("ipAddress.text = '%1'").arg(monitorSim.addressText()));
    QVERIFY(rig->keyClick(Qt::Key_C, Qt::ControlModifier));
    QVERIFY(waitUntil([&] { return rig->eval(monitorTab, QStringLiteral("monitor.model")).toString() != QString(); }));
    monitorSim.clearCommands();
    QCOMPARE(bothKeys(), QString());
    // A tally command marks the end of what the keys could have sent; the
    // connection's own queries may still be under way.
    QObject* monitor = rig->find(QStringLiteral("monitor"), monitorTab);
    QVERIFY(QMetaObject::invokeMethod(monitor, "setTally", Q_ARG(bool, false), Q_ARG(bool, false)));
    const auto has = [&](quint16 protocol) {
        const auto cmds = monitorSim.commands();
        return std::any_of(cmds.cbegin(), cmds.cend(), [&](const mncpsim::Command& c) { return c.protocol == protocol; });
    };
    QVERIFY(waitUntil([&] { return has(MNCP_PROTOCOL_TALLY); }));
    QVERIFY(!has(MNCP_PROTOCOL_KEY) && !has(MNCP_PROTOCOL_INPUT_SIGNAL));
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

// One window of each kind per tab, shown again when closed; the header's
// Disconnect stops the scopes and destroys the windows, so reconnecting
// and relaunching never piles them up. No window in test-pattern mode.
// A test-pattern value field takes the focus when clicked; the Single
// Channel button hides it with its group and leaves the focus where it is.
// The field gives it back: the window's look keys and the page's capture key
// answer at once, not only after Tab.
void TestBoxGeneralPage::hiddenFieldGivesBackTheKeys()
{
    QVERIFY(startConnected());
    QVERIFY(setMode(3));
    QObject* field = find("redText");
    QVERIFY(field);
    QVERIFY(waitUntil([&] { return field->property("visible").toBool(); }));
    QVERIFY(rig->click(field));
    QVERIFY(waitUntil([&] { return field->property("activeFocus").toBool(); }));
    QVERIFY(rig->click(find("singleChannelBtn")));
    QVERIFY(waitUntil([&] { return box->boxMode() == 1 && !field->property("visible").toBool(); }));
    QVERIFY(!field->property("activeFocus").toBool());

    const auto look = [&] { return rig->eval(QStringLiteral("mainAppWindow.mode")).toString(); };
    rig->keyClick(Qt::Key_L, Qt::ShiftModifier);
    QCOMPARE(look(), QStringLiteral("light"));
    rig->keyClick(Qt::Key_K, Qt::ShiftModifier);
    QCOMPARE(look(), QStringLiteral("dark"));
    rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
    QVERIFY(pageWindow("cFrameWindow"));
}

void TestBoxGeneralPage::windows()
{
    QVERIFY(startConnected());
    const int windowsAtStart = QGuiApplication::topLevelWindows().size();
    for (int round = 0; round < 2; ++round) {
        if (round > 0)
            QVERIFY(reconnect());
        for (int press = 0; press < 2; ++press) {
            rig->keyClick(Qt::Key_W, Qt::ShiftModifier);
            rig->keyClick(Qt::Key_V, Qt::ShiftModifier);
            rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
        }
        QPointer<QQuickWindow> waveform = pageWindow("sStream_WaveformWindow");
        QPointer<QQuickWindow> vector = pageWindow("sStream_VectorWindow");
        QPointer<QQuickWindow> capture = pageWindow("cFrameWindow");
        QVERIFY(waveform && vector && capture);
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsAtStart + 3);
        QCOMPARE(waveform->property("scopeView").toString(), QStringLiteral("waveform"));
        QCOMPARE(vector->property("scopeView").toString(), QStringLiteral("vector"));
        for (QQuickWindow* w : {waveform.data(), vector.data(), capture.data()})
            QCOMPARE(w->title(), QStringLiteral("Grade 1"));
        QVERIFY(QTest::qWaitForWindowExposed(capture, testsupport::kWaitMs));
        QVERIFY(box->getCaptureFrame());

        for (QQuickWindow* w : {waveform.data(), vector.data()}) {
            QVERIFY(QTest::qWaitForWindowExposed(w, testsupport::kWaitMs));
            QVERIFY(testsupport::clickItem(w, QStringLiteral("startStop")));
        }
        QCOMPARE(int(box->getScopeStream()->getPlaybackState()), 3);

        // Closed by the user: hidden, and the launcher shows the same one.
        QVERIFY(capture->close());
        QVERIFY(waitUntil([&] { return !capture->isVisible(); }));
        QVERIFY(rig->activate());
        rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
        QVERIFY(waitUntil([&] { return capture && capture->isVisible(); }));
        QCOMPARE(pageWindow("cFrameWindow"), capture.data());
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsAtStart + 3);

        // The first time from the General page's header, then from the
        // second page's, which takes the tab back to the General page.
        QVERIFY(rig->activate());
        QObject* header = find("deviceMetaConnect");
        if (round == 1) {
            rig->keyClick(Qt::Key_S, Qt::ShiftModifier);
            header = rig->find(QStringLiteral("deviceMetaConnect"), find("infoPage"));
            QVERIFY(waitUntil([&] { return header && header->property("visible").toBool(); }));
            // The page list has scrolled to the page.
            QVERIFY(waitUntil([&] {
                return rig->eval(tab, QStringLiteral("primaryListView.contentX === primaryListView.currentItem.x"))
                           .toBool()
                    && rig->eval(tab, QStringLiteral("primaryListView.currentItem.x")).toDouble() > 0;
            }));
        }
        QVERIFY(header);
        QObject* disconnectButton = rig->find(QStringLiteral("disconnectBtn"), header);
        QVERIFY(testsupport::waitUntilStill(qobject_cast<QQuickItem*>(disconnectButton)));
        QVERIFY(rig->click(disconnectButton));
        QCOMPARE(rig->eval(tab, QStringLiteral("primaryListView.currentIndex")).toInt(), 0);
        QCOMPARE(int(box->getScopeStream()->getPlaybackState()), 0);
        QVERIFY(waitUntil([&] { return waveform.isNull() && vector.isNull() && capture.isNull(); }));
        QVERIFY(waitUntil([&] { return box->getState() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsAtStart);
    }

    QVERIFY(reconnect());
    QVERIFY(setMode(3));
    rig->keyClick(Qt::Key_W, Qt::ShiftModifier);
    rig->keyClick(Qt::Key_V, Qt::ShiftModifier);
    rig->keyClick(Qt::Key_C, Qt::ShiftModifier);
    // The launchers open their windows within the key press (the rounds
    // above find them straight after it); anything they left for the event
    // loop is delivered by now too.
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(!pageWindow("sStream_WaveformWindow") && !pageWindow("cFrameWindow"));
    QCOMPARE(QGuiApplication::topLevelWindows().size(), windowsAtStart);
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

// The main window scrolls the page to the bottom of what it shows and no
// further (a page shorter than the view does not scroll), in each mode, the
// short single- and dual-channel pages as well as the tall test-pattern one.
void TestBoxGeneralPage::scrollsToItsEnd()
{
    QVERIFY(startConnected());
    auto* flickable = qobject_cast<QQuickItem*>(rig->eval(QStringLiteral("scrollVeiw.flickableItem")).value<QObject*>());
    auto* page = qobject_cast<QQuickItem*>(find("general"));
    QVERIFY(flickable && page);
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    QVERIFY(content);
    // The bottom of the lowest row that shows something, where the content
    // of the scroll area ends; the page's last gap (its spacing) may follow.
    const auto contentBottom = [&] {
        qreal bottom = 0;
        for (QQuickItem* row : page->childItems()) {
            if (row->isVisible() && row->implicitHeight() > 0)
                bottom = std::max(bottom, row->mapToItem(content, QPointF(0, row->height())).y());
        }
        return bottom;
    };
    const qreal gap = page->property("spacing").toReal() + 2;
    for (int mode : {1, 2, 3}) {
        QVERIFY(setMode(mode));
        QVERIFY2(waitUntil([&] {
                     const qreal beyond = flickable->property("contentHeight").toReal()
                         - std::max(contentBottom(), flickable->height());
                     return beyond >= 0 && beyond <= gap;
                 }),
                 qPrintable(QStringLiteral("mode %1: the scroll area is %2 high, the view %3, the page's rows end at %4")
                                .arg(mode)
                                .arg(flickable->property("contentHeight").toReal())
                                .arg(flickable->height())
                                .arg(contentBottom())));
    }
}

// The connected page in both looks, in single-channel and test-pattern
// mode: drawn, and drawn differently.
void TestBoxGeneralPage::looks()
{
    QVERIFY(startConnected());
    for (int mode : {1, 3}) {
        QVERIFY(setMode(mode));
        rig->eval(QStringLiteral("mainAppWindow.switchLook('dark')"));
        const QImage dark = testsupport::grabSettled(rig->currentWindow());
        rig->eval(QStringLiteral("mainAppWindow.switchLook('light')"));
        const QImage light = testsupport::grabSettled(rig->currentWindow());
        QVERIFY(!MainWindowRig::isBlank(dark) && !MainWindowRig::isBlank(light));
        QVERIFY2(MainWindowRig::difference(dark, light) > 0.3,
                 qPrintable(QString::number(MainWindowRig::difference(dark, light))));

        // The page's own area below the header.
        auto* item = qobject_cast<QQuickItem*>(find(mode == 1 ? "toolsRow" : "slidersGrid"));
        QVERIFY(item && item->isVisible());
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                                .intersected(QRectF(QPointF(0, 0), QSizeF(item->window()->size())));
        const qreal dpr = dark.devicePixelRatio();
        const QRect pixels(QPointF(area.topLeft() * dpr).toPoint(), QPointF(area.bottomRight() * dpr).toPoint());
        QVERIFY(!MainWindowRig::isBlank(dark.copy(pixels)));
        QVERIFY(MainWindowRig::difference(dark.copy(pixels), light.copy(pixels)) > 0.3);
    }
}

TESSALINE_GUI_TEST_MAIN(TestBoxGeneralPage)
#include "gui_boxgeneral.moc"
