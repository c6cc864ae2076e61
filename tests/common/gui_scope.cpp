// The scope window against a monitor connected to the simulated device:
// playback requests on the wire, frames drawn, several windows playing at
// once, closing stops playback, the window's controls, and what is left when
// the window is destroyed.
// This program runs a QGuiApplication, as the application does.

#include "../monitor/monitorrig.h"
#include "drawn.h"
#include "mncptypes.h"
#include "pagehost.h"
#include "qmlwarnings.h"
#include "scopestream.h"
#include "simscope.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QResource>
#include <QThread>
#include <QtTest>

#include <atomic>

using QtDataVisualization::QSurface3DSeries;
using QtDataVisualization::QSurfaceDataArray;
using testsupport::PageHost;
using testsupport::clickItem;
using testsupport::findItem;
using testsupport::waitUntil;

namespace {

const QString kScopeUrl = QStringLiteral("qrc:/common/scopestream.qml");

// A General page's hold on one window, opened as the pages open theirs.
const QByteArray kPageDocument = R"QML(
import QtQuick 2.9
import MNCP 1.0
import "qrc:/common/PageWindows.js" as PageWindows
QtObject {
    id: page
    property var window: null
    property bool windowExists: false
    function open(url, properties) {
        PageWindows.open(page, "window", "windowExists", url, properties, deviceTabInstance, "Tab")
        return window
    }
}
)QML";

// Launches the page's window as its launcher button does: made the first
// time, shown again afterwards.
QQuickWindow* launchFrom(QObject* page, const QString& url, const QVariantMap& properties)
{
    QVariant window;
    QMetaObject::invokeMethod(page, "open", Q_RETURN_ARG(QVariant, window), Q_ARG(QVariant, url),
                              Q_ARG(QVariant, properties));
    return qobject_cast<QQuickWindow*>(window.value<QObject*>());
}

QList<int> scopeRequests(const mncpsim::Simulator& sim)
{
    QList<int> out;
    for (const auto& c : sim.commands())
        if (c.protocol == MNCP_PROTOCOL_SCOPE_STREAM)
            out.append(c.request);
    return out;
}

int kindOf(const QString& view)
{
    return view == QLatin1String("waveform") ? MNCP_SCOPE_WAVEFORM : MNCP_SCOPE_VECTOR;
}

QString buttonText(QQuickWindow* window, const char* name = "startStop")
{
    QQuickItem* b = findItem(window, QString::fromLatin1(name));
    return b ? b->property("text").toString() : QStringLiteral("<none>");
}

QSurface3DSeries* seriesOf(QQuickWindow* window)
{
    QQmlListReference list(findItem(window, QStringLiteral("surfaceGraph")), "seriesList");
    return list.count() == 1 ? qobject_cast<QSurface3DSeries*>(list.at(0)) : nullptr;
}

// The part of the window the graph draws into.
QRect plotArea(QQuickWindow* window)
{
    QQuickItem* graph = findItem(window, QStringLiteral("surfaceGraph"));
    return graph ? graph->mapRectToScene(QRectF(0, 0, graph->width(), graph->height())).toRect() : QRect();
}

bool isGraticule(QRgb c)
{
    // Half-transparent yellow over the dark plot: red and green high and
    // alike, blue low.
    return qRed(c) > 60 && qAbs(qRed(c) - qGreen(c)) < 24 && qBlue(c) < qRed(c) / 2;
}

// Whether the series shows `frame`: every height taken from its byte.
QString heightsDiffer(QSurface3DSeries* series, const QByteArray& frame, bool waveform)
{
    const QSurfaceDataArray* array = series ? series->dataProxy()->array() : nullptr;
    const int columns = waveform ? 240 : 128;
    if (!array || array->size() != 128)
        return QStringLiteral("no grid");
    for (int r = 0; r < 128; ++r) {
        for (int j = 0; j < columns; ++j) {
            const int at = waveform ? 256 * (127 - r) + j : 128 * r + j;
            const float want = float(quint8(frame.at(at)));
            const float got = array->at(r)->at(j).y();
            if (got != want)
                return QStringLiteral("row %1 column %2: %3, want %4").arg(r).arg(j).arg(got).arg(want);
        }
    }
    return QString();
}

