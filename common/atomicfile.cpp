#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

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

namespace {

// write() until all of it is written; false with errno set on a failure,
// a short write (a full disk) included.
bool writeAll(int fd, const QByteArray& bytes, qint64* written)
{
    *written = 0;
    while (*written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + *written, size_t(bytes.size() - *written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        *written += n;
    }
    return true;
}

} // namespace

QString writeNewFileAtomically(const QString& path, const std::function<QString(int)>& alternative, int count,
                               const QByteArray& bytes, QString* error, bool* opened)
{
    if (opened)
        *opened = false;
    const QFileInfo info(path);
    // Hidden, and in the same folder: a rename never crosses file systems.
    // Made with open() rather than QTemporaryFile, whose 0600 would stay
    // with the file: this one gets what any new file gets (0666 less the
    // umask).
    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    if (opened)
        *opened = true;
    qint64 written = 0;
    // fsync() and close() report what the file system could not write (a
    // network share says it only then).
    const bool whole = writeAll(fd, bytes, &written) && ::fsync(fd) == 0;
    const int writeErr = errno;
    const bool closed = ::close(fd) == 0;
    if (!whole || !closed) {
        *error = QString::fromLocal8Bit(std::strerror(whole ? errno : writeErr));
        if (written != bytes.size())
            *error = QStringLiteral("only %1 of %2 bytes written (%3)").arg(written).arg(bytes.size()).arg(*error);
        ::unlink(QFile::encodeName(temp).constData());
        return QString();
    }
    int err = 0;
    for (int n = 0; n <= count; ++n) {
        const QString name = n == 0 ? path : alternative(n);
        if (renameWithoutReplacing(temp, name, &err))
            return name;
        if (err != EEXIST)
            break;
    }
    ::unlink(QFile::encodeName(temp).constData());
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
