// Shared by the tab list and profile fuzz targets.
#ifndef SESSIONRECORDS_H
#define SESSIONRECORDS_H

#include "sessiontab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdlib>

// True when reread holds the records of read as they are written: same
// index, type, address and name, the look normalised.
inline bool sameAsWritten(const QVector<SessionTab>& read, const QVector<SessionTab>& reread)
{
    if (reread.size() != read.size())
        return false;
    for (int i = 0; i < read.size(); ++i) {
        const SessionTab& a = read.at(i);
        const SessionTab& b = reread.at(i);
        if (b != SessionTab(a.index(), a.type(), a.ipAddress(), a.name(), SessionTab::storedMode(a.mode())))
            return false;
    }
    return true;
}

// What every record the store holds must be, however it got there.
inline bool soundRecords(const QVector<SessionTab>& tabs)
{
    if (tabs.size() > SessionTab::MaxTabs)
        return false;
    for (int i = 0; i < tabs.size(); ++i) {
        const SessionTab& t = tabs.at(i);
        if (t.index() != i || !SessionTab::isKnownType(t.type()) || t.name().size() > SessionTab::MaxNameLength
            || t.ipAddress().size() > SessionTab::MaxAddressLength)
            return false;
    }
    return true;
}

// The readers log every line they skip: too slow to fuzz with. The stores
// find their files through the application's name and a private data
// folder, as the program does.
inline void prepareSessionFuzzing()
{
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.*=false"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    // In memory where there is such a folder: every write of the tab list
    // ends in an fsync.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                            : QDir::tempPath();
    QByteArray tmpl = base.toLocal8Bit() + "/tessaline-fuzz.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        abort();
    qputenv("XDG_DATA_HOME", tmpl);
    static QString folder = QFile::decodeName(tmpl);
    std::atexit([] { QDir(folder).removeRecursively(); });
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

#endif // SESSIONRECORDS_H