// The name of a graph's rendering mode.
QString renderingMode(QQuickItem* graph)
{
    const QMetaProperty p = graph->metaObject()->property(graph->metaObject()->indexOfProperty("renderingMode"));
    return QString::fromLatin1(p.enumerator().valueToKey(p.read(graph).toInt()));
}

// Pixels of the area that are not the colour.
int pixelsNot(const QImage& image, const QRect& area, QColor colour)
{
    return testsupport::countPixels(image, area,
                                    [&](QRgb pixel) { return (pixel & 0xFFFFFF) != (colour.rgb() & 0xFFFFFF); });
}

// A monitor on the simulator with one page host for its windows.
struct ScopeRig
{
    MonitorRig rig;
    std::unique_ptr<PageHost> host;

    bool connect()
    {
        // The frames on the wire are checked to the byte.
        rig.sim.setOption(QStringLiteral("content"), QStringLiteral("random"));
        if (!rig.connect())
            return false;
        host = std::make_unique<PageHost>(&rig.monitor);
        return host->errors().isEmpty();
    }

    ScopeStream* stream() { return rig.monitor.getScopeStream(); }

    QQuickWindow* open(const QString& view)
    {
        QQuickWindow* w = host->openWindow(kScopeUrl, {{QStringLiteral("scopeView"), view}});
        if (w && !QTest::qWaitForWindowExposed(w))
            return nullptr;
        return w;
    }

    bool scopePending() { return rig.monitor.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }

    // Waits until the reply to the last scope request is in.
    bool drained() { return waitUntil([this] { return !scopePending(); }); }

    // Waits for `n` more scope frames.
    bool frames(int n)
    {
        const int target = scopeRequests(rig.sim).size() + n;
        return waitUntil([&] { return scopeRequests(rig.sim).size() >= target; });
    }

    // The scope requests made from now until the stream has done all it will
    // with what came so far: each window on screen has drawn a frame (and
    // so taken any frame handed to it), the calls that posted have run, and
    // a marker queued behind whatever they asked for has reached the device
    // (the link keeps one command on the wire, in order). Forgets the
    // commands recorded so far.
    QList<int> requestsUntilCaughtUp(std::initializer_list<QQuickWindow*> windows)
    {
        bool drawn = true;
        const QList<mncpsim::Command> sent = rig.sent([&] {
            for (QQuickWindow* w : windows)
                drawn = drawn && testsupport::waitForFrame(w);
            drawn = drawn && testsupport::deliverPostedEvents();
        });
        // A list no test expects where a frame or the marker never came.
        QList<int> out;
        for (const auto& c : sent) {
            if (c.protocol == MNCP_PROTOCOL_SCOPE_STREAM)
                out.append(c.request);
            else if (c.protocol == 0xFFFF)
                out.append(-2);
        }
        if (!drawn)
            out.append(-1);
        return out;
    }

    // Whether the device is asked for about one frame per frame the window
    // draws, over the next `n` frames asked for: counted by frames, not by
    // time, so that a slow machine counts as many.
    bool pacedByDrawing(const std::atomic<int>& swaps, int n = 20)
    {
        const int requests = scopeRequests(rig.sim).size();
        const int swapsBefore = swaps;
        if (!waitUntil([&] { return scopeRequests(rig.sim).size() - requests >= n; }))
            return false;
        const int fetched = scopeRequests(rig.sim).size() - requests;
        const int drawn = swaps - swapsBefore;
        if (drawn > 0 && fetched <= 1.5 * drawn + 1)
            return true;
        qWarning("%d fetched, %d drawn", fetched, drawn);
        return false;
    }
};

} // namespace

class TestScopeWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void playsAndDraws_data();
    void playsAndDraws();
    void fetchesWhatItDraws_data();
    void fetchesWhatItDraws();
    void oneScopeOffScreen();
    void windowsPlayAtOnce();
    void closingStopsPlayback_data();
    void closingStopsPlayback();
    void reopenedAndDestroyed();
    void closedWindowGivesBackItsScene_data();
    void closedWindowGivesBackItsScene();
    void relaunchedThenHiddenKeepsItsScene_data();
    void relaunchedThenHiddenKeepsItsScene();
    void traceColourAndGain();
    void startFollowsBoxState_data();
    void startFollowsBoxState();
    void resources();
};

