// The main window as a whole: first start and restore, adding and closing
// tabs with the tab list file, the looks with screenshots, and the window's
// keys beside the pages' keys.
#include "mainwindowrig.h"
#include "qmlwarnings.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStart();
    void storedDefaultNames();
    void restore();
    void failedDocumentGivesNoWindow();
    void addAndCloseTabs();
    void closingTheOnlyTab();
    void nextAndPreviousFromShownTab();
    void previousAfterTabsClosed();
    void sideBarFollowsShownTab();
    void tabLimit();
    void looks();
    void lookWithoutSavedTabsWritesNothing();
    void shortcutListing_data();
    void shortcutListing();
    void windowKeysLeavePageKeysAlone();
    void pageClaimsWindowKey();
    void profileDialogsOpenInAFolderThatExists_data();
    void profileDialogsOpenInAFolderThatExists();
    void importOfAFolderNamesIt();

private:
    // The profile file dialog that the key opens, once shown and listing.
    QObject* openProfileDialog(bool import) const;
    // The first object in the dialog's window whose class name holds
    // `type` and that has the property `property`.
    QObject* inDialog(QObject* dialog, const char* type, const char* property) const;
    QStringList titles() const;
    QStringList sideBarNames() const;
    QList<int> highlightedEntries() const;
    QObject* sideBarEntry(int index) const;
    MainWindowRig* rig = nullptr;
};

void TestMainWindow::init()
{
    MainWindowRig::resetStores();
    rig = new MainWindowRig;
}

void TestMainWindow::cleanup()
{
    delete rig;
    rig = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

QStringList TestMainWindow::titles() const
{
    return rig->eval("(function () { var t = []; for (var i = 0; i < mainTabs.count; ++i) "
                     "t.push(mainTabs.getTab(i).title); return t })()")
        .toStringList();
}

QStringList TestMainWindow::sideBarNames() const
{
    return rig->eval("(function () { var t = []; for (var i = 0; i < leftSidebar.lsbList.count; ++i) "
                     "t.push(leftSidebar.lsbList.get(i).name); return t })()")
        .toStringList();
}

QObject* TestMainWindow::sideBarEntry(int index) const
{
    QObject* view = rig->find("leftListView");
    if (!view)
        return nullptr;
    QMetaObject::invokeMethod(view, "forceLayout");
    QQuickItem* entry = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
    return entry;
}

// The entries drawn as selected (the green border).
QList<int> TestMainWindow::highlightedEntries() const
{
    QList<int> out;
    const int n = rig->eval("leftSidebar.lsbList.count").toInt();
    for (int i = 0; i < n; ++i) {
        QObject* entry = sideBarEntry(i);
        if (entry && entry->property("tabBorderColor").value<QColor>() == QColor("#669933"))
            out << i;
    }
    return out;
}

void TestMainWindow::firstStart()
{
    QVERIFY(rig->start());
    QCOMPARE(rig->window()->title(), QStringLiteral("KBL: Tessaline - Version: 1.8.4"));
    QCOMPARE(rig->window()->width(), 1020);
    QCOMPARE(rig->window()->minimumHeight(), 750);
    QCOMPARE(titles(), (QStringList{"New Quorbel", "New Monitor"}));
    QCOMPARE(sideBarNames(), (QStringList{"New Quorbel", "New Monitor"}));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(1).ipAddress").toString(), QStringLiteral("0000"));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 0);
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("dark"));
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("  Welcome to KBL - Tessaline"));

    // The tabs take the side-bar entry's name, and the stored address while
    // the entry has none ("0000").
    QObject* boxTab = rig->tabItem(0);
    QVERIFY(boxTab);
    QCOMPARE(rig->eval(boxTab, "deviceName.text").toString(), QStringLiteral("New Quorbel"));
    QCOMPARE(rig->eval(boxTab, "ipAddress.text").toString(), QStringLiteral("192.168.1.244"));
    QCOMPARE(rig->eval(boxTab, "primaryListView.count").toInt(), 2);
    QObject* monitorTab = rig->tabItem(1);
    QVERIFY(monitorTab);
    QCOMPARE(rig->eval(monitorTab, "deviceName.text").toString(), QStringLiteral("New Monitor"));
    QCOMPARE(rig->eval(monitorTab, "ipAddress.text").toString(), QStringLiteral("192.168.1.111"));
    QCOMPARE(rig->eval(monitorTab, "statusLabel.text").toString(), QStringLiteral("Disconnected"));
    QCOMPARE(rig->eval(monitorTab, "btn_ConnectLabel.text").toString(), QStringLiteral("Connect"));
    QCOMPARE(rig->eval(monitorTab, "primaryListView.count").toInt(), 1);

    // The default tabs have no saved records: nothing was written.
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("<missing>"));
}

