// The tab list store against real files in a private data folder.
#include "sessionmanager.h"
#include "sessionfiles.h"
#include "testsupport.h"

#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::TempHomes;

class TestSessionManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileLiesBesideTheDataFolder();
    void readCarriesEveryLineOrKeepsTheFileAside_data();
    void readCarriesEveryLineOrKeepsTheFileAside();
    void unreadableListIsKeptAsideNeverWrittenOver_data();
    void unreadableListIsKeptAsideNeverWrittenOver();
    void listThatCannotBeKeptAsideIsNeverWrittenOver();
    void missingOrEmptyFileKeepsRecords();
    void awkwardNamesSurviveWriteAndRead();
    void removeTab();
    void replaceTab_data();
    void replaceTab();
    void tabCountIsBoundedAndNoTabNamesNone();
    void failedWriteKeepsTheOldList();
    void oneLiveInstanceHoldsTheList();
    void oneWriterWhereverTheListLives_data();
    void oneWriterWhereverTheListLives();
    void holderKilledNextInstanceWritesAtOnce();
    void holderNamedOnlyWhileItHoldsTheLock_data();
    void holderNamedOnlyWhileItHoldsTheLock();

private:
    TempHomes* m_homes = nullptr;
};

void TestSessionManager::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
}

void TestSessionManager::init()
{
    m_homes = new TempHomes;
}

void TestSessionManager::cleanup()
{
    delete m_homes;
    m_homes = nullptr;
}

void TestSessionManager::fileLiesBesideTheDataFolder()
{
    SessionManager store;
    const QString dataDir = m_homes->dataHome() + QStringLiteral("/Kestrabel/Tessaline");
    QCOMPARE(store.filePath(), m_homes->dataHome() + QStringLiteral("/Kestrabel/TessalinesavedTabs.conf"));
    QVERIFY(QFileInfo(dataDir).isDir());
    QVERIFY(!QFile::exists(store.filePath())); // constructing reads and writes nothing

    QVERIFY(store.addTab(0, QStringLiteral("MONITOR"), QStringLiteral("192.168.1.111"), QStringLiteral("Studio A"),
                         QStringLiteral("light")));
    QCOMPARE(readFile(store.filePath()), QByteArray("0,MONITOR,192.168.1.111,Studio A,light\n"));
    // The data folder holds the lock and nothing else; nothing is written into it.
    QCOMPARE(store.lockPath(), dataDir + QStringLiteral("/tablist.lock"));
    QCOMPARE(QDir(dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tablist.lock"});
    QCOMPARE(readFile(store.lockPath()), QByteArray());
}

void TestSessionManager::readCarriesEveryLineOrKeepsTheFileAside_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("rewritten");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("keptAside"); // the file as it was, beside it

    QTest::newRow("renumbered, unknown look written dark")
        << QByteArray("3,MONITOR,192.168.1.111,Studio A,light\n7,QUORBEL,192.168.1.244,Rack,blue\n")
        << QByteArray("0,MONITOR,192.168.1.111,Studio A,light\n1,QUORBEL,192.168.1.244,Rack,dark\n")
        << QStringList{"Studio A", "Rack"} << false;
    QTest::newRow("look compared with its case")
        << QByteArray("0,MONITOR,10.0.0.1,A,Dark\n") << QByteArray("0,MONITOR,10.0.0.1,A,dark\n")
        << QStringList{"A"} << false;
    QTest::newRow("comma-free file with backslashes stays byte-identical")
        << QByteArray("0,MONITOR,10.0.0.7,Stage\\Left\\,light\n1,QUORBEL,10.0.0.8,\\\\Rack\\,light\n")
        << QByteArray("0,MONITOR,10.0.0.7,Stage\\Left\\,light\n1,QUORBEL,10.0.0.8,\\\\Rack\\,light\n")
        << QStringList{"Stage\\Left\\", "\\\\Rack\\"} << false;
    QTest::newRow("older names with bare commas, types in any case")
        << QByteArray("0,monitor,10.0.0.1,Studio, A,light\n1,Quorbel,10.0.0.2,a,b\\,c,,dark\n")
        << QByteArray("0,MONITOR,10.0.0.1,Studio\\, A,light\n1,QUORBEL,10.0.0.2,a\\,b\\\\\\,c\\,,dark\n")
        << QStringList{"Studio, A", "a,b\\,c,"} << false;
    QTest::newRow("blank lines and CRLF line ends")
        << QByteArray("0,MONITOR,a,A,light\r\n\r\n \n1,QUORBEL,b,B,light\r\n")
        << QByteArray("0,MONITOR,a,A,light\n1,QUORBEL,b,B,light\n") << QStringList{"A", "B"} << false;
    QTest::newRow("lone CR line ends")
        << QByteArray("0,MONITOR,127.0.0.10,Keep0,dark\r1,QUORBEL,127.0.0.11,Keep1,dark\r")
        << QByteArray("0,MONITOR,127.0.0.10,Keep0,dark\n1,QUORBEL,127.0.0.11,Keep1,dark\n")
        << QStringList{"Keep0", "Keep1"} << false;
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF") << QByteArray("\xEF\xBB\xBF")
                                            << QStringList() << false;
    QTest::newRow("byte order marks on lines of their own")
        << QByteArray("\xEF\xBB\xBF\n0,MONITOR,a,A,dark\n\xEF\xBB\xBF\xEF\xBB\xBF\r\n1,QUORBEL,b,B,dark\n")
        << QByteArray("0,MONITOR,a,A,dark\n1,QUORBEL,b,B,dark\n") << QStringList{"A", "B"} << false;
    QTest::newRow("escaped comma") << QByteArray("5,MONITOR,a,Studio\\, A,dark\n")
                                   << QByteArray("0,MONITOR,a,Studio\\, A,dark\n") << QStringList{"Studio, A"}
                                   << false;
    QTest::newRow("a NUL byte: its line skipped, the lines after it survive")
        << QByteArray("0,MONITOR,a,A,dark\n1,MONITOR,b,B,dark\n2,MONITOR,c,C") + '\0'
               + QByteArray("x,dark\n3,QUORBEL,d,D,dark\n4,MONITOR,e,E,dark\n")
        << QByteArray("0,MONITOR,a,A,dark\n1,MONITOR,b,B,dark\n2,QUORBEL,d,D,dark\n3,MONITOR,e,E,dark\n")
        << QStringList{"A", "B", "D", "E"} << true;
    QTest::newRow("short lines and unknown types skipped, the rest numbered in order")
        << QByteArray("0,MONITOR,1.2.3.4\n1,QUORBEL,10.0.0.1,Rack,light\n2,PROJECTOR,b,B,dark\n"
                      "3,MONITOR,10.0.0.2,B,light")
        << QByteArray("0,QUORBEL,10.0.0.1,Rack,light\n1,MONITOR,10.0.0.2,B,light\n") << QStringList{"Rack", "B"}
        << true;
    QTest::newRow("name and address longer than a tab takes: cut")
        << QByteArray("0,MONITOR,10.0.0.100.200.300,") + QByteArray(40, 'n') + QByteArray(",dark\n")
        << QByteArray("0,MONITOR,10.0.0.100.200.,") + QByteArray(32, 'n') + QByteArray(",dark\n")
        << QStringList{QString(32, QLatin1Char('n'))} << true;
    QTest::newRow("Latin-1 name: read with U+FFFD, the file kept aside")
        << QByteArray("0,MONITOR,127.0.0.7,Caf\xe9 Br\xfcssel,dark\n1,QUORBEL,127.0.0.8,Gr\xc3\xbcn,dark\n")
        << QByteArray("0,MONITOR,127.0.0.7,Caf\xef\xbf\xbd Br\xef\xbf\xbdssel,dark\n1,QUORBEL,127.0.0.8,Gr\xc3\xbcn,dark\n")
        << QStringList{QStringLiteral("Caf\uFFFD Br\uFFFDssel"), QStringLiteral("Gr\u00FCn")} << true;
    QTest::newRow("nothing readable: the file itself moves aside")
        << QByteArray("garbage\n1,2\n") << QByteArray("<missing>") << QStringList() << true;
}

void TestSessionManager::readCarriesEveryLineOrKeepsTheFileAside()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, rewritten);
    QFETCH(QStringList, names);
    QFETCH(bool, keptAside);

    SessionManager store;
    QSignalSpy aside(&store, &SessionManager::tabListKeptAside);
    QVERIFY(writeFile(store.filePath(), file));
    QCOMPARE(store.readFromDisk(), !names.isEmpty());
    QCOMPARE(readFile(store.filePath()), rewritten);
    QStringList got;
    for (int i = 0; i < store.tabs().size(); ++i) {
        QCOMPARE(int(store.tabs().at(i).index()), i);
        got << store.tabs().at(i).name();
    }
    QCOMPARE(got, names);
    if (!names.isEmpty())
        QCOMPARE(store.getSavedTabsCSV().join('\n') + '\n', QString::fromUtf8(rewritten));

    const QString asidePath = store.filePath() + ".unreadable";
    QCOMPARE(aside.count(), keptAside ? 1 : 0);
    QCOMPARE(readFile(asidePath), keptAside ? file : QByteArray("<missing>"));
    if (keptAside)
        QCOMPARE(aside.at(0).at(0).toString(), asidePath);

    // What was read is written as it will be read again: nothing more goes aside.
    SessionManager again;
    QSignalSpy asideAgain(&again, &SessionManager::tabListKeptAside);
    QCOMPARE(again.readFromDisk(), !names.isEmpty());
    QCOMPARE(again.getSavedTabsCSV(), store.getSavedTabsCSV());
    QCOMPARE(asideAgain.count(), 0);
}

