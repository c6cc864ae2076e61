// The QML test runner: the QML test cases see the MNCP types and the
// project's resources exactly as the application does, and each test file
// runs with its own private HOME and XDG folders (the settings store with one
// private folder for the whole run), so no test reads or writes a real user's
// tab list or settings. A QML warning fails the test that runs when it comes.
#include "mncptypes.h"
#include "qmlsimulator.h"
#include "qmlwarnings.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QUrl>
#include <QtQuickTest>

#include <memory>

// Files for the test cases, offered as the context property testFiles.
class QmlTestFiles : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString home READ home CONSTANT)
    Q_PROPERTY(QString dataHome READ dataHome CONSTANT)
public:
    QmlTestFiles(const testsupport::TempHomes& homes, QObject* parent)
        : QObject(parent)
        , m_home(homes.path() + QStringLiteral("/home"))
        , m_dataHome(homes.dataHome())
    {
    }
    QString home() const { return m_home; }
    QString dataHome() const { return m_dataHome; }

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
    QString m_home;
    QString m_dataHome;
};

// What a document holds, offered as the context property census: the live
// dialogs under an object and the application's windows, so that a test can
// show that dialogs are made when they open and gone once closed.
class QmlCensus : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE int dialogs(QObject* root) const
    {
        if (!root)
            return 0;
        int n = root->inherits("QQuickAbstractDialog") ? 1 : 0;
        const QList<QObject*> all = root->findChildren<QObject*>();
        for (QObject* o : all)
            n += o->inherits("QQuickAbstractDialog") ? 1 : 0;
        return n;
    }
    Q_INVOKABLE int windows() const { return QGuiApplication::allWindows().size(); }
};

class Setup : public QObject
{
    Q_OBJECT
public:
    Setup()
    {
        // The settings store fixes its folder at its first use; pin it to
        // one that lives as long as the run (shared by every test file).
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_runHomes.configHome());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_runHomes.configHome());
    }

public slots:
    void applicationAvailable()
    {
        registerMncpTypes();
        testsupport::registerQmlTestTypes();
        QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
    }

    // One engine per test file: each gets fresh folders.
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        testsupport::failOnQmlWarnings(engine);
        m_fileHomes.reset(); // gives back the run's folders before taking new ones
        m_fileHomes.reset(new testsupport::TempHomes);
        engine->rootContext()->setContextProperty(QStringLiteral("testFiles"), new QmlTestFiles(*m_fileHomes, engine));
        engine->rootContext()->setContextProperty(QStringLiteral("census"), new QmlCensus(engine));
    }

private:
    testsupport::TempHomes m_runHomes;
    std::unique_ptr<testsupport::TempHomes> m_fileHomes;
};

QUICK_TEST_MAIN_WITH_SETUP(tessaline, Setup)

#include "tessaline-qmltest.moc"
