#include "tablistlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tablistlock {

bool FlockLine::isOn(dev_t device, ino_t ino) const
{
    return inode == quint64(ino) && deviceMajor == quint32(major(device)) && deviceMinor == quint32(minor(device));
}

namespace {

// One line of the table, or of an fdinfo after its "lock:": "1: FLOCK
// ADVISORY  WRITE 6896 fe:00:10952993 0 EOF"; a waiter has "->" after the
// number. false for anything else.
bool readFlockLine(const QByteArray& text, FlockLine* line)
{
    const QList<QByteArray> f = text.simplified().split(' ');
    if (f.size() < 6 || !f.at(0).endsWith(':') || f.at(1) != "FLOCK" || (f.at(3) != "WRITE" && f.at(3) != "READ"))
        return false;
    const QList<QByteArray> id = f.at(5).split(':');
    bool pidOk = false, majorOk = false, minorOk = false, inodeOk = false;
    FlockLine read;
    read.pid = f.at(4).toLongLong(&pidOk);
    read.exclusive = f.at(3) == "WRITE";
    if (id.size() != 3)
        return false;
    read.deviceMajor = id.at(0).toUInt(&majorOk, 16);
    read.deviceMinor = id.at(1).toUInt(&minorOk, 16);
    read.inode = id.at(2).toULongLong(&inodeOk);
    if (!pidOk || !majorOk || !minorOk || !inodeOk)
        return false;
    *line = read;
    return true;
}

} // namespace

QVector<FlockLine> flocksInTable(const QByteArray& table)
{
    QVector<FlockLine> flocks;
    for (const QByteArray& text : table.split('\n')) {
        FlockLine line;
        if (readFlockLine(text, &line))
            flocks << line;
    }
    return flocks;
}

QVector<FlockLine> flocksInFdinfo(const QByteArray& fdinfo)
{
    QVector<FlockLine> flocks;
    for (const QByteArray& text : fdinfo.split('\n')) {
        FlockLine line;
        if (text.startsWith("lock:") && readFlockLine(text.mid(5), &line))
            flocks << line;
    }
    return flocks;
}

} // namespace tablistlock

using namespace tablistlock;

namespace {

// The lock file, inside the data folder: the folder is the program's own,
// and a link in its place (a data folder moved to another disk) is followed.
const char kLockName[] = "tablist.lock";

// A try that keeps meeting a change (a place that changes between the look
// and the open, a lock held by a process that is gone by the time it is
// looked for) gives up after these.
constexpr int kRounds = 6;

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The whole of a file of /proc (read in turns: the system gives it in
// pieces); false, with errno's reason, where it cannot be read.
bool readProcFile(const QByteArray& path, QByteArray* text, int* err = nullptr)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (err)
            *err = errno;
        return false;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, int(n));
        } else if (n == 0 || errno != EINTR) {
            const int readErr = n == 0 ? 0 : errno;
            ::close(fd);
            if (err)
                *err = readErr;
            return n == 0;
        }
    }
}

// A process's own name, as the system keeps it (at most 15 bytes).
QByteArray programName(const QByteArray& pid)
{
    QByteArray name;
    return readProcFile("/proc/" + pid + "/comm", &name) ? name.trimmed() : QByteArray();
}

// One look at what stands at a path, not following it, with a link's
// target read at once: read later, it would be that of whatever stands
// there by then. moved: the link went between the two, and what stands
// there now is for another look.
struct Look
{
    bool exists = false;
    bool moved = false;
    int err = 0; // where nothing is: why not
    struct stat st = {};
    QString target; // of a link; empty where it is longer than a path
};

Look lookAt(const QByteArray& path)
{
    Look look;
    if (::lstat(path.constData(), &look.st) != 0) {
        look.err = errno;
        return look;
    }
    look.exists = true;
    if (!S_ISLNK(look.st.st_mode))
        return look;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    if (n < 0)
        look.moved = true;
    else if (size_t(n) < sizeof target)
        look.target = QFile::decodeName(QByteArray(target, int(n)));
    return look;
}

QString linkText(const Look& look)
{
    return look.target.isEmpty() ? QStringLiteral("it is a link")
                                 : QStringLiteral("it is a link to %1").arg(look.target);
}

// What stands at a place, where no regular file does.
QString whatItIs(const Look& look)
{
    const mode_t mode = look.st.st_mode;
    if (S_ISLNK(mode))
        return linkText(look);
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device");
    return QStringLiteral("it is not a regular file");
}

