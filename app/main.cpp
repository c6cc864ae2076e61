/*
 * Starts the application: runs the shared start-up steps, loads the main window, and exits with 1
 * when no window comes up.
 */
#include "startup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache, true);
    QGuiApplication app(argc, argv);
    QTranslator translator;
    startup::prepareApplication(app, translator);
    QQmlApplicationEngine engine;
    if (!startup::loadMainWindow(engine))
        return 1;
    return app.exec();
}
