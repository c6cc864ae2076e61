/*
 * Holds the start-up steps run between building the application object and its event loop:
 * prepareApplication sets logging, style, QML types, translation and application names, and
 * loadMainWindow loads the window document and checks that it produced a window.
 * prepareApplication has to run before the engine loads anything, because the document uses the
 * types it registers and the style it selects.
 */
#include "startup.h"

#include "logging.h"
#include "mncptypes.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

namespace startup {

QUrl mainWindowUrl()
{
    return QUrl(QStringLiteral("qrc:/main.qml"));
}

void prepareApplication(QGuiApplication& app, QTranslator& translator)
{
    logging::applyShippedRules();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    registerMncpTypes();
    // Looked up relative to the working directory. A missing file leaves the
    // texts untranslated; that is not worth a message.
    const QString name = QStringLiteral("KBL_Tessaline-") + QLocale::system().name();
    (void)translator.load(name);
    app.installTranslator(&translator);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrabel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaline"));
}

bool loadMainWindow(QQmlApplicationEngine& engine, const QUrl& url)
{
    engine.load(url);
    const QList<QObject*> roots = engine.rootObjects();
    if (roots.isEmpty()) {
        qCritical("Could not load the main window %s; exiting", qUtf8Printable(url.toString()));
        return false;
    }
    // Only the first root object is checked, so a document whose top item is a plain Item rather
    // than a window fails here.
    if (!qobject_cast<QQuickWindow*>(roots.constFirst())) {
        qCritical("The main window document %s gives no window; exiting", qUtf8Printable(url.toString()));
        return false;
    }
    return true;
}

} // namespace startup
