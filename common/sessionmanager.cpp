#include "sessionmanager.h"

#include "atomicfile.h"
#include "logging.h"
#include "storedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QVariantMap>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// What this process holds of the list's locks: the descriptors, each
// closed, and its lock with it, when the last store that shares it goes.
class TabListLock
{
public:
    TabListLock() = default;
    ~TabListLock()
    {
        for (auto fd = m_fds.rbegin(); fd != m_fds.rend(); ++fd)
            ::close(*fd);
    }
    TabListLock(const TabListLock&) = delete;
    TabListLock& operator=(const TabListLock&) = delete;
    void keep(int fd) { m_fds.push_back(fd); }
    bool empty() const { return m_fds.empty(); }

private:
    std::vector<int> m_fds;
};

namespace {

// The lock file, inside the data folder: the folder is the program's own,
// and a link in its place (a data folder moved to another disk) is followed.
const char kLockName[] = "tablist.lock";

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Whether the kernel records, for descriptor fd of process pid, a flock on
// inode ino: the descriptor itself holds it. A process that merely has the
// file open (an instance that tried and failed, or one that now has the
// number of a holder that ended) holds nothing.
bool fdHoldsFlock(const QByteArray& fdinfo, ino_t ino)
{
    QFile info(QFile::decodeName(fdinfo));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // "lock:\t1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF"; READ
    // for a shared lock.
    for (QByteArray line = info.readLine(); !line.isEmpty(); line = info.readLine()) {
        if (!line.startsWith("lock:"))
            continue;
        const QList<QByteArray> f = line.mid(5).simplified().split(' ');
        bool inodeOk = false;
        if (f.size() >= 6 && f.at(1) == "FLOCK" && (f.at(3) == "WRITE" || f.at(3) == "READ")
            && f.at(5).split(':').value(2).toULongLong(&inodeOk) == ino && inodeOk)
            return true;
    }
    return false;
}

// Whether process pid holds a lock on the file (device dev, inode ino): one
// of its descriptors is that file and holds the lock. Another user's
// descriptors are not for this process to look at: it cannot tell.
bool holdsLock(qint64 pid, dev_t dev, ino_t ino)
{
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    DIR* dir = ::opendir((proc + "/fd").constData());
    if (!dir)
        return false;
    bool holds = false;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && st.st_dev == dev
            && st.st_ino == ino && fdHoldsFlock(proc + "/fdinfo/" + entry->d_name, ino)) {
            holds = true;
            break;
        }
    }
    ::closedir(dir);
    return holds;
}

// The process that holds a flock on the file st describes; 0 where the
// system does not say. The kernel's table of locks gives the process that
// took the lock, which may have ended or let go of it while a child it
// started keeps it (its number then free for another process): it is named
// only if it still holds the lock itself. No holder is named where there is
// no /proc, for one in another process namespace or of another user, one
// that has just let go, nor for another machine's over NFS. Where seen is
// given, it tells whether the table holds any flock on the file at all:
// for a file no lock could be tried on.
qint64 lockHolder(const struct stat& st, bool* seen = nullptr)
{
    if (seen)
        *seen = false;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF"; a process
    // waiting for a lock has "->" after the number, and holds nothing. The
    // device only counts where the file is not seen held through a holder's
    // own descriptor: on a btrfs subvolume the table's is not the one stat
    // gives.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.at(1) != "FLOCK")
            continue;
        const QList<QByteArray> id = f.at(5).split(':');
        bool pidOk = false, inodeOk = false, majorOk = false, minorOk = false;
        const qint64 pid = f.at(4).toLongLong(&pidOk);
        if (id.size() != 3 || id.at(2).toULongLong(&inodeOk) != st.st_ino || !inodeOk)
            continue;
        if (pidOk && pid > 0 && holdsLock(pid, st.st_dev, st.st_ino)) {
            if (seen)
                *seen = true;
            return pid;
        }
        if (seen && id.at(0).toUInt(&majorOk, 16) == major(st.st_dev) && majorOk
            && id.at(1).toUInt(&minorOk, 16) == minor(st.st_dev) && minorOk)
            *seen = true;
    }
    return 0;
}