// Whether this process could move what it looked at (at path) out of the
// way: it may write the folder that holds it, and, where that folder is
// sticky, owns the thing or the folder.
bool mayMoveAway(const QByteArray& path, const Look& look)
{
    const QByteArray parent = QFile::encodeName(QFileInfo(QFile::decodeName(path)).path());
    struct stat dir;
    if (::stat(parent.constData(), &dir) != 0
        || ::faccessat(AT_FDCWD, parent.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    const uid_t self = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || self == 0 || look.st.st_uid == self || dir.st_uid == self;
}

// Why the list cannot be locked, and what would mend it.
struct Trouble
{
    QString why;
    Remedy remedy = Remedy::FixFolderOrFileSystem;
};

// What this user can do about a thing it may not use: move it away where it
// may, ask its owner where it is another user's, else mend the folder.
Remedy remedyFor(const QByteArray& path, const Look& look)
{
    if (mayMoveAway(path, look))
        return Remedy::MoveItAway;
    return look.st.st_uid != ::geteuid() ? Remedy::AskItsOwner : Remedy::FixFolderOrFileSystem;
}

// Something in the place looked at.
Trouble inTheWay(const QByteArray& path, const Look& look, const QString& why)
{
    return Trouble{why, remedyFor(path, look)};
}

// A regular lock file this process cannot open for writing (err): moving it
// away mends that only where the system lets it be moved; one that nobody
// may change (immutable, append-only) it does not.
Trouble cannotWrite(const QByteArray& path, const Look& look, int err)
{
    const bool denied = err == EACCES || err == EPERM || err == EROFS;
    const QString why = denied ? QStringLiteral("it cannot be opened for writing (%1)").arg(systemError(err))
                               : QStringLiteral("it cannot be opened (%1)").arg(systemError(err));
    if (err == EPERM)
        return Trouble{why, Remedy::TakeOffItsMark};
    if (err == EACCES)
        return Trouble{why, remedyFor(path, look)};
    return Trouble{why};
}

// The data folder's place: a folder (followed where it is a link), or one
// made again where it was missing; else why it cannot hold the lock file.
// Each reason is that of the look that found it.
struct FolderPlace
{
    bool moved = false;
    Trouble trouble;
};

FolderPlace folderPlace(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    const Look look = lookAt(native);
    if (look.moved)
        return FolderPlace{true, Trouble()};
    if (!look.exists) {
        if (look.err == ENOENT && QDir().mkpath(folder)) // removed, or moved away, while the program ran
            return FolderPlace();
        return FolderPlace{false, Trouble{look.err == ENOENT ? QStringLiteral("it does not exist and cannot be made")
                                                             : systemError(look.err)}};
    }
    if (S_ISDIR(look.st.st_mode))
        return FolderPlace();
    if (!S_ISLNK(look.st.st_mode))
        return FolderPlace{false, inTheWay(native, look, QStringLiteral("it is not a folder"))};
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return FolderPlace();
        return FolderPlace{false, inTheWay(native, look, linkText(look) + QStringLiteral(", which is not a folder"))};
    }
    const int err = errno;
    return FolderPlace{false, inTheWay(native, look,
                                       err == ENOENT
                                           ? linkText(look) + QStringLiteral(", which does not exist")
                                           : QStringLiteral("%1 (%2)").arg(linkText(look), systemError(err)))};
}

enum class Flock { Taken, HeldByAnother, Refused };

// flock(operation) on fd, without waiting; err says why where refused.
Flock flockNow(int fd, int operation, int* err)
{
    int locked;
    do
        locked = ::flock(fd, operation | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return Flock::Taken;
    *err = errno;
    return *err == EWOULDBLOCK ? Flock::HeldByAnother : Flock::Refused;
}

HeldElsewhere heldBy(qint64 pid, const QString& at)
{
    HeldElsewhere held;
    held.at = at;
    if (pid <= 0)
        return held;
    held.pid = pid;
    const QByteArray name = programName(QByteArray::number(pid));
    held.program = QString::fromLocal8Bit(name);
    held.thisProgram = !name.isEmpty() && name == programName("self");
    return held;
}

} // namespace

// What this process holds of the list's locks, shared by every
// TabListLock of one data folder: the descriptors, each closed, and its lock
// with it, when the last share goes or a try lets go.
class TabListLockShare
{
public:
    explicit TabListLockShare(const QString& folder)
        : m_folderPath(folder)
        , m_filePath(QDir(folder).filePath(QLatin1String(kLockName)))
    {
    }
    ~TabListLockShare() { letGo(); }
    TabListLockShare(const TabListLockShare&) = delete;
    TabListLockShare& operator=(const TabListLockShare&) = delete;

    // One per data folder and process.
    static std::shared_ptr<TabListLockShare> of(const QString& folder)
    {
        static QHash<QString, std::weak_ptr<TabListLockShare>> shares;
        std::shared_ptr<TabListLockShare> share = shares.value(folder).lock();
        if (!share) {
            share = std::make_shared<TabListLockShare>(folder);
            shares.insert(folder, share);
        }
        return share;
    }

    Outcome tryLock();

private:
    // One lock as this process holds it: the descriptor, whether the lock
    // is exclusive, and the file it was taken on.
    struct Held
    {
        int fd = -1;
        bool exclusive = false;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    // Why a round of a try is not the last: the lock file was found held
    // while this process held the folder's lock (another instance, which
    // cannot open the folder, may have taken the file's lock at once, and
    // lets go of it once it sees the folder's: tried once more); a lock is
    // held but no holder is seen holding it (it may have just let go, or be
    // of another user); the place of the lock file or of the data folder
    // changed between the look and the open.
    enum class Again { No, Crossed, Unnamed, Moved };
    struct Round
    {
        Outcome outcome;
        Again again = Again::No;
    };
    // Who holds a lock on a file, as the kernel's table of locks tells: any
    // process at all (only on the file's own device, where the holder's
    // descriptors cannot be looked at), and which where one is seen to hold
    // it through a descriptor of its own; tableErr says why the table could
    // not be read, where it could not.
    struct Seen
    {
        bool any = false;
        qint64 pid = 0;
        int tableErr = 0;
    };
    // What a try of the lock file's lock came to.
    struct FileTry
    {
        enum Kind { Taken, Shared, Held, NotLockable, Moved } kind = NotLockable;
        Seen holder;         // Held
        Trouble trouble;     // Shared, NotLockable: why the file cannot be locked
        bool unseen = false; // NotLockable: a holder of it could not be looked for
    };

    // The data folder's lock where this process cannot take it: why, and,
    // where the folder cannot be opened at all, the folder as looked at and
    // what the kernel's table of locks showed of it.
    struct NoFolderLock
    {
        QString why;
        bool unopened = false;
        struct stat st = {};
        Seen seen;
    };

    Round tryOnce();
    std::optional<Round> lockFolder(NoFolderLock* no);
    std::optional<CannotBeHad> unsure(const NoFolderLock& noFolder, const FileTry& file) const;
    static Round elsewhere(const Seen& holder, const QString& at, Again again = Again::No);
    FileTry lockFile();
    FileTry lockForReading(const QByteArray& path, const Look& look, const Trouble& trouble);
    FileTry lockOpenFile(int fd, const struct stat& st, bool forReading, const Trouble& trouble);
    Seen seenHolding(const struct stat& st) const;
    bool holdsThroughDescriptor(qint64 pid, const struct stat& st) const;
    bool ownsLockOn(const struct stat& st) const;
    bool inPlace() const;
    void keep(Held* held, int fd, bool exclusive, const struct stat& st);
    void letGo();

    const QString m_folderPath;
    const QString m_filePath;
    Held m_folder;
    Held m_file;
    Outcome m_outcome = CannotBeHad();
};

Outcome TabListLockShare::tryLock()
{
    if ((m_folder.exclusive || m_file.exclusive) && inPlace())
        return m_outcome;
    Round round;
    bool crossed = false;
    for (int n = 0; n < kRounds; ++n) {
        letGo();
        round = tryOnce();
        if (round.again == Again::No || (round.again == Again::Crossed && crossed))
            break;
        crossed = crossed || round.again == Again::Crossed;
    }
    m_outcome = round.outcome;
    return m_outcome;
}

// One round: the data folder's lock, then the lock file's, then the other
// looked for where this process could take only one of them.
TabListLockShare::Round TabListLockShare::tryOnce()
{
    const FolderPlace place = folderPlace(m_folderPath);
    if (place.moved)
        return Round{CannotBeHad{m_folderPath, QStringLiteral("something else keeps putting things in its place"),
                                 Remedy::FixFolderOrFileSystem, QString()},
                     Again::Moved};
    if (!place.trouble.why.isEmpty()) // no folder, no lock at all
        return Round{CannotBeHad{m_folderPath, place.trouble.why, place.trouble.remedy, QString()}};

    NoFolderLock noFolder;
    if (const std::optional<Round> held = lockFolder(&noFolder))
        return *held;
    const FileTry file = lockFile();
    if (file.kind == FileTry::Moved) {
        letGo();
        return Round{CannotBeHad{m_filePath, QStringLiteral("something else keeps putting things in its place"),
                                 Remedy::FixFolderOrFileSystem, noFolder.why},
                     Again::Moved};
    }
    if (file.kind == FileTry::Held) {
        const bool crossed = m_folder.exclusive;
        letGo();
        return elsewhere(file.holder, m_filePath, crossed ? Again::Crossed : Again::No);
    }
    // Another may have taken the folder's lock while this one took the
    // file's. The folder's lock goes first: this one lets go (for good
    // where it names the holder; one it cannot name, of another user, it
    // looks for again in the next round), while one that took the folder's
    // and saw this one's lets go and tries again (above), by when this
    // one's is gone.
    if (m_file.exclusive && noFolder.unopened) {
        noFolder.seen = seenHolding(noFolder.st);
        if (noFolder.seen.any) {
            letGo();
            return elsewhere(noFolder.seen, m_folderPath);
        }
    }
    if (m_folder.exclusive || m_file.exclusive)
        return Round{HeldHere{unsure(noFolder, file)}};
    return Round{CannotBeHad{m_filePath, file.trouble.why, file.trouble.remedy, noFolder.why}};
}

// Takes the data folder's lock, kept in m_folder; or says why it cannot be
// had (no), and where the folder cannot be opened, looks for its holder in
// the kernel's table of locks. The round ends here where another holds it.
std::optional<TabListLockShare::Round> TabListLockShare::lockFolder(NoFolderLock* no)
{
    const QByteArray folder = QFile::encodeName(m_folderPath);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        no->why = systemError(errno);
        if (::stat(folder.constData(), &no->st) == 0 && S_ISDIR(no->st.st_mode)) {
            no->unopened = true;
            no->seen = seenHolding(no->st);
            if (no->seen.any)
                return elsewhere(no->seen, m_folderPath);
        }
        return std::nullopt;
    }
    int err = 0;
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    switch (statted ? flockNow(fd, LOCK_EX, &err) : Flock::Refused) {
    case Flock::Taken:
        keep(&m_folder, fd, true, st);
        return std::nullopt;
    case Flock::HeldByAnother: {
        ::close(fd);
        // Another instance holds the folder's lock also while it looks at
        // the file's, and lets go of both where it finds that held: the
        // holder of the file's lock, where one is seen, holds the list.
        const Look file = lookAt(QFile::encodeName(m_filePath));
        const Seen fileHolder = file.exists && S_ISREG(file.st.st_mode) ? seenHolding(file.st) : Seen();
        if (fileHolder.pid > 0)
            return elsewhere(fileHolder, m_filePath);
        return elsewhere(seenHolding(st), m_folderPath);
    }
    case Flock::Refused: // NFS's rule: no lock on a descriptor open for reading
        ::close(fd);
        no->why = systemError(statted ? err : errno);
        break;
    }
    return std::nullopt;
}

// Where this process holds one of the two locks only and could not look for
// a holder of the other (the kernel's table of locks cannot be read), what
// it would tell of that other.
std::optional<CannotBeHad> TabListLockShare::unsure(const NoFolderLock& noFolder, const FileTry& file) const
{
    const QString noTable = QStringLiteral(", and the system's table of locks, which would show another window "
                                           "holding it, cannot be read (%1)");
    if (m_file.exclusive && noFolder.unopened && noFolder.seen.tableErr) {
        const Remedy remedy =
            noFolder.st.st_uid != ::geteuid() ? Remedy::AskItsOwner : Remedy::FixFolderOrFileSystem;
        return CannotBeHad{m_folderPath,
                           QStringLiteral("it cannot be opened (%1)").arg(noFolder.why)
                               + noTable.arg(systemError(noFolder.seen.tableErr)),
                           remedy, QString()};
    }
    if (!m_file.exclusive && file.unseen)
        return CannotBeHad{m_filePath, file.trouble.why + noTable.arg(systemError(file.holder.tableErr)),
                           file.trouble.remedy, QString()};
    return std::nullopt;
}

// Another holds the list, through its lock on at: where no holder is named,
// it may have just let go (or be of another user), and the next round tells.
TabListLockShare::Round TabListLockShare::elsewhere(const Seen& holder, const QString& at, Again again)
{
    return Round{heldBy(holder.pid, at), holder.pid > 0 ? again : Again::Unnamed};
}

// Locks the lock file. It is looked at before it is opened, opened without
// following a link (which would lead out of the folder, or to nothing and
// make a file elsewhere) and without blocking (whatever took the place of
// the file just looked at), and kept open only if it is a regular file.
TabListLockShare::FileTry TabListLockShare::lockFile()
{
    const QByteArray path = QFile::encodeName(m_filePath);
    const Look look = lookAt(path);
    FileTry tried;
    if (look.moved) {
        tried.kind = FileTry::Moved;
        return tried;
    }
    if (look.exists && !S_ISREG(look.st.st_mode)) {
        tried.trouble = inTheWay(path, look, whatItIs(look));
        return tried;
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        // Something other than a file (a link, a folder, a socket) took the
        // place since the look, or came and went, or the file went: the
        // next round's look says what stands there now.
        const Look again = lookAt(path);
        if (again.moved || (again.exists && !S_ISREG(again.st.st_mode)) || err == ELOOP || err == EISDIR
            || err == ENXIO || err == ENOENT) {
            tried.kind = FileTry::Moved;
            return tried;
        }
        if (!again.exists) {
            tried.trouble.why = err == EACCES || err == EPERM || err == EROFS
                ? QStringLiteral("it cannot be made in the folder (%1)").arg(systemError(err))
                : QStringLiteral("it cannot be made (%1)").arg(systemError(err));
            return tried;
        }
        return lockForReading(path, again, cannotWrite(path, again, err));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        tried.trouble.why = QStringLiteral("it cannot be opened (%1)").arg(systemError(errno));
        ::close(fd);
        return tried;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Look opened;
        opened.exists = true;
        opened.st = st;
        tried.trouble = inTheWay(path, opened, whatItIs(opened));
        return tried;
    }
    return lockOpenFile(fd, st, false, Trouble());
}

// The lock file this process cannot open for writing (it looked at it last
// as look): locked through a descriptor open for reading, exclusively where
// the file system allows it, shared where it allows no more (NFS), which
// keeps any other instance from locking the file while this one writes; or,
// where it cannot even be read, its holder looked for in the kernel's table
// of locks. Nothing but a regular file is kept open.
TabListLockShare::FileTry TabListLockShare::lockForReading(const QByteArray& path, const Look& look,
                                                          const Trouble& trouble)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FileTry tried = lockOpenFile(fd, st, true, trouble);
        if (tried.kind != FileTry::NotLockable)
            return tried;
    } else if (fd >= 0) {
        ::close(fd);
    }
    FileTry tried;
    tried.holder = seenHolding(look.st);
    if (tried.holder.any) {
        tried.kind = FileTry::Held;
        return tried;
    }
    tried.trouble = trouble;
    tried.unseen = tried.holder.tableErr != 0;
    return tried;
}

