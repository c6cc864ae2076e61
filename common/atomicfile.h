// Replacing a file so that it is either wholly old or wholly new, and
// writing a new one that appears only once it is whole.
#ifndef ATOMICFILE_H
#define ATOMICFILE_H

#include <QByteArray>
#include <QString>

#include <functional>

// Writes bytes beside path and renames the copy over it. On false (with the
// reason in *error) the file at path is exactly as it was.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

// Writes bytes to a temporary file beside path and, once all of them are
// written, gives it the first of path, alternative(1) ... alternative(count)
// that nothing has taken: never replaces a file. Returns the name taken. On
// failure returns an empty text with the reason in *error, and leaves
// nothing behind; *opened (when given) tells whether the folder took the
// temporary file at all.
QString writeNewFileAtomically(const QString& path, const std::function<QString(int)>& alternative, int count,
                               const QByteArray& bytes, QString* error, bool* opened = nullptr);

// rename() that never replaces what is at to. On false *err is the errno
// (EEXIST when to is taken).
bool renameWithoutReplacing(const QString& from, const QString& to, int* err);

#endif // ATOMICFILE_H