// A process's own name, as the system keeps it (at most 15 bytes).
QByteArray programName(const QByteArray& pid)
{
    QFile comm(QFile::decodeName("/proc/" + pid + "/comm"));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// The holder of the list, as the user is told of it: a Tessaline window is
// a process of this program's name.
QString holderText(qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("another Tessaline window or another program (process unknown)");
    const QByteArray name = programName(QByteArray::number(pid));
    if (name.isEmpty())
        return QStringLiteral("another Tessaline window or another program (process %1)").arg(pid);
    if (name == programName("self"))
        return QStringLiteral("another Tessaline window (process %1)").arg(pid);
    // In one pass: the name may hold "%2".
    return QStringLiteral("the program \"%1\" (process %2)").arg(QString::fromLocal8Bit(name), QString::number(pid));
}

// One look at what stands at a path, not following it, with a link's
// target read at once: read later, it would be that of whatever stands
// there by then, or none.
struct Look
{
    bool exists = false;
    int err = 0; // else: why not
    struct stat st = {};
    QString target; // of a link; empty where it could not be read
};

Look lookAt(const QByteArray& path)
{
    Look look;
    // A link that goes between the two is looked at again.
    for (int tries = 0; tries < 3; ++tries) {
        look = Look();
        if (::lstat(path.constData(), &look.st) != 0) {
            look.err = errno;
            return look;
        }
        look.exists = true;
        if (!S_ISLNK(look.st.st_mode))
            return look;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n >= 0 && size_t(n) < sizeof target) {
            look.target = QFile::decodeName(QByteArray(target, int(n)));
            return look;
        }
        if (n >= 0)
            return look; // longer than a path: a link all the same
    }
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

using Remedy = SessionManager::LockRemedy;

// Why the list cannot be locked, where, and what would mend it.
struct Trouble
{
    QString why;
    Remedy remedy = SessionManager::FixFolderOrFileSystem;
};

// Something in the place looked at.
Trouble inTheWay(const QByteArray& path, const Look& look, const QString& why)
{
    return Trouble{why, mayMoveAway(path, look) ? SessionManager::MoveItAway : SessionManager::FixFolderOrFileSystem};
}

// Why the data folder, which holds the lock file, cannot hold it; nothing
// where it is a folder (followed where it is a link), or was missing and
// has been made again. Each reason is that of the look that found it.
Trouble whyNoFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    const Look look = lookAt(native);
    if (!look.exists) {
        if (look.err == ENOENT && QDir().mkpath(folder)) // removed while the program ran
            return Trouble();
        return Trouble{look.err == ENOENT ? QStringLiteral("it does not exist and cannot be made")
                                          : systemError(look.err),
                       SessionManager::FixFolderOrFileSystem};
    }
    if (S_ISDIR(look.st.st_mode))
        return Trouble();
    if (!S_ISLNK(look.st.st_mode))
        return inTheWay(native, look, QStringLiteral("it is not a folder"));
    struct stat st;
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Trouble();
        return inTheWay(native, look, linkText(look) + QStringLiteral(", which is not a folder"));
    }
    const int err = errno;
    return inTheWay(native, look,
                    err == ENOENT ? linkText(look) + QStringLiteral(", which does not exist")
                                  : QStringLiteral("%1 (%2)").arg(linkText(look), systemError(err)));
}

enum class Tried { Locked, Held, Refused };

// flock(operation) on fd, without waiting. Where another process holds it
// and none can be named, a second look: the holder may have ended between
// the two, and then the lock is this one's.
Tried tryLock(int fd, int operation, qint64* holder, int* err)
{
    *holder = 0;
    for (int look = 0; look < 2; ++look) {
        int locked;
        do
            locked = ::flock(fd, operation | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0)
            return Tried::Locked;
        if (errno != EWOULDBLOCK) {
            *err = errno;
            return Tried::Refused;
        }
        struct stat st;
        if (::fstat(fd, &st) == 0 && (*holder = lockHolder(st)) > 0)
            break;
    }
    return Tried::Held;
}

