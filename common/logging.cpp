#include "logging.h"

#include <QElapsedTimer>
#include <QHash>

Q_LOGGING_CATEGORY(lcLink, "tessaline.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevice, "tessaline.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "tessaline.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "tessaline.session", QtInfoMsg)

namespace logging {

namespace {

qint64 steadyClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

qint64 (*g_warningClock)() = steadyClock;

} // namespace

void applyShippedRules()
{
    // Rules set here rank above a user's QtProject/qtlogging.ini but below
    // the environment, so QT_LOGGING_RULES still decides for a run. Only the
    // categories that cannot be declared off are named: the native ones keep
    // their own default, which any rule source may change.
    QLoggingCategory::setFilterRules(QStringLiteral("qml.debug=false\n"
                                                    "qml.info=false\n"
                                                    "tessaline.lut.debug=false"));
}

void setWarningClock(qint64 (*now)())
{
    g_warningClock = now ? now : steadyClock;
}

bool mayWarn(const char* kind, int* held)
{
    constexpr int kPerSecond = 10;
    struct Kind
    {
        bool started = false;
        qint64 secondStart = 0; // when the first warning shown in this second was
        int shown = 0;
        int held = 0;
    };
    static QHash<QByteArray, Kind> kinds;
    Kind& k = kinds[QByteArray(kind)];
    const qint64 now = g_warningClock();
    if (!k.started || now - k.secondStart >= 1000) {
        k.started = true;
        k.secondStart = now;
        k.shown = 0;
    }
    if (k.shown == kPerSecond) {
        ++k.held;
        return false;
    }
    ++k.shown;
    *held = k.held;
    k.held = 0;
    return true;
}

QByteArray heldBackNote(int held)
{
    return held > 0 ? QByteArray(" (") + QByteArray::number(held) + " more like it not shown)"
                    : QByteArray();
}

} // namespace logging