void TestSessionManager::unreadableListIsKeptAsideNeverWrittenOver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("one byte over the bound") << "large";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a FIFO") << "fifo";
}

void TestSessionManager::unreadableListIsKeptAsideNeverWrittenOver()
{
    QFETCH(QString, kind);
    SessionManager store;
    const QString path = store.filePath();
    // Tab records up to one byte past the bound: as lines they would read.
    QByteArray large;
    for (int i = 0; large.size() <= SessionTab::MaxTabListBytes; ++i)
        large += QStringLiteral("%1,MONITOR,10.0.0.1,Tab %1,dark\n").arg(i).toUtf8();
    large.truncate(int(SessionTab::MaxTabListBytes) + 1);
    auto make = [&]() {
        if (kind == "large")
            return writeFile(path, large);
        if (kind == "folder")
            return QDir().mkpath(path + "/inside");
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    auto holdsTheOriginal = [&](const QString& where) {
        const QFileInfo fi(where);
        if (kind == "large")
            return readFile(where) == large;
        if (kind == "folder")
            return fi.isDir() && QFileInfo::exists(where + "/inside");
        struct stat st;
        return ::stat(QFile::encodeName(where).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    };

    QVERIFY(make());
    FifoProbe probe(path); // the reader must never open a FIFO: that blocks
    QSignalSpy aside(&store, &SessionManager::tabListKeptAside);
    QVERIFY(!store.readFromDisk());
    QVERIFY(store.tabs().isEmpty());
    QCOMPARE(aside.count(), 1);
    const QString first = path + ".unreadable";
    QCOMPARE(aside.at(0).at(0).toString(), first);
    QVERIFY(!aside.at(0).at(1).toString().isEmpty());
    QVERIFY(holdsTheOriginal(first));

    // The next list starts afresh; what was kept aside stays as it was.
    QVERIFY(store.addTab(0, "MONITOR", "127.0.0.2", "New", "dark"));
    QCOMPARE(readFile(path), QByteArray("0,MONITOR,127.0.0.2,New,dark\n"));
    QVERIFY(holdsTheOriginal(first));
    QCOMPARE(aside.count(), 1);

    // Another one later never replaces the first.
    QVERIFY(QFile::remove(path));
    QVERIFY(make());
    SessionManager later;
    QSignalSpy asideLater(&later, &SessionManager::tabListKeptAside);
    QVERIFY(!later.readFromDisk());
    QCOMPARE(asideLater.count(), 1);
    QCOMPARE(asideLater.at(0).at(0).toString(), path + ".unreadable.1");
    QVERIFY(holdsTheOriginal(first));
    QVERIFY(holdsTheOriginal(path + ".unreadable.1"));
    QVERIFY(!probe.opened());
}

void TestSessionManager::listThatCannotBeKeptAsideIsNeverWrittenOver()
{
    SessionManager store;
    const QString path = store.filePath();
    const QByteArray large(int(SessionTab::MaxTabListBytes) + 1, 'x');
    QVERIFY(writeFile(path, large));
    // Every name it could be kept under is taken.
    for (int n = 0; n < 1000; ++n)
        QVERIFY(writeFile(path + ".unreadable" + (n ? QStringLiteral(".%1").arg(n) : QString()), "earlier"));

    QSignalSpy aside(&store, &SessionManager::tabListKeptAside);
    QSignalSpy failed(&store, &SessionManager::saveFailed);
    QVERIFY(!store.readFromDisk());
    QVERIFY(!store.addTab(0, "MONITOR", "127.0.0.2", "New", "dark"));
    QCOMPARE(store.tabs().size(), 1); // held, to be written once it can be
    QCOMPARE(aside.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains("cannot be kept aside"), qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(readFile(path), large);
    QCOMPARE(readFile(path + ".unreadable"), QByteArray("earlier"));

    // Once a name is free, the old list goes there first and the new one is written.
    QVERIFY(QFile::remove(path + ".unreadable.7"));
    QVERIFY(store.saveToDisk());
    QCOMPARE(aside.count(), 1);
    QCOMPARE(readFile(path + ".unreadable.7"), large);
    QCOMPARE(readFile(path), QByteArray("0,MONITOR,127.0.0.2,New,dark\n"));
}

void TestSessionManager::missingOrEmptyFileKeepsRecords()
{
    SessionManager store;
    QVERIFY(store.addTab(0, "QUORBEL", "10.0.0.1", "Rack", "dark"));
    const QVector<SessionTab> before = store.tabs();

    QVERIFY(QFile::remove(store.filePath()));
    QVERIFY(!store.readFromDisk());
    QCOMPARE(store.tabs(), before);
    QVERIFY(!QFile::exists(store.filePath()));

    QVERIFY(writeFile(store.filePath(), QByteArray()));
    QVERIFY(!store.readFromDisk());
    QCOMPARE(store.tabs(), before);
    QCOMPARE(readFile(store.filePath()), QByteArray());
}

void TestSessionManager::awkwardNamesSurviveWriteAndRead()
{
    const QStringList names{"Studio, A", "a\\,b", "ends in \\", "\\,\\\\,", "Grün"};
    {
        SessionManager store;
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(store.addTab(i, "MONITOR", QStringLiteral("10.0.0.%1").arg(i), names.at(i), "light"));
        QVERIFY(store.addTab(names.size(), "QUORBEL", "10.0.0.9\r\n", "two\nlines", "light"));
    }
    SessionManager reread;
    QVERIFY(reread.readFromDisk());
    const QVariantList tabs = reread.savedTabs();
    QCOMPARE(tabs.size(), names.size() + 1);
    for (int i = 0; i < names.size(); ++i) {
        const QVariantMap m = tabs.at(i).toMap();
        QCOMPARE(m.value("name").toString(), names.at(i));
        QCOMPARE(m.value("ipAddress").toString(), QStringLiteral("10.0.0.%1").arg(i));
        QCOMPARE(m.value("index").toInt(), i);
        QCOMPARE(m.value("mode").toString(), QStringLiteral("light"));
    }
    // Line breaks never reach the file: they would split the record.
    const QVariantMap last = tabs.constLast().toMap();
    QCOMPARE(last.value("name").toString(), QStringLiteral("two lines"));
    QCOMPARE(last.value("ipAddress").toString(), QStringLiteral("10.0.0.9  "));
    QCOMPARE(readFile(reread.filePath()).count('\n'), names.size() + 1);
}

void TestSessionManager::removeTab()
{
    SessionManager store;
    const QStringList names{"A", "B", "C", "D"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(store.addTab(i, "MONITOR", "10.0.0.1", names.at(i), "dark"));
    store.removeTab(1);
    QCOMPARE(readFile(store.filePath()),
             QByteArray("0,MONITOR,10.0.0.1,A,dark\n1,MONITOR,10.0.0.1,C,dark\n2,MONITOR,10.0.0.1,D,dark\n"));
    store.removeTab(7); // no such tab
    QCOMPARE(store.tabs().size(), 3);

    // Removing the last record writes a list with none, which the next
    // start reads as a first start: the closed tab does not come back.
    store.removeTab(0);
    store.removeTab(0);
    QCOMPARE(readFile(store.filePath()), QByteArray("0,MONITOR,10.0.0.1,D,dark\n"));
    store.removeTab(0);
    QVERIFY(store.tabs().isEmpty());
    QCOMPARE(readFile(store.filePath()), QByteArray());
    SessionManager next;
    QVERIFY(!next.readFromDisk());
    QVERIFY(next.tabs().isEmpty());
}

void TestSessionManager::replaceTab_data()
{
    QTest::addColumn<int>("idx");
    QTest::addColumn<QStringList>("args"); // type, ip, name, mode
    QTest::addColumn<QByteArray>("expected");

    const QByteArray light = "0,MONITOR,10.0.0.1,A,light\n1,QUORBEL,10.0.0.2,B,light\n2,MONITOR,10.0.0.3,C,light\n";
    QTest::newRow("no tab: only the looks") << int(SessionManager::NoTab) << QStringList{"", "", "", "light"}
                                            << light;
    QTest::newRow("same values: only the looks")
        << 1 << QStringList{"QUORBEL", "10.0.0.2", "B", "light"} << light;
    QTest::newRow("new values replace the record")
        << 1 << QStringList{"QUORBEL", "127.0.0.5", "Rack 2", "light"}
        << QByteArray("0,MONITOR,10.0.0.1,A,light\n1,QUORBEL,127.0.0.5,Rack 2,light\n2,MONITOR,10.0.0.3,C,light\n");
    QTest::newRow("unknown type keeps the record")
        << 1 << QStringList{"PROJECTOR", "127.0.0.5", "X", "light"} << light;
}

void TestSessionManager::replaceTab()
{
    QFETCH(int, idx);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expected);

    SessionManager store;
    QVERIFY(store.addTab(0, "MONITOR", "10.0.0.1", "A", "dark"));
    QVERIFY(store.addTab(1, "QUORBEL", "10.0.0.2", "B", "dark"));
    QVERIFY(store.addTab(2, "MONITOR", "10.0.0.3", "C", "dark"));
    store.replaceTab(idx, args.at(0), args.at(1), args.at(2), args.at(3));
    QCOMPARE(readFile(store.filePath()), expected);
}

void TestSessionManager::tabCountIsBoundedAndNoTabNamesNone()
{
    SessionManager store;
    QVERIFY(!store.addTab(SessionManager::NoTab, "MONITOR", "10.0.0.1", "A", "dark"));
    QVERIFY(!store.addTab(-1, "MONITOR", "10.0.0.1", "A", "dark"));
    QVERIFY(!store.addTab(0, "PROJECTOR", "10.0.0.1", "A", "dark"));
    QVERIFY(store.tabs().isEmpty());

    // The widest list there can be: every tab with a name and address at
    // their lengths, in characters of the most bytes (longer ones are cut).
    const QString wideName = QString(40, QChar(0x20AC)), wideAddress = QString(20, QChar(0x20AC));
    for (int i = 0; i < SessionManager::MaxTabs; ++i)
        QVERIFY(store.addTab(i, "MONITOR", wideAddress, i == 50 ? QStringLiteral("Tab 50") : wideName, "dark"));
    QVERIFY(!store.addTab(SessionManager::MaxTabs - 1, "MONITOR", "10.0.0.1", "one too many", "dark"));
    QCOMPARE(store.tabs().size(), int(SessionManager::MaxTabs));
    QCOMPARE(store.tabs().constLast().name(), wideName.left(SessionTab::MaxNameLength));
    QCOMPARE(store.tabs().constLast().ipAddress(), wideAddress.left(SessionTab::MaxAddressLength));

    // The look switch touches no record's texts, the 51st included.
    store.replaceTab(SessionManager::NoTab, "", "", "", "light");
    QCOMPARE(store.tabs().at(50).name(), QStringLiteral("Tab 50"));
    QCOMPARE(store.tabs().constLast().mode(), QStringLiteral("light"));

    // What the store writes, it reads back whole: the bound follows from it.
    QByteArray file = readFile(store.filePath());
    QVERIFY(file.size() <= SessionTab::MaxTabListBytes);
    QVERIFY(file.size() > SessionTab::MaxTabListBytes - SessionTab::MaxTabs * 2);
    SessionManager whole;
    QVERIFY(whole.readFromDisk());
    QCOMPARE(whole.tabs(), store.tabs());

    // A longer file is read up to the count, and kept aside for the rest.
    file += "255,QUORBEL,10.0.0.2,extra,dark\n";
    QVERIFY(writeFile(store.filePath(), file));
    SessionManager reread;
    QSignalSpy aside(&reread, &SessionManager::tabListKeptAside);
    QVERIFY(reread.readFromDisk());
    QCOMPARE(reread.tabs(), store.tabs());
    QCOMPARE(aside.count(), 1);
    QCOMPARE(readFile(store.filePath() + ".unreadable"), file);
}

void TestSessionManager::failedWriteKeepsTheOldList()
{
    SessionManager store;
    QVERIFY(store.addTab(0, "MONITOR", "10.0.0.1", "A", "dark"));
    QVERIFY(store.addTab(1, "QUORBEL", "10.0.0.2", "B", "dark"));
    const QByteArray old = readFile(store.filePath());
    QSignalSpy failed(&store, &SessionManager::saveFailed);

    bool added = true;
    bool read = false;
    {
        // A write past a few bytes more than the old list fails half-way.
        testsupport::FileSizeLimit fullDisk(old.size() + 8);
        QVERIFY(fullDisk.active());
        added = store.addTab(2, "MONITOR", "10.0.0.3", QString(30, QLatin1Char('x')), "dark");
        store.replaceTab(SessionManager::NoTab, "", "", "", "light");
        // A read (an export makes one) tries them again and keeps them: the
        // older file is not read over them.
        read = store.readFromDisk();
    }

    QVERIFY(!added);
    QVERIFY(read);
    QCOMPARE(store.tabs().size(), 3); // held: the tabs and the records stay in step
    QCOMPARE(store.tabs().at(2).mode(), QStringLiteral("light"));
    QCOMPARE(failed.count(), 3); // every caller's write is reported
    QVERIFY2(failed.at(0).at(0).toString().contains(store.filePath()), qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(readFile(store.filePath()), old);
    const QFileInfo fi(store.filePath());
    QCOMPARE(fi.dir().entryList(QStringList{fi.fileName() + "*"}, QDir::Files), QStringList{fi.fileName()});

    // The next write that can, writes them all.
    QVERIFY(store.saveToDisk());
    QCOMPARE(readFile(store.filePath()).count('\n'), 3);

    // A path that cannot be written at all is reported the same way.
    QVERIFY(QFile::remove(store.filePath()));
    QVERIFY(QDir().mkpath(store.filePath()));
    QVERIFY(!store.saveToDisk());
    QCOMPARE(failed.count(), 4);
}

// A second instance reads the list but never writes it, and says so once;
// the stores of one process share the list.
void TestSessionManager::oneLiveInstanceHoldsTheList()
{
    const QByteArray list = "0,MONITOR,127.0.0.5,A,dark\n5,QUORBEL,127.0.0.6,B,blue\n";
    SessionManager store;
    QVERIFY(writeFile(store.filePath(), list));
    {
        // Another instance holds it: this process, through a descriptor of
        // its own, as another process would.
        ListLockHolder other(store.lockPath());
        QVERIFY(other.held());
        QSignalSpy held(&store, &SessionManager::tabListHeldElsewhere);
        QSignalSpy failed(&store, &SessionManager::saveFailed);
        QVERIFY(store.readFromDisk());
        QCOMPARE(store.tabs().size(), 2);
        QVERIFY(!store.addTab(2, "MONITOR", "127.0.0.7", "C", "dark"));
        store.replaceTab(0, "MONITOR", "127.0.0.8", "A2", "light");
        store.removeTab(1);
        QVERIFY(!store.importProfile("QUORBEL/D/127.0.0.9/dark,"));
        QCOMPARE(readFile(store.filePath()), list); // not even renumbered
        QCOMPARE(held.count(), 1);
        QCOMPARE(held.at(0).at(0).toString(),
                 QStringLiteral("another Tessaline window (process %1)").arg(QCoreApplication::applicationPid()));
        QCOMPARE(failed.count(), 1); // the import only, which was asked for
        // What this instance holds is what it exports.
        QVERIFY(store.readFromDisk());
        QCOMPARE(store.profileText(), QStringLiteral("MONITOR/A2/127.0.0.8/light,MONITOR/C/127.0.0.7/light,"));
    }

    // The other has let go: a new store takes the list.
    SessionManager next;
    QSignalSpy held(&next, &SessionManager::tabListHeldElsewhere);
    QVERIFY(next.readFromDisk());
    QVERIFY(next.addTab(2, "MONITOR", "127.0.0.7", "C", "dark"));
    QCOMPARE(held.count(), 0);
    QCOMPARE(readFile(next.filePath()),
             QByteArray("0,MONITOR,127.0.0.5,A,dark\n1,QUORBEL,127.0.0.6,B,dark\n2,MONITOR,127.0.0.7,C,dark\n"));
    // Another store of this process shares the list.
    SessionManager sameProcess;
    QVERIFY(sameProcess.readFromDisk());
    QVERIFY(sameProcess.addTab(3, "QUORBEL", "127.0.0.8", "D", "dark"));
    QCOMPARE(readFile(next.filePath()).count('\n'), 4);
}

namespace {

// Instances of the program as far as the tab list goes: this test program
// again, started with --instance (see runInstance), each adding one tab.
class Instances
{
public:
    ~Instances()
    {
        for (auto& p : m_processes) {
            p->kill();
            p->waitForFinished();
        }
    }
    // Starts one named "Tab i", as the user uid where that is not root's;
    // its number.
    int start(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), uid_t uid = 0)
    {
        const int i = int(m_processes.size());
        m_processes.emplace_back(new QProcess);
        m_said.append(QString());
        m_uids.append(uid);
        m_processes.back()->setProcessEnvironment(env);
        QStringList arguments{"--instance", QStringLiteral("Tab %1").arg(i)};
        if (uid != 0)
            arguments << "--as" << QString::number(uid);
        m_processes.back()->start(QCoreApplication::applicationFilePath(), arguments);
        return i;
    }
    QProcess& process(int i) { return *m_processes.at(size_t(i)); }
    uid_t uid(int i) const { return m_uids.at(i); }
    QString said(int i)
    {
        m_said[i] += QString::fromUtf8(process(i).readAllStandardOutput());
        return m_said.at(i);
    }
    QString allSaid()
    {
        QStringList all;
        for (int i = 0; i < m_said.size(); ++i)
            all << QStringLiteral("instance %1 (process %2):\n%3").arg(i).arg(process(i).processId()).arg(said(i));
        return all.join("---\n");
    }
    // Waits until each of these has said line.
    bool allSay(const QVector<int>& which, const QString& line)
    {
        return testsupport::waitUntil([&] {
            bool all = true;
            for (int i : which)
                all = said(i).contains(line) && all;
            return all;
        });
    }
    // Tells each of these to read the list and add its tab, all at once.
    bool go(const QVector<int>& which)
    {
        if (!allSay(which, "ready\n"))
            return false;
        for (int i : which)
            process(i).write("go\n");
        return allSay(which, "added ");
    }
    // Tells instance i to add a tab once more; whether it was saved.
    bool again(int i, bool* added)
    {
        const int before = said(i).count("added ");
        process(i).write("again\n");
        if (!testsupport::waitUntil([&] { return said(i).count("added ") > before; }))
            return false;
        *added = said(i).endsWith("added true\n");
        return true;
    }
    bool quit(int i)
    {
        process(i).write("quit\n");
        return process(i).waitForFinished(testsupport::kWaitMs) && process(i).exitStatus() == QProcess::NormalExit
            && process(i).exitCode() == 0;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_said;
    QVector<uid_t> m_uids;
};

const QByteArray kList = "0,MONITOR,127.0.0.5,A,dark\n";

// The other user of a home two users share (nobody, on Debian).
const uid_t kAnotherUser = 65534;

QByteArray listWith(int instance)
{
    return kList + QStringLiteral("1,MONITOR,127.0.0.9,Tab %1,dark\n").arg(instance).toUtf8();
}

// A lock file as the earlier lock wrote it, naming a process.
QByteArray oldLock(qint64 pid, const QString& app)
{
    return QByteArray::number(pid) + '\n' + app.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

// Makes something of this kind at path: what the earlier lock left behind,
// or what stands in the lock file's or the data folder's place.
bool makeThing(const QString& kind, const QString& path, const QString& list)
{
    const QByteArray native = QFile::encodeName(path);
    if (kind == "empty")
        return writeFile(path, "");
    if (kind == "ended") {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        if (!ended.waitForStarted())
            return false;
        const qint64 pid = ended.processId();
        return ended.waitForFinished() && writeFile(path, oldLock(pid, QStringLiteral("tessaline")));
    }
    if (kind == "live") // this running test
        return writeFile(path, oldLock(QCoreApplication::applicationPid(),
                                       QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    if (kind == "folder")
        return QDir().mkpath(path + "/inside");
    if (kind == "fifo")
        return ::mkfifo(native.constData(), 0600) == 0;
    if (kind == "socket") {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd); // the socket's name stays
        return bound;
    }
    if (kind == "file")
        return writeFile(path, "not a folder\n");
    if (kind == "read-only file")
        return writeFile(path, "") && QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    if (kind == "link to the list")
        return QFile::link(list, path);
    if (kind == "link to nothing")
        return QFile::link(path + ".target", path);
    if (kind == "link to a folder")
        return QDir().mkpath(path + ".real") && QFile::link(path + ".real", path);
    if (kind == "link to a file")
        return writeFile(path + ".file", "a file\n") && QFile::link(path + ".file", path);
    if (kind == "read-only folder")
        return QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    if (kind == "immutable file")
        return writeFile(path, ""); // marked by the test, which must take the mark off again
    if (kind == "another user's readable file")
        return writeFile(path, "") && ::chown(native.constData(), kAnotherUser, kAnotherUser) == 0
            && ::chmod(native.constData(), 0644) == 0;
    return false;
}

// Marks the file at path immutable (on), or takes the mark off; false where
// the system refuses it. Nobody may then write, move or remove the file,
// root included, until the mark is taken off.
bool markImmutable(const QString& path, bool on, QString* why = nullptr)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    bool marked = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (marked) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        marked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!marked && why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return marked;
}

// The processes whose parent is process pid.
QVector<qint64> childrenOf(qint64 pid)
{
    QVector<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold anything but the last ")".
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(candidate));
        const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
        if (after.size() > 1 && after.at(1).toLongLong() == pid)
            children << candidate;
    }
    return children;
}

// What an instance says where the list cannot be locked at all, of a thing
// of this kind at path, the lock file's place or the data folder's: why,
// and (in brackets) what it asks the user to do.
QString whySaid(const QString& kind, const QString& path, const QString& list, bool dataFolder)
{
    if (dataFolder) {
        const QHash<QString, QString> why{
            {"file", "it is not a folder [move it away]"},
            {"link to nothing", "it is a link to " + path + ".target, which does not exist [move it away]"},
            {"link to a file", "it is a link to " + path + ".file, which is not a folder [move it away]"},
            // Named by the lock file, which it cannot hold.
            {"read-only folder", "it cannot be made in the folder (Permission denied) [fix the folder or file system]"},
        };
        return why.value(kind);
    }
    const QHash<QString, QString> why{
        {"folder", "it is a folder [move it away]"},
        {"fifo", "it is a FIFO [move it away]"},
        {"socket", "it is a socket [move it away]"},
        {"read-only file", "it cannot be opened for writing (Permission denied) [move it away]"},
        {"immutable file", "it cannot be opened for writing (Operation not permitted) [take off its mark]"},
        {"link to the list", "it is a link to " + list + " [move it away]"},
        {"link to nothing", "it is a link to " + path + ".target [move it away]"},
        {"link to a folder", "it is a link to " + path + ".real [move it away]"},
        {"link to a file", "it is a link to " + path + ".file [move it away]"},
    };
    return why.value(kind);
}

// Everything in folder but the paths skipped, as a text to compare: each
// name with its kind, inode and what it holds (a file's bytes, a link's
// target, a folder's entries). Not its times: a live holder of an old lock
// touches it. A FIFO is never opened.
QString describe(const QString& folder, const QStringList& skip)
{
    QStringList lines;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (skip.contains(path))
            continue;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString line = QStringLiteral("%1 %2 %3 %4")
                           .arg(name)
                           .arg(st.st_mode & S_IFMT, 0, 8)
                           .arg(st.st_mode & 07777, 0, 8)
                           .arg(qulonglong(st.st_ino));
        if (S_ISREG(st.st_mode))
            line += " [" + QString::fromLatin1(readFile(path).toHex()) + "]";
        else if (S_ISLNK(st.st_mode))
            line += " -> " + QFile::symLinkTarget(path);
        else if (S_ISDIR(st.st_mode))
            line += " {" + describe(path, skip) + "}";
        lines << line;
    }
    return lines.join('\n');
}

} // namespace

// Where the list lives (home=local, the default; home=nfs, NFS's rule for
// flock; home=linked, a data folder that is a link to a folder elsewhere;
// home=shared, a home whose folders are open to everyone), who runs the
// instances (first=another user, the first instance started runs as another
// user, others=another user, the rest do; else root, without its power over
// permissions), what stands in the lock file's place (lock=what) or in the
// data folder's (folder=what), what the earlier lock left beside the list
// (old.x=what, at "TessalinesavedTabs.x"), another program that changes the
// lock's place or the system's answers under the instances' hands
// (race=what, tests/support/preload/lockrace.cpp), and how the instances
// start, each adding a tab: one; two, the second once the first has
// written; three at once. One writes the list; each other one says once
// that the list is held, naming its process as what it is, and never
// writes. Where the lock file cannot be locked, the data folder's own lock
// stands in for it; only where neither can be had (no data folder, or
// NFS's rule, which takes no lock on a folder) and no holder can be seen
// does each instance say once why, and what to do, and write without a
// lock. Where another program holds the lock, no instance writes. Nothing
// beside the list is opened or changed but the lock file, which comes to
// be, empty, where its place was free.
void TestSessionManager::oneWriterWhereverTheListLives_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<int>("instances");
    QTest::addColumn<bool>("atOnce");
    const QVector<QPair<const char*, QStringList>> homes{
        {"a local folder", {}},
        {"NFS's rule", {"home=nfs"}},
        {"a linked data folder", {"home=linked"}},
        {"NFS's rule through a linked data folder", {"home=nfs", "home=linked"}},
    };
    // On a local disk and with NFS's rule.
    const QVector<QPair<const char*, QStringList>> lockUnusable{
        {"a folder in the lock's place", {"lock=folder"}},
        {"a FIFO in the lock's place", {"lock=fifo"}},
        {"a socket in the lock's place", {"lock=socket"}},
        {"a link to a file in the lock's place", {"lock=link to a file"}},
        {"a link to the list in the lock's place", {"lock=link to the list"}},
        {"a link to nothing in the lock's place", {"lock=link to nothing"}},
        {"a link to a folder in the lock's place", {"lock=link to a folder"}},
        {"a file without write permission in the lock's place", {"lock=read-only file"}},
        {"an immutable lock file", {"lock=immutable file"}},
        {"a data folder without write permission", {"folder=read-only folder"}},
        {"a link put in the lock's place between the look and the open", {"race=link"}},
        {"a FIFO put in the lock's place between the look and the open", {"race=fifo"}},
        {"flock refused once while nothing holds the lock", {"race=refuse-once"}},
        {"a holder that is not Tessaline", {"lock=held by flock"}},
    };
    const QVector<QPair<const char*, QStringList>> others{
        // As the version before the last did; NFS's rule takes no lock on a
        // folder.
        {"a data folder locked by another program", {"folder=held by flock"}},
        {"a file in the data folder's place", {"folder=file"}},
        {"a link to nothing in the data folder's place", {"folder=link to nothing"}},
        {"a link to a file in the data folder's place", {"folder=link to a file"}},
        {"FIFO at .lock.rmlock, lock of an ended process", {"old.lock=ended", "old.lock.rmlock=fifo"}},
        {"FIFO at .lock.rmlock, empty lock", {"old.lock=empty", "old.lock.rmlock=fifo"}},
        {"FIFO at .lock.spare.rmlock, spare of an ended process, folder at .lock",
         {"old.lock=folder", "old.lock.spare=ended", "old.lock.spare.rmlock=fifo"}},
        {"folder at .lock.rmlock, lock of an ended process", {"old.lock=ended", "old.lock.rmlock=folder"}},
        {"link to the list at .lock.rmlock, lock of an ended process",
         {"old.lock=ended", "old.lock.rmlock=link to the list"}},
        {"folders at .lock and .lock.spare", {"old.lock=folder", "old.lock.spare=folder"}},
        {"empty old lock made a moment before", {"old.lock=empty"}},
        {"empty old lock locked and touched by a live process", {"old.lock=held"}},
        {"old lock naming a live process", {"old.lock=live"}},
        {"socket at .lock, link to nothing at .lock.spare, empty .lock.rmlock",
         {"old.lock=socket", "old.lock.spare=link to nothing", "old.lock.rmlock=empty"}},
    };
    // Root's instance holds the list, and its lock file is root's alone;
    // or another user's holds it, with a lock file root may read.
    const QStringList rootHolds{"home=shared", "others=another user"};
    const QStringList userHolds{"home=shared", "first=another user", "lock=another user's readable file"};
    for (const auto& row : homes) {
        QTest::addRow("%s, one", row.first) << row.second << 1 << true;
        QTest::addRow("%s, two one after the other", row.first) << row.second << 2 << false;
        QTest::addRow("%s, three at once", row.first) << row.second << 3 << true;
    }
    for (const auto& row : lockUnusable) {
        for (const bool nfs : {false, true}) {
            const QStringList setup = nfs ? QStringList{"home=nfs"} + row.second : row.second;
            const char* home = nfs ? ", NFS's rule" : "";
            QTest::addRow("%s%s, one", row.first, home) << setup << 1 << true;
            QTest::addRow("%s%s, three at once", row.first, home) << setup << 3 << true;
        }
    }
    // One instance: several would each play the other program to the
    // others, and take away another's lock file for the link.
    QTest::newRow("a link in the lock's place for a moment, one") << QStringList{"race=link-moment"} << 1 << true;
    QTest::newRow("a link in the lock's place for a moment, NFS's rule, one")
        << QStringList{"home=nfs", "race=link-moment"} << 1 << true;
    for (const auto& row : others) {
        QTest::addRow("%s, one", row.first) << row.second << 1 << true;
        QTest::addRow("%s, three at once", row.first) << row.second << 3 << true;
    }
    QTest::newRow("root holds, another user's instance follows") << rootHolds << 2 << false;
    QTest::newRow("root holds, another user's instance follows, NFS's rule")
        << QStringList{"home=nfs"} + rootHolds << 2 << false;
    QTest::newRow("root's instance and another user's, three at once") << rootHolds << 3 << true;
    QTest::newRow("another user holds, root's instance follows") << userHolds << 2 << false;
    QTest::newRow("another user holds, root's instance follows, NFS's rule")
        << QStringList{"home=nfs"} + userHolds << 2 << false;
    // Root's instance can neither lock the other user's file nor the folder:
    // it writes unlocked, and the owner's, which could lock the file, finds
    // it held.
    QTest::newRow("root writes unlocked, the lock file's owner follows, NFS's rule")
        << QStringList{"home=nfs", "home=shared", "others=another user", "lock=another user's readable file"} << 2
        << false;

    // A data folder that can be searched but not read, and a lock file that
    // cannot be written: a local disk grants an exclusive lock through a
    // descriptor open for reading.
    const QStringList unreadable{"folder=unreadable folder", "lock=read-only file"};
    QTest::newRow("an unreadable data folder and a read-only lock file, two one after the other")
        << unreadable << 2 << false;
    QTest::newRow("an unreadable data folder and a read-only lock file, three at once") << unreadable << 3 << true;
    // The data folder is another user's (0733), who cannot open root's lock
    // file (0600); root cannot open the folder, and finds its holder in the
    // kernel's table of locks by its device and inode. A lock on another
    // device whose file has the same inode number holds nothing here; a
    // table that cannot be read is said.
    const QStringList twoUsers{"home=shared", "first=another user", "folder=another user's folder",
                               "lock=root's private file"};
    QTest::newRow("the folder's owner holds, the lock file's owner, who cannot open the folder, follows")
        << twoUsers << 2 << false;
    QTest::newRow("the folder's owner holds, the lock file's owner follows, a lock on another device in the table")
        << twoUsers + QStringList{"table=the same inodes on another device"} << 2 << false;
    QTest::newRow("the folder's owner holds, the lock file's owner follows, no table of locks")
        << twoUsers + QStringList{"table=none"} << 2 << false;
    // A shared sticky data folder (1777, root's) whose lock file is root's
    // (0600): another user may neither write it nor move it away.
    QTest::newRow("another user's instance in a sticky shared data folder with root's lock file, NFS's rule")
        << QStringList{"home=nfs", "home=shared", "first=another user", "folder=sticky shared folder",
                       "lock=root's private file"}
        << 1 << true;
    // Another instance takes the folder's lock just as one that cannot open
    // the folder takes the file's: the one that took the file's lets go.
    // And one that took the folder's finds the file's held by another that
    // lets go of it (having seen the folder's held): it tries once more.
    QTest::newRow("another takes the data folder's lock as one that cannot open it takes the file's")
        << QStringList{"folder=unreadable folder", "race=folder-taken-meanwhile"} << 1 << true;
    QTest::newRow("another holds the lock file's lock a moment after one took the folder's")
        << QStringList{"race=file-held-a-moment"} << 1 << true;

    // Later steps (then=what), in order, after the first instance wrote:
    // the lock file made writable (its mark taken off); every instance
    // adding a tab again; one more instance started; the data folder moved
    // away (a new one made in its place, as the next start makes it), or
    // its link pointed to another folder.
    QTest::newRow("an immutable lock file whose mark comes off, NFS's rule: the window writes on, a second follows")
        << QStringList{"home=nfs", "lock=immutable file", "then=writable lock", "then=again", "then=start",
                       "then=again"}
        << 1 << true;
    QTest::newRow("an immutable lock file whose mark comes off, NFS's rule: a second starts, the first writes again")
        << QStringList{"home=nfs", "lock=immutable file", "then=writable lock", "then=start", "then=again"} << 1
        << true;
    QTest::newRow("a read-only lock file made writable, NFS's rule: a second starts, the first writes again")
        << QStringList{"home=nfs", "lock=read-only file", "then=writable lock", "then=start", "then=again"} << 1
        << true;
    QTest::newRow("an unreadable folder, its lock file made writable: a second starts, the first writes again")
        << unreadable + QStringList{"then=writable lock", "then=start", "then=again"} << 1 << true;
    QTest::newRow("the data folder moved away: a second starts, the first writes again")
        << QStringList{"then=move the folder away", "then=start", "then=again"} << 1 << true;
    QTest::newRow("the data folder moved away: the first writes again, a second starts")
        << QStringList{"then=move the folder away", "then=again", "then=start", "then=again"} << 1 << true;
    QTest::newRow("a folder in the lock's place, the data folder moved away: a second starts, the first writes again")
        << QStringList{"lock=folder", "then=move the folder away", "then=start", "then=again"} << 1 << true;
    QTest::newRow("the data folder's link pointed elsewhere: a second starts, the first writes again")
        << QStringList{"home=linked", "then=point the link elsewhere", "then=start", "then=again"} << 1 << true;
}

void TestSessionManager::oneWriterWhereverTheListLives()
{
    QFETCH(QStringList, setup);
    QFETCH(int, instances);
    QFETCH(bool, atOnce);
    SessionManager store; // for the paths only: it takes no lock
    const QString folder = QFileInfo(store.lockPath()).path();
    const QString beside = QFileInfo(store.filePath()).absolutePath();
    QVERIFY(writeFile(store.filePath(), kList));

    const bool nfs = setup.contains("home=nfs");
    if (setup.contains("home=shared") && ::geteuid() != 0)
        QSKIP("instances of two users are started by root, and this test does not run as root");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList preloads;
    if (nfs)
        preloads << QStringLiteral(NFS_LOCK_RULE);
    QString lockFile = store.lockPath(); // where it comes to be, if its place is free
    QString lockPlace;                   // else, if another program puts something there: what
    QString unusable;                    // where no lock can be had: the path each instance names,
    QString unusableWhy;                 // why it cannot be locked, and what to do
    std::vector<std::unique_ptr<FifoProbe>> probes; // opening a FIFO to read it blocks
    QProcess holder; // of an old lock, or of the lock itself
    bool outsideHolder = false; // another program holds the lock
    bool heldByItsChild = false; // it is an instance's child, which bears its name
    bool immutable = false;
    bool folderModeChanged = false;
    QStringList steps; // what happens after the first instances wrote
    auto endHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
        if (immutable)
            markImmutable(store.lockPath(), false);
        if (folderModeChanged) // so that it can be removed
            ::chmod(QFile::encodeName(folder).constData(), 0700);
    });
    auto useLockRace = [&] {
        if (!preloads.contains(QStringLiteral(LOCK_RACE)))
            preloads.prepend(QStringLiteral(LOCK_RACE));
    };
    for (const QString& item : setup) {
        const QString where = item.section('=', 0, 0), what = item.section('=', 1);
        if (item == "home=nfs" || where == "first" || where == "others")
            continue;
        if (where == "then") {
            steps << what;
            continue;
        }
        if (item == "folder=unreadable folder" || item == "folder=another user's folder"
            || item == "folder=sticky shared folder") {
            // The data folder itself: searched and written but not read
            // (0311); another user's, which others may not read (0733); or
            // open to everyone, each moving only what is theirs (1777).
            const QByteArray native = QFile::encodeName(folder);
            if (what == "another user's folder")
                QVERIFY(::chown(native.constData(), kAnotherUser, kAnotherUser) == 0);
            const mode_t mode = what == "unreadable folder" ? 0311 : what == "sticky shared folder" ? 01777 : 0733;
            QVERIFY(::chmod(native.constData(), mode) == 0);
            folderModeChanged = true;
            continue;
        }
        if (item == "lock=root's private file") {
            QVERIFY(writeFile(store.lockPath(), ""));
            QVERIFY(::chmod(QFile::encodeName(store.lockPath()).constData(), 0600) == 0);
            // Another user's instance can neither open it nor, in a sticky
            // folder, move it away: under NFS's rule, which takes no lock on
            // the folder, it can lock nothing.
            if (nfs && setup.contains("folder=sticky shared folder")) {
                unusable = store.lockPath();
                unusableWhy = "it cannot be opened for writing (Permission denied) [ask its owner]";
            }
            continue;
        }
        if (where == "table") {
            // Locks the kernel's table does not hold: of files on another
            // device that have the lock file's and the data folder's inode
            // numbers, taken by this test.
            QString table = what;
            if (what == "the same inodes on another device") {
                table.clear();
                for (const QString& path : {store.lockPath(), folder}) {
                    struct stat st;
                    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
                    table += QStringLiteral("%1: FLOCK  ADVISORY  WRITE %2 %3:%4:%5 0 EOF\n")
                                 .arg(90 + table.count('\n'))
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(major(st.st_dev) + 1, 2, 16, QLatin1Char('0'))
                                 .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                                 .arg(qulonglong(st.st_ino));
                }
                table.chop(1);
            }
            env.insert(QStringLiteral("TESSALINE_LOCK_TABLE"), table);
            useLockRace();
            continue;
        }
        if (item == "home=shared") {
            for (const QString& path : {m_homes->path(), m_homes->dataHome(), beside, folder})
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
            QVERIFY(::chmod(QFile::encodeName(store.filePath()).constData(), 0666) == 0);
            continue;
        }
        if (item == "home=linked") {
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(makeThing("link to a folder", folder, store.filePath()));
            lockFile = folder + ".real/tablist.lock";
            continue;
        }
        if (where == "race") {
            env.insert(QStringLiteral("TESSALINE_LOCK_RACE"), what);
            useLockRace();
            if (what == "folder-taken-meanwhile") {
                // The other instance, a child of the instance, holds it.
                if (::geteuid() != 0)
                    QSKIP("the other instance takes back root's power to read a folder, and this test does not run "
                          "as root");
                outsideHolder = heldByItsChild = true;
            }
            if (what == "link" || what == "fifo") {
                lockFile.clear();
                lockPlace = what == "fifo" ? "fifo" : "link to nothing";
                if (nfs) {
                    unusable = store.lockPath();
                    unusableWhy = whySaid(lockPlace, unusable, store.filePath(), false);
                }
            }
            continue;
        }
        if (what == "held by flock") {
            // The lock file, or the data folder, held by flock alone; a lock
            // file made as flock makes it.
            holder.start(QStringLiteral("flock"), {"--nonblock", "--close", where == "lock" ? store.lockPath() : folder,
                                                   "sh", "-c", "echo holding; exec cat"});
            QVERIFY(holder.waitForReadyRead(testsupport::kWaitMs));
            QCOMPARE(holder.readAllStandardOutput(), QByteArray("holding\n"));
            outsideHolder = true;
            lockFile.clear(); // no instance makes it where the folder is held
            continue;
        }
        if (where == "folder" || where == "lock") {
            const QString path = where == "folder" ? folder : store.lockPath();
            if (where == "folder")
                QVERIFY(QDir(folder).removeRecursively());
            QVERIFY2(makeThing(what, path, store.filePath()), qPrintable(item));
            if (what == "immutable file") {
                QString why;
                if (!markImmutable(path, true, &why))
                    QSKIP(qPrintable("this file system does not let a file be marked immutable: " + why));
                immutable = true;
            }
            lockFile.clear();
            // Without a data folder there is no lock at all; elsewhere the
            // folder's own lock stands in, except under NFS's rule. A
            // folder that refuses the lock file is named by it.
            if (what != "another user's readable file" && (nfs || (where == "folder" && what != "read-only folder"))) {
                unusable = what == "read-only folder" ? store.lockPath() : path;
                unusableWhy = whySaid(what, path, store.filePath(), where == "folder");
                QVERIFY(!unusableWhy.isEmpty());
            }
            if (what == "fifo")
                probes.emplace_back(new FifoProbe(path));
            continue;
        }
        QVERIFY(where.startsWith("old."));
        const QString path = beside + "/TessalinesavedTabs." + where.mid(4);
        if (what == "held") {
            QVERIFY(writeFile(path, ""));
            holder.start(QCoreApplication::applicationFilePath(), {"--hold", path});
            QVERIFY(holder.waitForReadyRead(testsupport::kWaitMs));
            QCOMPARE(holder.readAllStandardOutput(), QByteArray("holding\n"));
        } else {
            QVERIFY2(makeThing(what, path, store.filePath()), qPrintable(item));
        }
        if (what == "fifo")
            probes.emplace_back(new FifoProbe(path));
    }
    if (!preloads.isEmpty())
        preload(&env, preloads);
    // Another program's changes are its own: only what the instances do is compared.
    QStringList unchanged{store.filePath(), lockPlace.isEmpty() ? lockFile : store.lockPath()};
    QString before = describe(beside, unchanged);

    auto uid = [&](int i) {
        if (setup.contains("first=another user"))
            return i == 0 ? kAnotherUser : 0;
        return setup.contains("others=another user") && i > 0 ? kAnotherUser : 0;
    };
    Instances run;
    QVector<int> all;
    if (atOnce) {
        for (int i = 0; i < instances; ++i)
            all << run.start(env, uid(i));
        QVERIFY2(run.go(all), qPrintable(run.allSaid()));
    } else {
        for (int i = 0; i < instances; ++i) {
            all << run.start(env, uid(i));
            QVERIFY2(run.go({all.last()}), qPrintable(run.allSaid()));
        }
    }

    QVector<int> writers;
    for (int i : all) {
        if (run.said(i).contains("added true"))
            writers << i;
    }
    // Those that write without a lock: all, where none can be had; the first
    // alone where it keeps a shared lock on the file that later ones, which
    // could lock the file, find held.
    const bool claimed = nfs && setup.contains("others=another user")
        && setup.contains("lock=another user's readable file");
    if (claimed) {
        unusable = store.lockPath();
        unusableWhy = whySaid("read-only file", unusable, store.filePath(), false);
    }
    // Where the kernel's table of locks cannot be read, an instance that can
    // take only one of the two locks cannot see a holder of the other: it
    // writes, and says so. The data folder's owner holds the folder's lock
    // and cannot open the lock file, which it may move away (the folder is
    // its own); root holds the file's and cannot open the folder, another
    // user's.
    const QString noTable = ", and the system's table of locks, which would show another window holding it, "
                            "cannot be read (No such file or directory)";
    const bool tableUnread = setup.contains("table=none");
    if (tableUnread)
        unusable = "(each its own)";
    auto unusableLine = [&](int i) {
        if (!tableUnread)
            return QStringLiteral("lock unusable: %1: %2\n").arg(unusable, unusableWhy);
        if (run.uid(i) == kAnotherUser)
            return QStringLiteral("lock unusable: %1: it cannot be opened for writing (Permission denied)%2 "
                                  "[move it away]\n")
                .arg(store.lockPath(), noTable);
        return QStringLiteral("lock unusable: %1: it cannot be opened (Permission denied)%2 [ask its owner]\n")
            .arg(folder, noTable);
    };
    const bool locked = unusable.isEmpty();
    const QVector<int> unlocked = locked ? QVector<int>() : claimed ? QVector<int>{all.first()} : all;
    if (outsideHolder)
        QVERIFY2(writers.isEmpty(), qPrintable(run.allSaid()));
    else if (!unlocked.isEmpty())
        QVERIFY2(writers == unlocked, qPrintable(run.allSaid()));
    else
        QVERIFY2(writers.size() == 1, qPrintable(run.allSaid()));
    // Started one after the other, each after the one before wrote: the
    // first holds the list.
    if (!atOnce && !outsideHolder)
        QVERIFY2(writers.first() == all.first(), qPrintable(run.allSaid()));
    // Who holds the list, as each other instance names it: a process of
    // another user, whose descriptors are not for it to look at, it cannot
    // name.
    auto heldLine = [&](int i) {
        if (heldByItsChild) {
            const QVector<qint64> children = childrenOf(run.process(i).processId());
            return QStringLiteral("held elsewhere: another Tessaline window (process %1)\n")
                .arg(children.size() == 1 ? children.first() : -1);
        }
        if (outsideHolder)
            return QStringLiteral("held elsewhere: the program \"flock\" (process %1)\n").arg(holder.processId());
        if (run.uid(i) != run.uid(writers.last()))
            return QStringLiteral("held elsewhere: another Tessaline window or another program (process unknown)\n");
        return QStringLiteral("held elsewhere: another Tessaline window (process %1)\n")
            .arg(run.process(writers.last()).processId());
    };
    for (int i : all) {
        const QString said = run.said(i);
        // The rule is in force where it is meant to be, and only there.
        QVERIFY2(said.contains("nfs rule\n") == nfs, qPrintable(said));
        // No window ever takes its own lock for another's.
        QVERIFY2(!said.contains(QStringLiteral("(process %1)").arg(run.process(i).processId())), qPrintable(said));
        if (unlocked.contains(i)) {
            QVERIFY2(said.count("lock unusable") == 1 && said.count("held elsewhere") == 0, qPrintable(said));
            QVERIFY2(said.contains(unusableLine(i)), qPrintable(said));
        } else if (writers.contains(i)) {
            QVERIFY2(!said.contains("held elsewhere") && !said.contains("lock unusable"), qPrintable(said));
        } else {
            QVERIFY2(said.count("held elsewhere") == 1 && said.count("lock unusable") == 0, qPrintable(run.allSaid()));
            QVERIFY2(said.contains(heldLine(i)), qPrintable(run.allSaid()));
        }
    }
    // Later steps, each after the one before is done: one instance writes
    // at a time, so the list is every tab saved, in the order saved. The
    // one that writes last holds the list; every other was told so once,
    // naming it, and saved nothing after.
    QStringList saved;
    if (!steps.isEmpty()) {
        QCOMPARE(all.size(), 1);
        if (writers == all)
            saved << QStringLiteral("Tab %1").arg(all.first());
        QHash<int, int> agains;
        for (const QString& step : steps) {
            const QByteArray native = QFile::encodeName(folder);
            if (step == "start") {
                all << run.start(env, uid(all.size()));
                QVERIFY2(run.go({all.last()}), qPrintable(run.allSaid()));
                if (run.said(all.last()).contains("added true"))
                    saved << QStringLiteral("Tab %1").arg(all.last());
                continue;
            }
            if (step == "again") {
                int savedNow = 0;
                for (int i : all) {
                    bool added = false;
                    QVERIFY2(run.again(i, &added), qPrintable(run.allSaid()));
                    const int n = ++agains[i];
                    if (added) {
                        ++savedNow;
                        saved << QStringLiteral("Tab %1 again %2").arg(i).arg(n);
                    }
                }
                QVERIFY2(savedNow == 1, qPrintable(run.allSaid()));
                continue;
            }
            if (step == "writable lock") {
                if (immutable) {
                    QVERIFY(markImmutable(store.lockPath(), false));
                    immutable = false;
                }
                QVERIFY(::chmod(QFile::encodeName(store.lockPath()).constData(), 0644) == 0);
            } else if (step == "move the folder away") {
                QVERIFY(::rename(native.constData(), QByteArray(native + ".moved").constData()) == 0);
                QVERIFY(QDir().mkpath(folder));
                unchanged << store.lockPath(); // comes to be in the new folder
            } else if (step == "point the link elsewhere") {
                QVERIFY(QDir().mkpath(folder + ".other"));
                QVERIFY(QFile::remove(folder));
                QVERIFY(QFile::link(folder + ".other", folder));
                unchanged << folder + ".other/tablist.lock";
            } else {
                QFAIL(qPrintable("no such step: " + step));
            }
            before = describe(beside, unchanged); // the test's own change
        }
        int writer = -1;
        for (int i : all) {
            if (run.said(i).endsWith("added true\n"))
                writer = i;
        }
        QVERIFY2(writer >= 0, qPrintable(run.allSaid()));
        for (int i : all) {
            const QString said = run.said(i);
            QVERIFY2(!said.contains(QStringLiteral("(process %1)").arg(run.process(i).processId())),
                     qPrintable(said));
            QVERIFY2(said.count("lock unusable") == (i == all.first() && !unusable.isEmpty() ? 1 : 0),
                     qPrintable(run.allSaid()));
            if (i == writer) {
                QVERIFY2(!said.contains("held elsewhere"), qPrintable(run.allSaid()));
                continue;
            }
            const QString held = QStringLiteral("held elsewhere: another Tessaline window (process %1)\n")
                                     .arg(run.process(writer).processId());
            QVERIFY2(said.count("held elsewhere") == 1 && said.contains(held), qPrintable(run.allSaid()));
            QVERIFY2(!said.mid(said.indexOf(held)).contains("added true"), qPrintable(run.allSaid()));
        }
    }
    // Without a lock the last to write wins, its own tab last; the tabs of
    // those that wrote before it read are lost, which is what each was told.
    const QByteArray list = readFile(store.filePath());
    if (!steps.isEmpty()) {
        QByteArray expected = kList;
        for (int k = 0; k < saved.size(); ++k)
            expected += QStringLiteral("%1,MONITOR,127.0.0.9,%2,dark\n").arg(k + 1).arg(saved.at(k)).toUtf8();
        QCOMPARE(list, expected);
    } else if (outsideHolder) {
        QCOMPARE(list, kList);
    } else if (writers.size() == 1) {
        QCOMPARE(list, listWith(writers.last()));
    } else {
        bool someones = false;
        for (int i : all)
            someones = someones || list.endsWith(QStringLiteral(",MONITOR,127.0.0.9,Tab %1,dark\n").arg(i).toUtf8());
        QVERIFY2(list.startsWith(kList) && someones, list.constData());
    }

    for (int i : all)
        QVERIFY(run.quit(i));
    QCOMPARE(describe(beside, unchanged), before);
    struct stat st;
    if (!lockFile.isEmpty()) {
        QVERIFY(::lstat(QFile::encodeName(lockFile).constData(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(qint64(st.st_size), qint64(0));
    }
    // What another program put in the lock's place is as it was put there:
    // a link was never followed, a FIFO never written.
    if (lockPlace == "fifo") {
        QVERIFY(::lstat(QFile::encodeName(store.lockPath()).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    } else if (!lockPlace.isEmpty()) {
        QCOMPARE(QFile::symLinkTarget(store.lockPath()), store.lockPath() + ".target");
        QVERIFY(!QFileInfo::exists(store.lockPath() + ".target"));
    }
    for (auto& probe : probes)
        QVERIFY(!probe->opened());
}

// The instance that holds the list is killed: the next one to start writes
// it at once. One started while the holder ran never writes.
void TestSessionManager::holderKilledNextInstanceWritesAtOnce()
{
    SessionManager store; // for the paths only
    QVERIFY(writeFile(store.filePath(), kList));
    Instances run;
    const int first = run.start();
    QVERIFY2(run.go({first}), qPrintable(run.allSaid()));
    QVERIFY2(run.said(first).contains("added true"), qPrintable(run.allSaid()));
    const int second = run.start();
    QVERIFY2(run.go({second}), qPrintable(run.allSaid()));
    QVERIFY2(run.said(second).contains(
                 QStringLiteral("held elsewhere: another Tessaline window (process %1)\nadded false")
                     .arg(run.process(first).processId())),
             qPrintable(run.allSaid()));

    run.process(first).kill(); // SIGKILL: nothing of its own runs
    QVERIFY(run.process(first).waitForFinished());
    QCOMPARE(run.process(first).exitStatus(), QProcess::CrashExit);
    const int third = run.start();
    QVERIFY2(run.go({third}), qPrintable(run.allSaid()));
    QVERIFY2(run.said(third).contains("added true") && !run.said(third).contains("held elsewhere"),
             qPrintable(run.allSaid()));
    QCOMPARE(readFile(store.filePath()), listWith(first) + "2,MONITOR,127.0.0.9,Tab 2,dark\n");
    QVERIFY(run.quit(second));
    QVERIFY(run.quit(third));
}

// The process that took the lock started a child that keeps it, and then
// ended, or let go of its own descriptor (the kernel's table of locks still
// names it), or opened the file again without a lock: it holds nothing and
// is not named. The child ends: the next instance writes at once.
void TestSessionManager::holderNamedOnlyWhileItHoldsTheLock_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the holder ended, its child keeps the lock") << "ended";
    QTest::newRow("the holder runs on, its child keeps the lock") << "runs on";
    QTest::newRow("the holder has the file open again, unlocked") << "open again";
}

void TestSessionManager::holderNamedOnlyWhileItHoldsTheLock()
{
    QFETCH(QString, how);
    SessionManager store; // for the paths only
    QVERIFY(writeFile(store.filePath(), kList));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
                 {"--hold-in-child", store.lockPath(), how, QString::number(QCoreApplication::applicationPid())});
    QVERIFY(holder.waitForStarted());
    QString said;
    QVERIFY(testsupport::waitUntil([&] {
        said += QString::fromUtf8(holder.readAllStandardOutput());
        return said.endsWith('\n');
    }));
    QVERIFY2(said.startsWith("child "), qPrintable(said));
    const pid_t child = pid_t(said.mid(6).trimmed().toLongLong());
    QVERIFY(child > 0);
    // The child lives until the test ends or kills it, by its own number,
    // once: afterwards the number may be another process's.
    bool childKilled = false;
    auto endBoth = qScopeGuard([&] {
        if (!childKilled)
            ::kill(child, SIGKILL);
        holder.kill();
        holder.waitForFinished();
    });
    if (how == "ended") {
        holder.waitForFinished(30000); // false if it has already been seen to end
        QCOMPARE(holder.state(), QProcess::NotRunning);
        QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder.exitCode(), 0);
    }

    Instances run;
    const int second = run.start();
    QVERIFY2(run.go({second}), qPrintable(run.allSaid()));
    QVERIFY2(run.said(second).contains("held elsewhere: another Tessaline window or another program (process unknown)\n"
                                               "added false"), qPrintable(run.allSaid()));
    QCOMPARE(readFile(store.filePath()), kList);

    childKilled = true;
    QCOMPARE(::kill(child, SIGKILL), 0);
    QVERIFY(testsupport::waitUntil([&] { return ListLockHolder(store.lockPath()).held(); }));
    const int third = run.start();
    QVERIFY2(run.go({third}), qPrintable(run.allSaid()));
    QVERIFY2(run.said(third).contains("added true") && !run.said(third).contains("held elsewhere"),
             qPrintable(run.allSaid()));
    QCOMPARE(readFile(store.filePath()), listWith(third));
    QVERIFY(run.quit(second));
    QVERIFY(run.quit(third));
}

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

// Whether an exclusive flock on a descriptor open only for reading is
// refused (EBADF), as on NFS. Probed on a file of its own, which no other
// process locks.
bool nfsRuleInForce()
{
    const int file = ::memfd_create("probe", MFD_CLOEXEC);
    if (file < 0)
        return false;
    const int reading = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(file)).constData(),
                               O_RDONLY | O_CLOEXEC);
    const bool refused = reading >= 0 && ::flock(reading, LOCK_EX | LOCK_NB) != 0 && errno == EBADF;
    if (reading >= 0)
        ::close(reading);
    ::close(file);
    return refused;
}

