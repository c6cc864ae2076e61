#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                    "Window { visible: true; width: 800; height: 600; title: \"Tessaline\" }");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
