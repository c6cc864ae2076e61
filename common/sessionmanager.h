// The tab list store: the saved device tabs in memory and in the tab list
// file, which lies beside the application's data folder (QML type
// SessionManager).
#ifndef SESSIONMANAGER_H
#define SESSIONMANAGER_H

#include "sessiontab.h"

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

    explicit SessionManager(QObject* parent = nullptr);

    // Appends the record as given. Refused (false, nothing written) for an
    // index that is no tab position, a type other than "MONITOR" or
    // "QUORBEL", or a full list.
    Q_INVOKABLE bool addTab(int idx, const QString& type, const QString& ip, const QString& name,
                            const QString& mode);
    Q_INVOKABLE void removeTab(int idx);
    // Replaces the record at idx when any of its texts differ, then gives
    // every record the mode; one write.
    Q_INVOKABLE void replaceTab(int idx, const QString& type, const QString& ip, const QString& name,
                                const QString& mode);
    Q_INVOKABLE void changeMode(const QString& tmode);
    Q_INVOKABLE bool saveToDisk();
    Q_INVOKABLE bool readFromDisk();
    Q_INVOKABLE QStringList getSavedTabsCSV() const;
    // The records as maps (index, type, ipAddress, name, mode as written),
    // for callers that must not split lines themselves: names may hold commas.
    Q_INVOKABLE QVariantList savedTabs() const;

    // The saved records as a profile text, one "TYPE/name/address/look,"
    // record each.
    Q_INVOKABLE QString profileText() const;
    // Replaces every record by those of a profile text and writes the file.
    // A profile that does not parse, or a file that cannot be written,
    // changes nothing and gives false.
    Q_INVOKABLE bool importProfile(const QString& text);

    QString mode() const { return m_mode; }
    QVector<SessionTab> tabs() const { return m_tabs; }
    QString filePath() const;

private:
    QString m_mode = QStringLiteral("dark");
    QVector<SessionTab> m_tabs;
    QDir m_appDataDir;
    QString m_fileName = QStringLiteral("savedTabs.conf");
};

#endif // SESSIONMANAGER_H
