// Profile files: the look store's file side and the tab list store's profile
// import and export.
#include "deviceprofile.h"
#include "sessionmanager.h"
#include "sessionfiles.h"
#include "testsupport.h"

#include <QtTest>

#include <sys/stat.h>

using testsupport::TempHomes;

// Each test function, and each data row, gets a fresh TempHomes from init() and loses it in
// cleanup(), so every file a test writes lands in a folder that the next test never sees.
class TestDeviceProfile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void look();
    void exportWritesExactlyTheText_data();
    void exportWritesExactlyTheText();
    void exportFailuresAreReported();
    void unreadableImportIsRefused();
    void importReadsEveryByte();
    void onlyRegularFilesAreOpened_data();
    void onlyRegularFilesAreOpened();
    void importProfile_data();
    void importProfile();
    void awkwardNamesRoundTrip();

private:
    TempHomes* m_homes = nullptr;
};

// The store's paths hang on these two names: the tab list lives under the data home as
// Kestrabel/TessalinesavedTabs.conf, beside the Kestrabel/Tessaline data folder.
void TestDeviceProfile::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
}

void TestDeviceProfile::init()
{
    m_homes = new TempHomes;
}

void TestDeviceProfile::cleanup()
{
    delete m_homes;
    m_homes = nullptr;
}

// A new DeviceProfile starts in the dark look, changeMode swaps it, and getInfo holds nothing
// until a profile is imported.
void TestDeviceProfile::look()
{
    DeviceProfile profile;
    QCOMPARE(profile.getMoreInfo(), QStringLiteral("dark"));
    profile.changeMode(QStringLiteral("light"));
    QCOMPARE(profile.getMoreInfo(), QStringLiteral("light"));
    QCOMPARE(profile.getInfo(), QString());
}

// The rows put #, % and ? (characters with a meaning in a URL) in names given both as a file URL
// and as a plain path, so each destination form has to be taken as written.
void TestDeviceProfile::exportWritesExactlyTheText_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("asUrl");
    QTest::newRow("plain path") << QStringLiteral("profile.txt") << false;
    QTest::newRow("url with # % ? and blanks") << QStringLiteral("my #1 50% why?.txt") << true;
    QTest::newRow("plain path with # %") << QStringLiteral("a#b%20.txt") << false;
}

void TestDeviceProfile::exportWritesExactlyTheText()
{
    QFETCH(QString, fileName);
    QFETCH(bool, asUrl);
    const QString path = m_homes->path() + QLatin1Char('/') + fileName;
    const QString where = asUrl ? QUrl::fromLocalFile(path).toString() : path;
    // 300 bytes is longer than the profile text, so the exact comparison below fails if the export
    // writes over the start of the old file without cutting it to length.
    QVERIFY(writeFile(path, QByteArray(300, 'z'))); // an older, longer profile

    DeviceProfile profile;
    const QString text = QStringLiteral("QUORBEL/New Quorbel/192.168.1.28/dark,MONITOR/Grün/10.0.0.7/dark,");
    QVERIFY(profile.exportTabs(QString(), where, text));
    // The file holds the text's UTF-8 bytes, so "Grün" takes five bytes on disk.
    QCOMPARE(readFile(path), text.toUtf8());

    QVERIFY(profile.importTabs(where));
    QCOMPARE(profile.getInfo(), text);
}

void TestDeviceProfile::exportFailuresAreReported()
{
    DeviceProfile profile;
    // Three refused destinations: a file in a missing folder, an existing folder, and an empty
    // string; the check after them shows the folder given as a destination is still a folder.
    QVERIFY(!profile.exportTabs(QString(), m_homes->path() + "/no/such/folder/p.txt", "MONITOR/a/b/dark,"));
    QVERIFY(!profile.exportTabs(QString(), m_homes->path(), "MONITOR/a/b/dark,")); // a folder
    QVERIFY(!profile.exportTabs(QString(), QString(), "MONITOR/a/b/dark,"));
    QVERIFY(QFileInfo(m_homes->path()).isDir());
}

void TestDeviceProfile::unreadableImportIsRefused()
{
    const QString good = m_homes->path() + "/good.txt";
    QVERIFY(writeFile(good, "MONITOR/A/10.0.0.1/dark,"));
    DeviceProfile profile;
    QVERIFY(profile.importTabs(QUrl::fromLocalFile(good).toString()));
    QCOMPARE(profile.getInfo(), QStringLiteral("MONITOR/A/10.0.0.1/dark,"));

    // No earlier profile may stand in for a file that cannot be read.
    QVERIFY(!profile.importTabs(QUrl::fromLocalFile(m_homes->path() + "/missing.txt").toString()));
    // A failed import clears getInfo rather than leaving the earlier profile in it.
    QCOMPARE(profile.getInfo(), QString());
    QVERIFY(profile.importTabs(good));
    // A folder is refused the same way and clears getInfo again.
    QVERIFY(!profile.importTabs(m_homes->path()));
    QCOMPARE(profile.getInfo(), QString());
}

