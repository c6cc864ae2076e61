// Profile export and import from the main window: the keys open the dialogs,
// an export writes the saved tabs, an import rebuilds the window from the
// profile and leaves nothing of the old window, connected or not; a refused
// import says what went wrong.
#include "drawn.h"
#include "mainwindowrig.h"
#include "mncpsim.h"
#include "sessionfiles.h"
#include "testsupport.h"

#include <QPointer>
#include <QQuickWindow>
#include <QtTest>

#include <sys/stat.h>

using mncpsim::Simulator;
using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysOpenTheDialogs();
    void exportImportRoundTrip();
    void refusedImportKeepsTheWindow();
    void importRefusesWhatIsNoFile_data();
    void importRefusesWhatIsNoFile();
    void importThatCannotBeSavedSaysSo();
    void exportAfterAFailedWriteKeepsEveryTab();

private:
    int mainWindowCount() const;
    QString importUrl(const QString& path) const;
    MainWindowRig* rig = nullptr;
    QTemporaryDir dir;
};

void TestProfiles::init()
{
    MainWindowRig::resetStores();
    rig = new MainWindowRig;
}

void TestProfiles::cleanup()
{
    delete rig;
    rig = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

int TestProfiles::mainWindowCount() const
{
    int n = 0;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* w : windows)
        n += w->objectName() == QLatin1String("mainAppWindow");
    return n;
}

QString TestProfiles::importUrl(const QString& path) const
{
    return QStringLiteral("profileDialogs.importTabs('%1')").arg(QUrl::fromLocalFile(path).toString());
}

void TestProfiles::keysOpenTheDialogs()
{
    QVERIFY(rig->start());
    // Each dialog is made when its key opens it.
    QVERIFY(rig->eval("profileDialogs.fileDialog3.dialog === null").toBool());
    QVERIFY(rig->eval("profileDialogs.fileDialog.dialog === null").toBool());
    QObject* exportDialog = nullptr;
    QVERIFY(rig->keyClick(Qt::Key_S, Qt::ControlModifier));
    QVERIFY(waitUntil([&] {
        exportDialog = rig->eval("profileDialogs.fileDialog3.dialog").value<QObject*>();
        return exportDialog && exportDialog->property("visible").toBool();
    }));
    QCOMPARE(exportDialog->property("title").toString(), QStringLiteral("Please choose a file"));
    QMetaObject::invokeMethod(exportDialog, "close");
    QVERIFY(waitUntil([&] { return !rig->eval("profileDialogs.fileDialog3.visible").toBool(); }));

    QObject* importDialog = nullptr;
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ControlModifier));
    QVERIFY(waitUntil([&] {
        importDialog = rig->eval("profileDialogs.fileDialog.dialog").value<QObject*>();
        return importDialog && importDialog->property("visible").toBool();
    }));
    QCOMPARE(importDialog->property("title").toString(), QStringLiteral("Please choose a file to import"));
    QMetaObject::invokeMethod(importDialog, "close");
}

