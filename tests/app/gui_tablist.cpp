// The tab list's troubles as the window shows them: a list that cannot be
// read whole is kept aside and the window says where, the tabs it could read
// come back, and a write that fails is said whoever asked for it.
#include "drawn.h"
#include "mainwindowrig.h"
#include "sessionfiles.h"
#include "sessiontab.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using testsupport::MainWindowRig;
using testsupport::waitUntil;

class TestTabList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unreadableListIsKeptAsideAndSaid_data();
    void unreadableListIsKeptAsideAndSaid();
    void readableTabsComeBackTheRestIsKeptAside();
    void failedWritesAreSaid_data();
    void failedWritesAreSaid();
    void secondInstanceSaysSoOnceAndNeverWrites_data();
    void secondInstanceSaysSoOnceAndNeverWrites();
    void secondProgramLeavesTheListToTheFirst();
    void onlyALockThatCannotBeTakenIsSaid_data();
    void onlyALockThatCannotBeTakenIsSaid();

private:
    static QString asidePath() { return MainWindowRig::tabListPath() + ".unreadable"; }
    // The data folder, and the file in it whose lock says which window holds the list.
    static QString dataFolder() { return MainWindowRig::tabListPath().chopped(QLatin1String("savedTabs.conf").size()); }
    static QString lockPath() { return dataFolder() + "/tablist.lock"; }
    // Where the earlier lock kept its files.
    static QString oldLockPath() { return dataFolder() + "savedTabs.lock"; }
    QString message() const { return rig->eval("profileDialogs.tabListMessage.dialog.text").toString(); }
    bool messageShown() const
    {
        return waitUntil([this] { return rig->eval("profileDialogs.tabListMessage.visible").toBool(); });
    }
    void closeMessage() const
    {
        rig->eval("profileDialogs.tabListMessage.close()");
        QVERIFY(waitUntil([this] { return !rig->eval("profileDialogs.tabListMessage.visible").toBool(); }));
    }
    MainWindowRig* rig = nullptr;
};

void TestTabList::init()
{
    MainWindowRig::resetStores();
    const QFileInfo list(MainWindowRig::tabListPath());
    QDir().mkpath(list.absolutePath());
    const QStringList aside = list.dir().entryList(QStringList{list.fileName() + ".unreadable*"},
                                                   QDir::Files | QDir::System);
    for (const QString& name : aside)
        QFile::remove(list.dir().filePath(name));
    // Whatever a test left beside the list or in the data folder's place.
    for (const QString& path : {oldLockPath(), oldLockPath() + ".rmlock", oldLockPath() + ".spare", dataFolder(),
                                dataFolder() + ".real"}) {
        if (!QFile::remove(path))
            QDir(path).removeRecursively();
    }
    QDir().mkpath(dataFolder());
    rig = new MainWindowRig;
}

void TestTabList::cleanup()
{
    delete rig;
    rig = nullptr;
    QVERIFY(MainWindowRig::offLoopbackAttempts().isEmpty());
}

void TestTabList::unreadableListIsKeptAsideAndSaid_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("larger than any tab list") << false;
    QTest::newRow("a FIFO") << true;
}

void TestTabList::unreadableListIsKeptAsideAndSaid()
{
    QFETCH(bool, fifo);
    const QString path = MainWindowRig::tabListPath();
    QByteArray large;
    for (int i = 0; large.size() <= SessionTab::MaxTabListBytes; ++i)
        large += QStringLiteral("%1,MONITOR,127.0.0.5,Tab %1,dark\n").arg(i).toUtf8();
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(writeFile(path, large));

    FifoProbe probe(path);
    rig->start(); // the message may take the focus from the window
    QVERIFY(rig->currentWindow());
    QVERIFY(messageShown());
    QVERIFY2(message().contains(asidePath()), qPrintable(message()));
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 2); // the first start's tabs
    if (fifo) {
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(asidePath()).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    } else {
        QCOMPARE(readFile(asidePath()), large);
    }
    QVERIFY(!probe.opened());
    closeMessage();

    // The first tab added starts a new list; the old one stays where it was
    // put, and nothing more is said.
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("2,MONITOR,192.168.1.28,New Monitor,dark\n"));
    if (!fifo)
        QCOMPARE(readFile(asidePath()), large);
    // Whatever the store says is gathered at once and shown when the event
    // loop next runs.
    QCOMPARE(rig->eval("profileDialogs.tabListText").toString(), QString());
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(!rig->eval("profileDialogs.tabListMessage.visible").toBool());
}