// Root reads and writes files whatever their permissions say, and the
// tests run as root on CI: an instance gives that up, so that a file
// without write permission is one to it, as to a user.
bool withoutPermissionOverride()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const unsigned cap : {unsigned(CAP_DAC_OVERRIDE), unsigned(CAP_DAC_READ_SEARCH)})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs this process as the user uid, as a process that user started would
// run: without root's powers, and with its descriptors open to that user.
bool asAnotherUser(uid_t uid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0
        && ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

} // namespace

// One instance of the program as far as the tab list goes, for the tests
// above, run by root (without its power over permissions) or by the user
// uid: says "ready", waits for "go", reads the list, adds a tab named name
// after those it read and writes once more (a look switch), says what it
// was told and whether the tab was saved, and runs until "quit", adding a
// tab at each "again" and saying whether it was saved.
static int runInstance(const QString& name, uid_t uid)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    if (uid != 0 ? !asAnotherUser(uid) : !withoutPermissionOverride())
        return 3;
    SessionManager store;
    QObject::connect(&store, &SessionManager::tabListHeldElsewhere,
                     [&](const QString& holder) { say("held elsewhere: " + holder); });
    QObject::connect(&store, &SessionManager::tabListLockUnusable,
                     [&](const QString& path, const QString& why, int remedy) {
                         const char* const remedies[] = {"fix the folder or file system", "move it away",
                                                         "take off its mark", "ask its owner"};
                         say("lock unusable: " + path + ": " + why + " ["
                             + (remedy >= 0 && remedy < 4 ? remedies[remedy] : "?") + "]");
                     });
    QObject::connect(&store, &SessionManager::saveFailed, [&](const QString& why) { say("save failed: " + why); });
    std::string line;
    if (nfsRuleInForce())
        say("nfs rule");
    say("ready");
    if (!std::getline(std::cin, line) || line != "go")
        return 2;
    // Whatever failed last leaves its errno behind (in the program, a file
    // the QML engine looked for): what the store says must come from its own
    // looks.
    errno = ENOENT;
    store.readFromDisk();
    const bool added = store.addTab(store.tabs().size(), "MONITOR", "127.0.0.9", name, "dark");
    store.replaceTab(SessionManager::NoTab, "", "", "", "dark");
    say(added ? "added true" : "added false");
    // "again": one more tab, named as the nth such.
    for (int n = 1; std::getline(std::cin, line) && line != "quit";) {
        if (line == "again") {
            const QString more = QStringLiteral("%1 again %2").arg(name).arg(n++);
            say(store.addTab(store.tabs().size(), "MONITOR", "127.0.0.9", more, "dark") ? "added true"
                                                                                          : "added false");
        }
    }
    return 0;
}

