// Logging categories. Every message keeps its exact text; the categories let
// a deployment (or a developer) choose which layers speak. Debug traces are
// off as shipped - the link writes several per command, which would cost more
// than the command itself - and are turned on with
// QT_LOGGING_RULES="tessaline.*.debug=true". Info, warnings and errors show.
#ifndef TESSALINE_LOGGING_H
#define TESSALINE_LOGGING_H

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)     // "tessaline.link": header, queue, reader, writer
Q_DECLARE_LOGGING_CATEGORY(lcDevice)   // "tessaline.device": device models
Q_DECLARE_LOGGING_CATEGORY(lcCapture)  // "tessaline.capture": capture item and scope stream
Q_DECLARE_LOGGING_CATEGORY(lcSession)  // "tessaline.session": tab list, profiles, start-up

#endif // TESSALINE_LOGGING_H