void TestScopeWindow::initTestCase()
{
    registerMncpTypes();
    // The simulated frames are known to the byte.
    QCOMPARE(mncpsim::makeScopeFrame(MNCP_SCOPE_WAVEFORM, 1, 0).size(), ScopeStream::kWaveformFrameBytes);
}

void TestScopeWindow::playsAndDraws_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("waveform") << "waveform";
    QTest::newRow("vector") << "vector";
}

void TestScopeWindow::playsAndDraws()
{
    QFETCH(QString, view);
    const int kind = kindOf(view);
    const bool waveform = kind == MNCP_SCOPE_WAVEFORM;
    ScopeRig s;
    QVERIFY(s.connect());
    QPointer<QQuickWindow> w = s.open(view);
    QVERIFY2(w, qPrintable(s.host->errors().join('\n')));
    QCOMPARE(w->title(), QStringLiteral("Simulated monitor"));
    QCOMPARE(buttonText(w), QStringLiteral("Start"));
    auto* series = seriesOf(w);
    QVERIFY(series);
    QCOMPARE(waveform ? s.stream()->waveSeries() : s.stream()->vectorSeries(), series);
    const QRect plot = plotArea(w);
    QVERIFY(!plot.isEmpty());
    const QImage idle = w->grabWindow();

    s.rig.sim.clearCommands();
    QVERIFY(clickItem(w, "startStop"));
    QCOMPARE(buttonText(w), QStringLiteral("Stop"));
    QCOMPARE(int(s.stream()->getPlaybackState()), kind);
    QVERIFY(s.frames(3));
    const QImage first = w->grabWindow();
    QVERIFY(!testsupport::isBlank(first, plot));
    QVERIFY(testsupport::differingPixels(idle, first, plot) > plot.width() * plot.height() / 10);
    QVERIFY(s.frames(3));
    TRY_VERIFY(testsupport::differingPixels(first, w->grabWindow(), plot) > plot.width() * plot.height() / 10);

    // Nothing is asked for after the stop: a request still outstanding when
    // it comes was made before it.
    bool replyAfterStop = false;
    auto stopped = QObject::connect(s.stream(), &ScopeStream::isPlayingChanged, [&] {
        if (s.stream()->getPlaybackState() == 0)
            replyAfterStop = s.scopePending();
    });
    QVERIFY(clickItem(w, "startStop"));
    QObject::disconnect(stopped);
    QCOMPARE(buttonText(w), QStringLiteral("Start"));
    QCOMPARE(int(s.stream()->getPlaybackState()), 0);
    QVERIFY(s.drained());
    const QList<int> requests = scopeRequests(s.rig.sim);
    QVERIFY(std::all_of(requests.cbegin(), requests.cend(), [kind](int r) { return r == kind; }));
    // A reply that came after the stop was not drawn: the series shows the
    // frame before it.
    const int lastDrawn = requests.size() - (replyAfterStop ? 2 : 1);
    const QByteArray last = mncpsim::makeScopeFrame(kind, 1, quint32(lastDrawn));
    const QString mismatch = heightsDiffer(series, last, waveform);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(s.requestsUntilCaughtUp({w}), QList<int>());
}

void TestScopeWindow::fetchesWhatItDraws_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("waveform") << "waveform";
    QTest::newRow("vector") << "vector";
}

// The device is asked for about one frame per frame the window draws; a
// window off screen draws nothing and asks for nothing until it is back.
void TestScopeWindow::fetchesWhatItDraws()
{
    QFETCH(QString, view);
    const int kind = kindOf(view);
    ScopeRig s;
    QVERIFY(s.connect());
    QPointer<QQuickWindow> w = s.open(view);
    QVERIFY(w);
    std::atomic<int> swaps{0};
    QObject::connect(w, &QQuickWindow::frameSwapped, w, [&swaps] { ++swaps; }, Qt::DirectConnection);

    QVERIFY(clickItem(w, "startStop"));
    QVERIFY(s.frames(3));
    QVERIFY(s.pacedByDrawing(swaps));

    // Until its expose event comes in, a window just hidden still reports
    // itself exposed: a frame that arrives then asks for nothing either.
    w->hide();
    s.stream()->receiveData(mncpsim::makeScopeFrame(kind, 1, 0), uint(kind));
    QVERIFY(s.drained());
    swaps = 0;
    QCOMPARE(s.requestsUntilCaughtUp({}), QList<int>());
    QCOMPARE(int(swaps), 0);
    QCOMPARE(int(s.stream()->getPlaybackState()), kind);

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(s.frames(3));
    QVERIFY(s.pacedByDrawing(swaps));
    s.stream()->stopPlayback(uchar(kind));
    QVERIFY(s.drained());
}

