// The tab list's lock on its own: the kernel's words on locks, read from
// text as /proc gives it, and the lock tried, asked and let go in one
// process. Instances of the program against each other are the tab list
// store's tests (tst_sessionmanager).
#include "sessionfiles.h"
#include "tablistlock.h"
#include "waits.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tablistlock;

Q_DECLARE_METATYPE(QVector<tablistlock::FlockLine>)

namespace {

QString describe(const QVector<FlockLine>& lines)
{
    QStringList text;
    for (const FlockLine& line : lines)
        text << QStringLiteral("%1 %2 %3:%4:%5")
                    .arg(line.pid)
                    .arg(line.exclusive ? "WRITE" : "READ")
                    .arg(line.deviceMajor)
                    .arg(line.deviceMinor)
                    .arg(line.inode);
    return text.join(QStringLiteral("; "));
}

} // namespace

class TestTabListLock : public QObject
{
    Q_OBJECT
private slots:
    void tableIsRead_data();
    void tableIsRead();
    void fdinfoIsRead_data();
    void fdinfoIsRead();
    void aLineIsOnAFileByItsDeviceAndInode();
    void triedAskedAndLetGo();
    void aFolderMovedAwayIsLockedAnew();
    void aFifoPutInTheLocksPlaceIsNeverTakenForIt();
};

// Each flock held, with its process, kind and file; nothing else of the
// table (other kinds of lock, waiters, lines that are not whole).
void TestTabListLock::tableIsRead_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("flocks"); // pid kind major:minor:inode; ...
    QTest::newRow("nothing") << QByteArray() << QString();
    QTest::newRow("one exclusive flock") << QByteArray("1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF\n")
                                         << "6896 WRITE 254:0:10952993";
    QTest::newRow("a shared one, the last line without its end")
        << QByteArray("1: FLOCK  ADVISORY  READ 31791 fe:00:247066 0 EOF") << "31791 READ 254:0:247066";
    QTest::newRow("other kinds of lock left out")
        << QByteArray("1: POSIX  ADVISORY  WRITE 700 08:01:1234 0 EOF\n"
                      "2: OFDLCK ADVISORY  READ -1 08:01:1235 0 EOF\n"
                      "3: LEASE  ACTIVE    READ 702 08:01:1236 0 EOF\n"
                      "4: FLOCK  ADVISORY  WRITE 703 08:01:1237 0 EOF\n"
                      "5: DELEG  ACTIVE    READ 704 08:01:1238 0 EOF\n")
        << "703 WRITE 8:1:1237";
    QTest::newRow("a process waiting for a lock holds nothing")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 800 fe:00:42 0 EOF\n"
                      "1: -> FLOCK  ADVISORY  WRITE 801 fe:00:42 0 EOF\n")
        << "800 WRITE 254:0:42";
    QTest::newRow("devices in hexadecimal, wide numbers")
        << QByteArray("7: FLOCK  ADVISORY  WRITE 4194304 103:0a:18446744073709551615 0 EOF\n")
        << "4194304 WRITE 259:10:18446744073709551615";
    QTest::newRow("a holder in no namespace this one sees")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 0 00:1f:77 0 EOF\n") << "0 WRITE 0:31:77";
    QTest::newRow("lines that are not whole left out")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 900 fe:00\n"
                      "2: FLOCK  ADVISORY  WRITE 901 <none>:0 0 EOF\n"
                      "3: FLOCK  ADVISORY  WRITE x fe:00:12 0 EOF\n"
                      "4: FLOCK  ADVISORY  WRITE 903 fe:zz:12 0 EOF\n"
                      "5: FLOCK  ADVISORY  WRITE 904 fe:00:12a 0 EOF\n"
                      "6: FLOCK  ADVISORY  UNLCK 905 fe:00:12 0 EOF\n"
                      "FLOCK  ADVISORY  WRITE 906 fe:00:12 0 EOF\n"
                      "\n"
                      "7: FLOCK  ADVISORY  WRITE 907 fe:00:12 0 EOF\n")
        << "907 WRITE 254:0:12";
}

void TestTabListLock::tableIsRead()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, flocks);
    QCOMPARE(describe(flocksInTable(table)), flocks);
}

// A descriptor's own locks, after "lock:"; the rest of what it says is not
// a lock, even where it reads like one.
void TestTabListLock::fdinfoIsRead_data()
{
    QTest::addColumn<QByteArray>("fdinfo");
    QTest::addColumn<QString>("flocks");
    QTest::newRow("no lock") << QByteArray("pos:\t0\nflags:\t02100000\nmnt_id:\t28\nino:\t10952759\n") << QString();
    QTest::newRow("an exclusive flock")
        << QByteArray("pos:\t0\nflags:\t02100000\nmnt_id:\t28\nino:\t10952759\n"
                      "lock:\t1: FLOCK  ADVISORY  WRITE 31791 fe:00:10952759 0 EOF\n")
        << "31791 WRITE 254:0:10952759";
    QTest::newRow("a POSIX lock is none")
        << QByteArray("pos:\t0\nlock:\t1: POSIX  ADVISORY  WRITE 31791 fe:00:10952759 0 EOF\n") << QString();
    QTest::newRow("only after lock:")
        << QByteArray("pos:\t0\n1: FLOCK  ADVISORY  WRITE 31791 fe:00:10952759 0 EOF\n") << QString();
}

void TestTabListLock::fdinfoIsRead()
{
    QFETCH(QByteArray, fdinfo);
    QFETCH(QString, flocks);
    QCOMPARE(describe(flocksInFdinfo(fdinfo)), flocks);
}

