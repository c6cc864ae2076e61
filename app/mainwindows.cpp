#include "mainwindows.h"

#include "logging.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

MainWindows::MainWindows(QObject* parent)
    : QObject(parent)
{
}

bool MainWindows::replace(QObject* oldWindow)
{
    auto* engine = qobject_cast<QQmlApplicationEngine*>(qmlEngine(oldWindow));
    QQmlContext* context = qmlContext(oldWindow);
    if (!engine || !context) {
        qCWarning(lcSession, "Could not reopen the main window: it was not loaded as the main window");
        return false;
    }
    const QUrl url = context->baseUrl();
    const int before = engine->rootObjects().size();
    engine->load(url); // owned by the engine, like the first window
    const QList<QObject*> roots = engine->rootObjects();
    if (roots.size() <= before || !qobject_cast<QQuickWindow*>(roots.constLast())) {
        qCWarning(lcSession, "Could not reopen the main window from %s", qUtf8Printable(url.toString()));
        if (roots.size() > before)
            delete roots.constLast();
        return false;
    }
    if (auto* window = qobject_cast<QWindow*>(oldWindow))
        window->hide();
    oldWindow->deleteLater();
    return true;
}
