#include "mainwindowrig.h"

#include "devicebase.h"
#include "pagehost.h"
#include "qmlwarnings.h"
#include "startup.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMetaProperty>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QDeadlineTimer>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTranslator>

namespace testsupport {

namespace {

QStringList g_offLoopback;

// Lets loopback connections through and sends every other one to a port on
// loopback where nothing listens.
class LoopbackOnlyProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName();
        const QHostAddress address(host);
        if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        g_offLoopback << host;
        qWarning("Refused a connection to %s: tests connect to 127.0.0.0/8 only", qUtf8Printable(host));
        return {QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 9)};
    }
};

void prepareOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackOnlyProxies);
    static QTranslator translator;
    startup::prepareApplication(*qobject_cast<QGuiApplication*>(QCoreApplication::instance()), translator);
}

} // namespace

QStringList MainWindowRig::offLoopbackAttempts()
{
    prepareOnce();
    return g_offLoopback;
}

MainWindowRig::MainWindowRig()
{
    prepareOnce();
}

MainWindowRig::~MainWindowRig()
{
    stop();
}

bool MainWindowRig::start(const QUrl& url)
{
    stop();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    failOnQmlWarnings(m_engine.get());
    if (!startup::loadMainWindow(*m_engine, url.isEmpty() ? startup::mainWindowUrl() : url))
        return false;
    m_root = m_engine->rootObjects().constFirst();
    QQuickWindow* w = window();
    if (!w)
        return false;
    // Shown once the display has mapped it: at the display's pace, which
    // under load is the slowest part of a start.
    const auto seen = [w] { return QStringLiteral("the window %1, not exposed").arg(w->isVisible() ? "visible" : "hidden"); };
    if (!waitUntil([w] { return w->isExposed(); }, seen))
        return false;
    return activate(w);
}

void MainWindowRig::stop()
{
    if (!m_engine)
        return;
    m_root = nullptr;
    m_engine.reset();
    // Deferred deletions (tabs, their devices) run now, not in the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QObject* MainWindowRig::startWithSavedTab(const QString& type, const QString& address)
{
    if (!writeTabList(QStringLiteral("0,%1,%2,Grade 1,dark\n").arg(type, address)) || !start())
        return nullptr;
    QObject* tab = tabItem(0);
    // The tab connects to the address it shows, and to nothing else.
    if (!tab || eval(tab, QStringLiteral("ipAddress.text")).toString() != address)
        return nullptr;
    return tab;
}

bool MainWindowRig::connectWithKey(QObject* tab, const std::function<bool()>& ready, int timeoutMs)
{
    DeviceBase* device = deviceOf(tab);
    if (!device || !keyClick(Qt::Key_C, Qt::ControlModifier))
        return false;
    return waitUntil([&] { return device->getState() == QAbstractSocket::ConnectedState && (!ready || ready()); },
                     [&] { return describeLink(*device); }, timeoutMs);
}

QQuickWindow* MainWindowRig::window() const
{
    return qobject_cast<QQuickWindow*>(m_root);
}

QQuickWindow* MainWindowRig::currentWindow() const
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* w : windows) {
        auto* qw = qobject_cast<QQuickWindow*>(w);
        if (qw && qw->isVisible() && qw->objectName() == QLatin1String("mainAppWindow"))
            return qw;
    }
    return window();
}

QList<QObject*> MainWindowRig::objectsIn(QObject* scope) const
{
    if (!scope)
        scope = currentWindow();
    QList<QObject*> out;
    if (!scope)
        return out;
    QSet<QObject*> seen;
    QList<QObject*> pending{scope};
    if (auto* w = qobject_cast<QQuickWindow*>(scope))
        pending << w->contentItem();
    while (!pending.isEmpty()) {
        QObject* o = pending.takeFirst();
        if (!o || seen.contains(o))
            continue;
        seen.insert(o);
        out << o;
        pending << o->children();
        if (auto* item = qobject_cast<QQuickItem*>(o)) {
            const auto items = item->childItems();
            for (QQuickItem* child : items)
                pending << child;
        }
    }
    return out;
}

QObject* MainWindowRig::find(const QString& objectName, QObject* scope) const
{
    const QList<QObject*> objects = objectsIn(scope);
    for (QObject* o : objects) {
        if (o->objectName() == objectName)
            return o;
    }
    return nullptr;
}

QObject* MainWindowRig::shown(const QString& objectName, QObject* scope) const
{
    QObject* o = find(objectName, scope);
    return o && o->property("visible").toBool() ? o : nullptr;
}

QVariant MainWindowRig::eval(const QString& expression) const
{
    return eval(currentWindow(), expression);
}