void TestMainWindow::storedDefaultNames()
{
    {
        QSettings s;
        s.setValue("storedName_Quorbel", "Rack Q");
        s.setValue("storedName_Monitor", "Grade 1");
    }
    QVERIFY(rig->start());
    QCOMPARE(titles(), (QStringList{"Rack Q", "Grade 1"}));
}

void TestMainWindow::restore()
{
    QVERIFY(MainWindowRig::writeTabList("3,MONITOR,127.0.0.5,Studio A,dark\n"
                                        "7,BOGUS,127.0.0.9,Nothing,dark\n"
                                        "9,MONITOR,127.0.0.6,Grade\\, 2,light\n"));
    QVERIFY(rig->start());
    QCOMPARE(titles(), (QStringList{"Studio A", "Grade, 2"}));
    QCOMPARE(sideBarNames(), titles());
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(1).ipAddress").toString(), QStringLiteral("127.0.0.6"));
    // The last record's look wins.
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("light"));
    // Read, renumbered and rewritten at once.
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,MONITOR,127.0.0.5,Studio A,dark\n1,MONITOR,127.0.0.6,Grade\\, 2,light\n"));

    // Each tab takes its name and address from its side-bar entry.
    QObject* first = rig->tabItem(0);
    QCOMPARE(rig->eval(first, "deviceName.text").toString(), QStringLiteral("Studio A"));
    QCOMPARE(rig->eval(first, "ipAddress.text").toString(), QStringLiteral("127.0.0.5"));
    QObject* second = rig->tabItem(1);
    QCOMPARE(rig->eval(second, "deviceName.text").toString(), QStringLiteral("Grade, 2"));
    QCOMPARE(rig->eval(second, "ipAddress.text").toString(), QStringLiteral("127.0.0.6"));
}

void TestMainWindow::failedDocumentGivesNoWindow()
{
    QTemporaryDir dir;
    auto document = [&](const char* name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return QUrl();
        return QUrl::fromLocalFile(f.fileName());
    };
    const QUrl broken = document("broken.qml", "import QtQuick 2.15\nItem { this is not QML }\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("broken.qml"));
    const testsupport::QmlWarningsExpected brokenOnPurpose(QRegularExpression("broken.qml"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Could not load the main window .*broken.qml; exiting$"));
    QVERIFY(!rig->start(broken));

    // A document that loads but is no window is refused as well.
    const QUrl item = document("item.qml", "import QtQuick 2.15\nItem {}\n");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("gives no window; exiting$"));
    QVERIFY(!rig->start(item));
}

void TestMainWindow::addAndCloseTabs()
{
    QVERIFY(rig->start());
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(titles(), (QStringList{"New Quorbel", "New Monitor", "New Monitor"}));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 2);
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,MONITOR,192.168.1.28,New Monitor,dark\n"));
    rig->eval("mainTabs.newMonitorTab()");
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,MONITOR,192.168.1.28,New Monitor,dark\n"
                                                          "3,MONITOR,192.168.1.28,New Monitor,dark\n"));
    // A new tab shows the stored values until it connects.
    QObject* added = rig->tabItem(3);
    QCOMPARE(rig->eval(added, "deviceName.text").toString(), QStringLiteral("New Monitor"));
    QCOMPARE(rig->eval(added, "ipAddress.text").toString(), QStringLiteral("192.168.1.111"));

    // Closing the current tab at position 3 makes 2 current first; the
    // side bar takes its entry away after the window has closed the tab.
    rig->eval("mainTabs.currentIndex = 3");
    rig->eval("leftSidebar.closeEntry(3)");
    QCOMPARE(titles().size(), 3);
    QCOMPARE(sideBarNames().size(), 3);
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 2);
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,MONITOR,192.168.1.28,New Monitor,dark\n"));

    // Closing a default tab moves the later record down with its tab.
    rig->eval("leftSidebar.closeEntry(0)");
    QCOMPARE(titles(), (QStringList{"New Monitor", "New Monitor"}));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("1,MONITOR,192.168.1.28,New Monitor,dark\n"));
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("New Monitor"));

    // An index beyond the tabs changes nothing but the status text.
    rig->eval("mainTabs.closeTab(7)");
    QCOMPARE(titles().size(), 2);
}

