// The tab list store against real files in a private data folder.
#include "sessionmanager.h"
#include "sessionfiles.h"
#include "testsupport.h"

#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    void oneWriterWhateverIsLeftBeside_data();
    void oneWriterWhateverIsLeftBeside();
    void holderKilledNextInstanceWritesAtOnce();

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
        // Another instance holds it: this process, through a descriptor of
        // its own, as another process would.
        FolderFlock other(store.lockedFolder());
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
    // Starts one named "Tab i" and waits until it is ready; its number.
    int start()
    {
        const int i = int(m_processes.size());
        m_processes.emplace_back(new QProcess);
        m_said.append(QString());
        m_processes.back()->start(QCoreApplication::applicationFilePath(),
                                  {"--instance", QStringLiteral("Tab %1").arg(i)});
        return i;
    }
    QProcess& process(int i) { return *m_processes.at(size_t(i)); }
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
        }, 30000);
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
    bool quit(int i)
    {
        process(i).write("quit\n");
        return process(i).waitForFinished(30000) && process(i).exitStatus() == QProcess::NormalExit
            && process(i).exitCode() == 0;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_said;
};

const QByteArray kList = "0,MONITOR,127.0.0.5,A,dark\n";

QByteArray listWith(int instance)
{
    return kList + QStringLiteral("1,MONITOR,127.0.0.9,Tab %1,dark\n").arg(instance).toUtf8();
}

// A lock file as the earlier lock wrote it, naming a process.
QByteArray oldLock(qint64 pid, const QString& app)
{
    return QByteArray::number(pid) + '\n' + app.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

// Makes something of this kind at path: what the earlier lock left behind.
bool makeLeftover(const QString& kind, const QString& path, const QString& list)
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
    if (kind == "link to the list")
        return QFile::link(list, path);
    if (kind == "link to nothing")
        return QFile::link(path + ".target", path);
    if (kind == "file")
        return writeFile(path, "not a folder\n");
    if (kind == "link to a folder")
        return QDir().mkpath(path + ".real") && QFile::link(path + ".real", path);
    return false;
}

// Everything in folder but the file skip, as a text to compare: each name
// with its kind, inode and what it holds (a file's bytes, a link's target,
// a folder's entries). Not its times: a live holder of an old lock touches
// it. A FIFO is never opened.
QString describe(const QString& folder, const QString& skip = QString())
{
    QStringList lines;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (name == skip)
            continue;
        const QString path = dir.filePath(name);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString line = QStringLiteral("%1 %2 %3").arg(name).arg(st.st_mode & S_IFMT, 0, 8).arg(qulonglong(st.st_ino));
        if (S_ISREG(st.st_mode))
            line += " [" + QString::fromLatin1(readFile(path).toHex()) + "]";
        else if (S_ISLNK(st.st_mode))
            line += " -> " + QFile::symLinkTarget(path);
        else if (S_ISDIR(st.st_mode))
            line += " {" + describe(path) + "}";
        lines << line;
    }
    return lines.join('\n');
}

} // namespace

// What the earlier lock left beside the list (where=what, where following
// "TessalinesavedTabs."), or what stands in the data folder's place
// (folder=what), and how many instances start at once, each adding a tab.
// One writes the list; each other one says once that it holds the list,
// naming its process, and never writes. Nothing beside the list is opened
// or changed. Only where the data folder cannot be locked does each say so
// and write without a lock.
void TestSessionManager::oneWriterWhateverIsLeftBeside_data()
{
    QTest::addColumn<QStringList>("leftovers");
    QTest::addColumn<int>("instances");
    const QVector<QPair<const char*, QStringList>> leftovers{
        {"nothing", {}},
        {"FIFO at .lock.rmlock, lock of an ended process", {"lock=ended", "lock.rmlock=fifo"}},
        {"FIFO at .lock.rmlock, empty lock", {"lock=empty", "lock.rmlock=fifo"}},
        {"FIFO at .lock.spare.rmlock, spare of an ended process, folder at .lock",
         {"lock=folder", "lock.spare=ended", "lock.spare.rmlock=fifo"}},
        {"folder at .lock.rmlock, lock of an ended process", {"lock=ended", "lock.rmlock=folder"}},
        {"link to the list at .lock.rmlock, lock of an ended process", {"lock=ended", "lock.rmlock=link to the list"}},
        {"folders at .lock and .lock.spare", {"lock=folder", "lock.spare=folder"}},
        {"empty lock made a moment before", {"lock=empty"}},
        {"empty lock locked and touched by a live process", {"lock=held"}},
        {"lock naming a live process", {"lock=live"}},
        {"socket at .lock, link to nothing at .lock.spare, empty .lock.rmlock",
         {"lock=socket", "lock.spare=link to nothing", "lock.rmlock=empty"}},
        {"a link to a folder in the data folder's place", {"folder=link to a folder"}},
        {"a file in the data folder's place", {"folder=file"}},
    };
    for (const auto& row : leftovers) {
        for (int instances : {1, 3})
            QTest::addRow("%s, %s", row.first, instances == 1 ? "one" : "three at once") << row.second << instances;
    }
}