// A line is on a file where its device and inode are the file's: another
// disk's file may have the same inode number.
void TestTabListLock::aLineIsOnAFileByItsDeviceAndInode()
{
    const dev_t device = makedev(0xfe, 0x00);
    const QVector<FlockLine> lines = flocksInTable("1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF\n"
                                                   "2: FLOCK  ADVISORY  WRITE 6897 fd:00:10952993 0 EOF\n"
                                                   "3: FLOCK  ADVISORY  WRITE 6898 fe:01:10952993 0 EOF\n"
                                                   "4: FLOCK  ADVISORY  WRITE 6899 fe:00:10952994 0 EOF\n");
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).isOn(device, 10952993));
    QVERIFY(!lines.at(1).isOn(device, 10952993)); // another major
    QVERIFY(!lines.at(2).isOn(device, 10952993)); // another minor
    QVERIFY(!lines.at(3).isOn(device, 10952993)); // another inode
    QVERIFY(lines.at(2).isOn(makedev(0xfe, 0x01), 10952993));
}

// In the manner of QLockFile: nothing before a try; the locks of a process
// are one, whoever tries; each lets go of its own share, and they go with
// the last.
void TestTabListLock::triedAskedAndLetGo()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.path() + "/Tessaline";
    TabListLock first(folder);
    QCOMPARE(first.lockPath(), folder + "/tablist.lock");
    const auto* before = std::get_if<CannotBeHad>(&first.outcome());
    QVERIFY(before && before->why.isEmpty());
    QVERIFY(!QFileInfo::exists(folder)); // nothing tried yet

    QVERIFY(std::holds_alternative<HeldHere>(first.tryLock()));
    QVERIFY(!std::get<HeldHere>(first.outcome()).unsure);
    QVERIFY(QFileInfo(first.lockPath()).isFile());
    {
        ListLockHolder other(first.lockPath());
        QVERIFY(!other.held());
    }
    TabListLock second(folder);
    QVERIFY(std::holds_alternative<HeldHere>(second.tryLock()));
    QVERIFY(std::holds_alternative<HeldHere>(first.tryLock())); // again: still held
    first.unlock();
    QVERIFY(!ListLockHolder(first.lockPath()).held());
    second.unlock();
    {
        // Let go: another takes it, and a try names it, with the lock it holds.
        ListLockHolder other(first.lockPath());
        QVERIFY(other.held());
        const auto* held = std::get_if<HeldElsewhere>(&first.tryLock());
        QVERIFY(held);
        QCOMPARE(held->pid, QCoreApplication::applicationPid());
        QVERIFY(held->thisProgram);
        QCOMPARE(held->program, QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
        QCOMPARE(held->at, first.lockPath());
    }
    QVERIFY(std::holds_alternative<HeldHere>(first.tryLock()));
}

// The data folder moved away while the lock is held: the next try locks
// the folder now in its place, and lets go of the one moved away.
void TestTabListLock::aFolderMovedAwayIsLockedAnew()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.path() + "/Tessaline";
    TabListLock lock(folder);
    QVERIFY(std::holds_alternative<HeldHere>(lock.tryLock()));
    QVERIFY(QDir().rename(folder, folder + ".moved"));
    QVERIFY(!ListLockHolder(folder + ".moved/tablist.lock").held()); // held until the next try
    QVERIFY(std::holds_alternative<HeldHere>(lock.tryLock()));
    QVERIFY(QFileInfo(folder + "/tablist.lock").isFile());
    QVERIFY(!ListLockHolder(folder + "/tablist.lock").held());
    QVERIFY(ListLockHolder(folder + ".moved/tablist.lock").held());
}

// A FIFO that another program puts in the lock file's place between the
// look and the open is never taken for the lock file: where the folder's
// lock cannot stand in (NFS's rule), the first try says what it is. Tried
// by this program again, with the preloads that play the other program and
// NFS.
void TestTabListLock::aFifoPutInTheLocksPlaceIsNeverTakenForIt()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.path() + "/Tessaline";
    QVERIFY(QDir().mkpath(folder));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSALINE_LOCK_RACE"), QStringLiteral("fifo"));
    preload(&env, {QStringLiteral(LOCK_RACE), QStringLiteral(NFS_LOCK_RULE)});
    QProcess tries;
    tries.setProcessEnvironment(env);
    tries.start(QCoreApplication::applicationFilePath(), {"--try", folder});
    QVERIFY(tries.waitForFinished(testsupport::kWaitMs));
    QCOMPARE(QString::fromUtf8(tries.readAllStandardOutput()),
             QStringLiteral("cannot be had: %1/tablist.lock: it is a FIFO\n").arg(folder));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(folder + "/tablist.lock").constData(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// With --try FOLDER: one try of the lock of that data folder, and what it
// came to.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--try") == 0) {
        TabListLock lock(QString::fromLocal8Bit(argv[2]));
        const TabListLock::Outcome& came = lock.tryLock();
        QString said = QStringLiteral("held here");
        if (const auto* other = std::get_if<HeldElsewhere>(&came))
            said = QStringLiteral("held elsewhere: %1").arg(other->pid);
        else if (const auto* no = std::get_if<CannotBeHad>(&came))
            said = QStringLiteral("cannot be had: %1: %2").arg(no->where, no->why);
        std::fputs(qPrintable(said + '\n'), stdout);
        return 0;
    }
    TestTabListLock tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_tablistlock.moc"