// A running instance of the earlier program, for the tests above: holds an
// flock on the old lock file at path and touches it every 100 ms, until its
// input ends.
static int holdOldLock(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 2;
    say("holding");
    for (;;) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        char c;
        if (::poll(&in, 1, 100) > 0 && ::read(STDIN_FILENO, &c, 1) <= 0)
            return 0;
        ::futimens(fd, nullptr);
    }
}

// A holder of the tab list's lock that leaves it to a child, for the tests
// above: locks the file at path, starts a child that keeps the descriptor
// until it is killed or the test (process testPid) ends, says "child" and
// its number, and then (how) ends, or closes its own descriptor and runs on
// until its input ends, or does so with the file open again, unlocked.
static int holdInChild(const QString& path, const QString& how, pid_t testPid)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 2;
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        while (::kill(testPid, 0) == 0)
            ::usleep(100000);
        ::_exit(0);
    }
    if (how != "ended") {
        ::close(fd);
        if (how == "open again" && ::open(native.constData(), O_RDWR | O_CLOEXEC) < 0)
            return 2;
    }
    say(QStringLiteral("child %1").arg(child));
    if (how == "ended")
        return 0;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--instance") == 0)
        return runInstance(QString::fromLocal8Bit(argv[2]), 0);
    if (argc == 5 && qstrcmp(argv[1], "--instance") == 0 && qstrcmp(argv[3], "--as") == 0)
        return runInstance(QString::fromLocal8Bit(argv[2]), uid_t(atoll(argv[4])));
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdOldLock(QString::fromLocal8Bit(argv[2]));
    if (argc == 5 && qstrcmp(argv[1], "--hold-in-child") == 0)
        return holdInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), pid_t(atoll(argv[4])));
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSessionManager tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sessionmanager.moc"