// The lock of the open lock file fd: exclusive, or (forReading, where the
// system refuses that) shared. Kept with fd where taken; fd closed where
// not.
TabListLockShare::FileTry TabListLockShare::lockOpenFile(int fd, const struct stat& st, bool forReading,
                                                         const Trouble& trouble)
{
    FileTry tried;
    tried.trouble = trouble;
    int err = 0;
    bool exclusive = true;
    Flock got = flockNow(fd, LOCK_EX, &err);
    if (got == Flock::Refused && forReading) {
        exclusive = false;
        got = flockNow(fd, LOCK_SH, &err);
    }
    switch (got) {
    case Flock::Taken:
        keep(&m_file, fd, exclusive, st);
        tried.kind = exclusive ? FileTry::Taken : FileTry::Shared;
        return tried;
    case Flock::HeldByAnother:
        ::close(fd);
        tried.kind = FileTry::Held;
        tried.holder = seenHolding(st);
        return tried;
    case Flock::Refused:
        break;
    }
    ::close(fd);
    if (!forReading)
        tried.trouble.why = QStringLiteral("it cannot be locked (%1)").arg(systemError(err));
    return tried;
}

// The kernel's table of locks gives the process that took each lock, which
// may have ended or let go of it while a child it started keeps it (its
// number then free for another process): it is named only if it still
// holds the lock itself. No holder is named where there is no /proc, for
// one in another process namespace or of another user, one that has just
// let go, nor for another machine's over NFS; such a lock is seen all the
// same where the table names the file's own device and inode (on a btrfs
// subvolume the table's device is not the one stat gives, so a lock seen
// through the holder's own descriptor counts whatever the table's device).
// This process's own locks are never seen.
TabListLockShare::Seen TabListLockShare::seenHolding(const struct stat& st) const
{
    Seen seen;
    QByteArray table;
    if (!readProcFile("/proc/locks", &table, &seen.tableErr)) {
        if (!seen.tableErr)
            seen.tableErr = EIO;
        return seen;
    }
    const qint64 self = ::getpid();
    for (const FlockLine& line : flocksInTable(table)) {
        if (line.inode != quint64(st.st_ino))
            continue;
        if (line.pid > 0 && holdsThroughDescriptor(line.pid, st)) {
            seen.any = true;
            seen.pid = line.pid;
            return seen;
        }
        if (line.pid == self && ownsLockOn(st))
            continue;
        if (line.isOn(st.st_dev, st.st_ino))
            seen.any = true;
    }
    return seen;
}

