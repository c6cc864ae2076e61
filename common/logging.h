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

namespace logging {

// The traces of the QML documents are off as shipped, like the native ones:
// console.log and console.debug (category "qml", debug level), console.info
// (its info level) and the LUT slot's "tessaline.lut". Those categories are
// made by Qt's QML engine and cannot be given a default level as ours are,
// so this sets rules; QT_LOGGING_RULES and QT_LOGGING_CONF outrank them and
// turn the traces back on ("qml.debug=true"). Warnings and errors always
// show.
void applyShippedRules();

// Whether a warning that a device's reply causes may show now. A device that
// repeats a fault as fast as it can send must not flood the log: at most ten
// warnings of each kind show in a second. *held gets how many of that kind
// were kept back since the last one shown, for heldBackNote.
bool mayWarn(const char* kind, int* held);
// The clock mayWarn counts its seconds by, in milliseconds from any fixed
// point; nullptr gives back the steady clock it starts with. Tests set their
// own, so that a burst falls inside one second however slow the machine.
void setWarningClock(qint64 (*now)());
// "" when none was kept back, else " (N more like it not shown)".
QByteArray heldBackNote(int held);

} // namespace logging

#endif // TESSALINE_LOGGING_H
