#include "waits.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <dlfcn.h>
#include <execinfo.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define TESSALINE_TEST_SYMBOLIZE 1
#else
#define TESSALINE_TEST_SYMBOLIZE 0
#endif

namespace testsupport {

namespace {

// Where the wait was asked for: the caller of waitUntil (`from`) and the two
// places that called that ("gui_looks.cpp:377 <- gui_looks.cpp:1007"), as file
// and line where the sanitizers can say them (the builds the limits are
// measured with), otherwise as module and offset.
QByteArray callers(void* from)
{
    void* frames[16];
    const int n = backtrace(frames, 16);
    int first = 0;
    while (first < n && frames[first] != from)
        ++first;
    if (first == n) {
        frames[0] = from;
        first = 0;
    }
    QByteArrayList out;
    for (int i = first; i < std::min(n, first + 3); ++i) {
        // A return address points after its call; one byte back is inside it.
        void* pc = static_cast<char*>(frames[i]) - 1;
        char where[512] = {};
#if TESSALINE_TEST_SYMBOLIZE
        __sanitizer_symbolize_pc(pc, "%s:%l", where, sizeof where);
#else
        Dl_info info;
        if (dladdr(pc, &info) && info.dli_fname)
            qsnprintf(where, sizeof where, "%s+0x%llx", info.dli_fname,
                      static_cast<unsigned long long>(static_cast<char*>(pc) - static_cast<char*>(info.dli_fbase)));
#endif
        const QByteArray place(where);
        out << (place.isEmpty() ? QByteArray("?") : place.mid(place.lastIndexOf('/') + 1));
    }
    return out.join(" <- ");
}

int slowWaitThreshold()
{
    static const int ms = qEnvironmentVariableIsSet("TESSALINE_TEST_SLOW_WAITS")
        ? qEnvironmentVariableIntValue("TESSALINE_TEST_SLOW_WAITS")
        : -1;
    return ms;
}

// Says on stderr, not through Qt's logger: some tests collect what the
// program logs and compare it.
void sayWait(void* from, bool held, qint64 tookMs, int timeoutMs, const std::function<QString()>& seen)
{
    if (held && (slowWaitThreshold() < 0 || tookMs < slowWaitThreshold()))
        return;
    QByteArray line = held ? QByteArray("wait: held after ") + QByteArray::number(tookMs) + " of "
                           : QByteArray("wait: ran out after ") + QByteArray::number(tookMs) + " of ";
    line += QByteArray::number(timeoutMs) + " ms at " + callers(from);
    if (!held && seen)
        line += "; saw: " + seen().toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// Turns of the event loop: each handles what is pending and, where nothing
// is, sleeps until something comes or 10 ms have passed (a condition no
// event tells of is looked at again that often). Qt's processEvents(flags,
// ms) drops WaitForMoreEvents and returns at once when nothing is pending:
// a wait made of it spins, and takes the processor from the program it
// waits for.
class Turns
{
public:
    Turns() { m_tick.start(10); }
    void next() { QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents); }

private:
    QTimer m_tick;
};

bool waitLoop(void* from, const std::function<bool()>& pred, int timeoutMs, const std::function<QString()>& seen)
{
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline(timeoutMs);
    Turns turns;
    bool held = pred();
    while (!held && !deadline.hasExpired()) {
        turns.next();
        held = pred();
    }
    sayWait(from, held, clock.elapsed(), timeoutMs, seen);
    return held;
}

} // namespace

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    return waitLoop(__builtin_return_address(0), pred, timeoutMs, {});
}

bool waitUntil(const std::function<bool()>& pred, const std::function<QString()>& seen, int timeoutMs)
{
    return waitLoop(__builtin_return_address(0), pred, timeoutMs, seen);
}

bool waitWhileProgressing(const std::function<bool()>& pred, const std::function<qint64()>& progress,
                          int stallMs, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer stall(stallMs);
    Turns turns;
    qint64 last = progress();
    while (!pred()) {
        const qint64 now = progress();
        if (now != last) {
            last = now;
            stall.setRemainingTime(stallMs);
        }
        if (deadline.hasExpired() || stall.hasExpired())
            return pred();
        turns.next();
    }
    return true;
}

void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    Turns turns;
    while (!deadline.hasExpired())
        turns.next();
}

} // namespace testsupport