void TestProfiles::exportImportRoundTrip()
{
    Simulator sim;
    sim.setPersonality(mncpsim::createPersonality("monitor"));
    QVERIFY(sim.listenOnFreeLoopback());
    QVERIFY(MainWindowRig::writeTabList(QStringLiteral("0,MONITOR,%1,Grade 1,light\n1,QUORBEL,127.0.0.9,Rack,light\n")
                                            .arg(sim.addressText())));
    QVERIFY(rig->start());
    QObject* oldTab = rig->tabItem(0);
    QObject* oldDevice = rig->find("monitor", oldTab);
    QVERIFY(rig->click(rig->find("btn_Connect", oldTab)));
    QVERIFY(sim.waitForClients(1));
    QVERIFY(waitUntil([&] { return rig->eval(oldTab, "statusLabel.text").toString() == QLatin1String("Connected"); }));

    // Characters that mean something in a URL stay part of the file name.
    const QString exported = dir.filePath("tabs #1 100%?.txt");
    QVERIFY(rig->eval(QStringLiteral("profileDialogs.exportTabs('%1')")
                          .arg(QUrl::fromLocalFile(exported).toString(QUrl::FullyEncoded)))
                .toBool());
    QCOMPARE(readFile(exported),
             QStringLiteral("MONITOR/Grade 1/%1/light,QUORBEL/Rack/127.0.0.9/light,").arg(sim.addressText()).toUtf8());

    const QString profile = dir.filePath("studio b.txt");
    QVERIFY(writeFile(profile, "QUORBEL/Box B/127.0.0.21/dark,MONITOR/Mon B/127.0.0.22/dark,\n"));
    QPointer<QQuickWindow> oldWindow = rig->window();
    QPointer<QObject> oldDeviceAlive = oldDevice;
    QVERIFY(rig->eval(importUrl(profile)).toBool());

    // A new window with the profile's tabs; the old one is gone, and nothing
    // of it stays connected.
    QVERIFY(waitUntil([&] { return rig->currentWindow() != oldWindow; }));
    TRY_VERIFY(oldWindow.isNull());
    QVERIFY(oldDeviceAlive.isNull());
    QCOMPARE(mainWindowCount(), 1);
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 2);
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("Box B"));
    QCOMPARE(rig->eval("mainTabs.getTab(1).title").toString(), QStringLiteral("Mon B"));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(1).ipAddress").toString(), QStringLiteral("127.0.0.22"));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("dark"));
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,QUORBEL,127.0.0.21,Box B,dark\n1,MONITOR,127.0.0.22,Mon B,dark\n"));

    // The new window's keys work: the old one no longer takes them.
    QVERIFY(rig->activate());
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainAppWindow.mode").toString(), QStringLiteral("light"));

    // And what it exports reads back as the same tabs.
    const QString again = dir.filePath("again.txt");
    QVERIFY(rig->eval(QStringLiteral("profileDialogs.exportTabs('%1')").arg(QUrl::fromLocalFile(again).toString()))
                .toBool());
    QCOMPARE(readFile(again), QByteArray("QUORBEL/Box B/127.0.0.21/light,MONITOR/Mon B/127.0.0.22/light,"));

    // An import from the new window replaces it in turn: one window, always.
    QPointer<QQuickWindow> second = rig->currentWindow();
    QVERIFY(rig->eval(importUrl(profile)).toBool());
    TRY_VERIFY(second.isNull());
    QCOMPARE(mainWindowCount(), 1);
    QCOMPARE(rig->eval("mainTabs.getTab(1).title").toString(), QStringLiteral("Mon B"));
}

void TestProfiles::refusedImportKeepsTheWindow()
{
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,Grade 1,dark\n"));
    QVERIFY(rig->start());
    const QString bad = dir.filePath("bad.txt");
    QVERIFY(writeFile(bad, "MONITOR/Grade 2/127.0.0.6/dark"));
    QVERIFY(!rig->eval(importUrl(bad)).toBool());
    QVERIFY(rig->eval("profileDialogs.errorFileStruct.visible").toBool());
    rig->eval("profileDialogs.errorFileStruct.close()");
    QCOMPARE(rig->currentWindow(), rig->window());
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("Grade 1"));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("0,MONITOR,127.0.0.5,Grade 1,dark\n"));
}

void TestProfiles::importRefusesWhatIsNoFile_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("a FIFO") << true;
    QTest::newRow("a folder") << false;
}

void TestProfiles::importRefusesWhatIsNoFile()
{
    QFETCH(bool, fifo);
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,Grade 1,dark\n"));
    QVERIFY(rig->start());
    const QString path = dir.filePath(fifo ? "a pipe.txt" : "a folder.txt");
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(path));

    FifoProbe probe(path);
    QVERIFY(!rig->eval(importUrl(path)).toBool());
    QVERIFY(!probe.opened()); // opening a FIFO blocks until someone writes to it
    QVERIFY(rig->eval("profileDialogs.errorFileRead.visible").toBool());
    const QString text = rig->eval("profileDialogs.errorFileRead.dialog.text").toString();
    QVERIFY2(text.contains(path) && text.contains(fifo ? "FIFO" : "folder"), qPrintable(text));
    rig->eval("profileDialogs.errorFileRead.close()");
    QCOMPARE(rig->currentWindow(), rig->window());
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("0,MONITOR,127.0.0.5,Grade 1,dark\n"));
}