void TestTabList::readableTabsComeBackTheRestIsKeptAside()
{
    // A NUL, a Latin-1 name and a hand-edited type that reads like a
    // placeholder of the message itself.
    const QByteArray list = QByteArray("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n2,MONITOR,127.0.0.7,C")
        + '\0'
        + QByteArray("\n3,QUORBEL,127.0.0.8,D,dark\n4,monitor,127.0.0.9,Studio, E,light\n"
                     "5,MONITOR,127.0.0.10,Caf\xe9 Br\xfcssel,dark\n6,%2,127.0.0.11,F,dark\n");
    QVERIFY(writeFile(MainWindowRig::tabListPath(), list));
    rig->start();
    QVERIFY(messageShown());
    QCOMPARE(message(), QStringLiteral("The saved tab list could not be read whole (line 3 holds a NUL byte; line 6 is "
                                       "not UTF-8 text, read with \"\uFFFD\" in place of what is not; line 7 has the "
                                       "unknown device type \"%2\"). It has been kept, as it was, in %1.")
                            .arg(asidePath()));
    QCOMPARE(readFile(asidePath()), list);

    // Every line after the one that could not be read is a tab again.
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 5);
    QCOMPARE(rig->eval("mainTabs.getTab(3).title").toString(), QStringLiteral("Studio, E"));
    QCOMPARE(rig->eval("mainTabs.getTab(4).title").toString(), QStringLiteral("Caf\uFFFD Br\uFFFDssel"));
    QCOMPARE(rig->eval("leftSidebar.lsbList.get(2).ipAddress").toString(), QStringLiteral("127.0.0.8"));
    QCOMPARE(MainWindowRig::readTabList(), QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n"
                                                          "2,QUORBEL,127.0.0.8,D,dark\n"
                                                          "3,MONITOR,127.0.0.9,Studio\\, E,light\n"
                                                          "4,MONITOR,127.0.0.10,Caf\uFFFD Br\uFFFDssel,dark\n"));
}

void TestTabList::failedWritesAreSaid_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("expression"); // instead of a key
    QTest::newRow("a tab added with the keys") << int(Qt::Key_X) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                               << QString();
    QTest::newRow("the look switched with the keys") << int(Qt::Key_L) << int(Qt::ShiftModifier) << QString();
    QTest::newRow("a tab closed from the side bar") << 0 << 0 << "leftSidebar.sidebarCloseTab(1)";
}

void TestTabList::failedWritesAreSaid()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expression);
    const QString old = QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n");
    QVERIFY(MainWindowRig::writeTabList(old));
    QVERIFY(rig->start());
    // The settings the window stores of its own fall due before the disk
    // fills, or a new tab's settings could not start.
    QVERIFY(rig->waitForStoredSettings());
    QVERIFY(rig->activate());

    // No file may grow past one byte: a full disk, as far as this process
    // goes. The old list is left as it was.
    bool sent = true;
    {
        testsupport::FileSizeLimit fullDisk(1);
        QVERIFY(fullDisk.active());
        if (expression.isEmpty())
            sent = rig->keyClick(key, Qt::KeyboardModifiers(modifiers));
        else
            rig->eval(expression);
    }
    QVERIFY(sent);

    QVERIFY(messageShown());
    QVERIFY2(message().startsWith("The tab list could not be saved: ") && message().contains(MainWindowRig::tabListPath()),
             qPrintable(message()));
    QCOMPARE(MainWindowRig::readTabList(), old);
}

