// What the capture-window tests of both device kinds share: the window
// opened on a device as its General page opens it, and the helpers that
// compare what it drew and wrote with what the simulator sent.
#ifndef CAPTUREWINDOW_H
#define CAPTUREWINDOW_H

#include "captureframe.h"
#include "mncpsim.h"
#include "pagehost.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace testsupport {

QByteArray fileBytes(const QString& path);
QStringList filesIn(const QString& dir);
QList<mncpsim::Command> commandsOn(const mncpsim::Simulator& sim, quint16 protocol);
// What a capture item shows for a frame payload taken at `range`.
QImage decodedFrame(const QByteArray& payload, unsigned int range);

struct CaptureWindow
{
    std::unique_ptr<PageHost> host;
    QPointer<QQuickWindow> window;
    QPointer<CaptureFrame> capture;

    // Opens the window at `url` on `device` (not owned) in the look `mode`
    // and finds its item.
    bool openOn(QObject* device, const QString& url, const QString& mode = QStringLiteral("dark"));
    QVariant property(const char* objectName, const char* name);
    // Chooses the quick-save folder through the window's folder dialog.
    bool chooseFolder(const QString& path);
    // The picture's group box, in window coordinates.
    QRect frameArea();
};

} // namespace testsupport

#endif // CAPTUREWINDOW_H