// Whether one of process pid's descriptors is the file st describes and
// holds a flock on it, its fdinfo says: a process that merely has the file
// open (one that tried and failed) holds nothing. This process's own
// locks' descriptors are left out. Another user's descriptors are not for
// this process to look at: it cannot tell.
bool TabListLockShare::holdsThroughDescriptor(qint64 pid, const struct stat& st) const
{
    const qint64 self = ::getpid();
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    DIR* dir = ::opendir((proc + "/fd").constData());
    if (!dir)
        return false;
    bool holds = false;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat fdSt;
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (pid == self && (fd == m_folder.fd || fd == m_file.fd))
            continue;
        if (::fstatat(::dirfd(dir), entry->d_name, &fdSt, 0) != 0 || fdSt.st_dev != st.st_dev
            || fdSt.st_ino != st.st_ino)
            continue;
        QByteArray fdinfo;
        if (!readProcFile(proc + "/fdinfo/" + entry->d_name, &fdinfo))
            continue;
        for (const FlockLine& line : flocksInFdinfo(fdinfo))
            holds = holds || line.inode == quint64(st.st_ino);
        if (holds)
            break;
    }
    ::closedir(dir);
    return holds;
}

bool TabListLockShare::ownsLockOn(const struct stat& st) const
{
    for (const Held* held : {&m_folder, &m_file}) {
        if (held->fd >= 0 && held->dev == st.st_dev && held->ino == st.st_ino)
            return true;
    }
    return false;
}

