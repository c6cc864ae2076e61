/*
 * Builds a small QML tab document in its own engine, puts the device in its `loadedHardware` and
 * the look in `mainAppWindow.mode`, and opens windows by calling the document's own `openWindow`
 * function, so each window is created as a child of the tab with the tab's context. Any load or
 * creation failure is kept in m_errors instead of being thrown. The free functions work on any
 * window: they find objects by objectName, first among QObject children and then in the item tree.
 * They wait for a scene synchronisation before clicking an item's centre, activate windows, accept
 * QML file dialogs and count pixels in screenshots.
 */
#include "pagehost.h"

#include "qmlwarnings.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QtTest>

namespace testsupport {

namespace {

const char kHostDocument[] = R"QML(
import QtQuick 2.9

Item {
    id: deviceTabInstance
    property QtObject loadedHardware: null
    property QtObject mainAppWindow: QtObject { property string mode: "dark" }
    property string tabTitle: "Simulated monitor"
    property string lastError: ""

    function openWindow(url, properties) {
        var component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            lastError = component.errorString()
            return null
        }
        var window = component.createObject(deviceTabInstance, properties)
        if (!window) {
            lastError = component.errorString()
            return null
        }
        window.title = tabTitle
        window.show()
        return window
    }
}
)QML";

} // namespace

PageHost::PageHost(QObject* device, const QString& mode)
{
    failOnQmlWarnings(&m_engine);
    QQmlComponent component(&m_engine);
    // The URL is only the component's base for resolving relative URLs and naming it in errors.
    component.setData(kHostDocument, QUrl(QStringLiteral("qrc:/tests/pagehost.qml")));
    // The caller owns what create() returns, so m_root holds it. When it is null, setDevice and
    // setMode are skipped, and every later method checks m_root.
    m_root.reset(component.create());
    if (!m_root) {
        for (const auto& e : component.errors())
            m_errors.append(e.toString());
        return;
    }
    setDevice(device);
    setMode(mode);
}

PageHost::~PageHost()
{
    // The windows are children of the tab: they go with it, before the engine.
    m_root.reset();
}

QQuickItem* PageHost::tab() const
{
    // Null only when the document failed to load.
    return qobject_cast<QQuickItem*>(m_root.get());
}

void PageHost::setDevice(QObject* device)
{
    if (m_root)
        m_root->setProperty("loadedHardware", QVariant::fromValue(device));
}

void PageHost::setMode(const QString& mode)
{
    if (!m_root)
        return;
    // Windows built in the tab's context read the look through this object, so a binding on
    // mainAppWindow.mode follows later calls too.
    auto* mainWindow = m_root->property("mainAppWindow").value<QObject*>();
    if (mainWindow)
        mainWindow->setProperty("mode", mode);
}

QQuickWindow* PageHost::openWindow(const QString& url, const QVariantMap& properties)
{
    if (!m_root)
        return nullptr;
    QVariant result;
    // A QML function takes and returns QVariant, hence these argument types. The function returns
    // null after storing the reason in lastError.
    QMetaObject::invokeMethod(m_root.get(), "openWindow", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, url), Q_ARG(QVariant, properties));
    auto* window = qobject_cast<QQuickWindow*>(result.value<QObject*>());
    if (!window)
        m_errors.append(m_root->property("lastError").toString());
    return window;
}

QObject* PageHost::createObject(const QByteArray& qml)
{
    QQmlComponent component(&m_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/tests/object.qml")));
    // Giving it the root's context makes the tab document's ids and properties visible to the new
    // object.
    QObject* object = component.create(m_engine.contextForObject(m_root.get()));
    if (!object) {
        for (const auto& e : component.errors())
            m_errors.append(e.toString());
        return nullptr;
    }
    // Parenting it to the tab deletes it together with the tab, before the engine.
    object->setParent(m_root.get());
    return object;
}

QObject* findObject(QQuickWindow* window, const QString& objectName)
{
    if (!window)
        return nullptr;
    // findChild walks QObject children recursively. Delegates and group box content are reached
    // only through findInItems.
    if (QObject* o = window->contentItem()->findChild<QObject*>(objectName))
        return o;
    return window->findChild<QObject*>(objectName);
}

QObject* shownObject(QQuickWindow* window, const QString& objectName)
{
    QObject* o = findObject(window, objectName);
    // An object without a `visible` property reads as invalid, which converts to false.
    return o && o->property("visible").toBool() ? o : nullptr;
}

QQuickItem* findInItems(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    // Depth-first and pre-order, so root itself matches first, then each child's subtree in turn.
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findInItems(child, objectName))
            return found;
    return nullptr;
}

