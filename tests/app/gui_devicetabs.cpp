// Device tabs in the whole application against a simulated device on a free
// loopback address: connecting, what the tab list keeps of it, the error
// dialogs, the connect key, the settings a closed tab leaves behind, and
// device headers that keep every control on screen whatever the device says.
#include "devicebase.h"
#include "drawn.h"
#include "mainwindowrig.h"
#include "mncp.h"
#include "mncpsim.h"
#include "sockethandler.h"
#include "testsupport.h"

#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest>

using mncpsim::Fault;
using mncpsim::Simulator;
using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestDeviceTabs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectSavesTheTab_data();
    void connectSavesTheTab();
    void defaultTabSavesNothingButTheLook();
    void firstRestoredBoxTab();
    void connectKey();
    void errorDialogs_data();
    void errorDialogs();
    void droppedConnection();
    void closedTabsLeaveTheirFields();
    void connectWithoutAddress_data();
    void connectWithoutAddress();
    void everyKeyHasOneOwner_data();
    void everyKeyHasOneOwner();
    void longDeviceTextsKeepControlsOnScreen_data();
    void longDeviceTextsKeepControlsOnScreen();

private:
    // Adds a tab of the type from the menu's function and points its fields
    // at the simulator; returns its root.
    QObject* addTabFor(const QString& type, const Simulator& sim, const QString& name);
    bool connectTab(QObject* tab);
    // Waits until the device has said its model and answered every query
    // the connection and the replies asked, and the pages have taken what
    // they take from the replies when the event loop next runs.
    bool connectionSettled(QObject* device, const QString& model);
    QString state(QObject* tab) const;
    // Waits until the tab's status reads `wanted`; one that runs out says
    // what the tab read and where its device's link stood.
    bool reaches(QObject* tab, const QString& wanted);
    // What the tab shows of its connection and where its device's link
    // stands.
    QString seenIn(QObject* tab) const;
    // Starts the window again over a settings store that holds these values.
    // A settings object that finds no value for its key writes its default
    // half a second after it is made: with the keys stored first, none of
    // the tabs made at start-up overwrites what a test has a tab write.
    bool restartWithSettings(const QVariantMap& values);

    MainWindowRig* rig = nullptr;
};

void TestDeviceTabs::init()
{
    MainWindowRig::resetStores();
    rig = new MainWindowRig;
    QVERIFY(rig->start());
}