void TestMainWindow::closingTheOnlyTab()
{
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,Studio A,dark\n"));
    QVERIFY(rig->start());
    rig->eval("leftSidebar.closeEntry(0)");
    QCOMPARE(titles(), QStringList{"New Quorbel"});
    QCOMPARE(sideBarNames(), QStringList{"New Quorbel"});
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 0);
    // The store dropped its last record and wrote a list with none (the
    // replacement has no record), so the closed tab stays closed: the next
    // start is a first start.
    QCOMPARE(rig->eval("sessionMgr.savedTabs().length").toInt(), 0);
    QCOMPARE(MainWindowRig::readTabList(), QString());
    rig->stop();
    QVERIFY(rig->start());
    QCOMPARE(titles(), (QStringList{"New Quorbel", "New Monitor"}));
    QCOMPARE(MainWindowRig::readTabList(), QString());
}

// Next and previous step from the tab on screen, however it came there: a
// tab added from the menus, entries closed before or at the shown one.
void TestMainWindow::nextAndPreviousFromShownTab()
{
    QVERIFY(rig->start());
    QSignalSpy selected(rig->find("leftSidebar"), SIGNAL(sidebarTabSelect(int)));
    auto selections = [&] {
        QList<int> out;
        for (const QList<QVariant>& args : selected)
            out << args.at(0).toInt();
        selected.clear();
        return out;
    };

    // Manage -> Add Monitor (its key) shows the new last tab: there is no
    // next, the previous is the tab before it.
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 2);
    QVERIFY(rig->keyClick(Qt::Key_Minus, Qt::ControlModifier));
    QCOMPARE(selections(), QList<int>{});
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 2);
    QVERIFY(rig->keyClick(Qt::Key_Equal, Qt::ControlModifier));
    QCOMPARE(selections(), QList<int>{1});
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 1);
    QCOMPARE(highlightedEntries(), QList<int>{1});

    // Closing the entry before the shown tab moves that tab up a place;
    // next goes to the tab after it, skipping none.
    QVERIFY(rig->click(sideBarEntry(0)->property("closeButton").value<QObject*>()));
    QCOMPARE(titles(), (QStringList{"New Monitor", "New Monitor"}));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 0);
    QCOMPARE(rig->eval("leftSidebar.current").toInt(), 0);
    QVERIFY(rig->keyClick(Qt::Key_Minus, Qt::ControlModifier));
    QCOMPARE(selections(), QList<int>{1});
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 1);
    QCOMPARE(highlightedEntries(), QList<int>{1});
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("New Monitor"));
}

// Entries closed at and behind the shown tab: next and previous go on from
// the tab shown in its place and never select a tab that is not there.
void TestMainWindow::previousAfterTabsClosed()
{
    QVERIFY(rig->start());
    for (int i = 0; i < 3; ++i)
        rig->eval("mainTabs.newMonitorTab()");
    QVERIFY(rig->keyClick(Qt::Key_5, Qt::ControlModifier));
    QCOMPARE(rig->eval("leftSidebar.current").toInt(), 4);
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 4);
    rig->eval("leftSidebar.closeEntry(4)");
    rig->eval("leftSidebar.closeEntry(3)");
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 3);
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 2);

    QSignalSpy selected(rig->find("leftSidebar"), SIGNAL(sidebarTabSelect(int)));
    QVERIFY(rig->keyClick(Qt::Key_Minus, Qt::ControlModifier));
    QCOMPARE(selected.size(), 0);
    QVERIFY(rig->keyClick(Qt::Key_Equal, Qt::ControlModifier));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.at(0).at(0).toInt(), 1);
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 1);

    // The window refuses positions outside its tabs whoever asks.
    rig->eval("leftSidebar.sidebarTabSelect(3)");
    rig->eval("leftSidebar.sidebarTabSelect(-1)");
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 1);
}

