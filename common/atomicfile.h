// Replacing a file so that it is either wholly old or wholly new.
#ifndef ATOMICFILE_H
#define ATOMICFILE_H

#include <QByteArray>
#include <QString>

// Writes bytes beside path and renames the copy over it. On false (with the
// reason in *error) the file at path is exactly as it was.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error);

#endif // ATOMICFILE_H
