// The tab list's lock: which running instance of the program may write the
// tab list. In the manner of QLockFile: try it, ask what the try came to,
// let it go; nothing waits.
//
// Two locks, taken by every instance in this order: the data folder's own
// flock, on a descriptor open for reading (all a folder can be opened
// for), then that of tablist.lock inside it, on a descriptor open for
// writing, the one kind on which NFS (which turns a flock into a lock on
// the server, and refuses the folder's) takes an exclusive lock. Where the
// file cannot be opened for writing, it is locked through a descriptor open
// for reading: exclusively where the file system allows it (a local disk),
// and shared only where that is refused (NFS). So on a local disk one
// instance holds the list whoever may write what, and on NFS the file's
// lock decides, between workstations too.
//
// Where this process can take only one of the two locks (the data folder
// cannot be opened, or the lock file cannot), another instance could hold
// the other: the kernel's table of locks (/proc/locks) is looked at for it,
// by device and inode, after this process's own lock is taken, so that of
// two instances taking one lock each at once at least one sees the other.
// The folder's lock goes first: one that took only the file's and then sees
// the folder's lets go; one that took the folder's and finds the file's held
// lets go and tries again at once. Where the table cannot be read, the
// outcome says so (HeldHere::unsure).
//
// The locks are flocks: they belong to the open file, the kernel lets go of
// them however the process ends, and nothing else the process opens or
// closes lets go of them for it. One set per data folder and process,
// shared by every TabListLock of that folder: the stores of one process are
// one instance, and a try never finds this process's own lock in the way
// (what it does not hold whole it lets go of before it tries again).
#ifndef TABLISTLOCK_H
#define TABLISTLOCK_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>
#include <variant>

#include <sys/types.h>

namespace tablistlock {

// What would let the list be locked again, where it cannot be.
enum class Remedy {
    FixFolderOrFileSystem, // its folder can be written, its file system takes locks
    MoveItAway,            // what stands in the lock's place can be moved away by this user
    TakeOffItsMark,        // the system lets no one write the lock file (immutable, append-only)
    AskItsOwner,           // another user's, which this user may neither use nor move
};

// The list cannot be locked: where (the lock file, or the data folder that
// would hold it), why, and what would mend it; folderWhy says why the
// folder's own lock could not stand in, where it was tried.
struct CannotBeHad
{
    QString where;
    QString why;
    Remedy remedy = Remedy::FixFolderOrFileSystem;
    QString folderWhy;
};

// This process holds the list. Where it holds one of the two locks only and
// cannot look for a holder of the other (the kernel's table of locks cannot
// be read), unsure says of that other lock what CannotBeHad would.
struct HeldHere
{
    std::optional<CannotBeHad> unsure;
};

// Another process holds the list, through the lock on at (the lock file or
// the data folder): process pid, where the system says which (0 where it
// does not); program is that process's own name, and thisProgram whether it
// is this program's.
struct HeldElsewhere
{
    qint64 pid = 0;
    QString program;
    bool thisProgram = false;
    QString at;
};

using Outcome = std::variant<HeldHere, HeldElsewhere, CannotBeHad>;

// The kernel's words on a flock, as /proc/locks and a descriptor's fdinfo
// give them ("1: FLOCK  ADVISORY  WRITE 6896 fe:00:10952993 0 EOF"): the
// process that took it (0 where it is in no namespace this one sees), and
// the file, by its device's numbers and its inode.
struct FlockLine
{
    qint64 pid = 0;
    bool exclusive = false;
    quint32 deviceMajor = 0;
    quint32 deviceMinor = 0;
    quint64 inode = 0;
    bool isOn(dev_t device, ino_t ino) const;
};

// The flocks held in the text of the kernel's table of locks; a process
// waiting for a lock ("->") holds nothing, and other kinds of lock (POSIX,
// OFDLCK, LEASE) play no part.
QVector<FlockLine> flocksInTable(const QByteArray& table);
// The flocks held through one descriptor, in the text of its fdinfo
// ("lock:\t" and a line as in the table).
QVector<FlockLine> flocksInFdinfo(const QByteArray& fdinfo);

} // namespace tablistlock

class TabListLockShare;

class TabListLock
{
public:
    using Outcome = tablistlock::Outcome;

    // The lock of the tab list whose data folder is dataFolder (followed
    // where it is a link: the folder moved to another disk). Nothing is
    // tried yet.
    explicit TabListLock(const QString& dataFolder);
    ~TabListLock();
    TabListLock(const TabListLock&) = delete;
    TabListLock& operator=(const TabListLock&) = delete;

    // Tries to hold the list for this process, without waiting. Where this
    // process holds it, and the data folder and the lock file are still the
    // ones it locked, it goes on holding it; else it lets go of whatever it
    // holds (a shared lock taken where no exclusive one could be had, or
    // the locks of a folder that has been moved away or replaced) and tries
    // afresh. The holder seen is never this process's own lock.
    const Outcome& tryLock();
    // What the last try came to (CannotBeHad, without a why, before the
    // first).
    const Outcome& outcome() const { return m_outcome; }
    // Lets go of this one's share: the locks go with the last share of the
    // process.
    void unlock();

    QString dataFolder() const { return m_folder; }
    // The file, inside the data folder, whose lock says which instance
    // holds the list.
    QString lockPath() const;

private:
    QString m_folder;
    std::shared_ptr<TabListLockShare> m_share;
    Outcome m_outcome = tablistlock::CannotBeHad();
};

#endif // TABLISTLOCK_H
