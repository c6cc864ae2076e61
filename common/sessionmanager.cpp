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
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class TabListLock
{
public:
    explicit TabListLock(int fd)
        : m_fd(fd)
    {
    }
    ~TabListLock() { ::close(m_fd); } // and with it the lock
    TabListLock(const TabListLock&) = delete;
    TabListLock& operator=(const TabListLock&) = delete;

private:
    int m_fd;
};

namespace {

// The lock file, inside the data folder: the folder is the program's own,
// and a link in its place (a data folder moved to another disk) is followed.
const char kLockName[] = "tablist.lock";

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Whether the kernel records, for descriptor fd of process pid, the flock
// on inode ino: the descriptor itself holds it. A process that merely has
// the file open (an instance that tried and failed, or one that now has
// the number of a holder that ended) holds nothing.
bool fdHoldsFlock(const QByteArray& fdinfo, ino_t ino)
{
    QFile info(QFile::decodeName(fdinfo));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // "lock:\t1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF"
    for (QByteArray line = info.readLine(); !line.isEmpty(); line = info.readLine()) {
        if (!line.startsWith("lock:"))
            continue;
        const QList<QByteArray> f = line.mid(5).simplified().split(' ');
        bool inodeOk = false;
        if (f.size() >= 6 && f.at(1) == "FLOCK" && f.at(3) == "WRITE"
            && f.at(5).split(':').value(2).toULongLong(&inodeOk) == ino && inodeOk)
            return true;
    }
    return false;
}

// Whether process pid holds the lock on the file (device dev, inode ino):
// one of its descriptors is that file and holds the lock.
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

// The process that holds the flock on the file open at fd; 0 where the
// system does not say. The kernel's table of locks gives the process that
// took the lock, which may have ended or let go of it while a child it
// started keeps it (its number then free for another process): it is named
// only if it still holds the lock itself. No holder is found where there is
// no /proc, for one in another process namespace or one that has just let
// go, nor for another machine's over NFS.
qint64 lockHolder(int fd)
{
    struct stat st;
    QFile table(QStringLiteral("/proc/locks"));
    if (::fstat(fd, &st) != 0 || !table.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF"; a process
    // waiting for a lock has "->" after the number, and holds nothing. The
    // device is not compared: on a btrfs subvolume the table's is not the
    // one stat gives, and the holder's own descriptor settles it.
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f.at(1) != "FLOCK")
            continue;
        bool pidOk = false, inodeOk = false;
        const qint64 pid = f.at(4).toLongLong(&pidOk);
        if (pidOk && pid > 0 && f.at(5).split(':').value(2).toULongLong(&inodeOk) == st.st_ino && inodeOk
            && holdsLock(pid, st.st_dev, st.st_ino))
            return pid;
    }
    return 0;
}

// What stands at path, where no regular file does.
QString whatItIs(const QString& path, mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("it is a link to %1").arg(QFileInfo(path).symLinkTarget());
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

struct ListLocking
{
    std::shared_ptr<TabListLock> lock; // held: this process writes the list
    bool heldElsewhere = false;        // else: another process holds it
    qint64 holder = 0;                 // which, where the system says
    // Neither: what is in the way of the lock (the lock file or the data
    // folder), why it cannot be locked, and whether moving it away mends
    // that (else the folder or its file system refuses).
    QString where;
    QString why;
    bool inTheWay = false;
};

// The data folder, which holds the lock file: followed where it is a link.
// Empty when it is a folder, else why not.
QString whyNoFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return QString();
    const int err = errno;
    struct stat own;
    const bool link = ::lstat(native.constData(), &own) == 0 && S_ISLNK(own.st_mode);
    if (err == ENOENT && !link && QDir().mkpath(folder)) // removed while the program ran
        return QString();
    const QString target = QFileInfo(folder).symLinkTarget();
    if (link && err == ENOENT)
        return QStringLiteral("it is a link to %1, which does not exist").arg(target);
    if (link && (err == 0 || err == ENOTDIR))
        return QStringLiteral("it is a link to %1, which is not a folder").arg(target);
    if (err == 0 || err == ENOTDIR)
        return QStringLiteral("it is not a folder");
    return systemError(err);
}

