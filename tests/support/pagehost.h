// A stand-in for the device tab and General page that open the scope and
// capture windows: a tab root `deviceTabInstance` that offers the device as
// `loadedHardware` and a main window stand-in `mainAppWindow` with its
// `mode`, in whose context windows are created by URL with
// Qt.createComponent and createObject(deviceTabInstance, {...}), titled and
// shown, as the pages do. For GUI tests under Xvfb.
#ifndef PAGEHOST_H
#define PAGEHOST_H

#include "waits.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQmlEngine>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class QQuickItem;
class QQuickWindow;

namespace testsupport {

class PageHost
{
public:
    // `device` is the tab's device object (not owned); registerMncpTypes()
    // must have run.
    explicit PageHost(QObject* device, const QString& mode = QStringLiteral("dark"));
    ~PageHost();

    QQmlEngine& engine() { return m_engine; }
    QQuickItem* tab() const;
    void setMode(const QString& mode);
    void setDevice(QObject* device);

    // Creates and shows a window as a General page does; null (with the
    // errors in errors()) when the document does not load.
    QQuickWindow* openWindow(const QString& url, const QVariantMap& properties = QVariantMap());
    QStringList errors() const { return m_errors; }

    // Builds a QML object in the tab's context (a stand-in device, say).
    QObject* createObject(const QByteArray& qml);

private:
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    QStringList m_errors;
};

// Items of a window by objectName.
QQuickItem* findItem(QQuickWindow* window, const QString& objectName);
// The first item named so in root's item tree (list view delegates and the
// content of group boxes are items there without being QObject children).
QQuickItem* findInItems(QQuickItem* root, const QString& objectName);
QObject* findObject(QQuickWindow* window, const QString& objectName);
// The object named so when it is shown, otherwise null: dialogs exist only
// while shown, and a closed one lingers until it is deleted.
QObject* shownObject(QQuickWindow* window, const QString& objectName);

// Waits until the layouts above the item have placed it. Something that has
// just appeared or moved takes its place only at the next polish, which comes
// with the next frame: until then its scene position is the old one, and a
// click aimed there lands on whatever is there now.
bool waitForPlacement(QQuickItem* item, int timeoutMs = kWaitMs);

// Mouse clicks on an item's centre through the window, as a user would, once
// it is in place.
bool clickItem(QQuickWindow* window, const QString& objectName, Qt::MouseButton button = Qt::LeftButton);

// Shows the window, asks for the focus and waits until it has it.
bool activate(QQuickWindow* window);

// Accepts a QtQuick.Dialogs file dialog with the given selection, as the
// user would by choosing `url` and pressing its accept button.
bool acceptFileDialog(QObject* dialog, const QUrl& url);

// Screenshot helpers: a picture is blank when it has a single colour.
bool isBlank(const QImage& image, const QRect& area = QRect());
int differingPixels(const QImage& a, const QImage& b, const QRect& area = QRect());
int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& match);

} // namespace testsupport

#endif // PAGEHOST_H