struct ListLocking
{
    std::shared_ptr<TabListLock> lock; // held: this process writes the list
    bool heldElsewhere = false;        // else: another process holds it
    qint64 holder = 0;                 // which, where the system says
    QString heldAt;                    // the lock it holds
    // Neither: where the lock cannot be had (the lock file, or the data
    // folder), why, and what would mend it; why the folder's own lock could
    // not stand in for it; and the shared lock on the lock file this process
    // may hold all the same, which keeps any other from locking the file
    // while it writes.
    QString where;
    Trouble trouble;
    QString folderWhy;
    std::shared_ptr<TabListLock> claim;
};

// What a try of the lock file's lock on fd came to: the lock kept, with fd,
// or fd closed and the holder noted; false where the system refused the
// lock (fd still open).
bool keepOrNoteHolder(Tried tried, int fd, qint64 holder, TabListLock* lock, ListLocking* taken)
{
    switch (tried) {
    case Tried::Locked:
        lock->keep(fd);
        return true;
    case Tried::Held:
        ::close(fd);
        taken->heldElsewhere = true;
        taken->holder = holder;
        return true;
    case Tried::Refused:
        break;
    }
    return false;
}

// Looks for a holder of the lock file this process cannot open for writing
// (it looked at it last as again): through a descriptor open for reading,
// whose shared lock another's lock refuses, and which it keeps where none
// does; or, where it cannot even read it, in the kernel's table of locks.
// Nothing but a regular file is kept open.
void lookForHolder(const QByteArray& path, const Look& again, TabListLock* lock, ListLocking* taken)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        qint64 holder = 0;
        int err = 0;
        const Tried tried = tryLock(fd, LOCK_SH, &holder, &err);
        if (keepOrNoteHolder(tried, fd, holder, lock, taken))
            return;
    }
    if (fd >= 0)
        ::close(fd);
    bool seen = false;
    const qint64 holder = lockHolder(again.st, &seen);
    if (seen) {
        taken->heldElsewhere = true;
        taken->holder = holder;
    }
}

// Locks the lock file at path for this process (kept in lock), or finds it
// held by another (taken->heldElsewhere), or why it cannot be locked
// (taken->trouble). The file is looked at before it is opened, opened
// without following a link (which would lead out of the folder, or to
// nothing and make a file elsewhere) and without blocking (whatever took
// the place of the file just looked at), and kept open only if it is a
// regular file. A place that changes between the looks is looked at again.
void lockFile(const QByteArray& path, TabListLock* lock, ListLocking* taken)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const Look look = lookAt(path);
        if (look.exists && !S_ISREG(look.st.st_mode)) {
            taken->trouble = inTheWay(path, look, whatItIs(look));
            return;
        }
        const int fd =
            ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int err = errno;
            // The place changed since the look: something other than a file
            // (a link, a folder, a socket) took it, or came and went, or the
            // file went. The next look says what stands there now.
            const Look again = lookAt(path);
            if ((again.exists && !S_ISREG(again.st.st_mode)) || err == ELOOP || err == EISDIR || err == ENXIO
                || err == ENOENT)
                continue;
            if (!again.exists) {
                taken->trouble.why = err == EACCES || err == EPERM || err == EROFS
                    ? QStringLiteral("it cannot be made in the folder (%1)").arg(systemError(err))
                    : QStringLiteral("it cannot be made (%1)").arg(systemError(err));
                return;
            }
            // A regular file this process may not write: moving it away
            // mends that only where the system lets it be moved. One that
            // nobody may change (immutable, append-only) it does not.
            const QString why = err == EACCES || err == EPERM || err == EROFS
                ? QStringLiteral("it cannot be opened for writing (%1)").arg(systemError(err))
                : QStringLiteral("it cannot be opened (%1)").arg(systemError(err));
            if (err == EPERM)
                taken->trouble = Trouble{why, SessionManager::TakeOffItsMark};
            else if (err == EACCES)
                taken->trouble = inTheWay(path, again, why);
            else
                taken->trouble = Trouble{why, SessionManager::FixFolderOrFileSystem};
            lookForHolder(path, again, lock, taken);
            return;
        }
        Look opened;
        opened.exists = ::fstat(fd, &opened.st) == 0;
        if (!opened.exists) {
            taken->trouble.why = QStringLiteral("it cannot be opened (%1)").arg(systemError(errno));
            ::close(fd);
            return;
        }
        if (!S_ISREG(opened.st.st_mode)) {
            ::close(fd);
            taken->trouble = inTheWay(path, opened, whatItIs(opened));
            return;
        }
        qint64 holder = 0;
        int err = 0;
        const Tried tried = tryLock(fd, LOCK_EX, &holder, &err);
        if (!keepOrNoteHolder(tried, fd, holder, lock, taken)) {
            ::close(fd);
            taken->trouble.why = QStringLiteral("it cannot be locked (%1)").arg(systemError(err));
        }
        return;
    }
    taken->trouble.why = QStringLiteral("something else keeps putting things in its place");
}

