// A WZ-series monitor tab in the whole application, against the simulated
// monitor: the page it shows in place of the menu and input rows, the exact
// bytes its keys, buttons and a LUT store put on the wire, and the page in
// both looks.
#include "mainwindowrig.h"
#include "mncp.h"
#include "mncpsim.h"
#include "testsupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestWzPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageShown();
    void keysOnTheWire_data();
    void keysOnTheWire();
    void lutStoreOnTheWire();
    void looks();

private:
    QObject* inPage(const char* objectName, QObject* scope = nullptr) const
    {
        return m_rig->find(QString::fromLatin1(objectName), scope ? scope : m_page);
    }
    // Lets rows that just appeared be laid out and drawn before a click.
    void settleFrames();
    // The headers of the key commands that `action` put on the wire, hex
    // with blanks; a tally command (which no page sends) marks the end.
    QStringList keyHeaders(const std::function<void()>& action);

    mncpsim::Simulator m_sim;
    std::unique_ptr<MainWindowRig> m_rig;
    QObject* m_tab = nullptr;
    QObject* m_page = nullptr;
};

void TestWzPage::initTestCase()
{
    MainWindowRig::resetStores();
    QVERIFY(testsupport::serveSimulated(m_sim, QStringLiteral("monitor"),
                                        {{QStringLiteral("model"), QStringLiteral("WZ784")},
                                         {QStringLiteral("serial"), QStringLiteral("WZ000042")}}));
    m_rig = std::make_unique<MainWindowRig>();
    m_tab = m_rig->startWithSavedTab(QStringLiteral("MONITOR"), m_sim.addressText());
    QVERIFY(m_tab);
    QVERIFY(m_rig->connectWithKey(m_tab, [&] {
        return m_rig->eval(m_tab, QStringLiteral("monitor.serial")).toString() == QStringLiteral("WZ000042");
    }));
    m_page = m_rig->find(QStringLiteral("lutPageWZ"), m_tab);
    QVERIFY(m_page);
    QVERIFY(waitUntil([&] { return m_page->property("visible").toBool(); }));
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

void TestWzPage::cleanupTestCase()
{
    m_rig.reset();
}

void TestWzPage::settleFrames()
{
    QQuickWindow* window = m_rig->window();
    for (int frame = 0; frame < 3; ++frame) {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        QVERIFY(swapped.wait(testsupport::kWaitMs));
    }
}

QStringList TestWzPage::keyHeaders(const std::function<void()>& action)
{
    m_sim.clearCommands();
    action();
    m_rig->eval(m_tab, QStringLiteral("monitor.setTally(false, false)"));
    const bool marked = waitUntil([&] {
        for (const auto& c : m_sim.commands())
            if (c.protocol == MNCP_PROTOCOL_TALLY)
                return true;
        return false;
    });
    if (!marked)
        return {QStringLiteral("<marker never arrived>")};
    QStringList out;
    for (const auto& c : m_sim.commands()) {
        if (c.protocol == MNCP_PROTOCOL_TALLY)
            break;
        out << (c.protocol == MNCP_PROTOCOL_KEY && c.payload.isEmpty() ? QString::fromLatin1(c.header.toHex(' '))
                                                                        : QStringLiteral("<other command>"));
    }
    return out;
}

// The WZ page in place of the menu and input rows, collapsed to its two
// calibration slots.
void TestWzPage::pageShown()
{
    QVERIFY(!m_rig->find(QStringLiteral("osdMenuRow"), m_tab)->property("visible").toBool());
    QVERIFY(!m_rig->find(QStringLiteral("componentRow"), m_tab)->property("visible").toBool());
    QVERIFY(m_rig->find(QStringLiteral("lutBoxRow"), m_tab)->property("visible").toBool());
    const char* shown[] = {"calibration3dLut", "postcalibration1dLut", "keyPad", "rotaryGrid"};
    for (const char* name : shown)
        QVERIFY2(inPage(name)->property("visible").toBool(), name);
    const char* hidden[] = {"frontdit1dlut", "dit3dlut", "postdit1dlut", "frontcalibration1dLut"};
    for (const char* name : hidden)
        QVERIFY2(!inPage(name)->property("visible").toBool(), name);
    QCOMPARE(inPage("showAdvancedButton")->property("label").toString(), QStringLiteral("More  >>"));
}

void TestWzPage::keysOnTheWire_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("header");
    // The key and the button in the same row send the same key.
    QTest::newRow("A is SDI 1") << int(Qt::Key_A) << "key_SDI 1" << "01 06 30 2d 00 01 00 11 00 00 00 00";
    QTest::newRow("E is DP") << int(Qt::Key_E) << "key_DP" << "01 06 1d 3d 00 01 00 15 00 00 00 00";
    QTest::newRow("1 is F1") << int(Qt::Key_1) << "key_F1" << "01 06 50 bc 00 01 00 31 00 00 00 00";
    QTest::newRow("5 is F5") << int(Qt::Key_5) << "key_F5" << "01 06 7d ac 00 01 00 35 00 00 00 00";
    QTest::newRow("Left is Menu") << int(Qt::Key_Left) << "menuButton" << "01 06 ef b8 00 01 00 20 00 00 00 00";
    QTest::newRow("Up") << int(Qt::Key_Up) << "upArrow" << "01 06 e4 fc 00 01 00 21 00 00 00 00";
}

