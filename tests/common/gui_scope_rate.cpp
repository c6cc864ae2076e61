// How fast the scope window plays under Xvfb against the simulated monitor,
// beside the rate at which the simulator serves the same frames to a plain
// client that only asks for the next one, in one run. Prints the figures and
// where the time goes (reply handling with the surface update on the GUI
// thread, the scene's synchronisation, and rendering with swap in software
// OpenGL); asserts no time, only that frames were drawn. A minimised
// window draws nothing, and asks the device for nothing until it is back.
// This program runs a QGuiApplication, as the application does.

#include "../monitor/monitorrig.h"
#include "drawn.h"
#include "mncptypes.h"
#include "pagehost.h"
#include "scopestream.h"
#include "simscope.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QtTest>

#include <X11/Xlib.h>

#include <atomic>

using testsupport::PageHost;
using testsupport::RecordingDevice;
using testsupport::waitUntil;

namespace {

// The span over which a rate is measured. The figures this program prints
// are frames per second, and a rate needs a span of time: waiting it out is
// the measurement, not a wait for something to happen.
constexpr int kMeasureMs = 2000;
// Frames drawn to time a redraw of the same scene: an average per frame needs
// frames, not a span of time.
constexpr int kIdleFrames = 30;

// A monitor that times the handling of each scope reply: the stream's
// receiveData, which builds the grid and hands it to the series.
class TimedMonitor : public Monitor
{
public:
    void processData(const QByteArray& data, const transport_header& header) override
    {
        if (header.protocol != MNCP_PROTOCOL_SCOPE_STREAM) {
            Monitor::processData(data, header);
            return;
        }
        QElapsedTimer t;
        t.start();
        Monitor::processData(data, header);
        nanoseconds += t.nsecsElapsed();
        ++frames;
    }

    qint64 nanoseconds = 0;
    int frames = 0;
};

// Timestamps of the scene graph's steps, from whichever thread renders.
struct FrameClock
{
    QMutex mutex;
    QElapsedTimer clock;
    qint64 animated = -1;
    qint64 syncStart = 0;
    qint64 renderStart = 0;
    qint64 syncNs = 0;
    qint64 renderNs = 0;
    qint64 guiWaitNs = 0;
    int swaps = 0;
    bool renderThread = false;
    QByteArray renderer;

    void attach(QQuickWindow* w)
    {
        clock.start();
        // On the GUI thread, just before it hands the frame over and waits
        // for the render thread to take it.
        QObject::connect(w, &QQuickWindow::afterAnimating, w, [this] {
            QMutexLocker lock(&mutex);
            animated = clock.nsecsElapsed();
        }, Qt::DirectConnection);
        QObject::connect(w, &QQuickWindow::beforeSynchronizing, w, [this] {
            QMutexLocker lock(&mutex);
            syncStart = clock.nsecsElapsed();
        }, Qt::DirectConnection);
        QObject::connect(w, &QQuickWindow::afterSynchronizing, w, [this] {
            QMutexLocker lock(&mutex);
            renderStart = clock.nsecsElapsed();
            syncNs += renderStart - syncStart;
            if (animated >= 0)
                guiWaitNs += renderStart - animated;
            animated = -1;
            renderThread = QThread::currentThread() != qApp->thread();
            if (renderer.isEmpty() && QOpenGLContext::currentContext())
                renderer = reinterpret_cast<const char*>(
                    QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
        }, Qt::DirectConnection);
        QObject::connect(w, &QQuickWindow::frameSwapped, w, [this] {
            QMutexLocker lock(&mutex);
            renderNs += clock.nsecsElapsed() - renderStart;
            ++swaps;
        }, Qt::DirectConnection);
    }

    void reset()
    {
        QMutexLocker lock(&mutex);
        syncNs = renderNs = guiWaitNs = 0;
        swaps = 0;
    }
};

int maskOf(const QString& view)
{
    return view == QLatin1String("waveform") ? MNCP_SCOPE_WAVEFORM : MNCP_SCOPE_VECTOR;
}

// The simulated monitor, a monitor connected to it and the scope window of
// one view shown for it.
struct ScopeOnScreen
{
    mncpsim::Simulator sim;
    TimedMonitor monitor;
    PageHost host{&monitor};
    QPointer<QQuickWindow> window;

