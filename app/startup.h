// The application's start-up steps between the application object and the
// event loop, shared by main() and the whole-application tests so that both
// start the window the same way.
#ifndef STARTUP_H
#define STARTUP_H

#include <QUrl>

class QGuiApplication;
class QQmlApplicationEngine;
class QTranslator;

namespace startup {

// The main window document.
QUrl mainWindowUrl();

// Sets the logging the program ships with (QML traces off), selects the
// control style, registers the QML types, installs the translator for the
// system locale (found or not) and names the application for its settings
// store and data folder.
void prepareApplication(QGuiApplication& app, QTranslator& translator);

// Loads the document into the engine. A document that does not give a
// window is logged and gives false: the caller must not run an event loop
// with nothing on screen.
bool loadMainWindow(QQmlApplicationEngine& engine, const QUrl& url = mainWindowUrl());

} // namespace startup

#endif // STARTUP_H
