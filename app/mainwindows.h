// Replacing the main window by a fresh one (after a profile import), for QML
// as the singleton MainWindows.
#ifndef MAINWINDOWS_H
#define MAINWINDOWS_H

#include <QObject>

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
};

#endif // MAINWINDOWS_H
