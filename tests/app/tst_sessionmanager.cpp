// The tab list store against real files in a private data folder.
#include "sessionmanager.h"
#include "sessionfiles.h"
#include "testsupport.h"

#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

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
    void lockLeftBehindNeverStopsSaving_data();
    void lockLeftBehindNeverStopsSaving();
    void instancesAtOnceAgreeOnOneWriter_data();
    void instancesAtOnceAgreeOnOneWriter();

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
    QCOMPARE(QDir(dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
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
        // Another instance holds it (its lock names this process, which runs).
        QLockFile other(store.lockPath());
        QVERIFY(other.tryLock(0));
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
        QCOMPARE(held.at(0).at(0).toString(), QStringLiteral("process %1").arg(QCoreApplication::applicationPid()));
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

// Time for the store's look at a lock that names no holder passes only while
// it waits, and whatever is due then happens: the test, not the machine's
// speed, decides what comes first.
struct StepClock : SessionManager::LockClock
{
    QDateTime t = QDateTime::currentDateTimeUtc();
    int slept = 0;
    std::function<void(int)> onSleep; // with the time slept so far
    QDateTime now() const override { return t; }
    void sleep(int ms) override
    {
        t = t.addMSecs(ms);
        slept += ms;
        if (onSleep)
            onSleep(slept);
    }
};

// Things that are no lock file, made in the lock's place. Links point to
// files beside it, named after it.
bool makeNotALock(const QString& kind, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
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
    if (kind == "link to text")
        return writeFile(path + ".target", "not a lock\n") && QFile::link(path + ".target", path);
    if (kind == "link to empty")
        return writeFile(path + ".target", "") && QFile::link(path + ".target", path);
    if (kind == "link to nothing")
        return QFile::link(path + ".target", path);
    return false;
}

// What makeNotALock made is there as it was made.
bool notALockLeftAlone(const QString& kind, const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (kind == "folder")
        return S_ISDIR(st.st_mode) && QFileInfo::exists(path + "/inside");
    if (kind == "fifo")
        return S_ISFIFO(st.st_mode);
    if (kind == "socket")
        return S_ISSOCK(st.st_mode);
    if (!S_ISLNK(st.st_mode) || QFileInfo(path).symLinkTarget() != path + ".target")
        return false;
    if (kind == "link to text")
        return readFile(path + ".target") == "not a lock\n";
    if (kind == "link to empty")
        return readFile(path + ".target").isEmpty();
    return !QFileInfo::exists(path + ".target");
}

} // namespace

// What stands where the lock should be (columns below) and whether this,
// the only store around, saves its tabs all the same. A live holder's lock
// is never taken over, however old its file: the list stays held, and the
// holder is named. Something that is no lock is never opened or removed: a
// spare lock beside it locks the list instead.
void TestSessionManager::lockLeftBehindNeverStopsSaving_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("heldBy");   // empty: this store takes the list
    QTest::addColumn<QString>("notALock"); // what is said of it, when it is no lock
    const QString self = QStringLiteral("process %1").arg(QCoreApplication::applicationPid());
    QTest::newRow("empty") << "empty" << QString() << QString();
    QTest::newRow("text that is no lock") << "junk" << QString() << QString();
    QTest::newRow("a process that has ended") << "dead" << QString() << QString();
    QTest::newRow("over 4 KiB, its first lines those of a live holder") << "large" << QString() << QString();
    QTest::newRow("a folder") << "folder" << QString() << "it is a folder";
    QTest::newRow("a FIFO") << "fifo" << QString() << "it is a pipe (FIFO), not a regular file";
    QTest::newRow("a socket") << "socket" << QString() << "it is a socket, not a regular file";
    QTest::newRow("a link to text that is no lock") << "link to text" << QString() << "it is a link to %1";
    QTest::newRow("a link to an empty file") << "link to empty" << QString() << "it is a link to %1";
    QTest::newRow("a link to nothing") << "link to nothing" << QString()
                                       << "it is a link to %1, which does not exist";
    QTest::newRow("a FIFO, and one in the spare's place") << "fifo, spare too" << QString()
                                                          << "it is a pipe (FIFO), not a regular file";
    QTest::newRow("a live holder, its file an hour old") << "live" << self << QString();
    QTest::newRow("a live holder still writing it") << "being written" << self << QString();
    QTest::newRow("a live holder whose file was emptied") << "emptied" << "process unknown" << QString();
    QTest::newRow("another machine's, an hour old") << "elsewhere" << "process 4242 on elsewhere.invalid" << QString();
}

