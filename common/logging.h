// Logging categories. Every message keeps its exact text; the categories only
// let a deployment (or a benchmark) silence a layer without paying for the
// formatting of messages nobody reads.
#ifndef TESSALINE_LOGGING_H
#define TESSALINE_LOGGING_H

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)     // "tessaline.link": header, queue, reader, writer
Q_DECLARE_LOGGING_CATEGORY(lcDevice)   // "tessaline.device": device models
Q_DECLARE_LOGGING_CATEGORY(lcCapture)  // "tessaline.capture": capture item and scope stream
Q_DECLARE_LOGGING_CATEGORY(lcSession)  // "tessaline.session": tab list, profiles, start-up

#endif // TESSALINE_LOGGING_H
