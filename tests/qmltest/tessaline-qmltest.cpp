// The QML test runner: the QML test cases see the MNCP types and the
// project's resources exactly as the application does, and each test file
// runs with its own private HOME and XDG folders, so no test reads or writes
// a real user's tab list or settings.
#include "mncptypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest>

namespace {

void pointHomesAt(const QString& root)
{
    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"};
    const char* subdirs[] = {"home", "data", "config", "runtime", "cache"};
    for (int i = 0; i < 5; ++i) {
        const QString p = root + QLatin1Char('/') + QLatin1String(subdirs[i]);
        QDir().mkpath(p);
        if (i == 3)
            QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(names[i], p.toLocal8Bit());
    }
}

} // namespace

// Files for the test cases, offered as the context property testFiles.
class QmlTestFiles : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString home READ home CONSTANT)
    Q_PROPERTY(QString dataHome READ dataHome CONSTANT)
public:
    QmlTestFiles(const QString& root, QObject* parent)
        : QObject(parent)
        , m_root(root)
    {
    }
    QString home() const { return m_root + QStringLiteral("/home"); }
    QString dataHome() const { return m_root + QStringLiteral("/data"); }

    Q_INVOKABLE QString url(const QString& path) const { return QUrl::fromLocalFile(path).toString(); }
    Q_INVOKABLE bool exists(const QString& path) const { return QFile::exists(path); }
    Q_INVOKABLE bool remove(const QString& path) const { return QFile::remove(path); }
    // The bytes of a file as UTF-8 text; "<missing>" when it cannot be read.
    Q_INVOKABLE QString read(const QString& path) const
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(f.readAll());
    }
    // Creates the missing folders on the way.
    Q_INVOKABLE bool write(const QString& path, const QString& text) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        const QByteArray bytes = text.toUtf8();
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

private:
    QString m_root;
};

class Setup : public QObject
{
    Q_OBJECT
public:
    Setup()
    {
        // Before the application exists: the settings store reads its
        // folders once.
        pointHomesAt(m_dir.path() + QStringLiteral("/start"));
    }

public slots:
    void applicationAvailable()
    {
        registerMncpTypes();
        QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    }

    // One engine per test file: each gets fresh folders.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        const QString root = m_dir.path() + QStringLiteral("/file%1").arg(++m_files);
        pointHomesAt(root);
        engine->rootContext()->setContextProperty(QStringLiteral("testFiles"), new QmlTestFiles(root, engine));
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};

QUICK_TEST_MAIN_WITH_SETUP(tessaline, Setup)

#include "tessaline-qmltest.moc"