// Whether the data folder, and the lock file, are still the ones this
// process locked: one moved away, or a link to it pointed elsewhere, leaves
// another in its place, which another instance may lock.
bool TabListLockShare::inPlace() const
{
    struct stat st;
    if (m_folder.fd >= 0
        && (::stat(QFile::encodeName(m_folderPath).constData(), &st) != 0 || st.st_dev != m_folder.dev
            || st.st_ino != m_folder.ino))
        return false;
    if (m_file.fd >= 0
        && (::lstat(QFile::encodeName(m_filePath).constData(), &st) != 0 || !S_ISREG(st.st_mode)
            || st.st_dev != m_file.dev || st.st_ino != m_file.ino))
        return false;
    return true;
}

void TabListLockShare::keep(Held* held, int fd, bool exclusive, const struct stat& st)
{
    *held = Held{fd, exclusive, st.st_dev, st.st_ino};
}

void TabListLockShare::letGo()
{
    for (Held* held : {&m_file, &m_folder}) {
        if (held->fd >= 0)
            ::close(held->fd);
        *held = Held();
    }
}

TabListLock::TabListLock(const QString& dataFolder)
    : m_folder(dataFolder)
{
}

TabListLock::~TabListLock() = default;

const TabListLock::Outcome& TabListLock::tryLock()
{
    if (!m_share)
        m_share = TabListLockShare::of(m_folder);
    m_outcome = m_share->tryLock();
    return m_outcome;
}

void TabListLock::unlock()
{
    m_share.reset();
}

QString TabListLock::lockPath() const
{
    return QDir(m_folder).filePath(QLatin1String(kLockName));
}
