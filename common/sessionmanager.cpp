#include "sessionmanager.h"

#include "atomicfile.h"
#include "logging.h"
#include "storedfile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock as QLockFile writes it is a few short lines; a longer file names
// no holder, whatever its first lines say.
constexpr qint64 kMaxLockBytes = 4096;
// The time within which a holder fills the lock it has just made.
constexpr int kLockFillMs = 1000;
constexpr int kLockLookMs = 50;

struct SystemClock : SessionManager::LockClock
{
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SessionManager::LockClock* lockClock(SessionManager::LockClock* replacement = nullptr, bool replace = false)
{
    static SystemClock system;
    static SessionManager::LockClock* clock = &system;
    if (replace)
        clock = replacement ? replacement : &system;
    return clock;
}

// What stands at the lock's path.
enum class LockLook {
    None,       // nothing: free to take
    Holder,     // a lock that names its holder: QLockFile judges it
    NoHolder,   // a file that names no one (empty, text that is no lock, over kMaxLockBytes)
    NotALock,   // a folder, a FIFO, a socket, a link (to anything), a file that cannot be read
};

// Never opens anything but a regular file, and never through a link:
// QLockFile's own read of a FIFO in the lock's place would block for ever,
// and a link would have it judge, and remove, something else.
LockLook lookAtLock(const QString& path, QString* why = nullptr, qint64* pid = nullptr, QString* host = nullptr)
{
    const storedfile::Read r = storedfile::readRegularFile(path, kMaxLockBytes, storedfile::Links::Refuse);
    switch (r.status) {
    case storedfile::Read::Missing:
        return LockLook::None;
    case storedfile::Read::NotRegular:
    case storedfile::Read::Failed:
        if (why)
            *why = r.why;
        return LockLook::NotALock;
    case storedfile::Read::TooLarge:
        return LockLook::NoHolder;
    case storedfile::Read::Ok:
        break;
    }
    qint64 holder = 0;
    QString machine, app;
    // Read as QLockFile reads it, so that what it can judge is left to it.
    if (!QLockFile(path).getLockInfo(&holder, &machine, &app))
        return LockLook::NoHolder;
    if (pid)
        *pid = holder;
    if (host)
        *host = machine;
    return LockLook::Holder;
}

// Looks at the lock until it names its holder, for as long as it is younger
// than a holder needs to fill it: a lock made this moment names its holder a
// moment later.
//
// The wait blocks the calling thread, the GUI thread at start-up. That is
// meant: whether this window may write the list, and who holds it, must be
// known before its first write, and the wait happens only for a lock that
// names no one and is under a second old, that is while another instance is
// between making its lock and filling it (a matter of microseconds), or died
// in that instant. It lasts a second at most.
LockLook lookOnceFilled(const QString& path, QString* why = nullptr, qint64* pid = nullptr, QString* host = nullptr)
{
    SessionManager::LockClock* clock = lockClock();
    for (int waited = 0;; waited += kLockLookMs) {
        const LockLook look = lookAtLock(path, why, pid, host);
        if (look != LockLook::NoHolder || waited >= kLockFillMs)
            return look;
        const qint64 age = QFileInfo(path).lastModified().msecsTo(clock->now());
        if (qAbs(age) >= kLockFillMs)
            return look;
        clock->sleep(kLockLookMs);
    }
}

// A lock that names no holder (a crash or a power cut while it was made, a
// hand edit) is one QLockFile would keep for ever here: with no process to
// check, it goes by the file's age, which this store does not use. Such a
// lock is removed, unless a running program has it open and locked, as
// every holder keeps its lock, or it is filled meanwhile.
bool removeLockWithoutHolder(const QString& path)
{
    // The guard QLockFile itself takes to remove a stale lock.
    QLockFile removing(path + QStringLiteral(".rmlock"));
    if (!removing.tryLock(0))
        return false;
    const LockLook look = lookOnceFilled(path);
    if (look != LockLook::NoHolder)
        return look == LockLook::None;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat opened, named;
    // Removed by name only while the name is still the file looked at, and
    // while that file, locked against its holder, still names no one by the
    // rule above.
    const bool removed = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && lookAtLock(path) == LockLook::NoHolder && ::lstat(native.constData(), &named) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && ::unlink(native.constData()) == 0;
    ::close(fd);
    if (removed)
        qCInfo(lcSession, "The lock %s named no holder; it is taken over", qUtf8Printable(path));
    return removed;
}

// Takes the lock file at path, first removing one that names no holder.
std::shared_ptr<QLockFile> takeLock(const QString& path, QLockFile::LockError* error)
{
    if (lookAtLock(path) == LockLook::NoHolder)
        removeLockWithoutHolder(path);
    auto lock = std::make_shared<QLockFile>(path);
    // Held for the whole run, so its age says nothing: only a holder that is
    // no longer running (QLockFile checks the process) makes it stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        *error = lock->error();
        return nullptr;
    }
    return lock;
}

// Whether another instance holds the spare lock: it found the lock's own
// place unusable and writes the list. Looked at by taking it for a moment.
bool spareHeldElsewhere(const QString& spare)
{
    if (lookAtLock(spare) == LockLook::NotALock)
        return false; // no one can hold it
    QLockFile::LockError error = QLockFile::NoError;
    std::shared_ptr<QLockFile> probe = takeLock(spare, &error);
    if (probe)
        probe->unlock();
    return !probe && error == QLockFile::LockFailedError;
}

