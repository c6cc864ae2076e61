// Waiting for what the event loop and the scene graph do next, instead of
// waiting a while: a barrier behind the events posted so far, a frame drawn
// after a change, an item that has stopped moving, a window whose picture
// has stopped changing. Each returns (or holds) once its condition is met,
// however slow the machine, and fails only when it never is.
#ifndef DRAWN_H
#define DRAWN_H

#include "waits.h"

#include <QImage>

class QQuickItem;
class QQuickWindow;

namespace testsupport {

// Runs the event loop until every event posted before the call (queued
// calls and Qt.callLater included) has been delivered.
bool deliverPostedEvents(int timeoutMs = kWaitMs);

// Asks the window for a frame and waits until one whose scene was taken
// after the call has been drawn and shown: everything set before the call,
// the layouts it moved included (they are placed just before the scene is
// taken), is then on screen.
bool waitForFrame(QQuickWindow* window, int timeoutMs = kWaitMs);

// Draws frames until the item keeps its place, size and visibility from one
// frame to the next. Some layouts settle over several frames (a scroll view
// lays itself out again a frame after its content has grown), so a single
// frame does not prove that the item is where a click would aim.
bool waitUntilStill(QQuickItem* item, int timeoutMs = kWaitMs);

// The window's picture once it has settled: grabbed after a frame drawn
// after the call, and again after each further frame until two grabs in a
// row are alike. A null image when it never settles (or there is no window).
QImage grabSettled(QQuickWindow* window, int timeoutMs = kWaitMs);

} // namespace testsupport

#endif // DRAWN_H
