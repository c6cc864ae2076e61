#include "drawn.h"

#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <atomic>
#include <memory>

namespace testsupport {

bool deliverPostedEvents(int timeoutMs)
{
    // Posted events of one thread are delivered in the order they were
    // posted: once this one is, so is everything before it. Shared, because
    // it may still come after a time-out.
    auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return *delivered; }, timeoutMs);
}

bool waitForFrame(QQuickWindow* window, int timeoutMs)
{
    if (!window || !window->isExposed())
        return false;
    // With the threaded render loop a frame may be under way now, its scene
    // taken before the call: only a frame whose synchronisation comes after
    // the call shows what was set before it. No synchronisation is under
    // way while this thread runs (it waits through each one), so the next
    // to end is such a one. Both signals come from the render thread there.
    struct Seen
    {
        std::atomic<bool> synchronised{false};
        std::atomic<bool> swapped{false};
    };
    auto seen = std::make_shared<Seen>();
    const auto synced = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window, [seen] { seen->synchronised = true; },
        Qt::DirectConnection);
    const auto shown = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [seen] {
            if (seen->synchronised)
                seen->swapped = true;
        },
        Qt::DirectConnection);
    window->update();
    const bool drawn = waitUntil([&] { return seen->swapped.load(); }, timeoutMs);
    QObject::disconnect(synced);
    QObject::disconnect(shown);
    return drawn;
}

bool waitUntilStill(QQuickItem* item, int timeoutMs)
{
    const QPointer<QQuickItem> guard(item);
    if (!item || !item->window())
        return false;
    QQuickWindow* window = item->window();
    const QDeadlineTimer deadline(timeoutMs);
    const auto place = [&] {
        return std::make_pair(guard->isVisible(), guard->mapRectToScene(QRectF(0, 0, guard->width(), guard->height())));
    };
    if (!waitForFrame(window, int(deadline.remainingTime())) || !guard)
        return false;
    auto before = place();
    while (!deadline.hasExpired()) {
        if (!waitForFrame(window, int(deadline.remainingTime())) || !guard)
            return false;
        const auto now = place();
        if (now == before)
            return true;
        before = now;
    }
    return false;
}

QImage grabSettled(QQuickWindow* window, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    if (!waitForFrame(window, int(deadline.remainingTime())))
        return QImage();
    QImage before = window->grabWindow();
    while (!deadline.hasExpired()) {
        if (!waitForFrame(window, int(deadline.remainingTime())))
            return QImage();
        QImage now = window->grabWindow();
        if (!now.isNull() && now == before)
            return now;
        before = now;
    }
    return QImage();
}

} // namespace testsupport