// The window is the second instance: another one (here the test, through
// descriptors of its own) holds the list and writes its own tabs to it, or
// another program (a flock command a script runs) holds its lock. Nothing
// this window does writes over them, and it names the holder as what it is.
void TestTabList::secondInstanceSaysSoOnceAndNeverWrites_data()
{
    QTest::addColumn<bool>("flockCommand");
    QTest::newRow("another Tessaline window") << false;
    QTest::newRow("a flock command") << true;
}

void TestTabList::secondInstanceSaysSoOnceAndNeverWrites()
{
    QFETCH(bool, flockCommand);
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,A,dark\n"));
    std::unique_ptr<ListLockHolder> first;
    QProcess command;
    auto endCommand = qScopeGuard([&] {
        command.kill();
        command.waitForFinished();
    });
    QString holder;
    if (flockCommand) {
        command.start(QStringLiteral("flock"),
                      {"--nonblock", "--close", lockPath(), "sh", "-c", "echo holding; exec cat"});
        QVERIFY(command.waitForReadyRead(testsupport::kWaitMs));
        QCOMPARE(command.readAllStandardOutput(), QByteArray("holding\n"));
        holder = QStringLiteral("The program \"flock\" (process %1)").arg(command.processId());
    } else {
        first.reset(new ListLockHolder(lockPath()));
        QVERIFY(first->held());
        holder = QStringLiteral("Another Tessaline window (process %1)").arg(QCoreApplication::applicationPid());
    }
    rig->start();
    QVERIFY(messageShown());
    QCOMPARE(message(), holder + QStringLiteral(" holds the tab list, so the tabs of this window will not be saved. "
                                                "To keep them, export them with Profiles > Save."));
    closeMessage();
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("A"));

    // The first instance adds a box tab; this one a monitor tab, then a box.
    const QString firsts = QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,192.168.1.28,New Quorbel,dark\n");
    QVERIFY(MainWindowRig::writeTabList(firsts));
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QVERIFY(rig->keyClick(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(rig->eval("mainTabs.count").toInt(), 3);
    QCOMPARE(MainWindowRig::readTabList(), firsts);
    // Said once: nothing gathered to say, nothing shown when the event loop
    // next runs.
    QCOMPARE(rig->eval("profileDialogs.tabListText").toString(), QString());
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(!rig->eval("profileDialogs.tabListMessage.visible").toBool());
}

// The program itself started while this window holds the list.
void TestTabList::secondProgramLeavesTheListToTheFirst()
{
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,A,dark\n"));
    QVERIFY(rig->start());
    // Every write puts a new file in place: the same inode is the same file.
    auto inode = [] {
        struct stat st;
        return ::stat(QFile::encodeName(MainWindowRig::tabListPath()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The window under test runs in this test's program, which is what the
    // second names.
    // Its QML traces say when the restore is done; the lock message shows as shipped.
    env.insert("QT_LOGGING_RULES", "qml.debug=true");
    // Off this display: its window and its message would take the input
    // focus from the window under test, and Qt reports a focus lost only
    // some 400 ms later (it waits for a focus that may come back). A key
    // sent meanwhile passes the rig's focus check, and the focus goes while
    // the modifiers are pressed: the shortcut never fires.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(TESSALINE_PROGRAM), QStringList());
    QVERIFY(second.waitForStarted());
    QString log;
    const QString said = QStringLiteral("is held by the program \"%1\" (process %2),")
                             .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                             .arg(QCoreApplication::applicationPid());
    const bool up = waitUntil([&] {
        log += QString::fromUtf8(second.readAll());
        // After "Opening Main.qml" its restore is done, with any write it makes.
        return log.contains(said) && log.contains(QLatin1String("Opening Main.qml"));
    });
    second.kill();
    second.waitForFinished();
    QVERIFY2(up, qPrintable(log));
    QCOMPARE(inode(), before);

    // This window still writes its tabs.
    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,MONITOR,192.168.1.28,New Monitor,dark\n"));
}

// The only window running. Files the earlier lock left beside the list are
// not this program's business: nothing is said of them, they stay as they
// were, and the tabs are saved. A data folder that is a link holds the lock
// as a folder does; where something stands in the lock file's place, the
// folder's own lock keeps the list, and nothing need be said. Where there
// is no data folder to lock, the window says so once, with what to do, and
// saves all the same.
void TestTabList::onlyALockThatCannotBeTakenIsSaid_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("said"); // %1: the data folder
    QTest::newRow("old lock files beside the list") << "old lock files" << QString();
    QTest::newRow("a link in the data folder's place") << "linked data folder" << QString();
    QTest::newRow("a folder in the lock file's place") << "folder at the lock" << QString();
    QTest::newRow("a file in the data folder's place")
        << "file at the data folder"
        << "Tessaline cannot use the lock of its tab list, %1: it is not a folder. The tabs of this window are saved "
           "all the same, but a second Tessaline window may not know of this one, and then each would save over the "
           "other's tabs. Move it away so that the list can be locked again.";
}

void TestTabList::onlyALockThatCannotBeTakenIsSaid()
{
    QFETCH(QString, setup);
    QFETCH(QString, said);
    QVERIFY(MainWindowRig::writeTabList("0,MONITOR,127.0.0.5,A,dark\n"));
    if (setup == "linked data folder") {
        QVERIFY(QDir(dataFolder()).removeRecursively());
        QVERIFY(QDir().mkpath(dataFolder() + ".real"));
        QVERIFY(QFile::link(dataFolder() + ".real", dataFolder()));
    } else if (setup == "folder at the lock") {
        QVERIFY(QDir().mkpath(lockPath() + "/inside"));
    } else if (setup == "file at the data folder") {
        QVERIFY(QDir(dataFolder()).removeRecursively());
        QVERIFY(writeFile(dataFolder(), "not a folder\n"));
    } else {
        QVERIFY(writeFile(oldLockPath(), ""));
        QCOMPARE(::mkfifo(QFile::encodeName(oldLockPath() + ".rmlock").constData(), 0600), 0);
        QVERIFY(QDir().mkpath(oldLockPath() + ".spare/inside"));
    }
    FifoProbe probe(oldLockPath() + ".rmlock");
    rig->start();
    if (!said.isEmpty()) {
        QVERIFY(messageShown());
        QCOMPARE(message(), said.arg(dataFolder()));
        closeMessage();
    } else {
        QVERIFY(testsupport::deliverPostedEvents());
        QVERIFY(!rig->eval("profileDialogs.tabListMessage.visible").toBool());
    }
    QCOMPARE(rig->eval("mainTabs.getTab(0).title").toString(), QStringLiteral("A"));

    QVERIFY(rig->keyClick(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));
    QCOMPARE(MainWindowRig::readTabList(),
             QStringLiteral("0,MONITOR,127.0.0.5,A,dark\n1,MONITOR,192.168.1.28,New Monitor,dark\n"));
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(!rig->eval("profileDialogs.tabListMessage.visible").toBool()); // said once
    if (setup == "linked data folder") {
        // The lock, and nothing else, lies in the folder the link leads to.
        QVERIFY(QFileInfo(dataFolder()).isSymLink());
        QCOMPARE(QDir(dataFolder() + ".real").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"tablist.lock"});
        ListLockHolder second(lockPath());
        QVERIFY(!second.held());
    } else if (setup == "folder at the lock") {
        QVERIFY(QFileInfo::exists(lockPath() + "/inside"));
        QVERIFY(folderLockHeld(dataFolder())); // the folder's own lock keeps the list
    } else if (setup == "file at the data folder") {
        QCOMPARE(readFile(dataFolder()), QByteArray("not a folder\n"));
    } else {
        QCOMPARE(readFile(oldLockPath()), QByteArray());
        QVERIFY(QFileInfo::exists(oldLockPath() + ".spare/inside"));
        QVERIFY(!probe.opened());
    }
}

TESSALINE_GUI_TEST_MAIN(TestTabList)
#include "gui_tablist.moc"
