// Replacing the main window by a fresh one (after a profile import), and
// what the program's other windows keep while closed, for QML as the
// singleton MainWindows.
#ifndef MAINWINDOWS_H
#define MAINWINDOWS_H

#include <QObject>

class QTimer;

class MainWindows : public QObject
{
    Q_OBJECT
public:
    explicit MainWindows(QObject* parent = nullptr);

    // Loads a new window from the old one's document into the engine's root
    // context, hides the old one and destroys it once the handler that asked
    // has returned. False (the old window untouched) when no new window
    // comes up. A window made from the old one's own context, as QML alone
    // would make it, would stop working when the old one goes.
    Q_INVOKABLE bool replace(QObject* oldWindow);

    // A window closed only to be shown again later keeps its items and
    // what the user left in them, but gives back, each time it is closed,
    // what showing it again rebuilds: its scene graph, its graphics context
    // and the thread that renders it. Anything but a Qt Quick window is
    // left alone.
    Q_INVOKABLE void releaseWhenClosed(QObject* window);

private:
    QTimer* m_trim = nullptr;
};

#endif // MAINWINDOWS_H