void TestDeviceTabs::cleanup()
{
    delete rig;
    rig = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

QObject* TestDeviceTabs::addTabFor(const QString& type, const Simulator& sim, const QString& name)
{
    rig->eval(type == QLatin1String("QUORBEL") ? "mainTabs.newQuorbelTab()" : "mainTabs.newMonitorTab()");
    QObject* tab = rig->tabItem(rig->eval("mainTabs.count - 1").toInt());
    if (!tab)
        return nullptr;
    rig->eval(tab, QStringLiteral("ipAddress.text = '%1'; deviceName.text = '%2'").arg(sim.addressText(), name));
    return tab;
}

QString TestDeviceTabs::state(QObject* tab) const
{
    return rig->eval(tab, "statusLabel.text").toString();
}

QString TestDeviceTabs::seenIn(QObject* tab) const
{
    DeviceBase* device = rig->deviceOf(tab);
    return QStringLiteral("the tab shows \"%1\"; its device is %2")
        .arg(state(tab), device ? testsupport::describeLink(*device) : QStringLiteral("gone"));
}

bool TestDeviceTabs::reaches(QObject* tab, const QString& wanted)
{
    return waitUntil([&] { return state(tab) == wanted; }, [&] { return seenIn(tab); });
}

bool TestDeviceTabs::restartWithSettings(const QVariantMap& values)
{
    rig->stop();
    {
        QSettings settings;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    return rig->start();
}

bool TestDeviceTabs::connectTab(QObject* tab)
{
    if (!rig->click(rig->find("btn_Connect", tab)))
        return false;
    return reaches(tab, QStringLiteral("Connected"));
}

bool TestDeviceTabs::connectionSettled(QObject* device, const QString& model)
{
    auto* link = qobject_cast<DeviceBase*>(device);
    if (!link)
        return false;
    // A reply that asks for more queues it while it is handled, before the
    // link goes idle.
    return waitUntil(
               [&] {
                   return device->property("model").toString() == model && !link->handler()->commandInFlight()
                       && link->handler()->queuedCount() == 0;
               },
               [&] {
                   return QStringLiteral("awaited model \"%1\", idle; saw %2").arg(model, testsupport::describeLink(*link));
               })
        && testsupport::deliverPostedEvents();
}

void TestDeviceTabs::connectSavesTheTab_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("personality");
    QTest::addColumn<QString>("device");
    QTest::newRow("monitor") << "MONITOR" << "monitor" << "monitor";
    QTest::newRow("box") << "QUORBEL" << "box" << "deviceInstance";
}

void TestDeviceTabs::connectSavesTheTab()
{
    QFETCH(QString, type);
    QFETCH(QString, personality);
    QFETCH(QString, device);
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality(personality));
    QVERIFY(sim.listenOnFreeLoopback());
    QObject* tab = addTabFor(type, sim, "Grade 1");
    QVERIFY(tab);
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,%1,192.168.1.28,New %2,dark\n")
                                               .arg(type, type == "QUORBEL" ? "Quorbel" : "Monitor"));

    QVERIFY(connectTab(tab));
    QVERIFY(sim.waitForCommands(1));
    const mncpsim::Command first = sim.commands().constFirst();
    QCOMPARE(first.protocol, MNCP_PROTOCOL_BASIC_INFO);
    QCOMPARE(first.request, MNCP_BASIC_MODEL);
    QCOMPARE(rig->find(device, tab)->property("address").toString(), sim.addressText());

    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,%1,%2,Grade 1,dark\n").arg(type, sim.addressText()));
    QCOMPARE(rig->eval("mainTabs.getTab(2).title").toString(), QStringLiteral("Grade 1"));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(2).ipAddress").toString(), sim.addressText());
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("Grade 1"));
    // Connected: the name and address row gives way to the pages.
    QVERIFY(!rig->eval(tab, "newDeviceGroupBox.visible").toBool());
    QVERIFY(waitUntil([&] { return rig->find(device, tab)->property("model").toString() != QString(); },
                      [&] { return seenIn(tab); }));
    QCOMPARE(rig->eval(tab, "btn_ConnectLabel.text").toString(), QStringLiteral("Disconnect"));
}

void TestDeviceTabs::defaultTabSavesNothingButTheLook()
{
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality("monitor"));
    QVERIFY(sim.listenOnFreeLoopback());
    QObject* tab = rig->tabItem(1);
    rig->eval(tab, QStringLiteral("ipAddress.text = '%1'").arg(sim.addressText()));
    QVERIFY(connectTab(tab));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("<missing>"));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(1).ipAddress").toString(), sim.addressText());
}

// The first restored tab, a box tab, gets its fields directly.
void TestDeviceTabs::firstRestoredBoxTab()
{
    rig->stop();
    QVERIFY(MainWindowRig::writeTabList("0,QUORBEL,127.0.0.77,Rack 7,dark\n1,MONITOR,127.0.0.78,Grade,dark\n"));
    QVERIFY(rig->start());
    QObject* box = rig->tabItem(0);
    QCOMPARE(rig->eval(box, "deviceName.text").toString(), QStringLiteral("Rack 7"));
    QCOMPARE(rig->eval(box, "ipAddress.text").toString(), QStringLiteral("127.0.0.77"));
    QCOMPARE(rig->eval(box, "primaryListView.count").toInt(), 2);
    QCOMPARE(rig->eval(box, "primaryListView.currentIndex").toInt(), 0);
}