void TestSessionManager::lockLeftBehindNeverStopsSaving()
{
    QFETCH(QString, lock);
    QFETCH(QString, heldBy);
    QFETCH(QString, notALock);
    SessionManager store;
    const QString path = store.lockPath();
    notALock.replace("%1", path + ".target"); // where links point
    const QByteArray list = "0,MONITOR,127.0.0.5,A,dark\n";
    QVERIFY(writeFile(store.filePath(), list));

    // A lock as another instance of this program, running, would have written it.
    const QByteArray liveLock = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
    const QByteArray elsewhere = "4242\ntessaline\nelsewhere.invalid\n";
    // Its machine line another's, so that QLockFile cannot judge the process.
    const QByteArray large = liveLock + "not this machine\n" + QByteArray(4096, '#') + '\n';
    auto anHourOld = [&path] {
        struct utimbuf t;
        t.actime = t.modtime = ::time(nullptr) - 3600;
        return ::utime(QFile::encodeName(path).constData(), &t) == 0;
    };
    QLockFile held(path); // a holder that runs, with the lock's file open
    StepClock clock;
    SessionManager::setLockClock(&clock);
    auto realClock = qScopeGuard([] { SessionManager::setLockClock(nullptr); });
    if (lock == "empty") {
        QVERIFY(writeFile(path, ""));
    } else if (lock == "junk") {
        QVERIFY(writeFile(path, "not a lock\n") && anHourOld());
    } else if (lock == "dead") {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        const qint64 pid = ended.processId();
        QVERIFY(ended.waitForFinished());
        QVERIFY(writeFile(path, QByteArray::number(pid) + "\ntessaline\n" + QSysInfo::machineHostName().toUtf8()
                              + "\n"));
    } else if (lock == "large") {
        QVERIFY(writeFile(path, large) && anHourOld());
    } else if (lock == "fifo, spare too") {
        QVERIFY(makeNotALock("fifo", path) && makeNotALock("fifo", store.spareLockPath()));
    } else if (!notALock.isEmpty()) {
        QVERIFY(makeNotALock(lock, path));
    } else if (lock == "live") {
        QVERIFY(writeFile(path, liveLock) && anHourOld());
    } else if (lock == "being written") {
        // Made, and filled a moment later, while the store waits for it.
        QVERIFY(writeFile(path, ""));
        clock.onSleep = [&](int slept) {
            if (slept == 200)
                writeFile(path, liveLock);
        };
    } else if (lock == "emptied") {
        QVERIFY(held.tryLock(0));
        QVERIFY(writeFile(path, "") && anHourOld());
    } else {
        QVERIFY(writeFile(path, elsewhere) && anHourOld());
    }

    QSignalSpy heldElsewhere(&store, &SessionManager::tabListHeldElsewhere);
    QSignalSpy unusable(&store, &SessionManager::tabListLockUnusable);
    FifoProbe probe(path); // opening a FIFO to read it blocks
    QVERIFY(store.readFromDisk());
    const bool saves = heldBy.isEmpty();
    QCOMPARE(store.addTab(1, "QUORBEL", "127.0.0.6", "B", "dark"), saves);
    store.replaceTab(SessionManager::NoTab, "", "", "", "light");
    QVERIFY(!probe.opened());
    if (lock == "being written" || lock == "empty")
        QCOMPARE(clock.slept, lock == "empty" ? 1000 : 200); // the second a holder has to fill it, no more

    QCOMPARE(readFile(store.filePath()),
             saves ? QByteArray("0,MONITOR,127.0.0.5,A,light\n1,QUORBEL,127.0.0.6,B,light\n") : list);
    QCOMPARE(heldElsewhere.count(), saves ? 0 : 1);
    QCOMPARE(unusable.count(), notALock.isEmpty() ? 0 : 1);
    qint64 holder = 0;
    if (!saves) {
        QCOMPARE(heldElsewhere.at(0).at(0).toString(), heldBy);
        QCOMPARE(readFile(path), lock == "elsewhere" ? elsewhere : lock == "emptied" ? QByteArray() : liveLock);
    } else if (notALock.isEmpty()) {
        QVERIFY(QLockFile(path).getLockInfo(&holder, nullptr, nullptr));
        QCOMPARE(holder, QCoreApplication::applicationPid());
        QVERIFY(readFile(path).size() < 100);
    } else {
        // Said once, with what stands there, never opened, followed or
        // removed; the spare beside it holds the list meanwhile, or, when
        // it cannot, the tabs are saved without a lock.
        const bool spareToo = lock == "fifo, spare too";
        QCOMPARE(unusable.at(0), (QVariantList{path, notALock, spareToo ? QString() : store.spareLockPath()}));
        QVERIFY(notALockLeftAlone(spareToo ? QStringLiteral("fifo") : lock, path));
        if (spareToo) {
            QVERIFY(notALockLeftAlone("fifo", store.spareLockPath()));
        } else {
            QVERIFY(QLockFile(store.spareLockPath()).getLockInfo(&holder, nullptr, nullptr));
            QCOMPARE(holder, QCoreApplication::applicationPid());
        }
    }
    QVERIFY(!QFileInfo::exists(store.spareLockPath()) || !notALock.isEmpty());
}