void TestDeviceProfile::importReadsEveryByte()
{
    // What follows a NUL is part of the profile: here a record that is not
    // sound, so the whole profile is refused rather than half taken.
    const QByteArray bytes = QByteArray("MONITOR/A/10.0.0.7/dark,") + '\0' + QByteArray("QUORBEL/B/10.0.0.8/dark,");
    const QString path = m_homes->path() + "/nul.txt";
    QVERIFY(writeFile(path, bytes));
    DeviceProfile profile;
    QVERIFY(profile.importTabs(QUrl::fromLocalFile(path).toString()));
    // Every byte is ASCII, so one character per byte: the length matches only if the import kept
    // the NUL and everything after it.
    QCOMPARE(profile.getInfo().size(), bytes.size());

    SessionManager store;
    QVERIFY(store.addTab(0, "QUORBEL", "10.0.0.1", "Old", "dark"));
    // The store finds a problem, refuses the import, and keeps its one record on disk byte for
    // byte.
    QVERIFY(!store.profileProblem(profile.getInfo()).isEmpty());
    QVERIFY(!store.importProfile(profile.getInfo()));
    QCOMPARE(readFile(store.filePath()), QByteArray("0,QUORBEL,10.0.0.1,Old,dark\n"));
}

void TestDeviceProfile::onlyRegularFilesAreOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("FIFO") << "fifo" << "pipe (FIFO)";
    QTest::newRow("folder") << "folder" << "folder";
    QTest::newRow("missing") << "missing" << "does not exist";
    QTest::newRow("too large") << "large" << "larger than";
}

void TestDeviceProfile::onlyRegularFilesAreOpened()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    const QString path = m_homes->path() + "/import me.txt";
    // "missing" makes nothing; "large" writes (1 << 20) + 1 = 1048577 bytes, one more than 1 MiB.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind == "large")
        QVERIFY(writeFile(path, QByteArray((1 << 20) + 1, ',')));

    DeviceProfile profile;
    // The probe is made after the path exists. For the FIFO it reports any open, and it lets a
    // blocked reader go so the test fails instead of hanging; for the other kinds it watches
    // nothing.
    FifoProbe probe(path);
    QVERIFY(!profile.importTabs(QUrl::fromLocalFile(path).toString()));
    QVERIFY(!probe.opened());
    QCOMPARE(profile.getInfo(), QString());
    // The error names both the path and the reason from the row, and it is printed when the check
    // fails.
    QVERIFY2(profile.importError().contains(path) && profile.importError().contains(why),
             qPrintable(profile.importError()));
}