// "Ctrl+C" acts on the shown tab only: connect, then disconnect.
void TestDeviceTabs::connectKey()
{
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality("monitor"));
    QVERIFY(sim.listenOnFreeLoopback());
    QObject* hidden = addTabFor("MONITOR", sim, "Hidden");
    QObject* shown = addTabFor("MONITOR", sim, "Shown");
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 3);

    QVERIFY(rig->keyClick(Qt::Key_C, Qt::ControlModifier));
    QVERIFY(reaches(shown, QStringLiteral("Connected")));
    QCOMPARE(state(hidden), QStringLiteral("Disconnected"));
    QCOMPARE(sim.clientCount(), 1);

    QVERIFY(rig->keyClick(Qt::Key_C, Qt::ControlModifier));
    QVERIFY(reaches(shown, QStringLiteral("Disconnected")));
    QCOMPARE(rig->eval(shown, "btn_ConnectLabel.text").toString(), QStringLiteral("Connect"));
    QCOMPARE(state(hidden), QStringLiteral("Disconnected"));
}

void TestDeviceTabs::errorDialogs_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString basicInfo = QStringLiteral(
        "Protocol Basic info Error\n\nPossible Causes:\n"
        "   1. Connection Mismatch: You have connected a Quorbel tab to a Monitor!   (disconnect now!)\n"
        "   2. Firmware out of date: Please ensure you have the most recent firmware installed on your device.");
    QTest::newRow("monitor protocol error")
        << "MONITOR" << int(Fault::ErrorStatus) << "Protocol error"
        << "protocol number: 256\n request number: 0\n status number: 3";
    QTest::newRow("box protocol error")
        << "QUORBEL" << int(Fault::ErrorStatus) << "Protocol error"
        << "Error Status: 3\nProtocol number: 256\nHeader Request: 0\n\nDetails:  " + basicInfo;
    QTest::newRow("monitor CRC error") << "MONITOR" << int(Fault::BadCrc) << "Communication error"
                                       << "protocol number: 256\n request number: 0\n error number: -1";
    QTest::newRow("box wrong version") << "QUORBEL" << int(Fault::WrongVersion) << "Communication error"
                                       << "protocol number: 256\n request number: 0\n error number: -2";
    // The link's own failure text (empty here: taken from its signal).
    QTest::newRow("monitor read failure") << "MONITOR" << int(Fault::OversizeLength) << "Socket Read Error" << "";
}

void TestDeviceTabs::errorDialogs()
{
    QFETCH(QString, type);
    QFETCH(int, fault);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality(type == "QUORBEL" ? "box" : "monitor"));
    QVERIFY(sim.listenOnFreeLoopback());
    Fault f = Fault::of(Fault::Kind(fault), MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    f.value = fault == Fault::ErrorStatus ? 3 : 0xFFFEFFFFu;
    f.bytes = 16;
    sim.injectFault(f);
    QObject* tab = addTabFor(type, sim, "Faulty");
    // Made when there is something to say.
    QVERIFY(!rig->find("error_message", tab));
    QSignalSpy readFailures(rig->find(type == "QUORBEL" ? "deviceInstance" : "monitor", tab),
                            SIGNAL(socketReadException(QString, QString)));

    QVERIFY(rig->click(rig->find("btn_Connect", tab)));
    QObject* dialog = nullptr;
    QVERIFY(waitUntil([&] { return (dialog = rig->shown("error_message", tab)) != nullptr; },
                      [&] { return QStringLiteral("no message shown; ") + seenIn(tab); }));
    QCOMPARE(dialog->property("title").toString(), title);
    if (text.isEmpty()) {
        QCOMPARE(readFailures.size(), 1);
        text = readFailures.at(0).at(0).toString();
        QVERIFY2(text.contains(QLatin1String("Expected Data: 4294901759")), qPrintable(text));
    }
    QCOMPARE(dialog->property("text").toString(), text);
    if (fault != Fault::ErrorStatus)
        QVERIFY(reaches(tab, QStringLiteral("Disconnected")));
    QMetaObject::invokeMethod(dialog, "close");
}

