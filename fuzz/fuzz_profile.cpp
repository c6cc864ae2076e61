// Reads arbitrary bytes as a profile file. A profile is either refused
// whole, or gives 1 to MaxTabs records of a known type without line breaks,
// which export to a profile that imports as the same records.
#include "sessionrecords.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    silenceSessionLogs();
    return 0;
}

namespace {
bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QVector<SessionTab> records;
    QString why;
    if (!SessionTab::parseProfile(text, &records, &why)) {
        if (!records.isEmpty() || why.isEmpty())
            abort();
        return 0;
    }
    if (records.isEmpty() || records.size() > SessionTab::MaxTabs)
        abort();
    QString exported;
    for (int i = 0; i < records.size(); ++i) {
        const SessionTab& r = records.at(i);
        if (r.index() != i || !SessionTab::isKnownType(r.type()) || hasLineBreak(r.name())
            || hasLineBreak(r.ipAddress()) || hasLineBreak(r.mode()))
            abort();
        exported += r.toProfileRecord();
    }
    QVector<SessionTab> again;
    if (!SessionTab::parseProfile(exported, &again, &why) || !sameAsWritten(records, again))
        abort();
    return 0;
}
