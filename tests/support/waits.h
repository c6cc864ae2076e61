// Waiting for a condition, with limits that hold on a busy machine and
// failures that say where they waited and what they saw.
#ifndef WAITS_H
#define WAITS_H

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace testsupport {

// How long a test waits for what the program does by itself (a reply, a
// layout, a frame, a window shown or given the focus) before it calls the
// wait failed. A wait ends as soon as its condition holds, so the limit
// costs only a failing test its time. It stands well above the slowest wait
// seen under the sanitizers beside 40 busy loops on 8 cores (load about 50),
// where a test's threads get a twentieth of the processor they get on a
// quiet machine and a connection's queries can take several seconds.
// Waits that cover several of these (a program started as a whole) add
// theirs up.
constexpr int kWaitMs = 60000;

// Runs the event loop until pred() holds or the time is up. A wait that runs
// out says so on stderr, with the place that waited; one that took at least
// TESSALINE_TEST_SLOW_WAITS milliseconds, when that is set, says how long it
// took (how the limits were measured).
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs);
// The same, and a wait that runs out also says what seen() gives: the state
// it reached, for a failure that can be read without running it again.
bool waitUntil(const std::function<bool()>& pred, const std::function<QString()>& seen, int timeoutMs = kWaitMs);
// Runs the event loop until pred() holds, as long as progress() keeps
// changing: a link that stops moving fails after stallMs, not after minutes.
bool waitWhileProgressing(const std::function<bool()>& pred, const std::function<qint64()>& progress,
                          int stallMs = 3000, int timeoutMs = 600000);
// Runs the event loop for a while (to show that something does NOT happen).
void settle(int ms = 150);

} // namespace testsupport

// Qt Test's QTRY_VERIFY and QTRY_COMPARE with the limit above: the condition
// is awaited as waitUntil awaits it (a wait that runs out says where), and
// as Qt's do, objects deleted later are deleted on the way; then it is
// checked as QVERIFY and QCOMPARE check it, so that a failure shows what was
// seen.
#define TRY_VERIFY(expr)                                                                                               \
    do {                                                                                                               \
        testsupport::waitUntil([&] {                                                                                   \
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                                       \
            return bool(expr);                                                                                         \
        });                                                                                                            \
        QVERIFY(expr);                                                                                                 \
    } while (false)
#define TRY_COMPARE(actual, expected)                                                                                  \
    do {                                                                                                               \
        testsupport::waitUntil([&] {                                                                                   \
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);                                       \
            return (actual) == (expected);                                                                             \
        });                                                                                                            \
        QCOMPARE(actual, expected);                                                                                    \
    } while (false)

#endif // WAITS_H
