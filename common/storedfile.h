// Reading the files the program keeps or is handed (the tab list, profiles)
// and keeping a stored file aside when it cannot be read, so that nothing the
// user had is ever written over.
#ifndef STOREDFILE_H
#define STOREDFILE_H

#include <QByteArray>
#include <QString>

namespace storedfile {

struct Read
{
    enum Status { Ok, Missing, NotRegular, TooLarge, Failed };
    Status status = Failed;
    QByteArray bytes;  // the whole file when Ok
    QString why;       // what went wrong, for logs and messages ("it is a folder")
};

// Reads the whole file at path, at most maxBytes of it. Anything that is not
// a regular file (a folder, a FIFO, a device) is refused before it is
// opened, so a FIFO cannot block the caller.
Read readRegularFile(const QString& path, qint64 maxBytes);

// The text of a stored file: UTF-8, every byte of it. A NUL byte stays in
// the text as a character, where the readers refuse the line that holds it,
// rather than silently ending the text there.
QString textOf(const QByteArray& bytes);

// Moves whatever is at path to the first free name of "<path>.unreadable",
// "<path>.unreadable.1", ... (never over an existing file) and returns that
// name; an empty text, with the reason in *error, when it cannot.
QString moveAside(const QString& path, QString* error);
// Writes bytes as a new file under the first such free name and returns it;
// an empty text, with the reason in *error, when it cannot.
QString copyAside(const QString& path, const QByteArray& bytes, QString* error);

} // namespace storedfile

#endif // STOREDFILE_H