// However a tab comes on screen, its side-bar entry is the one drawn as
// selected and the status bar names it.
void TestMainWindow::sideBarFollowsShownTab()
{
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,Studio A,dark\n1,MONITOR,127.0.0.6,Grade,dark\n"));
    QVERIFY(rig->start());
    QCOMPARE(highlightedEntries(), QList<int>{0});
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("  Welcome to KBL - Tessaline"));

    QVERIFY(rig->click(sideBarEntry(1)->property("selectButton").value<QObject*>()));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 1);
    QCOMPARE(highlightedEntries(), QList<int>{1});
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("Grade"));

    // Manage -> Add Monitor (its key): the clicked entry keeps the focus,
    // the new tab is the one shown.
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 2);
    QCOMPARE(highlightedEntries(), QList<int>{2});
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("New Monitor"));

    // Closing the shown tab shows the one before it.
    QVERIFY(rig->click(sideBarEntry(2)->property("closeButton").value<QObject*>()));
    QCOMPARE(titles(), (QStringList{"Studio A", "Grade"}));
    QCOMPARE(rig->eval("mainTabs.currentIndex").toInt(), 1);
    QCOMPARE(highlightedEntries(), QList<int>{1});
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("Grade"));

    // Closing a tab before the shown one: the shown tab moves up a place.
    QVERIFY(rig->click(sideBarEntry(0)->property("closeButton").value<QObject*>()));
    QCOMPARE(titles(), QStringList{"Grade"});
    QCOMPARE(highlightedEntries(), QList<int>{0});
    QCOMPARE(rig->eval("primaryStatusBar.text").toString(), QStringLiteral("Grade"));

    // An import builds a new window: its first tab is shown and selected.
    QTemporaryDir dir;
    QFile profile(dir.filePath("profile.txt"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("QUORBEL/Box B/127.0.0.21/dark,MONITOR/Mon B/127.0.0.22/dark,");
    profile.close();
    QQuickWindow* oldWindow = rig->window();
    QVERIFY(rig->eval(QStringLiteral("profileDialogs.importTabs('%1')")
                          .arg(QUrl::fromLocalFile(profile.fileName()).toString()))
                .toBool());
    QVERIFY(waitUntil([&] { return rig->currentWindow() != oldWindow; }));
    QCOMPARE(titles(), (QStringList{"Box B", "Mon B"}));
    QCOMPARE(highlightedEntries(), QList<int>{0});
}

void TestMainWindow::tabLimit()
{
    QVERIFY(rig->start());
    const int max = rig->eval("SessionManager.MaxTabs").toInt();
    QCOMPARE(max, 255);
    QVERIFY(rig->eval("SessionManager.NoTab").toInt() >= max);
    // Tabs that are never shown cost nothing: fill up to one below the
    // limit with empty ones, then add from the menu's function.
    rig->eval(QStringLiteral("for (var i = mainTabs.count; i < %1; ++i) "
                             "{ mainTabs.addTab('filler', null); leftSidebar.newDevice('filler', 'dark') }")
                  .arg(max - 1));
    rig->eval("for (var i = 0; i < 3; ++i) mainTabs.newMonitorTab()");
    QCOMPARE(rig->eval("mainTabs.count").toInt(), max);
    QCOMPARE(rig->eval("leftSidebar.lsbList.count").toInt(), max);
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("254,MONITOR,192.168.1.28,New Monitor,dark\n"));

    // The look switch names no tab: the record at the last position keeps
    // its device and takes only the look.
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("254,MONITOR,192.168.1.28,New Monitor,light\n"));
}

void TestMainWindow::looks()
{
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,Studio A,dark\n1,MONITOR,127.0.0.6,Grade,dark\n"));
    QVERIFY(rig->start());
    rig->tabItem(0);
    QVERIFY(waitUntil([&] { return rig->window()->isExposed(); }));
    const QImage darkShot = rig->grab();
    QVERIFY(!MainWindowRig::isBlank(darkShot));
    QCOMPARE(rig->window()->color(), QColor("#222222"));

    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("light"));
    QCOMPARE(rig->eval("devicesProfile.getMoreInfo()").toString(), QStringLiteral("light"));
    QCOMPARE(rig->window()->color(), QColor("#ececec"));
    QCOMPARE(rig->eval("leftSidebar.color").value<QColor>(), QColor("white"));
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,MONITOR,127.0.0.5,Studio A,light\n1,MONITOR,127.0.0.6,Grade,light\n"));
    const QImage lightShot = rig->grab();
    QVERIFY(!MainWindowRig::isBlank(lightShot));
    QVERIFY2(MainWindowRig::difference(darkShot, lightShot) > 0.3,
             qPrintable(QString::number(MainWindowRig::difference(darkShot, lightShot))));

    // The look already shown: all steps run again, the file is rewritten.
    QFile::remove(MainWindowRig::tabListPath());
    rig->eval("mainAppWindow.switchLook('light')");
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,MONITOR,127.0.0.5,Studio A,light\n1,MONITOR,127.0.0.6,Grade,light\n"));

    QVERIFY(rig->keyClick(Qt::Key_K, Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("dark"));
    QCOMPARE(rig->window()->color(), QColor("#222222"));
    QVERIFY(MainWindowRig::readTabList().endsWith(QStringLiteral("Grade,dark\n")));

    // The next start shows the saved look.
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    rig->stop();
    QVERIFY(rig->start());
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("light"));
}

