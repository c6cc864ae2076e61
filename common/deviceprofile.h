// Moves profile texts between files and QML and holds the current look for
// the running session (QML type DeviceProfile). It knows nothing of the
// profile syntax: SessionManager composes and checks the records.
#ifndef DEVICEPROFILE_H
#define DEVICEPROFILE_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class DeviceProfile : public QObject
{
    Q_OBJECT
public:
    explicit DeviceProfile(QObject* parent = nullptr);

    // Reads the whole file into the info text. A file that cannot be read
    // (missing, too large, or not a regular file: a folder or a FIFO is
    // refused before it is opened) empties the info text and gives false, so
    // no earlier profile can be taken for it; importError() then says why.
    Q_INVOKABLE bool importTabs(const QString& url);
    // Why the last import failed, naming the file; empty after one that worked.
    Q_INVOKABLE QString importError() const { return m_importError; }
    // Writes info to the file, atomically: on false the file is as it was.
    // type is not used.
    Q_INVOKABLE bool exportTabs(const QString& type, const QString& url, const QString& info);
    Q_INVOKABLE QString getInfo() const { return m_info; }
    Q_INVOKABLE QString getMoreInfo() const { return m_mode; }
    Q_INVOKABLE void changeMode(const QString& text);
    Q_INVOKABLE void readInfo() const;

    // The first of folders (file URLs or local paths) that exists and is a
    // folder, as a file URL; the working directory when none is. A file
    // dialog set to a folder that does not exist names it in its path field
    // while it lists another.
    Q_INVOKABLE QUrl firstExistingFolder(const QStringList& folders) const;

    // A file URL ("file:///a%23b.txt") or a plain local path, as a local path.
    static QString localPath(const QString& url);

private:
    QString m_mode = QStringLiteral("dark");
    QString m_info;
    QString m_importError;
};

#endif // DEVICEPROFILE_H