// One lock per list and process, shared by every store of the process: an
// import builds its new window, store and all, before the old one goes, and
// both are the same instance. The locks are the kernel's flocks, which go
// with the process however it ends. A flock belongs to the open file, not
// to the process as fcntl's locks do, so nothing else the process opens and
// closes can let go of it for it. Nothing waits: a second instance learns
// at once.
//
// Two locks, taken in this order by every instance: the data folder's own,
// on a descriptor open for reading (all a folder can be opened for), and
// then the lock file's, on a descriptor open for writing, the one kind NFS,
// which turns a flock into a lock on the server, takes an exclusive lock
// on (and it refuses the folder's). So on a local disk the folder's lock
// alone keeps one writer, whoever may or may not write the lock file, and
// on NFS the file's does, between workstations too. An instance that cannot
// lock the file writes under the folder's lock only where no one holds the
// file's; one that can lock neither writes, unlocked, only where no holder
// can be seen, keeping a shared lock on the file where it can read it, so
// that no instance takes the file's lock while it writes.
ListLocking lockList(const QString& folder, const QString& path)
{
    static QHash<QString, std::weak_ptr<TabListLock>> held;
    ListLocking taken;
    if ((taken.lock = held.value(path).lock()))
        return taken;
    taken.trouble = whyNoFolder(folder);
    if (!taken.trouble.why.isEmpty()) {
        taken.where = folder;
        return taken;
    }
    auto lock = std::make_shared<TabListLock>();
    bool folderLocked = false;
    // Followed where it is a link: the data folder moved to another disk.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (folderFd < 0) {
        taken.folderWhy = systemError(errno);
    } else {
        qint64 holder = 0;
        int err = 0;
        switch (tryLock(folderFd, LOCK_EX, &holder, &err)) {
        case Tried::Locked:
            lock->keep(folderFd);
            folderLocked = true;
            break;
        case Tried::Held: {
            ::close(folderFd);
            taken.heldElsewhere = true;
            taken.holder = holder;
            taken.heldAt = folder;
            // Another instance holds the folder's lock also while it looks
            // at the file's, and lets go of both where it finds that held:
            // the holder of the file's lock, where there is one, holds the
            // list.
            const Look file = lookAt(QFile::encodeName(path));
            const qint64 fileHolder = file.exists && S_ISREG(file.st.st_mode) ? lockHolder(file.st) : 0;
            if (fileHolder > 0) {
                taken.holder = fileHolder;
                taken.heldAt = path;
            }
            return taken;
        }
        case Tried::Refused:
            ::close(folderFd);
            taken.folderWhy = systemError(err);
            break;
        }
    }
    lockFile(QFile::encodeName(path), lock.get(), &taken);
    const bool fileLocked = taken.trouble.why.isEmpty() && !taken.heldElsewhere;
    if (taken.heldElsewhere) { // what this process took goes with lock
        taken.heldAt = path;
        return taken;
    }
    if (fileLocked || folderLocked) {
        const Trouble unused = taken.trouble;
        taken = ListLocking();
        taken.lock = lock;
        held.insert(path, lock);
        if (!unused.why.isEmpty())
            qCDebug(lcSession, "The tab list's lock file %s cannot be locked (%s); its folder's lock keeps the list",
                   qUtf8Printable(path), qUtf8Printable(unused.why));
        return taken;
    }
    taken.where = path;
    if (!lock->empty())
        taken.claim = lock;
    return taken;
}