// One lock per list and process, shared by every store of the process: an
// import builds its new window, store and all, before the old one goes, and
// both are the same instance. The lock is the kernel's flock on the lock
// file, which goes with the process however it ends. It belongs to the open
// file, not to the process as fcntl's locks do, so nothing else the process
// opens and closes can let go of it for it; and it is held on a descriptor
// open for writing, the one kind NFS, which turns it into a lock on the
// server, takes. Neither the open nor the lock can block: a second
// instance learns at once. What stands in the lock file's place, if not a
// regular file, is never opened.
ListLocking lockList(const QString& folder, const QString& path)
{
    static QHash<QString, std::weak_ptr<TabListLock>> held;
    ListLocking taken;
    if ((taken.lock = held.value(path).lock()))
        return taken;
    taken.inTheWay = true;
    taken.why = whyNoFolder(folder);
    if (!taken.why.isEmpty()) {
        taken.where = folder;
        return taken;
    }
    taken.where = path;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        taken.why = whatItIs(path, st.st_mode);
        return taken;
    }
    // Not through a link: it would lead out of the folder, or be a link to
    // nothing that would make a file elsewhere. Without blocking: whatever
    // took the place of the file just looked at.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            taken.why = whatItIs(path, st.st_mode);
        } else if (err == EACCES || err == EPERM) {
            const bool exists = ::lstat(native.constData(), &st) == 0;
            taken.why = exists ? QStringLiteral("it cannot be opened for writing (%1)").arg(systemError(err))
                               : QStringLiteral("it cannot be made in the folder (%1)").arg(systemError(err));
            taken.inTheWay = exists;
        } else {
            taken.why = QStringLiteral("it cannot be opened (%1)").arg(systemError(err));
            taken.inTheWay = false;
        }
        return taken;
    }
    const int statted = ::fstat(fd, &st) == 0 ? 0 : errno;
    auto lock = std::make_shared<TabListLock>(fd);
    if (statted != 0) {
        taken.why = QStringLiteral("it cannot be opened (%1)").arg(systemError(statted));
        taken.inTheWay = false;
        return taken;
    }
    if (!S_ISREG(st.st_mode)) {
        taken.why = whatItIs(path, st.st_mode);
        return taken;
    }
    // A second look only when no holder is found: it may have ended between
    // the two, and then the list is this instance's.
    for (int look = 0; look < 2; ++look) {
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            held.insert(path, lock);
            taken = ListLocking();
            taken.lock = lock;
            return taken;
        }
        if (errno != EWOULDBLOCK) {
            taken.why = QStringLiteral("it cannot be locked (%1)").arg(systemError(errno));
            taken.inTheWay = false;
            return taken;
        }
        taken = ListLocking();
        taken.heldElsewhere = true;
        if ((taken.holder = lockHolder(fd)) > 0)
            break;
    }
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
    if ((m_lock = taken.lock))
        return true;
    if (taken.heldElsewhere) {
        m_heldElsewhere = true;
        const QString holder = taken.holder > 0 ? QStringLiteral("process %1").arg(taken.holder)
                                                : QStringLiteral("process unknown");
        qCWarning(lcSession, "The tab list %s is held by another Tessaline window (%s, lock on %s); the tabs of this "
                             "window will not be saved",
                  qUtf8Printable(filePath()), qUtf8Printable(holder), qUtf8Printable(lockPath()));
        emit tabListHeldElsewhere(holder);
        return false;
    }
    // No other instance is known to hold the list, so the tabs are written
    // rather than lost; the lock is tried again with each write. The user
    // hears once that two windows would now write over each other, and
    // what to do.
    if (!m_unlockedSaid) {
        m_unlockedSaid = true;
        qCWarning(lcSession, "The tab list cannot be locked: %s: %s; the tabs are saved without a lock",
                  qUtf8Printable(taken.where), qUtf8Printable(taken.why));
        emit tabListLockUnusable(taken.where, taken.why, taken.inTheWay);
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
        *error = QStringLiteral("another Tessaline window holds the tab list");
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
            emit saveFailed(QStringLiteral("another Tessaline window holds it (%1)").arg(filePath()));
        return false;
    }
    for (const SessionTab& tab : qAsConst(m_tabs)) {
        qCDebug(lcSession, "create %s: %s %s %s", qUtf8Printable(tab.type()), qUtf8Printable(tab.name()),
                qUtf8Printable(tab.ipAddress()), qUtf8Printable(tab.mode()));
    }
    return true;
}