// Two scopes play; one window off screen leaves the other asking at its own
// drawing pace, and only both off screen stop the requests.
void TestScopeWindow::oneScopeOffScreen()
{
    ScopeRig s;
    QVERIFY(s.connect());
    QPointer<QQuickWindow> waveform = s.open(QStringLiteral("waveform"));
    QPointer<QQuickWindow> vector = s.open(QStringLiteral("vector"));
    QVERIFY(waveform && vector);
    std::atomic<int> vectorSwaps{0};
    QObject::connect(vector, &QQuickWindow::frameSwapped, vector, [&] { ++vectorSwaps; }, Qt::DirectConnection);
    QVERIFY(clickItem(waveform, "startStop"));
    QVERIFY(clickItem(vector, "startStop"));
    QCOMPARE(int(s.stream()->getPlaybackState()), int(MNCP_SCOPE_WAVEFORM_VECTOR));
    QVERIFY(s.frames(3));

    waveform->hide();
    QVERIFY(s.frames(3));
    QVERIFY(s.pacedByDrawing(vectorSwaps));

    vector->hide();
    QVERIFY(s.drained());
    QCOMPARE(s.requestsUntilCaughtUp({}), QList<int>());

    // Either window back on screen takes playback up again.
    waveform->show();
    QVERIFY(s.frames(3));
    QCOMPARE(scopeRequests(s.rig.sim).last(), int(MNCP_SCOPE_WAVEFORM_VECTOR));
    s.stream()->stopPlayback(MNCP_SCOPE_WAVEFORM_VECTOR);
    QVERIFY(s.drained());
}

// The scope windows of two devices play at once, one device in each look.
// Each window renders on a thread of its own where the render loop gives it
// one: then no graph may clear its window the 3D module's way, which keeps
// the windows it has cleared in one list for the whole process that every
// render thread changes unguarded (two windows playing at once corrupted the
// heap). Each window draws its own frames, and every part of it is cleared
// at every frame: with its graph hidden, the plot shows the window's colour
// and nothing of the frames drawn there before.
void TestScopeWindow::windowsPlayAtOnce()
{
    // The threads that synchronised the windows' scenes; they outlive the
    // windows.
    QMutex mutex;
    QSet<QThread*> renderThreads;
    ScopeRig dark, light;
    QVERIFY(dark.connect());
    QVERIFY(light.connect());
    light.host->setMode(QStringLiteral("light"));
    struct Scope
    {
        QPointer<QQuickWindow> window;
        QImage idle;
    };
    QList<Scope> scopes;
    for (ScopeRig* s : {&dark, &light}) {
        for (const char* view : {"waveform", "vector"}) {
            Scope scope{s->open(QString::fromLatin1(view)), QImage()};
            QVERIFY(scope.window);
            QObject::connect(scope.window, &QQuickWindow::afterSynchronizing, scope.window, [&] {
                QMutexLocker lock(&mutex);
                renderThreads.insert(QThread::currentThread());
            }, Qt::DirectConnection);
            scope.idle = testsupport::grabSettled(scope.window);
            scopes.append(scope);
        }
    }
    QVERIFY(scopes[0].window->color() != scopes[2].window->color());

    for (const Scope& scope : scopes)
        QVERIFY(clickItem(scope.window, "startStop"));
    QCOMPARE(int(dark.stream()->getPlaybackState()), int(MNCP_SCOPE_WAVEFORM_VECTOR));
    QCOMPARE(int(light.stream()->getPlaybackState()), int(MNCP_SCOPE_WAVEFORM_VECTOR));
    QVERIFY(dark.frames(3) && light.frames(3));
    for (const Scope& scope : scopes) {
        const QRect plot = plotArea(scope.window);
        TRY_VERIFY(testsupport::differingPixels(scope.idle, scope.window->grabWindow(), plot)
                    > plot.width() * plot.height() / 10);
        QVERIFY(!testsupport::isBlank(scope.window->grabWindow(), plot));
    }

    int threads;
    {
        QMutexLocker lock(&mutex);
        renderThreads.remove(qApp->thread());
        threads = renderThreads.size();
    }
    for (const Scope& scope : scopes) {
        QQuickItem* graph = findItem(scope.window, QStringLiteral("surfaceGraph"));
        if (threads > 1)
            QVERIFY2(renderingMode(graph) != QLatin1String("RenderDirectToBackground"),
                     qPrintable(QStringLiteral("%1 render threads").arg(threads)));
        graph->setVisible(false);
        const QImage hidden = testsupport::grabSettled(scope.window);
        QCOMPARE(pixelsNot(hidden, plotArea(scope.window), scope.window->color()), 0);
        graph->setVisible(true);
    }

    for (ScopeRig* s : {&dark, &light}) {
        s->stream()->stopPlayback(MNCP_SCOPE_WAVEFORM_VECTOR);
        QVERIFY(s->drained());
    }
}