void TestMainWindow::lookWithoutSavedTabsWritesNothing()
{
    QVERIFY(rig->start());
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("light"));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("<missing>"));
}

// Every entry of the "&Shortcuts" menu: its text, its key and that it is
// disabled (listed only: an enabled entry would take the key from its page).
// Each key is also one that acts: an action of the window or of a tab of the
// listing's kind binds it.
void TestMainWindow::shortcutListing_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("entries"); // "text|key"
    QTest::newRow("General") << "&General"
                             << QStringList{"Device 1|Ctrl+1",
                                            "Device 2|Ctrl+2",
                                            "Device 3|Ctrl+3",
                                            "Device 4|Ctrl+4",
                                            "Device 5|Ctrl+5",
                                            "Device 6|Ctrl+6",
                                            "Device 7|Ctrl+7",
                                            "Device 8|Ctrl+8",
                                            "Device 9|Ctrl+9",
                                            "Device 10|Ctrl+0",
                                            "Next Device|Ctrl+-",
                                            "Prev Device|Ctrl+=",
                                            "Connect/Disconnect Current Device|Ctrl+C",
                                            "Export Tabs|Ctrl+S",
                                            "Import Tabs|Ctrl+L",
                                            "New Quorbel|Ctrl+Shift+Z",
                                            "New Monitor|Ctrl+Shift+X",
                                            "Dark Mode|Shift+K",
                                            "Light Mode|Shift+L"};
    QTest::newRow("Monitor") << "&Monitor"
                             << QStringList{"Input 1|A",
                                            "Input 2|B",
                                            "Input 3|C",
                                            "Input 4|D",
                                            "Input 5|E",
                                            "F1|1",
                                            "F2|2",
                                            "F3|3",
                                            "F4|4",
                                            "F5|5",
                                            "F6|6",
                                            "Menu|Left",
                                            "Enter|Right",
                                            "Up|Up",
                                            "Down|Down",
                                            "Waveform|Shift+W",
                                            "Vector|Shift+V",
                                            "Capture Frame|Shift+C",
                                            "Close Launch Component|Shift+Q",
                                            "Push Chroma|M",
                                            "Push Brightness|,",
                                            "Push Contrast|.",
                                            "Push Volume|/",
                                            "Clockwise Chroma|Shift+M",
                                            "Clockwise Brightness|Shift+,",
                                            "Clockwise Contrast|Shift+.",
                                            "Clockwise Volume|Shift+/",
                                            "Anticlockwise Chroma|Ctrl+M",
                                            "Anticlockwise Brightness|Ctrl+,",
                                            "Anticlockwise Contrast|Ctrl+.",
                                            "Anticlockwise Volume|Ctrl+/"};
    QTest::newRow("Quorbel") << "&Quorbel"
                             << QStringList{"Single Channel|1",
                                            "Dual Channel|2",
                                            "TPG|3",
                                            "CH1|4",
                                            "CH2|5",
                                            "Video Range|U",
                                            "Extended Range|I",
                                            "SMPTE Full Range|O",
                                            "Full Range|P",
                                            "SDI1|Shift+1",
                                            "SDI2|Shift+2",
                                            "CH2 Output|Shift+3",
                                            "Waveform|Shift+W",
                                            "Vector|Shift+V",
                                            "Capture Frame|Shift+C",
                                            "Close Launch Component|Shift+Q",
                                            "Front 1D LUT|Shift+F",
                                            "3D LUT|Shift+G",
                                            "Back 1D LUT|Shift+H",
                                            "Frame Callback|Shift+J",
                                            "OSD Menu|Shift+O",
                                            "Settings Page|Shift+S",
                                            "Input Format - Auto|Shift+K",
                                            "Input Format - Dl-SDI|Shift+L",
                                            "Input Format - 3G Level A|Shift+;",
                                            "Input Format - 3G Level B|Shift+'",
                                            "YCbCr-422-10|Ctrl+Shift+K",
                                            "YCbCr-444-10|Ctrl+Shift+L",
                                            "YCbCr-422-12|Ctrl+Shift+;",
                                            "YCbCr-444-12|Ctrl+Shift+'",
                                            "RGB-444-10|Ctrl+Shift+M",
                                            "RGB-444-12|Ctrl+Shift+,",
                                            "Auto|Ctrl+Shift+."};
}