// A device that goes away shows the tab unconnected again, ready to connect.
void TestDeviceTabs::droppedConnection()
{
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality("monitor"));
    QVERIFY(sim.listenOnFreeLoopback());
    Fault f = Fault::of(Fault::CloseMidPayload, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    f.bytes = 3;
    sim.injectFault(f);
    QObject* tab = addTabFor("MONITOR", sim, "Dropping");
    QVERIFY(rig->click(rig->find("btn_Connect", tab)));
    QVERIFY(sim.waitForCommands(1));
    QVERIFY(reaches(tab, QStringLiteral("Disconnected")));
    QCOMPARE(rig->eval(tab, "statusLabel.color").value<QColor>(), QColor("#ff7b7b")); // the dark look's red
    QCOMPARE(rig->eval(tab, "btn_ConnectLabel.text").toString(), QStringLiteral("Connect"));
    QVERIFY(rig->eval(tab, "newDeviceGroupBox.visible").toBool());
    QVERIFY(!rig->shown("error_message", tab));

    // And it connects again from the same row.
    QVERIFY(connectTab(tab));
}

// Each tab writes its fields to the shared keys when it is destroyed: the
// tab destroyed last wins.
void TestDeviceTabs::closedTabsLeaveTheirFields()
{
    QVERIFY(restartWithSettings({{"monitorName", "Stored name"}, {"state_mon", "127.0.0.40"}}));
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    QObject* first = addTabFor("MONITOR", sim, "First");
    rig->eval(first, "ipAddress.text = '127.0.0.41'");
    QObject* second = addTabFor("MONITOR", sim, "Second");
    rig->eval(second, "ipAddress.text = '127.0.0.42'");
    rig->eval("leftSidebar.closeEntry(3)");
    rig->eval("leftSidebar.closeEntry(2)");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSettings settings;
    QVERIFY(waitUntil([&] {
        settings.sync();
        return settings.value("monitorName").toString() == QLatin1String("First");
    }));
    QCOMPARE(settings.value("state_mon").toString(), QStringLiteral("127.0.0.41"));

    // A new tab has its side-bar entry's name but no address of its own yet:
    // it shows the stored one.
    rig->eval("mainTabs.newMonitorTab()");
    QObject* next = rig->tabItem(rig->eval("mainTabs.count - 1").toInt());
    QCOMPARE(rig->eval(next, "deviceName.text").toString(), QStringLiteral("New Monitor"));
    QCOMPARE(rig->eval(next, "ipAddress.text").toString(), QStringLiteral("127.0.0.41"));
}

void TestDeviceTabs::connectWithoutAddress_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("nameKey");
    QTest::addColumn<QString>("addressKey");
    QTest::addColumn<QString>("address");
    QTest::newRow("monitor, empty") << "MONITOR" << "monitorName" << "state_mon" << "";
    QTest::newRow("box, blanks") << "QUORBEL" << "quorbelName" << "state_quorbel" << "  ";
}