void TestScopeWindow::closingStopsPlayback_data()
{
    QTest::addColumn<QString>("closed");
    QTest::addColumn<bool>("shortcut");
    QTest::newRow("waveform, close button") << "waveform" << false;
    QTest::newRow("waveform, Shift+Q") << "waveform" << true;
    QTest::newRow("vector, close button") << "vector" << false;
    QTest::newRow("vector, Shift+Q") << "vector" << true;
}

void TestScopeWindow::closingStopsPlayback()
{
    QFETCH(QString, closed);
    QFETCH(bool, shortcut);
    const QString other = closed == QLatin1String("waveform") ? QStringLiteral("vector") : QStringLiteral("waveform");
    ScopeRig s;
    QVERIFY(s.connect());
    QPointer<QQuickWindow> otherWindow = s.open(other);
    QPointer<QQuickWindow> w = s.open(closed);
    QVERIFY(w && otherWindow);

    // Both play: each window says "Stop".
    QVERIFY(clickItem(otherWindow, "startStop"));
    QVERIFY(clickItem(w, "startStop"));
    QCOMPARE(int(s.stream()->getPlaybackState()), 3);
    QVERIFY(s.frames(3));
    QCOMPARE(buttonText(w), QStringLiteral("Stop"));
    QCOMPARE(buttonText(otherWindow), QStringLiteral("Stop"));

    if (shortcut) {
        QVERIFY(testsupport::activate(w));
        QTest::keyClick(w, 'Q', Qt::ShiftModifier);
    } else {
        w->close();
    }
    TRY_VERIFY(!w->isVisible());
    // Only this window's kind stops; the other window stays open and plays.
    QVERIFY(otherWindow->isVisible());
    const int otherKind = kindOf(other);
    QCOMPARE(int(s.stream()->getPlaybackState()), otherKind);
    QCOMPARE(buttonText(otherWindow), QStringLiteral("Stop"));
    QVERIFY(s.frames(1));
    const int before = scopeRequests(s.rig.sim).size();
    QVERIFY(s.frames(3));
    const QList<int> after = scopeRequests(s.rig.sim).mid(before);
    QVERIFY(std::all_of(after.cbegin(), after.cend(), [otherKind](int r) { return r == otherKind; }));

    // Shift+Q in the other window closes that one and stops everything.
    QVERIFY(testsupport::activate(otherWindow));
    QTest::keyClick(otherWindow, 'Q', Qt::ShiftModifier);
    TRY_VERIFY(!otherWindow->isVisible());
    QCOMPARE(int(s.stream()->getPlaybackState()), 0);
    QVERIFY(s.drained());
    QCOMPARE(s.requestsUntilCaughtUp({}), QList<int>());
}