void TestProfiles::importThatCannotBeSavedSaysSo()
{
    const QString old = QStringLiteral("0,MONITOR,127.0.0.5,Grade 1,dark\n");
    QVERIFY(MainWindowRig::writeTabList(old));
    QVERIFY(rig->start());
    QVERIFY(rig->waitForStoredSettings());
    const QString profile = dir.filePath("bigger.txt");
    QVERIFY(writeFile(profile, "QUORBEL/Box B/127.0.0.21/dark,MONITOR/Mon B/127.0.0.22/dark,"));
    QPointer<QQuickWindow> window = rig->window();

    bool imported = true;
    {
        // A full disk, as far as the new list goes.
        testsupport::FileSizeLimit fullDisk(old.size() + 4);
        QVERIFY(fullDisk.active());
        imported = rig->eval(importUrl(profile)).toBool();
    }

    QVERIFY(!imported);
    QVERIFY(!rig->eval("profileDialogs.errorFileStruct.visible").toBool()); // the profile was sound
    QVERIFY(waitUntil([&] { return rig->eval("profileDialogs.tabListMessage.visible").toBool(); }));
    const QString text = rig->eval("profileDialogs.tabListMessage.dialog.text").toString();
    QVERIFY2(text.startsWith("The tab list could not be saved: ") && text.contains(MainWindowRig::tabListPath())
                 && text.contains("The profile was not imported"),
             qPrintable(text));
    // A window built from a profile replaces this one within the import
    // call, and the message, shown after it, has come.
    QCOMPARE(rig->currentWindow(), window.data());
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("Grade 1"));
    QCOMPARE(MainWindowRig::readTabList(), old);
}

// The disk fills, the user adds a tab (the failed write is said) and exports
// to another disk: the profile holds the new tab, and so does the tab list
// once it can be written again.
void TestProfiles::exportAfterAFailedWriteKeepsEveryTab()
{
    const QByteArray old = "0,MONITOR,127.0.0.5,Grade 1,dark\n";
    QVERIFY(MainWindowRig::writeTabList(old));
    QVERIFY(rig->start());
    QVERIFY(rig->waitForStoredSettings());
    const QByteArray list = old + "1,MONITOR,192.168.1.28,New Monitor,dark\n";
    const QByteArray profileText = "MONITOR/Grade 1/127.0.0.5/dark,MONITOR/New Monitor/192.168.1.28/dark,";
    // A size limit between the two: the tab list cannot be written, the
    // profile can.
    QVERIFY(profileText.size() < list.size());
    const QString exported = dir.filePath("on set.txt");
    bool sent = false;
    bool ok = false;
    {
        testsupport::FileSizeLimit fullDisk(profileText.size());
        QVERIFY(fullDisk.active());
        sent = rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
        ok = rig->eval(QStringLiteral("profileDialogs.exportTabs('%1')").arg(QUrl::fromLocalFile(exported).toString()))
                 .toBool();
    }

    QVERIFY(sent);
    QVERIFY(waitUntil([&] { return rig->eval("profileDialogs.tabListMessage.visible").toBool(); }));
    QVERIFY(ok);
    QCOMPARE(readFile(exported), profileText);
    QCOMPARE(MainWindowRig::readTabList().toUtf8(), old);
    QCOMPARE(rig->eval("sessionMgr.savedTabs().length").toInt(), 2);

    // Space again: the next change writes every tab, the new one included.
    // Each failed write asks for the message to be shown once the caller is
    // done; all of them have come before it is closed, or one would open it
    // again over the window and take the key meant for the window.
    QVERIFY(testsupport::deliverPostedEvents());
    rig->eval("profileDialogs.tabListMessage.close()");
    QVERIFY(waitUntil([&] { return !rig->eval("profileDialogs.tabListMessage.visible").toBool(); }));
    QVERIFY(rig->keyClick(Qt::Key_L, Qt::ShiftModifier));
    QCOMPARE(MainWindowRig::readTabList().toUtf8(),
             QByteArray("0,MONITOR,127.0.0.5,Grade 1,light\n1,MONITOR,192.168.1.28,New Monitor,light\n"));
}

TESSALINE_GUI_TEST_MAIN(TestProfiles)
#include "gui_profiles.moc"
