#include "logging.h"

Q_LOGGING_CATEGORY(lcLink, "tessaline.link")
Q_LOGGING_CATEGORY(lcDevice, "tessaline.device")
Q_LOGGING_CATEGORY(lcCapture, "tessaline.capture")
Q_LOGGING_CATEGORY(lcSession, "tessaline.session")