QString clean(const QString& field, int maxLength = -1)
{
    const QString writable = SessionTab::writableField(field);
    return maxLength < 0 ? writable : SessionTab::cut(writable, maxLength);
}

// The lines a read could not carry, for a log line and a message.
QString summary(const QStringList& notCarried)
{
    constexpr int kShown = 3;
    QString text = notCarried.mid(0, kShown).join(QStringLiteral("; "));
    if (notCarried.size() > kShown)
        text += QStringLiteral("; and %1 more").arg(notCarried.size() - kShown);
    return text;
}

} // namespace

SessionManager::SessionManager(QObject* parent)
    : QObject(parent)
    , m_appDataDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
    if (!m_appDataDir.exists())
        m_appDataDir.mkpath(QStringLiteral("."));
}

// The path of the data folder immediately followed by the file name, with no
// separator: where every earlier version kept the list.
QString SessionManager::filePath() const
{
    return m_appDataDir.path() + m_fileName;
}

QString SessionManager::lockPath() const
{
    return m_appDataDir.filePath(QLatin1String(kLockName));
}

// Two instances that both wrote the list would each write over the other's
// tabs: the first takes the lock, a second one never writes and says so.
bool SessionManager::holdsList()
{
    if (m_lock)
        return true;
    if (m_heldElsewhere)
        return false;
    const ListLocking taken = lockList(m_appDataDir.path(), lockPath());
    if ((m_lock = taken.lock)) {
        m_claim.reset();
        return true;
    }
    if (taken.heldElsewhere) {
        m_heldElsewhere = true;
        m_claim.reset();
        m_holder = holderText(taken.holder);
        qCWarning(lcSession,
                  "The tab list %s is held by %s, with a lock on %s; the tabs of this window will not be saved",
                  qUtf8Printable(filePath()), qUtf8Printable(m_holder), qUtf8Printable(taken.heldAt));
        emit tabListHeldElsewhere(m_holder);
        return false;
    }
    // No lock can be had and no other instance is seen to hold one, so the
    // tabs are written rather than lost; the lock is tried again with each
    // write. The user hears once that two windows may now write over each
    // other's tabs, and what to do.
    m_claim = taken.claim;
    if (!m_unlockedSaid) {
        m_unlockedSaid = true;
        const QString folderWhy = taken.folderWhy.isEmpty()
            ? QString()
            : QStringLiteral(" (nor can its folder be locked: %1)").arg(taken.folderWhy);
        qCWarning(lcSession, "The tab list cannot be locked: %s: %s%s; the tabs are saved without a lock",
                  qUtf8Printable(taken.where), qUtf8Printable(taken.trouble.why), qUtf8Printable(folderWhy));
        emit tabListLockUnusable(taken.where, taken.trouble.why, taken.trouble.remedy);
    }
    return true;
}

bool SessionManager::addTab(int idx, const QString& type, const QString& ip, const QString& name,
                            const QString& mode)
{
    if (idx < 0 || idx >= MaxTabs || m_tabs.size() >= MaxTabs) {
        qCWarning(lcSession, "addTab: no room for a tab at index %d (%d saved, at most %d)", idx, int(m_tabs.size()),
                  int(MaxTabs));
        return false;
    }
    if (!SessionTab::isKnownType(type)) {
        qCWarning(lcSession, "addTab: unknown device type \"%s\"; not saved", qUtf8Printable(type));
        return false;
    }
    m_tabs.append(SessionTab(static_cast<unsigned char>(idx), type, clean(ip, SessionTab::MaxAddressLength),
                             clean(name, SessionTab::MaxNameLength), clean(mode)));
    return saveToDisk();
}