void TestDeviceProfile::importProfile_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QByteArray>("tabList"); // empty: refused, old list kept

    // Records are numbered from 0 in profile order, and each becomes the tab list line
    // index,type,address,name,mode.
    QTest::newRow("two records")
        << "QUORBEL/New Quorbel/192.168.1.28/dark,MONITOR/Studio A/10.0.0.7/light,"
        << QByteArray("0,QUORBEL,192.168.1.28,New Quorbel,dark\n1,MONITOR,10.0.0.7,Studio A,light\n");
    QTest::newRow("line break after the last record") << "MONITOR/A/10.0.0.7/dark,\r\n"
                                                      << QByteArray("0,MONITOR,10.0.0.7,A,dark\n");
    QTest::newRow("a name that is a type") << "MONITOR/QUORBEL/10.0.0.7/dark,"
                                           << QByteArray("0,MONITOR,10.0.0.7,QUORBEL,dark\n");
    // In the profile "\/" is a slash in the name; the tab list writes the name's comma escaped, so
    // A/B, C is stored as A/B\, C.
    QTest::newRow("escaped separators") << "MONITOR/A\\/B\\, C/10.0.0.7/dark,"
                                        << QByteArray("0,MONITOR,10.0.0.7,A/B\\, C,dark\n");
    QTest::newRow("empty file") << "" << QByteArray();
    QTest::newRow("no closing comma") << "MONITOR/A/10.0.0.7/dark" << QByteArray();
    QTest::newRow("line break between records") << "MONITOR/A/10.0.0.7/dark,\nQUORBEL/B/10.0.0.8/dark,"
                                                << QByteArray();
    QTest::newRow("blank between records") << "MONITOR/A/10.0.0.7/dark, QUORBEL/B/10.0.0.8/dark," << QByteArray();
    QTest::newRow("line break inside a field") << "MONITOR/A\nB/10.0.0.7/dark," << QByteArray();
    QTest::newRow("piece without fields") << "hello,MONITOR/A/10.0.0.7/dark," << QByteArray();
    QTest::newRow("only pieces without fields") << "hello,world," << QByteArray();
    QTest::newRow("three fields") << "MONITOR/A/10.0.0.7," << QByteArray();
    QTest::newRow("five fields") << "MONITOR/A/10.0.0.7/dark/x," << QByteArray();
    QTest::newRow("two types in one record") << "MONITOR/A/QUORBEL/B/10.0.0.8/dark," << QByteArray();
    QTest::newRow("empty record") << "MONITOR/A/10.0.0.7/dark,," << QByteArray();
    QTest::newRow("unknown type") << "Monitor/A/10.0.0.7/dark," << QByteArray();
    // 256 copies of one valid record: the profile is refused for its count, not for its form.
    QTest::newRow("too many records") << QString("MONITOR/A/10.0.0.7/dark,").repeated(256) << QByteArray();
    QTest::newRow("NUL in a field") << QStringLiteral("MONITOR/A") + QChar(0) + QStringLiteral("B/10.0.0.7/dark,")
                                    << QByteArray();
    // The 18-character address is cut to its first 15 characters, "10.0.0.100.200.", and the
    // 40-character name to 32, while the record is still accepted.
    QTest::newRow("name and address longer than a tab takes: cut")
        << QStringLiteral("MONITOR/%1/10.0.0.100.200.300/dark,").arg(QString(40, QLatin1Char('n')))
        << QByteArray("0,MONITOR,10.0.0.100.200.,") + QByteArray(32, 'n') + QByteArray(",dark\n");
}

void TestDeviceProfile::importProfile()
{
    QFETCH(QString, profile);
    QFETCH(QByteArray, tabList);

    SessionManager store;
    for (int i = 0; i < 3; ++i)
        QVERIFY(store.addTab(i, "QUORBEL", "10.0.0.1", QStringLiteral("Old %1").arg(i), "dark"));
    // The old bytes and tabs are kept so a refused import can be shown to change neither the file
    // nor the records in memory.
    const QByteArray old = readFile(store.filePath());
    const QVector<SessionTab> oldTabs = store.tabs();

    const bool accepted = store.importProfile(profile);
    QCOMPARE(accepted, !tabList.isEmpty());
    if (accepted) {
        // Every old record goes, not only as many as there are new ones.
        QCOMPARE(readFile(store.filePath()), tabList);
        // A second store reading the written file gets the same tabs, so what the import wrote
        // reads back exactly.
        SessionManager reread;
        QVERIFY(reread.readFromDisk());
        QCOMPARE(reread.tabs(), store.tabs());
    } else {
        QCOMPARE(readFile(store.filePath()), old);
        QCOMPARE(store.tabs(), oldTabs);
    }
}

void TestDeviceProfile::awkwardNamesRoundTrip()
{
    SessionManager store;
    // Names with slashes, commas and backslashes (including a trailing one) alternate between the
    // two types by index parity.
    const QStringList names{"A/B", "Studio, A", "back\\slash\\", "\\/,\\", "plain"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(store.addTab(i, i % 2 ? "QUORBEL" : "MONITOR", QStringLiteral("10.0.0.%1").arg(i), names.at(i),
                             "light"));
    const QString path = m_homes->path() + "/round trip.txt";
    DeviceProfile profile;
    QVERIFY(store.readFromDisk());
    QVERIFY(profile.exportTabs(QString(), QUrl::fromLocalFile(path).toString(), store.profileText()));
    // Fields without separators are exported as they always were.
    QVERIFY(readFile(path).endsWith("MONITOR/plain/10.0.0.4/light,"));

    const QVector<SessionTab> before = store.tabs();
    // A different one-record profile replaces the list first, so the final comparison shows the
    // tabs came back from the exported file and not from what the store already held.
    QVERIFY(store.importProfile("MONITOR/other/10.0.0.9/dark,"));
    QVERIFY(profile.importTabs(QUrl::fromLocalFile(path).toString()));
    QVERIFY(store.importProfile(profile.getInfo()));
    QCOMPARE(store.tabs(), before);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDeviceProfile)
#include "tst_deviceprofile.moc"
