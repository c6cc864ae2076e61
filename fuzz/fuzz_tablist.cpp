// Reads arbitrary bytes as a tab list file. Whatever it holds, the records
// read are at most MaxTabs, numbered by position and of a known type; written
// back they read as the same records, and write the same text again.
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
QString write(const QVector<SessionTab>& tabs)
{
    QString text;
    for (const SessionTab& t : tabs)
        text += t.toTabListLine() + QLatin1Char('\n');
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QVector<SessionTab> tabs = SessionTab::parseTabList(text);
    if (tabs.size() > SessionTab::MaxTabs)
        abort();
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs.at(i).index() != i || !SessionTab::isKnownType(tabs.at(i).type()))
            abort();
    }
    const QString written = write(tabs);
    if (written.count(QLatin1Char('\n')) != tabs.size())
        abort(); // a field broke its line
    const QVector<SessionTab> again = SessionTab::parseTabList(written);
    if (!sameAsWritten(tabs, again))
        abort();
    if (write(again) != written)
        abort();
    return 0;
}