QQuickItem* findItem(QQuickWindow* window, const QString& objectName)
{
    // A match that is not an item makes this fall back to the item tree.
    if (auto* item = qobject_cast<QQuickItem*>(findObject(window, objectName)))
        return item;
    return window ? findInItems(window->contentItem(), objectName) : nullptr;
}

bool waitForPlacement(QQuickItem* item, int timeoutMs)
{
    QQuickWindow* window = item ? item->window() : nullptr;
    // An unexposed window renders no frames, so there is nothing to wait for, and an existing item
    // counts as placed.
    if (!window || !window->isExposed())
        return item != nullptr;
    // Every pending polish runs just before the scene is synchronised, and no
    // synchronisation is under way now (the GUI thread waits through one):
    // the next one to end has placed everything.
    QSignalSpy synced(window, &QQuickWindow::afterSynchronizing);
    // The spy is made before update() so a synchronisation that ends early is not missed. The
    // !isEmpty() below covers one that came before wait() began.
    window->update();
    return synced.wait(timeoutMs) || !synced.isEmpty();
}

bool clickItem(QQuickWindow* window, const QString& objectName, Qt::MouseButton button)
{
    QQuickItem* item = findItem(window, objectName);
    // Nothing is sent to a hidden, disabled or unplaced item.
    if (!item || !item->isVisible() || !item->isEnabled() || !waitForPlacement(item))
        return false;
    // For example, a 100×40 item whose top left is at scene (10,20) maps its local (50,20) to the
    // scene point (60,40).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, button, Qt::NoModifier, centre.toPoint());
    return true;
}

bool activate(QQuickWindow* window)
{
    if (!window)
        return false;
    if (!window->isVisible())
        window->show();
    window->raise();
    window->requestActivate();
    return QTest::qWaitForWindowActive(window, kWaitMs);
}

bool acceptFileDialog(QObject* dialog, const QUrl& url)
{
    // The dialog implemented in QML (used where the platform offers none)
    // takes its selection through these two, as its own accept button does.
    if (!dialog || dialog->metaObject()->indexOfMethod("addSelection(QUrl)") < 0)
        return false;
    bool added = false;
    // Cleared first so url is the only selection.
    QMetaObject::invokeMethod(dialog, "clearSelection");
    QMetaObject::invokeMethod(dialog, "addSelection", Q_RETURN_ARG(bool, added), Q_ARG(QUrl, url));
    // When the dialog does not take the url, it is left open.
    if (!added)
        return false;
    return QMetaObject::invokeMethod(dialog, "accept");
}

bool isBlank(const QImage& image, const QRect& area)
{
    if (image.isNull())
        return true;
    // An area is cut to the picture. For example, (5,5,10,10) on an 8×8 image becomes (5,5,3,3),
    // so x and y run from 5 to 7. An area wholly outside the picture leaves no pixels, and the
    // picture counts as blank.
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    const QRgb first = image.pixel(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    // Returns -1 for pictures of different sizes, which keeps it apart from 0 differences. Pixels
    // compare as whole QRgb values, alpha included.
    if (a.size() != b.size())
        return -1;
    const QRect r = area.isNull() ? a.rect() : area.intersected(a.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++n;
    return n;
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& match)
{
    // match is called once for each pixel in the area. A null area means the whole picture.
    const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (match(image.pixel(x, y)))
                ++n;
    return n;
}

} // namespace testsupport
