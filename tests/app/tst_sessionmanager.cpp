// The tab list store against real files in a private data folder.
#include "sessionmanager.h"
#include "sessionfiles.h"
#include "testsupport.h"

#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

using testsupport::TempHomes;

class TestSessionManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileLiesBesideTheDataFolder();
    void readRenumbersNormalisesAndSkips_data();
    void readRenumbersNormalisesAndSkips();
    void missingOrEmptyFileKeepsRecords();
    void awkwardNamesSurviveWriteAndRead();
    void removeTab();
    void replaceTab_data();
    void replaceTab();
    void tabCountIsBoundedAndNoTabNamesNone();
    void failedWriteKeepsTheOldList();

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

void TestSessionManager::readRenumbersNormalisesAndSkips_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("rewritten");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("renumbered, unknown look written dark")
        << QByteArray("3,MONITOR,192.168.1.111,Studio A,light\n7,QUORBEL,192.168.1.244,Rack,blue\n")
        << QByteArray("0,MONITOR,192.168.1.111,Studio A,light\n1,QUORBEL,192.168.1.244,Rack,dark\n")
        << QStringList{"Studio A", "Rack"};
    QTest::newRow("look compared with its case")
        << QByteArray("0,MONITOR,10.0.0.1,A,Dark\n") << QByteArray("0,MONITOR,10.0.0.1,A,dark\n")
        << QStringList{"A"};
    QTest::newRow("comma-free file with backslashes stays byte-identical")
        << QByteArray("0,MONITOR,10.0.0.7,Stage\\Left\\,light\n1,QUORBEL,10.0.0.8,\\\\Rack\\,light\n")
        << QByteArray("0,MONITOR,10.0.0.7,Stage\\Left\\,light\n1,QUORBEL,10.0.0.8,\\\\Rack\\,light\n")
        << QStringList{"Stage\\Left\\", "\\\\Rack\\"};
    QTest::newRow("short, blank and long lines skipped, the rest numbered in order")
        << QByteArray("0,MONITOR,1.2.3.4\n\n1,QUORBEL,10.0.0.1,Rack,light\n2,MONITOR,b,Studio, A,dark\n"
                      "3,MONITOR,10.0.0.2,B,light")
        << QByteArray("0,QUORBEL,10.0.0.1,Rack,light\n1,MONITOR,10.0.0.2,B,light\n") << QStringList{"Rack", "B"};
    QTest::newRow("unknown device types dropped, so indexes stay positions")
        << QByteArray("0,MONITOR,a,A,dark\n1,PROJECTOR,b,B,dark\n2,monitor,c,C,dark\n3,QUORBEL,d,D,dark\n")
        << QByteArray("0,MONITOR,a,A,dark\n1,QUORBEL,d,D,dark\n") << QStringList{"A", "D"};
    QTest::newRow("CRLF line ends")
        << QByteArray("0,MONITOR,a,A,light\r\n1,QUORBEL,b,B,light\r\n")
        << QByteArray("0,MONITOR,a,A,light\n1,QUORBEL,b,B,light\n") << QStringList{"A", "B"};
    QTest::newRow("escaped comma") << QByteArray("5,MONITOR,a,Studio\\, A,dark\n")
                                   << QByteArray("0,MONITOR,a,Studio\\, A,dark\n") << QStringList{"Studio, A"};
    QTest::newRow("nothing usable: file kept, read fails")
        << QByteArray("garbage\n1,2\n") << QByteArray("garbage\n1,2\n") << QStringList();
}

void TestSessionManager::readRenumbersNormalisesAndSkips()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, rewritten);
    QFETCH(QStringList, names);

    SessionManager store;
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

    // A removal that leaves no record keeps the file as it was.
    store.removeTab(0);
    store.removeTab(0);
    const QByteArray lastList = readFile(store.filePath());
    QCOMPARE(lastList, QByteArray("0,MONITOR,10.0.0.1,D,dark\n"));
    store.removeTab(0);
    QVERIFY(store.tabs().isEmpty());
    QCOMPARE(readFile(store.filePath()), lastList);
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

    for (int i = 0; i < SessionManager::MaxTabs; ++i)
        QVERIFY(store.addTab(i, "MONITOR", "10.0.0.1", QStringLiteral("Tab %1").arg(i), "dark"));
    QVERIFY(!store.addTab(SessionManager::MaxTabs - 1, "MONITOR", "10.0.0.1", "one too many", "dark"));
    QCOMPARE(store.tabs().size(), int(SessionManager::MaxTabs));

    // The look switch touches no record's texts, the 51st included.
    store.replaceTab(SessionManager::NoTab, "", "", "", "light");
    QCOMPARE(store.tabs().at(50).name(), QStringLiteral("Tab 50"));
    QCOMPARE(store.tabs().constLast().name(), QStringLiteral("Tab 254"));
    QCOMPARE(store.tabs().constLast().mode(), QStringLiteral("light"));

    // A longer file is read up to the bound.
    QByteArray file = readFile(store.filePath());
    file += "255,QUORBEL,10.0.0.2,extra,dark\n";
    QVERIFY(writeFile(store.filePath(), file));
    SessionManager reread;
    QVERIFY(reread.readFromDisk());
    QCOMPARE(reread.tabs().size(), int(SessionManager::MaxTabs));
    QCOMPARE(reread.tabs().constLast().name(), QStringLiteral("Tab 254"));
}

void TestSessionManager::failedWriteKeepsTheOldList()
{
    SessionManager store;
    QVERIFY(store.addTab(0, "MONITOR", "10.0.0.1", "A", "dark"));
    QVERIFY(store.addTab(1, "QUORBEL", "10.0.0.2", "B", "dark"));
    const QByteArray old = readFile(store.filePath());

    // Root ignores file permissions, not the file size limit: a write past it
    // fails with EFBIG half-way, as on a full disk.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = rlim_t(old.size() + 8);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    store.replaceTab(0, "MONITOR", "10.0.0.1", QString(200, QLatin1Char('x')), "dark");
    const bool saved2 = store.saveToDisk();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved2);
    QCOMPARE(readFile(store.filePath()), old);
    const QFileInfo fi(store.filePath());
    QCOMPARE(fi.dir().entryList(QStringList{fi.fileName() + "*"}, QDir::Files), QStringList{fi.fileName()});

    // A path that cannot be written at all is reported the same way.
    QVERIFY(QFile::remove(store.filePath()));
    QVERIFY(QDir().mkpath(store.filePath()));
    QVERIFY(!store.saveToDisk());
}

QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