QVariant MainWindowRig::eval(QObject* scope, const QString& expression) const
{
    if (!scope)
        return QVariant();
    QQmlContext* context = qmlContext(scope);
    if (!context)
        return QVariant();
    QQmlExpression expr(context, scope, expression);
    QVariant value = expr.evaluate();
    if (expr.hasError())
        qWarning("eval \"%s\": %s", qUtf8Printable(expression), qUtf8Printable(expr.error().toString()));
    if (value.userType() == qMetaTypeId<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    return value;
}

DeviceBase* MainWindowRig::deviceOf(QObject* tab) const
{
    if (!tab)
        return nullptr;
    QObject* device = find(QStringLiteral("deviceInstance"), tab);
    return qobject_cast<DeviceBase*>(device ? device : find(QStringLiteral("monitor"), tab));
}

QObject* MainWindowRig::tabItem(int index) const
{
    QObject* tab = eval(QStringLiteral("mainTabs.getTab(%1)").arg(index)).value<QObject*>();
    if (!tab)
        return nullptr;
    QObject* item = tab->property("item").value<QObject*>();
    if (!item) {
        eval(QStringLiteral("mainTabs.currentIndex = %1").arg(index));
        waitUntil([tab] { return tab->property("item").value<QObject*>() != nullptr; });
        item = tab->property("item").value<QObject*>();
    }
    return item;
}

// The window must be the focus window itself: a dialog that has just
// closed may still hold the focus for a while, and the window then counts as
// active (the dialog is its transient) while its shortcuts stay deaf.
bool MainWindowRig::activate(QQuickWindow* w) const
{
    if (!w)
        w = currentWindow();
    if (!w)
        return false;
    // Asked for every time, even when Qt names it the focus window already:
    // Qt learns of a change of focus only when the display's event comes,
    // which under load can be long after (a message window shown a moment
    // ago taking the focus), and reports a focus lost some 400 ms later
    // still (it waits for a focus that may come back). Asking makes a round
    // trip to the display, so every focus event sent before is in; handled
    // here, they end with this window's, and not while the keys a test sends
    // next are being pressed.
    // Asked again every half second: a request the display has not acted on
    // by then is made anew, and one it has is harmless to repeat.
    const auto focused = [w] { return QGuiApplication::focusWindow() == w; };
    QDeadlineTimer deadline(kWaitMs);
    do {
        w->requestActivate();
        QCoreApplication::processEvents();
        const QDeadlineTimer again(500);
        while (!focused() && !again.hasExpired() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        if (focused()) {
            QCoreApplication::processEvents();
            if (focused())
                return true;
        }
    } while (!deadline.hasExpired());
    const QWindow* holder = QGuiApplication::focusWindow();
    const QString where = holder ? QStringLiteral("\"%1\" (%2)").arg(holder->title(), holder->metaObject()->className())
                                 : QStringLiteral("no window of this program");
    qWarning("activate: window \"%s\" (%s) never got the focus in %d ms; the focus is with %s", qPrintable(w->title()),
             w->isExposed() ? "exposed" : "not exposed", kWaitMs, qPrintable(where));
    return false;
}

bool MainWindowRig::keyClick(int key, Qt::KeyboardModifiers modifiers) const
{
    QQuickWindow* w = currentWindow();
    if (!activate(w)) {
        qWarning("keyClick: the window did not get the focus; key %d not sent", key);
        return false;
    }
    QTest::keyClick(w, Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
    return true;
}

bool MainWindowRig::click(QObject* object) const
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !item->window())
        return false;
    // Pages lay out what a burst of replies changed when the event loop next
    // runs, and rows that appeared or went away are placed when the next
    // frame is drawn; until then the item's visibility or position may be stale.
    waitForPlacement(item);
    if (!item->isVisible())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
    return true;
}

QImage MainWindowRig::grab() const
{
    QQuickWindow* w = currentWindow();
    return w ? w->grabWindow() : QImage();
}

bool MainWindowRig::isBlank(const QImage& image)
{
    if (image.isNull())
        return true;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

double MainWindowRig::difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    const QImage ia = a.convertToFormat(QImage::Format_ARGB32);
    const QImage ib = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < ia.height(); ++y) {
        const QRgb* la = reinterpret_cast<const QRgb*>(ia.constScanLine(y));
        const QRgb* lb = reinterpret_cast<const QRgb*>(ib.constScanLine(y));
        for (int x = 0; x < ia.width(); ++x)
            differing += la[x] != lb[x];
    }
    return double(differing) / (qint64(ia.width()) * ia.height());
}

QString MainWindowRig::tabListPath()
{
    prepareOnce(); // the path follows the application's name
    // Beside the data folder, named after it (where the program keeps it).
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("savedTabs.conf");
}

QString MainWindowRig::readTabList()
{
    QFile f(tabListPath());
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

bool MainWindowRig::writeTabList(const QString& text)
{
    QDir().mkpath(QFileInfo(tabListPath()).absolutePath());
    QFile f(tabListPath());
    const QByteArray bytes = text.toUtf8();
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool MainWindowRig::waitForStoredSettings(int timeoutMs) const
{
    QSettings store;
    const auto stored = [&] {
        const auto objects = objectsIn();
        for (QObject* o : objects) {
            if (!o->inherits("QQmlSettings"))
                continue;
            // The properties the document declares follow those of the type.
            const QMetaObject* type = o->metaObject();
            while (type && qstrcmp(type->className(), "QQmlSettings") != 0)
                type = type->superClass();
            if (!type)
                continue;
            const QString category = o->property("category").toString();
            const QMetaObject* mo = o->metaObject();
            for (int i = type->propertyCount(); i < mo->propertyCount(); ++i) {
                const QMetaProperty property = mo->property(i);
                const QString name = QString::fromLatin1(property.name());
                const QString key = category.isEmpty() ? name : category + QLatin1Char('/') + name;
                if (!store.contains(key) || store.value(key) != property.read(o))
                    return false;
            }
        }
        return true;
    };
    if (!waitUntil(stored, timeoutMs))
        return false;
    // The store is one per file in the process: this writes what the
    // Settings objects have handed it and not yet written.
    store.sync();
    return store.status() == QSettings::NoError;
}

void MainWindowRig::resetStores()
{
    prepareOnce(); // the settings store is named after the application
    QFile::remove(tabListPath());
    QSettings settings;
    settings.clear();
    settings.sync();
}

} // namespace testsupport
