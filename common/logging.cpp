#include "logging.h"

Q_LOGGING_CATEGORY(lcLink, "tessaline.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevice, "tessaline.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "tessaline.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSession, "tessaline.session", QtInfoMsg)