void SessionManager::removeTab(int idx)
{
    if (idx < 0 || idx > 255)
        return;
    const bool hadRecords = !m_tabs.isEmpty();
    for (int i = 0; i < m_tabs.size();) {
        SessionTab& tab = m_tabs[i];
        if (tab.index() > idx) {
            tab.setIndex(tab.index() - 1);
            ++i;
        } else if (tab.index() == idx) {
            m_tabs.remove(i);
            // The record that moves into the freed place follows the tab.
            if (i < m_tabs.size()) {
                SessionTab& next = m_tabs[i];
                if (next.index() > 0)
                    next.setIndex(next.index() - 1);
                ++i;
            }
        } else {
            ++i;
        }
    }
    // The last record gone, the list is written empty: left as it was, it
    // would bring the closed tab back at the next start, which reads an
    // empty list as a first start.
    if (hadRecords && m_tabs.isEmpty())
        writeList();
    else
        saveToDisk();
}

void SessionManager::replaceTab(int idx, const QString& type, const QString& ip, const QString& name,
                                const QString& mode)
{
    const QString cip = clean(ip, SessionTab::MaxAddressLength), cname = clean(name, SessionTab::MaxNameLength),
                  cmode = clean(mode);
    for (SessionTab& tab : m_tabs) {
        if (tab.index() == idx
            && (tab.name() != cname || tab.ipAddress() != cip || tab.type() != type || tab.mode() != cmode)) {
            if (SessionTab::isKnownType(type))
                tab = SessionTab(tab.index(), type, cip, cname, cmode);
            else
                qCWarning(lcSession, "replaceTab: unknown device type \"%s\"; tab %d kept", qUtf8Printable(type), idx);
        }
        tab.setMode(cmode);
    }
    saveToDisk();
}

void SessionManager::changeMode(const QString& tmode)
{
    m_mode = tmode;
    qCDebug(lcSession, "SessionManager mode: %s", qUtf8Printable(tmode));
}

bool SessionManager::saveToDisk()
{
    if (m_tabs.isEmpty())
        return false;
    return writeList();
}

bool SessionManager::writeList()
{
    if (!holdsList()) {
        m_unsaved = true; // said once, when the list was found held
        return false;
    }
    QString error;
    if (!keepAside(&error)) {
        const QString reason = QStringLiteral("the list in %1 could not be read and cannot be kept aside (%2), "
                                              "so it is not written over")
                                   .arg(filePath(), error);
        qCWarning(lcSession, "Could not write the tab list: %s", qUtf8Printable(reason));
        m_unsaved = true;
        emit saveFailed(reason);
        return false;
    }
    QByteArray text;
    for (const SessionTab& tab : qAsConst(m_tabs))
        text += tab.toTabListLine().toUtf8() + '\n';
    // A failure or a crash half-way must leave the old list whole.
    if (!writeFileAtomically(filePath(), text, &error)) {
        qCWarning(lcSession, "Could not write the tab list %s: %s; the previous list is kept",
                  qUtf8Printable(filePath()), qUtf8Printable(error));
        m_unsaved = true;
        emit saveFailed(QStringLiteral("%1 (%2)").arg(error, filePath()));
        return false;
    }
    m_unsaved = false;
    return true;
}

// Keeps the file that could not be read whole aside, if one is waiting to be.
bool SessionManager::keepAside(QString* error)
{
    if (!m_aside.pending)
        return true;
    if (!holdsList()) { // the instance that holds the list keeps it aside itself
        *error = QStringLiteral("%1 holds the tab list").arg(m_holder);
        return false;
    }
    const QString path = filePath();
    const QFileInfo info(path);
    QString where;
    if (m_aside.whole) {
        if (!info.exists() && !info.isSymLink()) { // gone meanwhile: nothing left to write over
            m_aside = PendingAside();
            return true;
        }
        where = storedfile::moveAside(path, error);
    } else {
        where = storedfile::copyAside(path, m_aside.bytes, error);
    }
    if (where.isEmpty()) {
        qCWarning(lcSession, "The tab list %s cannot be kept aside: %s; it is not written over", qUtf8Printable(path),
                  qUtf8Printable(*error));
        return false;
    }
    const QString why = m_aside.why;
    m_aside = PendingAside();
    qCWarning(lcSession, "The tab list %s could not be read whole (%s); it is kept as %s", qUtf8Printable(path),
              qUtf8Printable(why), qUtf8Printable(where));
    emit tabListKeptAside(where, why);
    return true;
}

