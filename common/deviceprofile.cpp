/*
 * Carries profile text between local files and the caller. importTabs reads a file, bounded by
 * kMaxProfileBytes, into m_info, which getInfo returns; exportTabs writes text the caller
 * supplies. Both accept a file URL or a plain path, which localPath turns into a local path. Each
 * import sets or clears m_importError together with m_info, and changeMode replaces the mode
 * string in m_mode.
 */
#include "deviceprofile.h"

#include "atomicfile.h"
#include "logging.h"
#include "storedfile.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
// A profile holds at most a few hundred short records.
constexpr qint64 kMaxProfileBytes = 1 << 20;
} // namespace

DeviceProfile::DeviceProfile(QObject* parent)
    : QObject(parent)
{
}

// A plain path such as "/tmp/p.txt" parses as a valid URL with no scheme, so it is not a local
// file and comes back unchanged; only file URLs are decoded.
QString DeviceProfile::localPath(const QString& url)
{
    const QUrl u(url);
    if (u.isValid() && u.isLocalFile())
        return u.toLocalFile();
    return url;
}

QUrl DeviceProfile::firstExistingFolder(const QStringList& folders) const
{
    for (const QString& folder : folders) {
        // Relative entries resolve against the working directory, and absoluteFilePath makes the
        // returned URL absolute.
        const QString path = localPath(folder);
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    }
    return QUrl::fromLocalFile(QDir::currentPath());
}

bool DeviceProfile::importTabs(const QString& url)
{
    qCDebug(lcSession, "%s", qUtf8Printable(url));
    // Both are cleared first, so a failed read leaves no earlier profile text behind and a
    // successful one leaves no stale error.
    m_info.clear();
    m_importError.clear();
    const QString path = localPath(url);
    const storedfile::Read file = storedfile::readRegularFile(path, kMaxProfileBytes);
    if (file.status != storedfile::Read::Ok) {
        m_importError = QStringLiteral("%1: %2").arg(path, file.why);
        qCWarning(lcSession, "Could not read the profile %s", qUtf8Printable(m_importError));
        return false;
    }
    m_info = storedfile::textOf(file.bytes);
    return true;
}

bool DeviceProfile::exportTabs(const QString& type, const QString& url, const QString& info)
{
    Q_UNUSED(type)
    const QString path = localPath(url);
    if (path.isEmpty()) {
        qCWarning(lcSession, "Could not open file: no file name");
        return false;
    }
    if (!QFileInfo::exists(path))
        qCDebug(lcSession, "%s Does not exist", qUtf8Printable(QFileInfo(path).fileName()));
    qCDebug(lcSession, "--------Write to file-----------");
    QString error;
    if (!writeFileAtomically(path, info.toUtf8(), &error)) {
        qCWarning(lcSession, "Could not open file %s: %s", qUtf8Printable(path), qUtf8Printable(error));
        return false;
    }
    qCDebug(lcSession, "--------Reading From File-------");
    for (const QString& line : info.split(QLatin1Char('\n')))
        qCDebug(lcSession, "%s", qUtf8Printable(line));
    return true;
}

void DeviceProfile::changeMode(const QString& text)
{
    qCDebug(lcSession, "%s", qUtf8Printable(text));
    if (m_mode != text)
        m_mode = text;
}

void DeviceProfile::readInfo() const
{
    qCDebug(lcSession, "%s", qUtf8Printable(m_info));
}