// Connect with the address field empty or blank sends nothing and says why;
// neither the tab list nor, once the tab is closed, the settings store keep
// an empty name or address.
void TestDeviceTabs::connectWithoutAddress()
{
    QFETCH(QString, type);
    QFETCH(QString, nameKey);
    QFETCH(QString, addressKey);
    QFETCH(QString, address);
    QVERIFY(restartWithSettings({{nameKey, "Stored name"}, {addressKey, "127.0.0.44"}}));
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    QPointer<QObject> tab = addTabFor(type, sim, "");
    QVERIFY(tab);
    rig->eval(tab, QStringLiteral("ipAddress.text = '%1'").arg(address));
    const QString tabList = MainWindowRig::readTabList();
    const QString entryAddress = rig->eval("leftSidebar.lsbList.get(2).ipAddress").toString();
    QObject* device = rig->find(type == "QUORBEL" ? "deviceInstance" : "monitor", tab);
    QSignalSpy states(device, SIGNAL(stateChanged(QAbstractSocket::SocketState)));

    QVERIFY(rig->click(rig->find("btn_Connect", tab)));
    QObject* dialog = nullptr;
    QVERIFY(waitUntil([&] { return (dialog = rig->shown("error_message", tab)) != nullptr; },
                      [&] { return QStringLiteral("no message shown; ") + seenIn(tab); }));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Not connected"));
    QVERIFY2(dialog->property("text").toString().startsWith("No IP address is given, so nothing was sent"),
             qPrintable(dialog->property("text").toString()));
    QMetaObject::invokeMethod(dialog, "close");
    QCOMPARE(states.count(), 0);
    QCOMPARE(device->property("address").toString(), QString());
    QCOMPARE(MainWindowRig::readTabList(), tabList);
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(2).ipAddress").toString(), entryAddress);

    rig->eval("leftSidebar.closeEntry(2)");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(waitUntil([&] { return tab.isNull(); }));
    // A tab's settings objects write what its fields gave them as they are
    // destroyed with it: whatever it wrote is in the store now.
    QSettings settings;
    settings.sync();
    QCOMPARE(settings.value(nameKey).toString(), QStringLiteral("Stored name"));
    QCOMPARE(settings.value(addressKey).toString(), QStringLiteral("127.0.0.44"));
}

void TestDeviceTabs::everyKeyHasOneOwner_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("pageKey"); // a key the shown page binds
    QTest::newRow("TQ monitor") << "monitor" << "TQ293" << "TQ-1" << "Shift+W";
    QTest::newRow("WZ monitor") << "monitor" << "WZ784" << "WZ-1" << "";
    QTest::newRow("other monitor") << "monitor" << "PL613" << "PL-1" << "Left";
    QTest::newRow("box") << "box" << "Quorbel" << "QB-1" << "Shift+S";
}

// With a connected device shown, no two enabled actions of the window, its
// side bar, its tabs and their pages share a key (in this Qt both would stay
// silent).
void TestDeviceTabs::everyKeyHasOneOwner()
{
    QFETCH(QString, personality);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    QFETCH(QString, pageKey);
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality(personality));
    sim.setOption("model", model);
    sim.setOption("serial", serial);
    QVERIFY(sim.listenOnFreeLoopback());
    // A second tab of each kind, not shown, holds its keys back.
    rig->tabItem(0);
    rig->tabItem(1);
    QObject* tab = addTabFor(personality == "box" ? "QUORBEL" : "MONITOR", sim, "Keys");
    QVERIFY(connectTab(tab));
    QVERIFY(connectionSettled(rig->find(personality == "box" ? "deviceInstance" : "monitor", tab), model));

    // The file dialogs' own actions are left out: they answer in their
    // own windows.
    const QList<QObject*> objects = rig->objectsIn();
    auto inDialog = [](QObject* o) {
        for (QObject* p = o->parent(); p; p = p->parent()) {
            if (p->inherits("QQuickAbstractDialog"))
                return true;
        }
        return false;
    };
    QMap<QString, int> owners;
    for (QObject* o : qAsConst(objects)) {
        const QMetaObject* mo = o->metaObject();
        if (mo->indexOfSignal("triggered(QObject*)") < 0 || mo->indexOfProperty("shortcut") < 0 || inDialog(o))
            continue;
        const QString key = QKeySequence(o->property("shortcut").toString()).toString();
        if (!key.isEmpty() && o->property("enabled").toBool())
            ++owners[key];
    }
    QVERIFY(owners.contains("Ctrl+C"));
    QVERIFY(owners.contains("Shift+K") && owners.contains("Shift+L"));
    if (!pageKey.isEmpty())
        QVERIFY2(owners.contains(pageKey), qPrintable(pageKey));
    for (auto it = owners.constBegin(); it != owners.constEnd(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("%1 has %2 owners").arg(it.key()).arg(it.value())));
}