void TestSessionManager::oneWriterWhateverIsLeftBeside()
{
    QFETCH(QStringList, leftovers);
    QFETCH(int, instances);
    SessionManager store; // for the paths only: it takes no lock
    const QString folder = store.lockedFolder();
    const QString beside = QFileInfo(store.filePath()).absolutePath();
    QVERIFY(writeFile(store.filePath(), kList));

    bool locked = true;
    QString unlockedWhy;
    std::vector<std::unique_ptr<FifoProbe>> probes; // opening a FIFO to read it blocks
    QProcess holder; // of an old lock
    auto endHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    for (const QString& leftover : leftovers) {
        const QString where = leftover.section('=', 0, 0), what = leftover.section('=', 1);
        if (where == "folder") {
            locked = false;
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(makeLeftover(what, folder, store.filePath()));
            unlockedWhy = what == "file" ? QStringLiteral("it is not a folder")
                                         : QStringLiteral("it is a link to %1.real").arg(folder);
            continue;
        }
        const QString path = beside + "/TessalinesavedTabs." + where;
        if (what == "held") {
            QVERIFY(writeFile(path, ""));
            holder.start(QCoreApplication::applicationFilePath(), {"--hold", path});
            QVERIFY(holder.waitForReadyRead(30000));
            QCOMPARE(holder.readAllStandardOutput(), QByteArray("holding\n"));
        } else {
            QVERIFY2(makeLeftover(what, path, store.filePath()), qPrintable(leftover));
        }
        if (what == "fifo")
            probes.emplace_back(new FifoProbe(path));
    }
    const QString before = describe(beside, QFileInfo(store.filePath()).fileName());

    Instances run;
    QVector<int> all;
    for (int i = 0; i < instances; ++i)
        all << run.start();
    QVERIFY2(run.go(all), qPrintable(run.allSaid()));

    QVector<int> writers;
    for (int i : all) {
        if (run.said(i).contains("added true"))
            writers << i;
    }
    QVERIFY2(locked ? writers.size() == 1 : writers == all, qPrintable(run.allSaid()));
    const int writer = writers.last();
    const QString heldLine = QStringLiteral("held elsewhere: process %1\n").arg(run.process(writer).processId());
    for (int i : all) {
        const QString said = run.said(i);
        if (!locked) {
            QCOMPARE(said.count("lock unusable"), 1);
            QVERIFY2(said.contains(QStringLiteral("lock unusable: %1: %2\n").arg(folder, unlockedWhy)), qPrintable(said));
            QCOMPARE(said.count("held elsewhere"), 0);
        } else if (i == writer) {
            QVERIFY2(!said.contains("held elsewhere") && !said.contains("lock unusable"), qPrintable(said));
        } else {
            QCOMPARE(said.count("held elsewhere"), 1);
            QVERIFY2(said.contains(heldLine), qPrintable(run.allSaid()));
            QCOMPARE(said.count("lock unusable"), 0);
        }
    }
    // Without a lock the last to write wins, its own tab last; the tabs of
    // those that wrote before it read are lost, which is what each was told.
    const QByteArray list = readFile(store.filePath());
    if (locked) {
        QCOMPARE(list, listWith(writer));
    } else {
        bool someones = false;
        for (int i : all)
            someones = someones || list.endsWith(QStringLiteral(",MONITOR,127.0.0.9,Tab %1,dark\n").arg(i).toUtf8());
        QVERIFY2(list.startsWith(kList) && someones, list.constData());
    }

    for (int i : all)
        QVERIFY(run.quit(i));
    QCOMPARE(describe(beside, QFileInfo(store.filePath()).fileName()), before);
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
    QVERIFY2(run.said(second).contains(QStringLiteral("held elsewhere: process %1\nadded false")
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

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + '\n'), stdout);
    std::fflush(stdout);
}

} // namespace

// One instance of the program as far as the tab list goes, for the tests
// above: says "ready", waits for "go", reads the list, adds a tab named name
// after those it read and writes once more (a look switch), says what it
// was told and whether the tab was saved, and runs until "quit".
static int runInstance(const QString& name)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    SessionManager store;
    QObject::connect(&store, &SessionManager::tabListHeldElsewhere,
                     [&](const QString& holder) { say("held elsewhere: " + holder); });
    QObject::connect(&store, &SessionManager::tabListLockUnusable,
                     [&](const QString& folder, const QString& why) { say("lock unusable: " + folder + ": " + why); });
    std::string line;
    say("ready");
    if (!std::getline(std::cin, line) || line != "go")
        return 2;
    store.readFromDisk();
    const bool added = store.addTab(store.tabs().size(), "MONITOR", "127.0.0.9", name, "dark");
    store.replaceTab(SessionManager::NoTab, "", "", "", "dark");
    say(added ? "added true" : "added false");
    while (std::getline(std::cin, line) && line != "quit") {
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

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--instance") == 0)
        return runInstance(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdOldLock(QString::fromLocal8Bit(argv[2]));
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSessionManager tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sessionmanager.moc"