bool SessionManager::readFromDisk()
{
    holdsList(); // at start-up: a second instance says so at once
    // Records that never reached the file are newer than it: read over, a
    // tab added on a full disk would lose its record, and the next write
    // would leave it out. They go to the file first, or stay as they are.
    if (m_unsaved && !writeList()) {
        qCWarning(lcSession, "The tab list %s was not read: the %d records held have not been saved yet",
                  qUtf8Printable(filePath()), int(m_tabs.size()));
        return !m_tabs.isEmpty();
    }
    const storedfile::Read file = storedfile::readRegularFile(filePath(), SessionTab::MaxTabListBytes);
    if (file.status == storedfile::Read::Missing || (file.status == storedfile::Read::Ok && file.bytes.isEmpty())) {
        qCDebug(lcSession, "%s: %s", qUtf8Printable(filePath()),
                file.status == storedfile::Read::Missing ? qUtf8Printable(file.why) : "empty");
        return false;
    }
    QString error;
    if (file.status != storedfile::Read::Ok) {
        // Started without it, the program would write its next list over it.
        m_aside = PendingAside{true, true, QByteArray(), file.why};
        keepAside(&error);
        return !m_tabs.isEmpty();
    }
    const SessionTab::TabListReading reading = SessionTab::readTabList(file.bytes);
    if (!reading.notCarried.isEmpty()) {
        // A copy, so the readable records stay where they are; a file with
        // nothing readable moves, or it would be copied again at every start.
        m_aside = PendingAside{true, reading.tabs.isEmpty(), file.bytes, summary(reading.notCarried)};
        if (!keepAside(&error)) {
            m_tabs = reading.tabs; // held, not written: the file keeps the lines they lack
            return !m_tabs.isEmpty();
        }
    }
    m_tabs = reading.tabs;
    saveToDisk();
    return !m_tabs.isEmpty();
}

QStringList SessionManager::getSavedTabsCSV() const
{
    QStringList lines;
    for (const SessionTab& tab : m_tabs)
        lines << tab.toTabListLine();
    return lines;
}

QVariantList SessionManager::savedTabs() const
{
    QVariantList list;
    for (const SessionTab& tab : m_tabs) {
        list << QVariantMap{{QStringLiteral("index"), int(tab.index())},
                            {QStringLiteral("type"), tab.type()},
                            {QStringLiteral("ipAddress"), tab.ipAddress()},
                            {QStringLiteral("name"), tab.name()},
                            {QStringLiteral("mode"), SessionTab::storedMode(tab.mode())}};
    }
    return list;
}

QString SessionManager::profileText() const
{
    QString text;
    for (const SessionTab& tab : m_tabs)
        text += tab.toProfileRecord();
    return text;
}

QString SessionManager::profileProblem(const QString& text) const
{
    QVector<SessionTab> records;
    QString why;
    return SessionTab::parseProfile(text, &records, &why) ? QString() : why;
}

bool SessionManager::importProfile(const QString& text)
{
    QVector<SessionTab> records;
    QString why;
    if (!SessionTab::parseProfile(text, &records, &why)) {
        qCWarning(lcSession, "Profile refused: %s", qUtf8Printable(why));
        return false;
    }
    for (SessionTab& r : records) {
        r = SessionTab(r.index(), r.type(), clean(r.ipAddress(), SessionTab::MaxAddressLength),
                       clean(r.name(), SessionTab::MaxNameLength), r.mode());
    }
    const QVector<SessionTab> previous = m_tabs;
    m_tabs = records;
    if (!saveToDisk()) {
        m_tabs = previous;
        if (m_heldElsewhere) // asked for now: say again why it cannot be
            emit saveFailed(QStringLiteral("%1 holds it (%2)").arg(m_holder, filePath()));
        return false;
    }
    for (const SessionTab& tab : qAsConst(m_tabs)) {
        qCDebug(lcSession, "create %s: %s %s %s", qUtf8Printable(tab.type()), qUtf8Printable(tab.name()),
                qUtf8Printable(tab.ipAddress()), qUtf8Printable(tab.mode()));
    }
    return true;
}