// Three instances started at once, each adding a tab: one writes the list,
// the other two say that another window holds it, whether the lock's place
// is free or holds something that is no lock. Each instance is this program
// again (see main), started with --instance; they all run until each has
// added its tab.
void TestSessionManager::instancesAtOnceAgreeOnOneWriter_data()
{
    QTest::addColumn<QString>("lock");
    QTest::newRow("nothing: the lock is made") << QString();
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a socket") << "socket";
    QTest::newRow("a link to nothing") << "link to nothing";
}

void TestSessionManager::instancesAtOnceAgreeOnOneWriter()
{
    QFETCH(QString, lock);
    SessionManager store; // for the paths only
    const QByteArray list = "0,MONITOR,127.0.0.5,A,dark\n";
    QVERIFY(writeFile(store.filePath(), list));
    QVERIFY(lock.isEmpty() || makeNotALock(lock, store.lockPath()));

    constexpr int kInstances = 3;
    QProcess instances[kInstances];
    QString said[kInstances];
    auto cleanUp = qScopeGuard([&] {
        for (QProcess& p : instances) {
            p.kill();
            p.waitForFinished();
        }
    });
    for (int i = 0; i < kInstances; ++i) {
        instances[i].start(QCoreApplication::applicationFilePath(), {"--instance", QStringLiteral("Tab %1").arg(i)});
        QVERIFY(instances[i].waitForStarted());
    }
    auto allSay = [&](const QString& line) {
        return testsupport::waitUntil([&] {
            bool all = true;
            for (int i = 0; i < kInstances; ++i) {
                said[i] += QString::fromUtf8(instances[i].readAllStandardOutput());
                all = all && said[i].contains(line);
            }
            return all;
        }, 30000);
    };
    QVERIFY(allSay("ready\n"));
    for (QProcess& p : instances)
        p.write("go\n");
    QVERIFY2(allSay("added"), qPrintable(QStringList(said, said + kInstances).join("\n---\n")));

    int writer = -1;
    for (int i = 0; i < kInstances; ++i) {
        if (said[i].contains("added true")) {
            QCOMPARE(writer, -1);
            writer = i;
        }
    }
    QVERIFY2(writer >= 0, qPrintable(QStringList(said, said + kInstances).join("\n---\n")));
    const QString heldLine = QStringLiteral("held elsewhere: process %1\n").arg(instances[writer].processId());
    for (int i = 0; i < kInstances; ++i) {
        const QString& s = said[i];
        if (i == writer) {
            QCOMPARE(s.count("held elsewhere"), 0);
            QCOMPARE(s.count("lock unusable"), lock.isEmpty() ? 0 : 1);
            if (!lock.isEmpty())
                QVERIFY2(s.contains(store.spareLockPath() + "\n"), qPrintable(s));
        } else {
            // As with a working lock: held by the writer, said once.
            QCOMPARE(s.count("held elsewhere"), 1);
            QVERIFY2(s.contains(heldLine), qPrintable(s));
            QCOMPARE(s.count("lock unusable"), 0);
            QVERIFY(s.contains("added false"));
        }
    }
    QCOMPARE(readFile(store.filePath()),
             list + QStringLiteral("1,MONITOR,127.0.0.9,Tab %1,dark\n").arg(writer).toUtf8());

    for (QProcess& p : instances)
        p.write("quit\n");
    for (QProcess& p : instances) {
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
    }
    // Every lock let go; what stood in the lock's place stands there still.
    QVERIFY(!QFileInfo::exists(store.spareLockPath()));
    if (lock.isEmpty())
        QVERIFY(!QFileInfo::exists(store.lockPath()));
    else
        QVERIFY(notALockLeftAlone(lock, store.lockPath()));
}

// One instance of the program as far as the tab list goes, for the test
// above: says "ready", waits for "go", reads the list and adds a tab named
// name, says what it was told and whether the tab was saved, and runs
// until "quit".
static int runInstance(const QString& name)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    SessionManager store;
    auto say = [](const QString& line) {
        std::fputs(qPrintable(line + '\n'), stdout);
        std::fflush(stdout);
    };
    QObject::connect(&store, &SessionManager::tabListHeldElsewhere,
                     [&](const QString& holder) { say("held elsewhere: " + holder); });
    QObject::connect(&store, &SessionManager::tabListLockUnusable,
                     [&](const QString& path, const QString& why, const QString& instead) {
                         say("lock unusable: " + path + ": " + why + "; instead " + instead);
                     });
    std::string line;
    say("ready");
    if (!std::getline(std::cin, line) || line != "go")
        return 2;
    store.readFromDisk();
    say(store.addTab(1, "MONITOR", "127.0.0.9", name, "dark") ? "added true" : "added false");
    while (std::getline(std::cin, line) && line != "quit") {
    }
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--instance") == 0)
        return runInstance(QString::fromLocal8Bit(argv[2]));
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSessionManager tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sessionmanager.moc"
