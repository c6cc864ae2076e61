#include "mainwindows.h"

#include "logging.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Lets a window give back its scene graph, graphics context and render
// thread when it is closed, and keep them otherwise: a window merely hidden
// may hold items (a 3D graph) that cannot outlive their context.
class ReleaseOnClose : public QObject
{
    Q_OBJECT
public:
    explicit ReleaseOnClose(QQuickWindow* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

signals:
    void closed();

protected:
    // Before the window sees the event: closing hides it, and the render
    // loop decides at the hiding what to give back.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            m_window->setPersistentSceneGraph(false);
            m_window->setPersistentOpenGLContext(false);
            emit closed();
        } else if (event->type() == QEvent::Show) {
            m_window->setPersistentSceneGraph(true);
            m_window->setPersistentOpenGLContext(true);
        }
        return false;
    }

private:
    QQuickWindow* m_window;
};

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

void MainWindows::releaseWhenClosed(QObject* window)
{
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick || quick->findChild<ReleaseOnClose*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto* release = new ReleaseOnClose(quick);
#ifdef __GLIBC__
    // Closing waits for the render thread to free the scene graph and the
    // context, but the allocator keeps what that thread freed (tens of
    // megabytes with software OpenGL) for its next use: hand it back to the
    // system once the thread has ended. One pass for windows closed
    // together.
    if (!m_trim) {
        m_trim = new QTimer(this);
        m_trim->setSingleShot(true);
        m_trim->setInterval(500);
        connect(m_trim, &QTimer::timeout, this, [] { malloc_trim(0); });
    }
    connect(release, &ReleaseOnClose::closed, m_trim, qOverload<>(&QTimer::start));
#endif
}

#include "mainwindows.moc"
