/*
 * Helpers for the capture-window tests: read a file or list a folder, pick out the simulator's
 * commands on one protocol, and decode a payload through a fresh capture item. CaptureWindow opens
 * a page through a PageHost and keeps its window and its "capture" item. The other methods find
 * their objects by name in that window, so openOn must succeed first.
 */
#include "capturewindow.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QUrl>
#include <QtTest>

namespace testsupport {

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString& dir)
{
    // Only file names, sorted by name; a missing folder gives an empty list.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

QList<mncpsim::Command> commandsOn(const mncpsim::Simulator& sim, quint16 protocol)
{
    QList<mncpsim::Command> out;
    for (const auto& c : sim.commands())
        if (c.protocol == protocol)
            out.append(c);
    return out;
}

QImage decodedFrame(const QByteArray& payload, unsigned int range)
{
    CaptureFrame item;
    item.receiveFrame(payload, range);
    return item.image().convertToFormat(QImage::Format_RGB32);
}

bool CaptureWindow::openOn(QObject* device, const QString& url, const QString& mode)
{
    host = std::make_unique<PageHost>(device, mode);
    window = host->openWindow(url);
    // Fails when no window was made or it is not exposed within kWaitMs.
    if (!window || !QTest::qWaitForWindowExposed(window, kWaitMs))
        return false;
    capture = qobject_cast<CaptureFrame*>(findObject(window, QStringLiteral("capture")));
    return capture != nullptr;
}

QVariant CaptureWindow::property(const char* objectName, const char* name)
{
    QObject* o = findObject(window, QString::fromLatin1(objectName));
    return o ? o->property(name) : QVariant();
}

bool CaptureWindow::chooseFolder(const QString& path)
{
    // The button makes the dialog, which exists only while shown.
    if (!clickItem(window, QStringLiteral("quickSaveButton")))
        return false;
    QObject* dialog = nullptr;
    // The lambda stores each lookup in `dialog`, so the dialog found on the last poll is the one
    // accepted.
    if (!waitUntil([&] { return (dialog = shownObject(window, QStringLiteral("captureLocation"))) != nullptr; }))
        return false;
    return acceptFileDialog(dialog, QUrl::fromLocalFile(path));
}

QRect CaptureWindow::frameArea()
{
    QQuickItem* box = findItem(window, QStringLiteral("frameBoxWindow"));
    // A missing box gives a null QRect.
    return box ? box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toRect() : QRect();
}

} // namespace testsupport