void TestScopeWindow::reopenedAndDestroyed()
{
    ScopeRig s;
    QVERIFY(s.connect());
    QPointer<QQuickWindow> w = s.open(QStringLiteral("waveform"));
    QVERIFY(w);
    QVERIFY(clickItem(w, "startStop"));
    QVERIFY(s.frames(2));
    w->close();
    QCOMPARE(int(s.stream()->getPlaybackState()), 0);

    // Shown again, the same window plays again.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(buttonText(w), QStringLiteral("Start"));
    QVERIFY(s.drained());
    s.rig.sim.clearCommands();
    QVERIFY(clickItem(w, "startStop"));
    QVERIFY(s.frames(2));
    QCOMPARE(scopeRequests(s.rig.sim).first(), int(MNCP_SCOPE_WAVEFORM));
    QVERIFY(clickItem(w, "startStop"));
    QVERIFY(s.drained());

    // Destroyed while shown, it takes its scene and series with it and
    // leaves the stream nothing to draw into; a new window takes over. (A
    // closed window has given its graph back already, or is about to.)
    QPointer<QSurface3DSeries> series = s.stream()->waveSeries();
    QVERIFY(series);
    const int windowsBefore = QGuiApplication::allWindows().size();
    w->deleteLater();
    TRY_VERIFY(w.isNull());
    QVERIFY(series.isNull());
    QVERIFY(!s.stream()->waveSeries());
    QVERIFY(QGuiApplication::allWindows().size() < windowsBefore);

    QPointer<QQuickWindow> again = s.open(QStringLiteral("waveform"));
    QVERIFY(again);
    QVERIFY(s.stream()->waveSeries());
    QVERIFY(clickItem(again, "startStop"));
    QVERIFY(s.frames(3));
    TRY_VERIFY(!testsupport::isBlank(again->grabWindow(), plotArea(again)));
    again->close();
    QVERIFY(s.drained());
}

void TestScopeWindow::closedWindowGivesBackItsScene_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("view");
    QTest::newRow("waveform") << kScopeUrl << "waveform";
    QTest::newRow("vector") << kScopeUrl << "vector";
    QTest::newRow("capture") << "qrc:/monitor/FrameCapture.qml" << QString();
}

// A launched window that the user closes keeps its items but gives back its
// scene graph, its graphics context and its render thread; launched again,
// the same window builds them anew and draws. A 3D graph cannot outlive its
// graphics context: a scope window's goes when it closes and comes back new,
// with the window's trace colour.
void TestScopeWindow::closedWindowGivesBackItsScene()
{
    QFETCH(QString, url);
    QFETCH(QString, view);
    const bool scope = !view.isEmpty();
    ScopeRig s;
    QVERIFY(s.connect());
    QObject* page = s.host->createObject(kPageDocument);
    QVERIFY2(page, qPrintable(s.host->errors().join('\n')));
    const QVariantMap properties = scope ? QVariantMap{{QStringLiteral("scopeView"), view}} : QVariantMap();
    auto launch = [&] { return launchFrom(page, url, properties); };
    QPointer<QQuickWindow> w = launch();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TRY_VERIFY(w->openglContext());
    const QRect area = scope ? plotArea(w) : QRect(QPoint(), w->size());
    const QImage idle = w->grabWindow();
    QVERIFY(!testsupport::isBlank(idle, QRect(QPoint(), w->size())));
    QPointer<QQuickItem> graph = findItem(w, QStringLiteral("surfaceGraph"));
    QCOMPARE(graph.isNull(), !scope);
    if (scope) {
        QVERIFY(clickItem(w, "startStop"));
        QVERIFY(s.frames(3));
        QVERIFY(clickItem(w, "toggleColor"));
    }

    QSignalSpy invalidated(w.data(), &QQuickWindow::sceneGraphInvalidated);
    w->close();
    QVERIFY(!w->isVisible());
    TRY_COMPARE(invalidated.count(), 1);
    QVERIFY(!w->openglContext());
    if (scope) {
        QCOMPARE(int(s.stream()->getPlaybackState()), 0);
        QVERIFY(s.drained());
        TRY_VERIFY(graph.isNull());
    }

    QCOMPARE(launch(), w.data());
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TRY_VERIFY(w->openglContext());
    if (scope) {
        auto* series = seriesOf(w);
        QVERIFY(series);
        QCOMPARE(series->baseGradient().stops().last().second, QColor("#ffffff"));
        QVERIFY(clickItem(w, "startStop"));
        QVERIFY(s.frames(3));
        TRY_VERIFY(testsupport::differingPixels(idle, w->grabWindow(), area) > area.width() * area.height() / 10);
        s.stream()->stopPlayback(uchar(kindOf(view)));
        QVERIFY(s.drained());
    } else {
        TRY_VERIFY(!testsupport::isBlank(w->grabWindow(), area));
    }
}

