// The shared waits of the tests (tests/support/waits.h): a wait ends as soon
// as its condition holds, and one whose condition never holds fails after
// its limit, says so and where, and leaves the processor to the others
// meanwhile.
#include "waits.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <ctime>

#include <unistd.h>

using testsupport::waitUntil;
using testsupport::waitWhileProgressing;

namespace {

// The processor time this process has used, in milliseconds.
qint64 cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What a call writes to stderr while it runs.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestWaits : public QObject
{
    Q_OBJECT
private slots:
    void settleRunsTheEventLoopWithoutWorking();
    void neverHoldingFailsAfterItsLimitAndSaysWhere_data();
    void neverHoldingFailsAfterItsLimitAndSaysWhere();
    void endsAsSoonAsItHolds();
    void progressingWaitFailsWhenProgressStops();
};

void TestWaits::settleRunsTheEventLoopWithoutWorking()
{
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(20);
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = cpuMs();
    testsupport::settle(300);
    const qint64 cpu = cpuMs() - cpuBefore;
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY2(fired >= 5, qPrintable(QString::number(fired)));
    QVERIFY2(cpu < clock.elapsed() / 2, qPrintable(QStringLiteral("%1 ms of processor").arg(cpu)));
}

void TestWaits::neverHoldingFailsAfterItsLimitAndSaysWhere_data()
{
    QTest::addColumn<bool>("withSeen");
    QTest::newRow("plain") << false;
    QTest::newRow("saying what it saw") << true;
}

void TestWaits::neverHoldingFailsAfterItsLimitAndSaysWhere()
{
    QFETCH(bool, withSeen);
    constexpr int limit = 1000;
    int asked = 0;
    QElapsedTimer clock;
    StderrCapture err;
    clock.start();
    const qint64 cpuBefore = cpuMs();
    const bool held = withSeen ? waitUntil([&] { return ++asked < 0; }, [] { return QStringLiteral("nothing yet"); },
                                           limit)
                               : waitUntil([&] { return ++asked < 0; }, limit);
    const qint64 cpu = cpuMs() - cpuBefore;
    const qint64 took = clock.elapsed();
    const QByteArray said = err.text();

    QVERIFY(!held);
    QVERIFY2(took >= limit, qPrintable(QString::number(took)));
    QVERIFY(asked > 1); // asked again while it waited, not only at the start
    QVERIFY2(said.startsWith("wait: ran out after ") && said.contains(" of 1000 ms at "), said.constData());
    QVERIFY2(said.contains("tst_waits"), said.constData());
    QCOMPARE(said.contains("; saw: nothing yet"), withSeen);
    // Waiting is not working: beside 40 busy loops a wait that spins takes
    // the processor from the program it waits for. (Saying where it waited
    // costs some: under the sanitizers, naming the callers.)
    QVERIFY2(cpu < took / 2, qPrintable(QStringLiteral("%1 ms of processor in %2 ms").arg(cpu).arg(took)));
}

void TestWaits::endsAsSoonAsItHolds()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitUntil([] { return true; }, 10000));
    QVERIFY(clock.elapsed() < 1000);

    // Something the event loop does (a timer, as a reply would be).
    bool fired = false;
    QTimer::singleShot(100, [&] { fired = true; });
    clock.restart();
    StderrCapture err;
    QVERIFY(waitUntil([&] { return fired; }, 10000));
    QVERIFY2(clock.elapsed() >= 90 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(err.text(), QByteArray()); // a wait that holds says nothing

    // Something no event tells of (another process's file): looked at again
    // and again.
    QTemporaryFile file;
    QVERIFY(file.open());
    const QString path = file.fileName();
    QTimer::singleShot(100, [&] { file.remove(); });
    QVERIFY(waitUntil([&] { return !QFile::exists(path); }, 10000));
}

void TestWaits::progressingWaitFailsWhenProgressStops()
{
    QElapsedTimer clock;
    clock.start();
    qint64 cpu = cpuMs();
    QVERIFY(!waitWhileProgressing([] { return false; }, [] { return qint64(7); }, 300, 20000));
    cpu = cpuMs() - cpu;
    QVERIFY2(clock.elapsed() >= 300 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(cpu < clock.elapsed() / 2, qPrintable(QStringLiteral("%1 ms of processor").arg(cpu)));

    // Moving all the time, it still ends at its limit.
    qint64 n = 0;
    clock.restart();
    QVERIFY(!waitWhileProgressing([] { return false; }, [&] { return ++n; }, 300, 600));
    QVERIFY2(clock.elapsed() >= 600 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

    int turns = 0;
    QVERIFY(waitWhileProgressing([&] { return ++turns > 3; }, [&] { return qint64(turns); }, 300, 20000));
}

QTEST_GUILESS_MAIN(TestWaits)
#include "tst_waits.moc"
