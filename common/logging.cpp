#include "logging.h"

#include <QElapsedTimer>
#include <QHash>

Q_LOGGING_CATEGORY(lcLink, "tessaline.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevice, "tessaline.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "tessaline.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "tessaline.session", QtInfoMsg)

namespace logging {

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

bool mayWarn(const char* kind, int* held)
{
    constexpr int kPerSecond = 10;
    struct Kind
    {
        QElapsedTimer second; // since the first warning shown in this second
        int shown = 0;
        int held = 0;
    };
    static QHash<QByteArray, Kind> kinds;
    Kind& k = kinds[QByteArray(kind)];
    if (!k.second.isValid() || k.second.elapsed() >= 1000) {
        k.second.start();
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