struct ListLock
{
    std::shared_ptr<QLockFile> lock; // held: this process writes the list
    QLockFile::LockError error = QLockFile::NoError; // else why not
    QString heldAt;    // with LockFailedError: the lock another instance holds
    QString notALock;  // what stands in the lock's place, if anything does
    QString spareNotALock; // and in the spare's
    bool spare = false; // the lock tried is the spare one
};

// One lock per tab list and process, shared by every store of the process:
// an import builds its new window, store and all, before the old one goes,
// and both are the same instance. When something other than a lock stands
// in its place, which no instance can lock or remove, the instances lock
// the spare beside it instead; one that takes the lock in its own place
// still leaves the list to one that holds the spare.
ListLock acquireListLock(const QString& path, const QString& spare)
{
    static QHash<QString, std::weak_ptr<QLockFile>> held;
    ListLock taken;
    if ((taken.lock = held.value(path).lock()))
        return taken;
    // A second round only when the lock's place was cleared while the
    // spare was being taken.
    for (int round = 0; round < 2; ++round) {
        taken = ListLock();
        if (lookAtLock(path, &taken.notALock) != LockLook::NotALock) {
            taken.notALock.clear();
            taken.lock = takeLock(path, &taken.error);
            if (!taken.lock) {
                taken.heldAt = path;
                return taken;
            }
            if (spareHeldElsewhere(spare)) {
                taken.lock.reset(); // let go: the instance on the spare writes
                taken.error = QLockFile::LockFailedError;
                taken.heldAt = spare;
                return taken;
            }
            break;
        }
        if (lookAtLock(spare, &taken.spareNotALock) == LockLook::NotALock)
            return taken;
        taken.spare = true;
        taken.lock = takeLock(spare, &taken.error);
        if (!taken.lock) {
            taken.heldAt = spare;
            return taken;
        }
        if (round > 0 || lookAtLock(path) == LockLook::NotALock)
            break;
        taken.lock.reset();
    }
    held.insert(path, taken.lock);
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
    return m_appDataDir.path() + QStringLiteral("savedTabs.lock");
}

QString SessionManager::spareLockPath() const
{
    return lockPath() + QStringLiteral(".spare");
}

void SessionManager::setLockClock(LockClock* clock)
{
    lockClock(clock, true);
}

// Two instances that both wrote the list would each write over the other's
// tabs: the first takes the lock, a second one never writes and says so.
bool SessionManager::holdsList()
{
    if (m_lock)
        return true;
    if (m_heldElsewhere)
        return false;
    const ListLock taken = acquireListLock(lockPath(), spareLockPath());
    m_lock = taken.lock;
    if (taken.error == QLockFile::LockFailedError) {
        m_heldElsewhere = true;
        qint64 pid = 0;
        QString host;
        if (lookOnceFilled(taken.heldAt, nullptr, &pid, &host) != LockLook::Holder)
            pid = 0; // it has just let go, or names no one
        QString holder = pid > 0 ? QStringLiteral("process %1").arg(pid) : QStringLiteral("process unknown");
        if (!host.isEmpty() && host != QSysInfo::machineHostName())
            holder += QStringLiteral(" on %1").arg(host);
        qCWarning(lcSession, "The tab list %s is held by another Tessaline window (%s, lock %s); the tabs of this "
                             "window will not be saved",
                  qUtf8Printable(filePath()), qUtf8Printable(holder), qUtf8Printable(taken.heldAt));
        emit tabListHeldElsewhere(holder);
        return false;
    }
    if (!taken.notALock.isEmpty()) {
        // Not this program's to remove. The user hears once what stands
        // where: with the spare held, the list is locked all the same;
        // without it, no instance is known to hold the list, and the tabs
        // are written rather than lost (tried again with each write).
        if (!m_notALockSaid) {
            m_notALockSaid = true;
            const QString instead = m_lock ? spareLockPath() : QString();
            if (m_lock)
                qCWarning(lcSession, "The lock of the tab list %s cannot be used: %s; %s locks the list instead",
                          qUtf8Printable(lockPath()), qUtf8Printable(taken.notALock), qUtf8Printable(instead));
            else
                qCWarning(lcSession, "The lock of the tab list %s cannot be used: %s, nor its spare %s: %s; the tabs "
                                     "are saved without a lock",
                          qUtf8Printable(lockPath()), qUtf8Printable(taken.notALock), qUtf8Printable(spareLockPath()),
                          qUtf8Printable(taken.spareNotALock.isEmpty() ? QStringLiteral("it could not be created")
                                                                       : taken.spareNotALock));
            emit tabListLockUnusable(lockPath(), taken.notALock, instead);
        }
        return true;
    }
    if (!m_lock) {
        // No lock can be made here (a full disk, a folder that cannot be
        // written): no other instance is known to hold the list, so the
        // writes go ahead and say whether they fail. Tried again with each.
        qCWarning(lcSession, "Could not lock the tab list: %s %s",
                  qUtf8Printable(taken.spare ? spareLockPath() : lockPath()),
                  taken.error == QLockFile::PermissionError ? "may not be created here" : "could not be created");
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
