// The tab list store: the saved device tabs in memory and in the tab list
// file, which lies beside the application's data folder (QML type
// SessionManager). One running instance of the program holds the list: it
// holds the list's lock (tablistlock.h: the data folder's and a file's inside
// it), taken at the first read or write, tried again at each, and kept while
// any store of the process lives. The stores of a second instance read the
// list but never write it. Nothing beside the folder takes part in the lock.
#ifndef SESSIONMANAGER_H
#define SESSIONMANAGER_H

#include "sessiontab.h"
#include "tablistlock.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

class SessionManager : public QObject
{
    Q_OBJECT
public:
    // MaxTabs bounds the number of saved tabs; NoTab is an index that never
    // names one (pass it to replaceTab to change only the looks).
    enum Limits { MaxTabs = SessionTab::MaxTabs, NoTab = SessionTab::NoTab };
    Q_ENUM(Limits)
    // What would let the list be locked again, where it cannot be.
    enum LockRemedy {
        FixFolderOrFileSystem, // its folder can be written, its file system takes locks
        MoveItAway,            // what stands in the lock's place can be moved away
        TakeOffItsMark,        // the system lets no one write the lock file (immutable, append-only)
        AskItsOwner,           // another user's, which this user may neither use nor move away
    };
    Q_ENUM(LockRemedy)

    explicit SessionManager(QObject* parent = nullptr);

    // Appends the record (name and address cut to what a tab takes) and
    // writes the file. Refused (false, nothing held) for an index that is no
    // tab position, a type other than "MONITOR" or "QUORBEL", or a full list.
    // Also false when the file could not be written: the record is then held
    // all the same, so records stay in step with the tabs, and goes to the
    // file with the next write that succeeds.
    Q_INVOKABLE bool addTab(int idx, const QString& type, const QString& ip, const QString& name,
                            const QString& mode);
    // Removes the record at idx and moves the later ones down. Removing the
    // last record writes a list with none.
    Q_INVOKABLE void removeTab(int idx);
    // Replaces the record at idx when any of its texts differ, then gives
    // every record the mode; one write.
    Q_INVOKABLE void replaceTab(int idx, const QString& type, const QString& ip, const QString& name,
                                const QString& mode);
    Q_INVOKABLE void changeMode(const QString& tmode);
    // Writes the file (not when no record is held: false, the file as it
    // was); a failure leaves the old file whole and is signalled
    // (saveFailed) as well as returned.
    Q_INVOKABLE bool saveToDisk();
    // Reads the file. One that exists but cannot be read, or whose lines
    // cannot all be carried into records, is kept aside first (tabListKeptAside)
    // and never written over. After a failed write the records held are
    // written first; when that fails again they are kept, not read over, and
    // the file is not read: a failed write never makes the store forget one.
    Q_INVOKABLE bool readFromDisk();
    Q_INVOKABLE QStringList getSavedTabsCSV() const;
    // The records as maps (index, type, ipAddress, name, mode as written),
    // for callers that must not split lines themselves: names may hold commas.
    Q_INVOKABLE QVariantList savedTabs() const;

    // The saved records as a profile text, one "TYPE/name/address/look,"
    // record each.
    Q_INVOKABLE QString profileText() const;
    // Why a profile text would be refused; empty when it is sound.
    Q_INVOKABLE QString profileProblem(const QString& text) const;
    // Replaces every record by those of a profile text and writes the file.
    // A profile that does not parse, or a file that cannot be written,
    // changes nothing and gives false.
    Q_INVOKABLE bool importProfile(const QString& text);

    QString mode() const { return m_mode; }
    QVector<SessionTab> tabs() const { return m_tabs; }
    QString filePath() const;
    // The file, inside the data folder, whose lock says which instance
    // holds the list. It stays, empty, when the instance ends.
    QString lockPath() const;

signals:
    // A write of the tab list failed (the old file is whole); reason says why.
    void saveFailed(const QString& reason);
    // The tab list as it was could not be read whole (why) and has been kept
    // at asidePath, where nothing will write over it.
    void tabListKeptAside(const QString& asidePath, const QString& why);
    // Another process holds the tab list: nothing this store holds will be
    // written. holder says which, as it can be told: "another Tessaline
    // window (process 4242)", "the program "flock" (process 4242)", or
    // "another Tessaline window or another program (process unknown)" where
    // the system does not say. Emitted once.
    void tabListHeldElsewhere(const QString& holder);
    // The list cannot be locked, and no holder is seen: path (the lock file,
    // or the data folder that would hold it) is why ("it is a folder"), and
    // remedy what would let it be locked again. This instance saves its tabs
    // all the same, but another may not know of it: where it holds one of the
    // two locks only, one that holds the other might not be seen. Emitted
    // once.
    void tabListLockUnusable(const QString& path, const QString& why, SessionManager::LockRemedy remedy);

private:
    // A file that has still to be kept aside before the list may be written.
    struct PendingAside
    {
        bool pending = false;
        bool whole = false;   // move the file itself (it could not be read)
        QByteArray bytes;     // else: the bytes read, to copy
        QString why;
    };
    bool keepAside(QString* error);
    // Writes the records held, none included.
    bool writeList();
    // Whether this instance may write the list: it holds the lock, or no
    // lock can be had and no other process is seen to hold one.
    bool holdsList();

    QString m_mode = QStringLiteral("dark");
    QVector<SessionTab> m_tabs;
    QDir m_appDataDir;
    QString m_fileName = QStringLiteral("savedTabs.conf");
    PendingAside m_aside;
    // The last write failed: the records held are not all in the file.
    bool m_unsaved = false;
    TabListLock m_lock;
    bool m_heldElsewhere = false;
    QString m_holder; // as told
    bool m_unlockedSaid = false;
};

#endif // SESSIONMANAGER_H
