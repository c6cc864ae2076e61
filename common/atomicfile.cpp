#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString writeNewFileAtomically(const QString& path, const std::function<QString(int)>& alternative, int count,
                               const QByteArray& bytes, QString* error, bool* opened)
{
    if (opened)
        *opened = false;
    const QFileInfo info(path);
    // Hidden, and in the same folder: a rename never crosses file systems.
    // Removed with the object unless it has been given its name.
    QTemporaryFile file(info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        *error = file.errorString();
        return QString();
    }
    if (opened)
        *opened = true;
    const qint64 written = file.write(bytes);
    // flush() reports what the buffer could not write; fsync() what the
    // file system could not (a network share says it only then).
    if (written != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        const int err = errno;
        *error = file.error() != QFileDevice::NoError ? file.errorString()
                                                      : QString::fromLocal8Bit(std::strerror(err));
        if (written >= 0 && written != bytes.size())
            *error = QStringLiteral("only %1 of %2 bytes written (%3)").arg(written).arg(bytes.size()).arg(*error);
        return QString();
    }
    file.close();
    int err = 0;
    for (int n = 0; n <= count; ++n) {
        const QString name = n == 0 ? path : alternative(n);
        if (renameWithoutReplacing(file.fileName(), name, &err)) {
            file.setAutoRemove(false);
            return name;
        }
        if (err != EEXIST)
            break;
    }
    *error = err == EEXIST ? QStringLiteral("no free name beside it") : QString::fromLocal8Bit(std::strerror(err));
    return QString();
}

bool renameWithoutReplacing(const QString& from, const QString& to, int* err)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    *err = errno;
    if (*err != EINVAL && *err != ENOSYS)
        return false;
    // A file system without the flag: look first (the window is tiny, and
    // only this program writes these names).
    struct stat st;
    if (::lstat(t.constData(), &st) == 0) {
        *err = EEXIST;
        return false;
    }
    if (::rename(f.constData(), t.constData()) == 0)
        return true;
    *err = errno;
    return false;
}
