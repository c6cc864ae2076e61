#include "atomicfile.h"

#include <QSaveFile>

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // Unbuffered: a buffered QSaveFile commits a short write (a full disk, a
    // size limit) as if it had succeeded. Written straight through, a short
    // write shows in the count and the copy is thrown away.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        *error = QStringLiteral("only %1 of %2 bytes written (%3)")
                     .arg(qMax<qint64>(written, 0))
                     .arg(bytes.size())
                     .arg(file.errorString());
        file.cancelWriting(); // the copy is removed with the object
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