void TestMainWindow::shortcutListing()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, entries);
    QVERIFY(rig->start());

    // The keys bound where this listing's keys act: the window, its side
    // bar and tabs for "&General"; the pages of a tab of that kind otherwise
    // (the first start opens a box tab and a monitor tab).
    QObject* scope = rig->window();
    if (menu == QLatin1String("&Quorbel")) {
        scope = rig->tabItem(0);
        // The slot keys belong to the slot row of the mode shown, built
        // once a mode is.
        rig->eval(scope, QStringLiteral("deviceInstance.box_mode = 1"));
    } else if (menu == QLatin1String("&Monitor"))
        scope = rig->tabItem(1);
    else
        rig->tabItem(1);
    QVERIFY(scope);
    QSet<QString> bound, enabled;
    for (QObject* o : rig->objectsIn(scope)) {
        // A menu item keeps its key in an action of its own: the listing's
        // entries are not what binds the keys.
        const bool ofMenuItem = o->parent() && QByteArray(o->parent()->metaObject()->className()).contains("MenuItem");
        if (QByteArray(o->metaObject()->className()).startsWith("QQuickAction") && !ofMenuItem) {
            const QString key = QKeySequence(o->property("shortcut").toString()).toString();
            bound << key;
            if (o->property("enabled").toBool())
                enabled << key;
        }
    }

    QStringList windowKeys;
    for (const char* name : {"darkLookAction", "lightLookAction"})
        windowKeys << QKeySequence(rig->find(name)->property("shortcut").toString()).toString();

    const QVariantList listed = rig->eval(QStringLiteral("listedKeys('%1')").arg(menu)).toList();
    QCOMPARE(listed.size(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QVariantList entry = listed.at(i).toList();
        const QString text = entries.at(i).section(QLatin1Char('|'), 0, 0);
        const QString key = entries.at(i).section(QLatin1Char('|'), 1);
        QCOMPARE(entry.at(0).toString(), text);
        QCOMPARE(QKeySequence(entry.at(1).toString()).toString(), QKeySequence(key).toString());
        QVERIFY2(!entry.at(2).toBool(), qPrintable(text));
        // "Close Launch Component" is bound by the scope and capture windows
        // it closes, which exist only once opened. The listing names the
        // look keys beside two input formats too; in this window they switch
        // the look, and the page's keys for those formats stay off.
        const bool lookKey = text == QLatin1String("Input Format - Auto") || text == QLatin1String("Input Format - Dl-SDI");
        if (lookKey) {
            QVERIFY2(!enabled.contains(QKeySequence(key).toString()), qPrintable(text + " " + key));
            QVERIFY(windowKeys.contains(QKeySequence(key).toString()));
        } else if (text != QLatin1String("Close Launch Component")) {
            QVERIFY2(bound.contains(QKeySequence(key).toString()), qPrintable(text + " " + key));
        }
    }
}

QObject* TestMainWindow::openProfileDialog(bool import) const
{
    if (!rig->keyClick(import ? Qt::Key_L : Qt::Key_S, Qt::ControlModifier))
        return nullptr;
    const QString holder = import ? QStringLiteral("fileDialog") : QStringLiteral("fileDialog3");
    QObject* dialog = nullptr;
    waitUntil([&] {
        dialog = rig->eval(QStringLiteral("profileDialogs.%1.dialog").arg(holder)).value<QObject*>();
        return dialog && dialog->property("visible").toBool();
    });
    return dialog;
}

QObject* TestMainWindow::inDialog(QObject* dialog, const char* type, const char* property) const
{
    auto* content = dialog ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content || !content->window())
        return nullptr;
    for (QObject* o : rig->objectsIn(content->window())) {
        if (QByteArray(o->metaObject()->className()).contains(type) && o->property(property).isValid())
            return o;
    }
    return nullptr;
}