// One key press, then one click: two bare 12-byte headers, nothing else.
void TestWzPage::keysOnTheWire()
{
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(QString, header);
    QObject* item = inPage(button.toLatin1().constData());
    QVERIFY(item);
    settleFrames();
    QVERIFY(m_rig->activate());
    const QStringList sent = keyHeaders([&] {
        m_rig->keyClick(key);
        m_rig->click(item);
    });
    QCOMPARE(sent, (QStringList{header, header}));
}

// A cube file stored in the calibration 3D LUT's "DCI P3" slot: slot 2 of
// protocol 0x0310, the file's bytes as they are on disk.
void TestWzPage::lutStoreOnTheWire()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grade #1.cube"));
    QByteArray cube = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        cube += QByteArray::number(i & 1) + ' ' + QByteArray::number((i >> 1) & 1) + ' ' + QByteArray::number(i >> 2) + '\n';
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(cube), qint64(cube.size()));
    }
    QObject* slot = inPage("calibration3dLut");
    QObject* combo = inPage("save_cal3DCombo", slot);
    QObject* button = inPage("saveButton", slot);
    QVERIFY(combo && button);
    QVERIFY(combo->setProperty("currentIndex", 1));
    settleFrames();
    QVERIFY(m_rig->activate());

    m_sim.clearCommands();
    QVERIFY(m_rig->click(button));
    QObject* dialog = nullptr;
    QVERIFY(waitUntil([&] { return (dialog = m_rig->shown(QStringLiteral("saveDialog"), slot)) != nullptr; }));
    QVERIFY(QMetaObject::invokeMethod(dialog, "clearSelection"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "addSelection", Q_ARG(QUrl, QUrl::fromLocalFile(path))));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QVERIFY(waitUntil([&] { return m_sim.commandCount() >= 1; }));
    // One command is on the wire at a time: a tally command (which no page
    // sends) queued now reaches the device once the store's reply has been
    // handled, refusal and all, and a second one queued then comes after
    // whatever that reply made the tab send.
    const auto tallies = [&] {
        int n = 0;
        for (const auto& c : m_sim.commands())
            n += c.protocol == MNCP_PROTOCOL_TALLY;
        return n;
    };
    for (int marker = 1; marker <= 2; ++marker) {
        m_rig->eval(m_tab, QStringLiteral("monitor.setTally(false, false)"));
        QVERIFY(waitUntil([&] { return tallies() == marker; }));
    }
    QList<mncpsim::Command> commands;
    for (const auto& c : m_sim.commands())
        if (c.protocol != MNCP_PROTOCOL_TALLY)
            commands << c;
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().protocol, quint16(MNCP_PROTOCOL_CALIBRATION_3DLUT));
    QCOMPARE(commands.first().request, quint16(MNCP_LUT_OP_SAVE | 2));
    QVERIFY(commands.first().payload == cube);
    QVERIFY(!m_rig->shown(QStringLiteral("storeRefused"), slot));
    QVERIFY(!m_rig->shown(QStringLiteral("error_message"), m_tab));
}

// The expanded page in both looks: drawn, and drawn differently.
void TestWzPage::looks()
{
    QVERIFY(m_rig->activate());
    QVERIFY(m_rig->click(inPage("showAdvancedButton")));
    QVERIFY(waitUntil([&] { return inPage("frontdit1dlut")->property("visible").toBool(); }));
    settleFrames();
    const QImage dark = m_rig->grab();

    m_rig->keyClick(Qt::Key_L, Qt::ShiftModifier);
    QCOMPARE(m_rig->eval(QStringLiteral("mainAppWindow.mode")).toString(), QStringLiteral("light"));
    settleFrames();
    const QImage light = m_rig->grab();

    auto* page = qobject_cast<QQuickItem*>(m_page);
    QVERIFY(page);
    const QRectF area = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
    const qreal dpr = dark.devicePixelRatio();
    const QRect pixels(QPointF(area.topLeft() * dpr).toPoint(), QPointF(area.bottomRight() * dpr).toPoint());
    QVERIFY(pixels.width() > 300 && pixels.height() > 300);
    const QImage darkPage = dark.copy(pixels), lightPage = light.copy(pixels);
    QVERIFY(!MainWindowRig::isBlank(darkPage));
    QVERIFY(!MainWindowRig::isBlank(lightPage));
    const double changed = MainWindowRig::difference(darkPage, lightPage);
    QVERIFY2(changed > 0.3, qPrintable(QString::number(changed)));
}

// The program runs on a QGuiApplication: its dialogs are the QML ones, and so
// are the test's.
TESSALINE_GUI_TEST_MAIN(TestWzPage)

#include "gui_wzpage.moc"
