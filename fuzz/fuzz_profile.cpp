// Arbitrary bytes as a profile file, imported as the program imports one:
// read from the file by the look store, handed to the tab list store. A
// profile is either refused whole (the saved list untouched), or gives sound
// records that the tab list file and an export both carry back unchanged.
#include "deviceprofile.h"
#include "sessionmanager.h"
#include "sessionrecords.h"

#include <QDir>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {
QString g_profile;
QString g_tabList;

bool hasBreakOrNul(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')) || s.contains(QChar(0));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    prepareSessionFuzzing();
    g_tabList = SessionManager().filePath();
    g_profile = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/profile #1.txt");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QByteArray oldList("0,MONITOR,127.0.0.2,Old,dark\n");
    if (!writeBytes(g_profile, bytes) || !writeBytes(g_tabList, oldList))
        abort();

    DeviceProfile profile;
    if (!profile.importTabs(QUrl::fromLocalFile(g_profile).toString()))
        abort(); // a regular file of a sound size
    const QString text = profile.getInfo();
    if (text.count(QChar(0)) != bytes.count('\0'))
        abort(); // cut short at a NUL

    SessionManager store;
    if (!store.readFromDisk())
        abort();
    const QString problem = store.profileProblem(text);
    const bool imported = store.importProfile(text);
    if (imported != problem.isEmpty())
        abort();
    if (!imported) {
        if (readBytes(g_tabList) != oldList || store.tabs().size() != 1)
            abort();
        return 0;
    }
    const QVector<SessionTab> tabs = store.tabs();
    if (tabs.isEmpty() || !soundRecords(tabs))
        abort();
    for (const SessionTab& t : tabs) {
        if (hasBreakOrNul(t.name()) || hasBreakOrNul(t.ipAddress()) || hasBreakOrNul(t.mode()))
            abort();
    }
    SessionManager reread;
    if (!reread.readFromDisk() || !sameAsWritten(tabs, reread.tabs()))
        abort();
    SessionManager exported;
    if (!exported.importProfile(reread.profileText()) || !sameAsWritten(tabs, exported.tabs()))
        abort();
    return 0;
}