// The window's own keys never take a monitor page's key; the box listing
// shares only the two look keys with them, and those stay the window's.
void TestMainWindow::windowKeysLeavePageKeysAlone()
{
    QVERIFY(rig->start());
    QStringList windowKeys;
    for (const char* name :
         {"darkLookAction", "lightLookAction", "newQuorbelAction", "newMonitorAction", "exportAction", "importAction"}) {
        QObject* action = rig->find(name);
        QVERIFY2(action, name);
        windowKeys << QKeySequence(action->property("shortcut").toString()).toString();
    }

    auto listed = [&](const char* menu) {
        QStringList keys;
        const QVariantList entries = rig->eval(QStringLiteral("listedKeys('%1')").arg(menu)).toList();
        for (const QVariant& e : entries)
            keys << QKeySequence(e.toList().at(1).toString()).toString();
        return keys;
    };
    const QStringList monitorKeys = listed("&Monitor");
    const QStringList boxKeys = listed("&Quorbel");
    QStringList shared;
    for (const QString& k : windowKeys) {
        QVERIFY2(!monitorKeys.contains(k), qPrintable(k));
        if (boxKeys.contains(k))
            shared << k;
    }
    shared.sort();
    QCOMPARE(shared, (QStringList{"Shift+K", "Shift+L"}));
}

// A page action bound to a window key holds it while enabled; the window's
// action gives way and comes back when the page lets go.
void TestMainWindow::pageClaimsWindowKey()
{
    QVERIFY(rig->start());
    QObject* tabView = rig->find("mainTabs");
    QQmlComponent page(rig->engine());
    page.setData("import QtQuick 2.15\n"
                 "import QtQuick.Controls 1.4\n"
                 "import \"qrc:/\"\n"
                 "Item {\n"
                 "  id: testPage\n"
                 "  property int fired: 0\n"
                 "  property alias actionEnabled: pageAction.enabled\n"
                 "  Action { id: pageAction; shortcut: \"Ctrl+Shift+Z\"; onTriggered: testPage.fired++ }\n"
                 "  KeyClaim { sequence: \"shift+ctrl+z\"; active: pageAction.enabled }\n"
                 "}\n",
                 QUrl("qrc:/testpage.qml"));
    QVERIFY2(page.isReady(), qPrintable(page.errorString()));
    QObject* testPage = page.create(qmlContext(tabView));
    QVERIFY(testPage);
    qobject_cast<QQuickItem*>(testPage)->setParentItem(rig->window()->contentItem());
    const auto tabs = [&] { return rig->eval("mainTabs.count").toInt(); };
    const auto press = [&] { return rig->keyClick(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); };

    QVERIFY(!rig->find("newQuorbelAction")->property("enabled").toBool());
    QVERIFY(press());
    QCOMPARE(testPage->property("fired").toInt(), 1);
    QCOMPARE(tabs(), 2);
    // Other window keys are untouched.
    QVERIFY(rig->find("newMonitorAction")->property("enabled").toBool());

    testPage->setProperty("actionEnabled", false);
    QVERIFY(press());
    QCOMPARE(testPage->property("fired").toInt(), 1);
    QCOMPARE(tabs(), 3);

    testPage->setProperty("actionEnabled", true);
    QVERIFY(press());
    QCOMPARE(testPage->property("fired").toInt(), 2);
    QCOMPARE(tabs(), 3);

    // Destroyed while holding the key: the claim goes with it.
    delete testPage;
    QVERIFY(press());
    QCOMPARE(tabs(), 4);
    QCOMPARE(rig->eval("Object.keys(mainAppWindow.keyClaims).length").toInt(), 0);

    // Claims are counted: the key comes back after the last release.
    rig->eval("mainAppWindow.claimKey('Ctrl+Shift+Z'); mainAppWindow.claimKey('SHIFT + CTRL + Z')");
    rig->eval("mainAppWindow.releaseKey('Ctrl+Shift+Z')");
    QVERIFY(!rig->find("newQuorbelAction")->property("enabled").toBool());
    rig->eval("mainAppWindow.releaseKey('Ctrl+Shift+Z'); mainAppWindow.releaseKey('Ctrl+Shift+Z')");
    QVERIFY(rig->find("newQuorbelAction")->property("enabled").toBool());
}

