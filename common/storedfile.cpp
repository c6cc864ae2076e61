/*
 * Reads the program's stored files and sets aside ones that cannot be read. readRegularFile checks
 * the path's type with stat before opening it, opens it non-blocking, checks the open descriptor
 * again with fstat, compares the size to the limit, and then reads one byte past the limit.
 * moveAside and copyAside both take their names from asideName, so a moved file and a copied one
 * use the same sequence of names beside the original.
 */
#include "storedfile.h"

#include "atomicfile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storedfile {

namespace {

// More kept-aside copies of one file than anyone will look through.
constexpr int kMaxAsideNames = 1000;

QString asideName(const QString& path, int n)
{
    const QString base = path + QStringLiteral(".unreadable");
    // With n 0 the name is "<path>.unreadable", and with n 3 it is "<path>.unreadable.3".
    return n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
}

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe (FIFO), not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    return QStringLiteral("it is not a regular file");
}

} // namespace

Read readRegularFile(const QString& path, qint64 maxBytes)
{
    Read r;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // An empty encoded name is reported as Missing (ENOENT) without calling stat.
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0) {
        const int err = native.isEmpty() ? ENOENT : errno;
        r.status = err == ENOENT ? Read::Missing : Read::Failed;
        r.why = err == ENOENT ? QStringLiteral("it does not exist") : systemError(err);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = Read::NotRegular;
        r.why = kindOf(st.st_mode);
        return r;
    }
    // Non-blocking, and checked again once open: something swapped in for
    // the file since the look above still cannot block the caller.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.status = Read::Failed;
        r.why = systemError(errno);
        return r;
    }
    // This fstat examines the file actually opened, so anything swapped in between the stat and
    // the open is caught here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.status = Read::NotRegular;
        r.why = kindOf(st.st_mode);
        ::close(fd);
        return r;
    }
    if (st.st_size > maxBytes) {
        r.status = Read::TooLarge;
        r.why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        ::close(fd);
        return r;
    }
    QFile file;
    // Once the open succeeds, AutoCloseHandle makes QFile close fd. If it fails, fd is still ours
    // and is closed below.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        r.status = Read::Failed;
        r.why = file.errorString();
        ::close(fd);
        return r;
    }
    // Asking for one byte more than the limit shows growth since fstat. For example, with maxBytes
    // 100, a file that is now 101 bytes returns 101 bytes and is refused below.
    r.bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        r.status = Read::Failed;
        r.why = file.errorString();
        r.bytes.clear();
    } else if (r.bytes.size() > maxBytes) { // it grew while being read
        r.status = Read::TooLarge;
        r.why = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
        r.bytes.clear();
    } else {
        r.status = Read::Ok;
    }
    return r;
}

QString textOf(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString moveAside(const QString& path, QString* error)
{
    int err = 0;
    for (int n = 0; n < kMaxAsideNames; ++n) {
        const QString to = asideName(path, n);
        if (renameWithoutReplacing(path, to, &err))
            return to;
        // The loop moves on to the next number only when the name is taken. Any other error ends
        // the search.
        if (err != EEXIST && err != ENOTEMPTY)
            break;
    }
    *error = err == EEXIST || err == ENOTEMPTY ? QStringLiteral("no free name beside it") : systemError(err);
    return QString();
}

QString copyAside(const QString& path, const QByteArray& bytes, QString* error)
{
    // The copy appears only once it is whole.
    return writeNewFileAtomically(
        asideName(path, 0), [&path](int n) { return asideName(path, n); }, kMaxAsideNames - 1, bytes, error);
}

} // namespace storedfile
