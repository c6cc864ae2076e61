// Shared by the tab list and profile fuzz targets.
#ifndef SESSIONRECORDS_H
#define SESSIONRECORDS_H

#include "sessiontab.h"

#include <QLoggingCategory>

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

// The readers log every line they skip: too slow to fuzz with.
inline void silenceSessionLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.*=false"));
}

#endif // SESSIONRECORDS_H