void TestMainWindow::profileDialogsOpenInAFolderThatExists_data()
{
    QTest::addColumn<bool>("import");
    QTest::addColumn<bool>("desktop"); // the desktop folder exists
    QTest::newRow("export, no desktop folder") << false << false;
    QTest::newRow("import, no desktop folder") << true << false;
    QTest::newRow("import, desktop folder") << true << true;
}

// Both profile dialogs open in the desktop folder, or in the home folder
// where there is none; the path field names the folder the list shows.
void TestMainWindow::profileDialogsOpenInAFolderThatExists()
{
    QFETCH(bool, import);
    QFETCH(bool, desktop);
    const QString desktopPath = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(desktopPath != QDir::homePath());
    QDir(desktopPath).removeRecursively();
    if (desktop) {
        QVERIFY(QDir().mkpath(desktopPath));
        QVERIFY(QFile(desktopPath + QStringLiteral("/studio.txt")).open(QIODevice::WriteOnly));
    }
    const QString expected = desktop ? desktopPath : QDir::homePath();
    // A file only that folder holds, so that its list tells itself apart
    // from the one the dialog's list shows before it is given its folder.
    const QString ownFile = expected + QStringLiteral("/only-here.txt");
    QVERIFY(QFile(ownFile).open(QIODevice::WriteOnly));
    QVERIFY(rig->start());
    QObject* dialog = openProfileDialog(import);
    QVERIFY(dialog);
    QCOMPARE(dialog->property("folder").toUrl().toLocalFile(), expected);
    QObject* pathField = inDialog(dialog, "TextField", "text");
    QVERIFY(pathField);
    QCOMPARE(pathField->property("text").toString(), expected);
    // The list is that folder's: its folders and its text files. It is read
    // on a thread and comes whole, in one piece.
    QObject* view = inDialog(dialog, "TableView", "model");
    QVERIFY(view);
    QStringList entries = QDir(expected).entryList(QStringList{QStringLiteral("*.txt")},
                                                   QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    entries.sort();
    QStringList listed;
    const bool same = waitUntil([&] {
        listed.clear();
        QObject* model = view->property("model").value<QObject*>();
        const int count = model ? model->property("count").toInt() : 0;
        for (int i = 0; i < count; ++i) {
            QVariant name;
            QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, name), Q_ARG(int, i),
                                      Q_ARG(QString, QStringLiteral("fileName")));
            listed << name.toString();
        }
        listed.sort();
        return listed == entries;
    });
    QVERIFY2(same, qPrintable(listed.join(QLatin1Char(' '))));
    QFile::remove(ownFile);
    QMetaObject::invokeMethod(dialog, "close");
    QDir(desktopPath).removeRecursively();
}

// "Open" in the import dialog with a folder shown and no file selected
// hands back the folder: the message names it and nothing is asked or
// changed.
void TestMainWindow::importOfAFolderNamesIt()
{
    const QString tabList = QStringLiteral("0,MONITOR,127.0.0.5,Grade 1,dark\n");
    QVERIFY(MainWindowRig::writeTabList(tabList));
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("profiles"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(rig->start());
    QObject* dialog = openProfileDialog(true);
    QVERIFY(dialog);
    dialog->setProperty("folder", QUrl::fromLocalFile(folder));
    QObject* open = nullptr;
    for (QObject* o : rig->objectsIn(dialog->property("contentItem").value<QQuickItem*>()->window())) {
        if (!open && QByteArray(o->metaObject()->className()).startsWith("Button_QMLTYPE")
            && o->property("text").toString() == QLatin1String("Open"))
            open = o;
    }
    QVERIFY(open);
    QVERIFY(rig->click(open));

    QVERIFY(waitUntil([&] { return rig->eval("profileDialogs.errorFileRead.visible").toBool(); }));
    const QString text = rig->eval("profileDialogs.errorFileRead.dialog.text").toString();
    QCOMPARE(text, QStringLiteral("The profile could not be read: %1: it is a folder. Please try another file.")
                       .arg(folder));
    QVERIFY(!rig->eval("profileDialogs.errorMessage.visible").toBool());
    rig->eval("profileDialogs.errorFileRead.close()");
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("Grade 1"));
    QCOMPARE(MainWindowRig::readTabList(), tabList);
}

TESSALINE_GUI_TEST_MAIN(TestMainWindow)
#include "gui_mainwindow.moc"
