#include "sessionmanager.h"

#include "atomicfile.h"
#include "logging.h"

#include <QFile>
#include <QStandardPaths>
#include <QVariantMap>

namespace {
// Far above any real list (MaxTabs short lines); a larger file is no tab list.
constexpr qint64 kMaxTabListBytes = 1 << 20;

QString clean(const QString& field)
{
    return SessionTab::withoutLineBreaks(field);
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
    m_tabs.append(SessionTab(static_cast<unsigned char>(idx), type, clean(ip), clean(name), clean(mode)));
    saveToDisk();
    return true;
}

void SessionManager::removeTab(int idx)
{
    if (idx < 0 || idx > 255)
        return;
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
    saveToDisk();
}

void SessionManager::replaceTab(int idx, const QString& type, const QString& ip, const QString& name,
                                const QString& mode)
{
    const QString cip = clean(ip), cname = clean(name), cmode = clean(mode);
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
    QByteArray text;
    for (const SessionTab& tab : qAsConst(m_tabs))
        text += tab.toTabListLine().toUtf8() + '\n';
    // A failure or a crash half-way must leave the old list whole.
    QString error;
    if (!writeFileAtomically(filePath(), text, &error)) {
        qCWarning(lcSession, "Could not write the tab list %s: %s; the previous list is kept",
                  qUtf8Printable(filePath()), qUtf8Printable(error));
        return false;
    }
    return true;
}

bool SessionManager::readFromDisk()
{
    QFile file(filePath());
    if (!file.exists() || file.size() == 0) {
        qCDebug(lcSession, "%s", qUtf8Printable(file.errorString()));
        return false;
    }
    if (file.size() > kMaxTabListBytes) {
        qCWarning(lcSession, "The tab list %s is too large (%lld bytes); not read", qUtf8Printable(filePath()),
                  file.size());
        return !m_tabs.isEmpty();
    }
    if (!file.open(QIODevice::ReadOnly))
        return !m_tabs.isEmpty();
    const QByteArray bytes = file.readAll();
    file.close();
    m_tabs = SessionTab::parseTabList(QString::fromUtf8(bytes));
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

bool SessionManager::importProfile(const QString& text)
{
    QVector<SessionTab> records;
    QString why;
    if (!SessionTab::parseProfile(text, &records, &why)) {
        qCWarning(lcSession, "Profile refused: %s", qUtf8Printable(why));
        return false;
    }
    const QVector<SessionTab> previous = m_tabs;
    m_tabs = records;
    if (!saveToDisk()) {
        m_tabs = previous;
        return false;
    }
    for (const SessionTab& tab : qAsConst(m_tabs)) {
        qCDebug(lcSession, "create %s: %s %s %s", qUtf8Printable(tab.type()), qUtf8Printable(tab.name()),
                qUtf8Printable(tab.ipAddress()), qUtf8Printable(tab.mode()));
    }
    return true;
}