void TestDeviceTabs::longDeviceTextsKeepControlsOnScreen_data()
{
    QTest::addColumn<QString>("personality");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial"); // begins the 256-character serial
    // Every series' header and rows: the TQ page shows the input and function
    // keys, a WZ serial the firmware button, the box its four buttons.
    QTest::newRow("TQ monitor") << "monitor" << "TQ293" << "TQ";
    QTest::newRow("WZ monitor") << "monitor" << "WZ784" << "WZ";
    QTest::newRow("box") << "box" << "Quorbel" << "QB";
}

// A version and a serial of 256 characters without a blank, the longest
// texts the link keeps: they wrap within the header's column, whole, and
// every control of the page stays within the window.
void TestDeviceTabs::longDeviceTextsKeepControlsOnScreen()
{
    QFETCH(QString, personality);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    const QString version = QStringLiteral("1.6.0-").leftJustified(256, QLatin1Char('v'));
    serial = serial.leftJustified(256, QLatin1Char('7'));
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality(personality));
    sim.setOption("model", model);
    sim.setOption("serial", serial);
    sim.setOption("version", version);
    QVERIFY(sim.listenOnFreeLoopback());
    const bool box = personality == QLatin1String("box");
    QObject* tab = addTabFor(box ? "QUORBEL" : "MONITOR", sim, "Long texts");
    QVERIFY(connectTab(tab));
    QObject* device = rig->find(box ? "deviceInstance" : "monitor", tab);
    QVERIFY(connectionSettled(device, model));
    QCOMPARE(device->property("serial").toString(), serial);
    QCOMPARE(device->property("version").toString(), version);
    // The rows the replies showed are laid out once the picture stays.
    const QImage shot = testsupport::grabSettled(rig->window());

    QQuickItem* page = rig->eval(tab, "primaryListView.currentItem").value<QQuickItem*>();
    QVERIFY(page);
    const QRectF window(QPointF(0, 0), rig->window()->size());
    // Controls 1 buttons, and the page's own buttons made from them.
    const auto isButton = [](const QObject* o) {
        for (const QMetaObject* m = o->metaObject(); m; m = m->superClass()) {
            if (QByteArray(m->className()).startsWith("Button_QMLTYPE"))
                return true;
        }
        return false;
    };
    QStringList outside;
    int buttons = 0;
    for (QObject* o : rig->objectsIn(page)) {
        auto* item = qobject_cast<QQuickItem*>(o);
        if (!item || !item->isVisible() || !isButton(item))
            continue;
        ++buttons;
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (r.left() < window.left() || r.right() > window.right())
            outside << QStringLiteral("%1 at x %2 to %3").arg(item->objectName()).arg(r.left()).arg(r.right());
    }
    QVERIFY(buttons >= 4);
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QStringLiteral(", "))));

    for (const char* name : {"serialLabel", "versionLabel"}) {
        auto* label = qobject_cast<QQuickItem*>(rig->find(QString::fromLatin1(name), page));
        QVERIFY2(label && label->isVisible(), name);
        const QString text = label->property("text").toString();
        QVERIFY2(text.endsWith(name == QByteArray("serialLabel") ? serial : version), qPrintable(text));
        QVERIFY2(!label->property("truncated").toBool() && label->property("lineCount").toInt() > 1, name);
        const QRectF r = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
        QVERIFY2(window.contains(r) && label->property("contentWidth").toReal() <= label->width() + 0.5, name);
    }

    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    QVERIFY(!MainWindowRig::isBlank(shot));
    shot.save(shots + QStringLiteral("/long-device-texts-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())
                                                                           .replace(QLatin1Char(' '), QLatin1Char('-'))));
}

TESSALINE_GUI_TEST_MAIN(TestDeviceTabs)
#include "gui_devicetabs.moc"
