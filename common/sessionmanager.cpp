#include "sessionmanager.h"

#include "atomicfile.h"
#include "logging.h"
#include "storedfile.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>

namespace {

using namespace tablistlock;

// The holder of the list, as the user is told of it: a Tessaline window is
// a process of this program's name.
QString holderText(const HeldElsewhere& holder)
{
    if (holder.pid <= 0)
        return QStringLiteral("another Tessaline window or another program (process unknown)");
    if (holder.program.isEmpty())
        return QStringLiteral("another Tessaline window or another program (process %1)").arg(holder.pid);
    if (holder.thisProgram)
        return QStringLiteral("another Tessaline window (process %1)").arg(holder.pid);
    // In one pass: the name may hold "%2".
    return QStringLiteral("the program \"%1\" (process %2)").arg(holder.program, QString::number(holder.pid));
}

SessionManager::LockRemedy remedyOf(Remedy remedy)
{
    switch (remedy) {
    case Remedy::MoveItAway:
        return SessionManager::MoveItAway;
    case Remedy::TakeOffItsMark:
        return SessionManager::TakeOffItsMark;
    case Remedy::AskItsOwner:
        return SessionManager::AskItsOwner;
    case Remedy::FixFolderOrFileSystem:
        break;
    }
    return SessionManager::FixFolderOrFileSystem;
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
    , m_lock(m_appDataDir.path())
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
    return m_lock.lockPath();
}

// Two instances that both wrote the list would each write over the other's
// tabs: the first holds the lock (tablistlock.h), a second one never writes
// and says so. Where no lock can be had and no other instance is seen to
// hold one, the tabs are written rather than lost, and the lock is tried
// again with each write; the user hears once that two windows may then
// write over each other's tabs, and what to do. A window that holds the
// lock tries it again too: the data folder may have been moved away.
bool SessionManager::holdsList()
{
    if (m_heldElsewhere)
        return false;
    const TabListLock::Outcome& came = m_lock.tryLock();
    if (const auto* other = std::get_if<HeldElsewhere>(&came)) {
        m_heldElsewhere = true;
        m_lock.unlock();
        m_holder = holderText(*other);
        qCWarning(lcSession,
                  "The tab list %s is held by %s, with a lock on %s; the tabs of this window will not be saved",
                  qUtf8Printable(filePath()), qUtf8Printable(m_holder), qUtf8Printable(other->at));
        emit tabListHeldElsewhere(m_holder);
        return false;
    }
    const CannotBeHad* trouble = std::get_if<CannotBeHad>(&came);
    const HeldHere* here = std::get_if<HeldHere>(&came);
    if (here && here->unsure)
        trouble = &*here->unsure;
    if (trouble && !m_unlockedSaid) {
        m_unlockedSaid = true;
        const QString folderWhy = trouble->folderWhy.isEmpty()
            ? QString()
            : QStringLiteral(" (nor can its folder be locked: %1)").arg(trouble->folderWhy);
        qCWarning(lcSession, "The tab list cannot be locked: %s: %s%s; the tabs are saved %s",
                  qUtf8Printable(trouble->where), qUtf8Printable(trouble->why), qUtf8Printable(folderWhy),
                  here ? "under the other lock only" : "without a lock");
        emit tabListLockUnusable(trouble->where, trouble->why, remedyOf(trouble->remedy));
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
