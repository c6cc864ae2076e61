// Arbitrary bytes as the tab list file, read by the store from its own path
// as the program reads it at start-up. Whatever the file holds, the records
// are sound, the list the store writes back reads as the same records, and
// nothing of the file is lost: either the records carry it all, byte for
// byte, or the file as it was is kept aside whole.
#include "sessionmanager.h"
#include "sessionrecords.h"

#include <QDir>
#include <QFileInfo>
#include <QTextCodec>

#include <cstdint>
#include <cstdlib>

namespace {
QString g_path;

// Every character, a NUL and what follows it, and a byte order mark,
// included.
QString decoded(const QByteArray& b)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(106)->toUnicode(b.constData(), b.size(), &state);
}

QByteArray withoutBackslashes(QByteArray b)
{
    return b.replace('\\', QByteArray());
}

// Nothing was kept aside, so the records must carry every byte the file
// held, but for what the store renumbers or normalises by design: the index,
// the look, the case of the type, line ends (LF, CR LF or a lone CR), blank
// lines, escapes and byte order marks at the start or on lines of their own.
// So the file is UTF-8 (decoding would turn anything else into other bytes),
// and each line holds its record's type, address and name.
bool carriedWhole(const QByteArray& bytes, const QVector<SessionTab>& tabs)
{
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray text = bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForMib(106)->toUnicode(text.constData(), text.size(), &state); // UTF-8
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    QByteArray lf = text;
    lf.replace("\r\n", "\n").replace('\r', '\n');
    QList<QByteArray> lines;
    for (const QByteArray& line : lf.split('\n')) {
        if (!decoded(line).remove(QChar(QChar::ByteOrderMark)).trimmed().isEmpty()) // blank as the reader sees it
            lines << withoutBackslashes(line);
    }
    if (lines.size() != tabs.size())
        return false;
    for (int i = 0; i < tabs.size(); ++i) {
        const SessionTab& t = tabs.at(i);
        if (!decoded(lines.at(i)).toUpper().contains(t.type())
            || !lines.at(i).contains(withoutBackslashes(t.ipAddress().toUtf8()))
            || !lines.at(i).contains(withoutBackslashes(t.name().toUtf8())))
            return false;
    }
    return true;
}

QStringList asideFiles()
{
    const QFileInfo fi(g_path);
    return fi.dir().entryList(QStringList{fi.fileName() + QStringLiteral(".unreadable*")},
                              QDir::Files | QDir::System | QDir::Hidden);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    prepareSessionFuzzing();
    g_path = SessionManager().filePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (!writeBytes(g_path, bytes))
        abort();

    SessionManager store;
    int keptAside = 0;
    QObject::connect(&store, &SessionManager::tabListKeptAside, [&] { ++keptAside; });
    const bool read = store.readFromDisk();
    const QVector<SessionTab> tabs = store.tabs();
    if (read != !tabs.isEmpty() || !soundRecords(tabs))
        abort();

    const QStringList aside = asideFiles();
    if (aside.size() != keptAside || aside.size() > 1)
        abort();
    if (!aside.isEmpty() && readBytes(QFileInfo(g_path).dir().filePath(aside.first())) != bytes)
        abort(); // kept aside, but not as it was

    if (aside.isEmpty() && !tabs.isEmpty() && !carriedWhole(bytes, tabs))
        abort(); // bytes of the file lost: neither carried nor kept aside

    const QByteArray written = readBytes(g_path);
    if (!tabs.isEmpty()) {
        if (written.size() > SessionTab::MaxTabListBytes)
            abort(); // the next start would refuse what this one wrote
        SessionManager again;
        int againAside = 0;
        QObject::connect(&again, &SessionManager::tabListKeptAside, [&] { ++againAside; });
        if (!again.readFromDisk() || againAside != 0 || !sameAsWritten(tabs, again.tabs()))
            abort();
        if (readBytes(g_path) != written)
            abort();
    } else if (aside.isEmpty() && written != bytes) {
        abort(); // nothing read, nothing kept: the file must stand as it was
    }

    for (const QString& name : aside)
        QFile::remove(QFileInfo(g_path).dir().filePath(name));
    QFile::remove(g_path);
    return 0;
}