void TestScopeWindow::relaunchedThenHiddenKeepsItsScene_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("waveform") << "waveform";
    QTest::newRow("vector") << "vector";
}

// Closed and launched again, a scope window that is then hidden without
// being closed (minimised, or hidden by the system) is still the window it
// was: it keeps its scene graph, its context and its graph, and draws the
// frames that come once it is shown again.
void TestScopeWindow::relaunchedThenHiddenKeepsItsScene()
{
    QFETCH(QString, view);
    ScopeRig s;
    QVERIFY(s.connect());
    QObject* page = s.host->createObject(kPageDocument);
    QVERIFY2(page, qPrintable(s.host->errors().join('\n')));
    const QVariantMap properties{{QStringLiteral("scopeView"), view}};
    QPointer<QQuickWindow> w = launchFrom(page, kScopeUrl, properties);
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TRY_VERIFY(w->openglContext());
    w->close();
    TRY_VERIFY(!w->openglContext());
    TRY_VERIFY(!findItem(w, QStringLiteral("surfaceGraph")));

    QCOMPARE(launchFrom(page, kScopeUrl, properties), w.data());
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TRY_VERIFY(w->openglContext());
    QPointer<QQuickItem> graph = findItem(w, QStringLiteral("surfaceGraph"));
    QVERIFY(graph);
    const QRect plot = plotArea(w);
    const QImage idle = w->grabWindow();
    QVERIFY(clickItem(w, "startStop"));
    QVERIFY(s.frames(3));

    QSignalSpy invalidated(w.data(), &QQuickWindow::sceneGraphInvalidated);
    w->hide();
    QVERIFY(!w->isVisible());
    // A window that gives its scene back does so as it hides, or in what
    // the hiding posts: all of it has run by now.
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(invalidated.count(), 0);
    QVERIFY(w->openglContext());
    QVERIFY(!graph.isNull());

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(findItem(w, QStringLiteral("surfaceGraph")), graph.data());
    QVERIFY(s.frames(3));
    const auto drawsFrames = [&] {
        const QImage shown = w->grabWindow();
        return !testsupport::isBlank(shown, plot)
               && testsupport::differingPixels(idle, shown, plot) > plot.width() * plot.height() / 10;
    };
    TRY_VERIFY(drawsFrames());
    s.stream()->stopPlayback(uchar(kindOf(view)));
    QVERIFY(s.drained());
}

void TestScopeWindow::traceColourAndGain()
{
    ScopeRig s;
    QVERIFY(s.connect());
    QPointer<QQuickWindow> vector = s.open(QStringLiteral("vector"));
    QVERIFY(vector);
    auto* series = seriesOf(vector);
    QVERIFY(series);
    const QRect plot = plotArea(vector);

    // Trace colour: white, then green again.
    const QColor green = series->baseGradient().stops().last().second;
    QCOMPARE(green, QColor("#00ff00"));
    QVERIFY(clickItem(vector, "toggleColor"));
    QCOMPARE(vector->property("scopeColor").toString(), QStringLiteral("white"));
    QCOMPARE(series->baseGradient().stops().last().second, QColor("#ffffff"));
    QVERIFY(clickItem(vector, "toggleColor"));
    QCOMPARE(vector->property("scopeColor").toString(), QStringLiteral("green"));
    QCOMPARE(series->baseGradient().stops().last().second, green);

    // The graticule is drawn, and keeps its place on screen at every gain.
    auto* graph = findItem(vector, QStringLiteral("surfaceGraph"));
    auto* camera = graph->property("scene").value<QObject*>()->property("activeCamera").value<QObject*>();
    QVERIFY(camera);
    TRY_VERIFY(testsupport::countPixels(vector->grabWindow(), plot, isGraticule) > 500);
    const QImage gain1 = vector->grabWindow();
    struct Gain
    {
        const char* button;
        int gain;
        float zoom;
    };
    for (const Gain& g : {Gain{"toggleGain4", 4, 400}, Gain{"toggleGain2", 2, 200}}) {
        QVERIFY(clickItem(vector, g.button));
        QCOMPARE(int(s.stream()->getVectorGain()), g.gain);
        QCOMPARE(camera->property("zoomLevel").toFloat(), g.zoom);
        TRY_VERIFY(testsupport::differingPixels(gain1, vector->grabWindow(), plot) < plot.width() * plot.height() / 50);
    }

    // A new window starts the stream at gain 1; the vector window keeps its
    // zoom.
    QPointer<QQuickWindow> waveform = s.open(QStringLiteral("waveform"));
    QVERIFY(waveform);
    QCOMPARE(int(s.stream()->getVectorGain()), 1);
    QCOMPARE(camera->property("zoomLevel").toFloat(), 200.0f);
    QVERIFY(!findItem(waveform, QStringLiteral("toggleGain1"))->isVisible());
}