    bool open(const QString& view)
    {
        sim.setRecordPayloads(false);
        if (!testsupport::serveSimulated(sim, QStringLiteral("monitor"))
            || !testsupport::connectDevice(monitor, sim.addressText()))
            return false;
        window = host.openWindow(QStringLiteral("qrc:/common/scopestream.qml"), {{QStringLiteral("scopeView"), view}});
        return window && QTest::qWaitForWindowExposed(window);
    }
};

int scopeRequests(const mncpsim::Simulator& sim)
{
    int n = 0;
    for (const auto& c : sim.commands())
        n += c.protocol == MNCP_PROTOCOL_SCOPE_STREAM;
    return n;
}

// Frames per second that a client gets when it asks for the next frame as
// soon as one is in, doing nothing with it.
double plainClientRate(int mask)
{
    mncpsim::Simulator sim;
    sim.addStandardResponders();
    sim.setRecordPayloads(false);
    if (!sim.listenOnFreeLoopback())
        return 0;
    RecordingDevice client;
    int frames = 0;
    client.onData = [&](const QByteArray&, const transport_header&) {
        ++frames;
        client.received.clear();
        client.appendCmd(MNCP_PROTOCOL_SCOPE_STREAM, quint16(mask));
    };
    if (!client.connectTo(sim))
        return 0;
    QElapsedTimer t;
    client.appendCmd(MNCP_PROTOCOL_SCOPE_STREAM, quint16(mask));
    waitUntil([&] { return frames >= 3; });
    const int start = frames;
    t.start();
    testsupport::settle(kMeasureMs);
    const double rate = (frames - start) * 1000.0 / double(t.elapsed());
    client.onData = nullptr;
    return rate;
}

// Minimising, as a window manager does it: the window is unmapped at the
// display server, which tells the program so; Qt still holds the window
// visible, only no longer exposed. Xvfb runs no window manager, so the test
// does the unmapping itself, on a connection of its own as a manager would.
class WindowManagerStandIn
{
public:
    WindowManagerStandIn()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~WindowManagerStandIn()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    void minimise(QWindow* w) { apply(w, XUnmapWindow); }
    void restore(QWindow* w) { apply(w, XMapWindow); }

private:
    void apply(QWindow* w, int (*request)(Display*, Window))
    {
        request(m_display, Window(w->winId()));
        XSync(m_display, False);
    }

    Display* m_display;
};

} // namespace

class TestScopeRate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerMncpTypes(); }
    void frameRate_data();
    void frameRate();
    void minimised_data() { frameRate_data(); }
    void minimised();
};

void TestScopeRate::frameRate_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("waveform") << "waveform";
    QTest::newRow("vector") << "vector";
}

void TestScopeRate::frameRate()
{
    QFETCH(QString, view);
    const int mask = maskOf(view);
    QCOMPARE(mncpsim::makeScopeFrame(mask, 1, 0).isEmpty(), false);

    const double plain = plainClientRate(mask);
    QVERIFY(plain > 0);

    ScopeOnScreen scope;
    QVERIFY(scope.open(view));
    const mncpsim::Simulator& sim = scope.sim;
    TimedMonitor& monitor = scope.monitor;
    QQuickWindow* w = scope.window;
    FrameClock frameClock;
    frameClock.attach(w);

    monitor.getScopeStream()->startStopPlayback(uchar(mask));
    QVERIFY(waitUntil([&] { return monitor.frames >= 5; }));
    monitor.nanoseconds = 0;
    const int framesBefore = monitor.frames;
    const int requestsBefore = scopeRequests(sim);
    frameClock.reset();
    QElapsedTimer t;
    t.start();
    testsupport::settle(kMeasureMs);
    const double seconds = t.elapsed() / 1000.0;
    const int received = monitor.frames - framesBefore;
    int swaps;
    qint64 syncNs, renderNs, guiWaitNs;
    bool renderThread;
    QByteArray renderer;
    {
        QMutexLocker lock(&frameClock.mutex);
        swaps = frameClock.swaps;
        syncNs = frameClock.syncNs;
        renderNs = frameClock.renderNs;
        guiWaitNs = frameClock.guiWaitNs;
        renderThread = frameClock.renderThread;
        renderer = frameClock.renderer;
    }
    monitor.getScopeStream()->stopPlayback(uchar(mask));
    QVERIFY(waitUntil([&] { return !monitor.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }));

    // The same scene drawn again and again with nothing new in it: what
    // rendering and swapping cost without the surface update.
    frameClock.reset();
    auto again = QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] { w->update(); }, Qt::QueuedConnection);
    w->update();
    QVERIFY(waitUntil([&] {
        QMutexLocker lock(&frameClock.mutex);
        return frameClock.swaps >= kIdleFrames;
    }));
    QObject::disconnect(again);
    double idleRenderMs;
    {
        QMutexLocker lock(&frameClock.mutex);
        idleRenderMs = frameClock.swaps ? frameClock.renderNs / 1e6 / frameClock.swaps : 0;
    }
    w->close();

    QVERIFY(received > 0);
    QVERIFY(swaps > 0);
    const double served = (scopeRequests(sim) - requestsBefore) / seconds;
    const double receivedRate = received / seconds;
    const double drawn = swaps / seconds;
    const double handleMs = monitor.nanoseconds / 1e6 / qMax(1, received);
    const double syncMs = syncNs / 1e6 / swaps;
    const double renderMs = renderNs / 1e6 / swaps;
    printf("\n%s scope, %dx%d window, %s render loop, OpenGL renderer: %s\n", qPrintable(view), w->width(),
           w->height(), renderThread ? "threaded" : "GUI-thread", renderer.isEmpty() ? "?" : renderer.constData());
    printf("  simulator to a plain client:   %8.1f frames/s\n", plain);
    printf("  simulator to the scope window: %8.1f frames/s (%.1f handled)\n", served, receivedRate);
    printf("  frames drawn (swaps):          %8.1f frames/s\n", drawn);
    printf("  frames fetched per frame drawn: %7.2f\n", served / drawn);
    printf("  per received frame: receiveData with surface update %.3f ms\n", handleMs);
    printf("  per drawn frame: synchronisation %.3f ms, rendering and swap %.3f ms\n", syncMs, renderMs);
    printf("  same scene redrawn without new data: rendering and swap %.3f ms\n", idleRenderMs);
    printf("  GUI thread: %.0f %% handling replies, %.0f %% waiting for the render thread to take a frame\n",
           100.0 * monitor.nanoseconds / 1e9 / seconds, 100.0 * guiWaitNs / 1e9 / seconds);
    printf("ratio %s drawn/plain: %.3f\n", qPrintable(view), drawn / plain);
    printf("ratio %s served-to-window/plain: %.3f\n", qPrintable(view), served / plain);
    fflush(stdout);
}

