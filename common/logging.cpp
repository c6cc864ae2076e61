#include "logging.h"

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

} // namespace logging