void TestScopeWindow::startFollowsBoxState_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("single channel") << "Quorbel" << 1 << 1 << true;
    QTest::newRow("dual, channel 1") << "Quorbel" << 2 << 1 << true;
    QTest::newRow("dual, channel 2") << "Quorbel" << 2 << 2 << false;
    QTest::newRow("test pattern") << "Quorbel" << 3 << 1 << false;
    QTest::newRow("mode not known yet") << "Quorbel" << 0 << 1 << false;
    QTest::newRow("other box model") << "Quorbel Nano SDI" << 3 << 2 << true;
    QTest::newRow("monitor") << "WZ784" << 0 << 0 << true;
}

void TestScopeWindow::startFollowsBoxState()
{
    QFETCH(QString, model);
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(bool, enabled);
    // A stand-in box: the window reads only these of it.
    PageHost host(nullptr);
    QObject* box = host.createObject("import QtQuick 2.9\nimport MNCP 1.0\n"
                                     "QtObject {\n"
                                     "    property string model\n"
                                     "    property int box_mode\n"
                                     "    property int box_ch\n"
                                     "    property ScopeStream cScopeStream: ScopeStream {}\n"
                                     "}\n");
    QVERIFY2(box, qPrintable(host.errors().join('\n')));
    host.setDevice(box);
    box->setProperty("model", model);
    box->setProperty("box_mode", mode);
    box->setProperty("box_ch", channel);
    QPointer<QQuickWindow> w = host.openWindow(kScopeUrl, {{QStringLiteral("scopeView"), QStringLiteral("vector")}});
    QVERIFY2(w, qPrintable(host.errors().join('\n')));
    QCOMPARE(findItem(w, QStringLiteral("startStop"))->isEnabled(), enabled);
}

// The mesh and texture load from the resources, the mesh stored compressed,
// and the module file names the window as a type of its own.
void TestScopeWindow::resources()
{
    MonitorRig rig; // its stream registers the resources
    const QString mesh = QStringLiteral(":models/Vector-large-collapsed-ai-mathed3.obj");
    QVERIFY(QResource(mesh).isValid());
    QCOMPARE(QResource(mesh).compressionAlgorithm(), QResource::ZlibCompression);
    QFile obj(mesh);
    QVERIFY(obj.open(QIODevice::ReadOnly | QIODevice::Text));
    int vertices = 0;
    while (!obj.atEnd()) {
        const QList<QByteArray> fields = obj.readLine().trimmed().split(' ');
        if (fields.first() != "v")
            continue;
        ++vertices;
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[2].toFloat(), 0.0f); // flat
        QVERIFY(qAbs(fields[1].toFloat()) < 0.46f && qAbs(fields[3].toFloat()) < 0.46f);
    }
    QVERIFY(vertices > 100);
    const QImage texture(QStringLiteral(":models/yellow50.png"));
    QCOMPARE(texture.size(), QSize(32, 32));
    QCOMPARE(texture.pixelColor(5, 7), QColor(255, 255, 0, 127));

    QQmlEngine engine;
    testsupport::failOnQmlWarnings(&engine);
    QQmlComponent module(&engine);
    module.setData("import QtQuick 2.9\nimport \"qrc:/commonmodule\"\n"
                   "Item { property Component scope: Component { ScopeStreamQML {} } }\n",
                   QUrl(QStringLiteral("qrc:/tests/module.qml")));
    QVERIFY2(module.isReady(), qPrintable(module.errorString()));
}

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    QGuiApplication app(argc, argv);
    // Closing the last scope window must not end the test's event loops.
    app.setQuitOnLastWindowClosed(false);
    TestScopeWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "gui_scope.moc"