void TestScopeRate::minimised()
{
    QFETCH(QString, view);
    const int mask = maskOf(view);
    WindowManagerStandIn manager;
    QVERIFY(manager.ok());

    ScopeOnScreen scope;
    QVERIFY(scope.open(view));
    const mncpsim::Simulator& sim = scope.sim;
    Monitor& monitor = scope.monitor;
    QQuickWindow* w = scope.window;
    std::atomic<int> swaps{0};
    QObject::connect(w, &QQuickWindow::frameSwapped, w, [&swaps] { ++swaps; }, Qt::DirectConnection);
    ScopeStream* stream = monitor.getScopeStream();
    auto pending = [&] { return monitor.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); };

    // Per second over the measuring time (see kMeasureMs): scope requests the
    // simulator got, and frames the window drew.
    struct Rates
    {
        double fetched;
        double drawn;
    };
    auto measure = [&] {
        const int requests = scopeRequests(sim);
        swaps = 0;
        QElapsedTimer t;
        t.start();
        testsupport::settle(kMeasureMs);
        const double seconds = t.elapsed() / 1000.0;
        return Rates{(scopeRequests(sim) - requests) / seconds, swaps / seconds};
    };

    stream->startStopPlayback(uchar(mask));
    QVERIFY(waitUntil([&] { return scopeRequests(sim) >= 5 && swaps >= 2; }));
    const Rates shown = measure();

    manager.minimise(w);
    TRY_VERIFY(!w->isExposed());
    QVERIFY(w->isVisible());
    QCOMPARE(int(stream->getPlaybackState()), mask);
    // What was on its way when the window went is let in. Then nothing
    // more is asked for: once the stream's posted calls have run, a channel
    // query queued behind anything they asked for reaches the device with
    // no scope request before it.
    QVERIFY(waitUntil([&] { return !pending(); }));
    const int requestsMinimised = scopeRequests(sim);
    swaps = 0;
    QVERIFY(testsupport::deliverPostedEvents());
    monitor.queryChannelName(255);
    QVERIFY(waitUntil([&] { return !monitor.handler()->commandInFlight() && monitor.handler()->queuedCount() == 0; }));
    const int minimisedFetched = scopeRequests(sim) - requestsMinimised;
    const int minimisedDrawn = swaps;

    manager.restore(w);
    TRY_VERIFY(w->isExposed());
    const int requestsBack = scopeRequests(sim);
    QVERIFY(waitUntil([&] { return scopeRequests(sim) >= requestsBack + 3 && swaps >= 2; }));
    const Rates restored = measure();
    stream->stopPlayback(uchar(mask));
    QVERIFY(waitUntil([&] { return !pending(); }));
    w->close();

    printf("\n%s scope, minimised while playing (scope requests and frames drawn per second)\n", qPrintable(view));
    printf("  on screen:     %8.1f requests/s, %6.1f drawn/s\n", shown.fetched, shown.drawn);
    printf("  minimised:     %8d requests,   %6d drawn\n", minimisedFetched, minimisedDrawn);
    printf("  restored:      %8.1f requests/s, %6.1f drawn/s\n", restored.fetched, restored.drawn);
    fflush(stdout);

    QCOMPARE(minimisedFetched, 0);
    QCOMPARE(minimisedDrawn, 0);
    QVERIFY(restored.drawn > 0);
    QVERIFY2(restored.fetched <= 1.5 * restored.drawn + 1,
             qPrintable(QStringLiteral("%1 fetched, %2 drawn per second").arg(restored.fetched).arg(restored.drawn)));
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    QGuiApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestScopeRate test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_scope_rate.moc"
