#include "scopestream.h"

#include "logging.h"
#include "mncp.h"
#include "sockethandler.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVarLengthArray>
#include <QVector3D>

#include <atomic>
#include <cmath>
#include <utility>

using QtDataVisualization::QSurface3DSeries;
using QtDataVisualization::QSurfaceDataArray;
using QtDataVisualization::QSurfaceDataItem;
using QtDataVisualization::QSurfaceDataProxy;
using QtDataVisualization::QSurfaceDataRow;

namespace {

const char* const kNullSocket = "Error: ScopeStream class holds NULL pointer to required SocketHandler.";
const char* const kNotConnected = "Error: ScopeStream's SocketHandler is not connected.";
const char* const kUnableToSend = "Unable to send request to hardware.";

// Where each vector point sits never changes: only its height comes from the
// frame. The polar placement is worked out once, in the precision the scope
// window's axes were laid out for.
struct VectorPlacement
{
    float angle[ScopeStream::kRows][ScopeStream::kVectorColumns];
    float radius[ScopeStream::kRows][ScopeStream::kVectorColumns];

    VectorPlacement()
    {
        for (int i = 0; i < ScopeStream::kRows; ++i) {
            for (int j = 0; j < ScopeStream::kVectorColumns; ++j) {
                const float x = float(j - 64);
                const float y = float(i - 64);
                radius[i][j] = std::hypot(x, y);
                float a = std::atan2(y, x);
                a = float(double(a) * 57.29577951308232 + 90.0);
                a = float(std::fmod(double(a), 360.0));
                if (a < 0.0f)
                    a += 360.0f;
                angle[i][j] = a;
            }
        }
    }
};

const VectorPlacement& vectorPlacement()
{
    static const VectorPlacement placement;
    return placement;
}

// Points beyond this radius are blanked at the given gain.
float gainRadius(uchar gain)
{
    switch (gain) {
    case 2:
        return 35.0f;
    case 4:
        return 18.0f;
    default:
        return INFINITY;
    }
}

// How long a frame handed to a window may wait to be taken before the
// stream asks for the next one anyway.
constexpr int kDrawTimeoutMs = 500;

QQuickWindow* windowOfObject(QObject* o)
{
    if (auto* window = qobject_cast<QQuickWindow*>(o))
        return window;
    if (auto* item = qobject_cast<QQuickItem*>(o))
        return item->window();
    return nullptr;
}

// The window that draws a series: the graph holds its series through its
// controller, not as children, so the way there is through the QML document
// that declared it.
QQuickWindow* windowOf(QObject* series)
{
    for (QObject* o = series; o; o = o->parent()) {
        if (QQuickWindow* window = windowOfObject(o))
            return window;
    }
    for (QQmlContext* context = series ? qmlContext(series) : nullptr; context; context = context->parentContext()) {
        if (QQuickWindow* window = windowOfObject(context->contextObject()))
            return window;
    }
    return nullptr;
}

// Whether a window draws: visible and exposed. Minimised or unmapped, a
// window stays visible but is no longer exposed.
bool onScreen(const QWindow* window) { return window->isVisible() && window->isExposed(); }

} // namespace

// Counts the frames handed to the graphs of one window and tells when the
// scene graph has taken them: its synchronisation copies every graph's data
// to the renderer while the GUI thread is held, and the frame it then draws
// shows them. Tells, too, when the window comes on screen again. One per
// window, shared by every stream that draws there.
class SceneTaker : public QObject
{
    Q_OBJECT
public:
    static SceneTaker* of(QQuickWindow* window)
    {
        auto* taker = window->findChild<SceneTaker*>(QString(), Qt::FindDirectChildrenOnly);
        return taker ? taker : new SceneTaker(window);
    }

    // Called on the GUI thread right after a graph's data changed; returns
    // the number that `taken` reports once the scene graph has it.
    quint64 handOver() { return ++m_handed; }

signals:
    void taken(quint64 handed);
    void shown();

protected:
    // The platform says with an expose event that a window came on screen
    // or left it, and has updated isExposed() before sending it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            if (onScreen(static_cast<QWindow*>(watched)))
                emit shown();
            else
                emit taken(m_handed.load());
        }
        return false;
    }

private:
    explicit SceneTaker(QQuickWindow* window)
        : QObject(window)
    {
        connect(window, &QQuickWindow::afterSynchronizing, this, &SceneTaker::synchronized, Qt::DirectConnection);
        // A window that goes off screen draws nothing more: nobody waits.
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                emit taken(m_handed.load());
        });
        window->installEventFilter(this);
    }

    // On the render thread with the GUI thread held, or on the GUI thread.
    void synchronized()
    {
        const quint64 handed = m_handed.load();
        if (handed != m_taken) {
            m_taken = handed;
            emit taken(handed);
        }
    }

    std::atomic<quint64> m_handed{0};
    quint64 m_taken = 0;
};

// Clears the whole of a scope window to the window's colour at every frame,
// before its graph draws onto the background. The graph draws there without
// clearing (RenderDirectToBackground_NoClear), and the window does not clear
// either, or it would wipe the graph: this is what a graph that clears does
// too, but the 3D module keeps track of the windows it has cleared in one
// list for the whole process, which every window's render thread changes
// unguarded. Two scope windows playing at once corrupted the heap that way.
// One per window.
class BackgroundClear : public QObject
{
    Q_OBJECT
public:
    static void attach(QQuickWindow* window)
    {
        if (!window->findChild<BackgroundClear*>(QString(), Qt::FindDirectChildrenOnly))
            new BackgroundClear(window);
    }

private:
    explicit BackgroundClear(QQuickWindow* window)
        : QObject(window)
    {
        // After the scene is synchronised, before anything of the frame is
        // drawn, with the GUI thread held (so the colour is read safely),
        // on whichever thread renders the window.
        connect(window, &QQuickWindow::afterSynchronizing, this, [window] {
            QOpenGLContext* gl = QOpenGLContext::currentContext();
            if (!gl)
                return;
            const QColor colour = window->color();
            QOpenGLFunctions* f = gl->functions();
            QOpenGLFramebufferObject::bindDefault();
            f->glDisable(GL_SCISSOR_TEST);
            f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            f->glDepthMask(GL_TRUE);
            f->glClearColor(float(colour.redF()), float(colour.greenF()), float(colour.blueF()), 1.0f);
            f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }, Qt::DirectConnection);
    }
};

namespace {

QSurfaceDataArray* newArray(int rows, int columns)
{
    auto* array = new QSurfaceDataArray;
    array->reserve(rows);
    for (int r = 0; r < rows; ++r)
        array->append(new QSurfaceDataRow(columns));
    return array;
}

} // namespace

ScopeStream::ScopeStream(QObject* parent)
    : QObject(parent)
{
    connect(this, &ScopeStream::vectorGainChanged, this, &ScopeStream::onVectorGainChanged);
    m_drawTimeout.setSingleShot(true);
    m_drawTimeout.setInterval(kDrawTimeoutMs);
    connect(&m_drawTimeout, &QTimer::timeout, this, &ScopeStream::onDrawTimeout);
}

ScopeStream::ScopeStream(SocketHandler* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    connect(this, &ScopeStream::vectorGainChanged, this, &ScopeStream::onVectorGainChanged);
    m_drawTimeout.setSingleShot(true);
    m_drawTimeout.setInterval(kDrawTimeoutMs);
    connect(&m_drawTimeout, &QTimer::timeout, this, &ScopeStream::onDrawTimeout);
    if (socket) {
        // A request that the device refuses, or that dies with the
        // connection, never brings a frame: playback would show "Stop" with
        // nothing coming.
        connect(socket, &SocketHandler::stateChanged, this, &ScopeStream::onSocketStateChanged);
        connect(socket, &SocketHandler::protocolError, this, &ScopeStream::onProtocolError);
    }
    Q_INIT_RESOURCE(commonresources);
    qCDebug(lcCapture) << "SStream Constructor Completed:  \t(Initialization list only)";
}

ScopeStream::~ScopeStream()
{
    qCDebug(lcCapture) << "SStream Destructor Completed";
    m_lastVectorFrame.clear();
    clearData(m_waveformRows);
    clearData(m_vectorRows);
}

void ScopeStream::setVectorGain(uchar gain)
{
    if (gain == m_vectorGain || (gain != 1 && gain != 2 && gain != 4))
        return;
    m_vectorGain = gain;
    emit vectorGainChanged();
}

void ScopeStream::setDataSeries_Wave(QSurface3DSeries* series)
{
    m_dataSeries_Wave = series;
    clearsBehind(series);
}

void ScopeStream::setDataSeries_Vector(QSurface3DSeries* series)
{
    m_dataSeries_Vector = series;
    clearsBehind(series);
}

// The window that shows a series is cleared behind its graph at every frame.
void ScopeStream::clearsBehind(QSurface3DSeries* series)
{
    if (QQuickWindow* window = series ? windowOf(series) : nullptr)
        BackgroundClear::attach(window);
}

void ScopeStream::deleteSeries(QString type)
{
    if (type == QLatin1String("waveform"))
        m_dataSeries_Wave = nullptr;
    else if (type == QLatin1String("vector"))
        m_dataSeries_Vector = nullptr;
    qCDebug(lcCapture) << "m_dataSeries set to NULL";
}

void ScopeStream::setMask(uchar mask)
{
    m_playbackState = mask;
    if (mask == 0) {
        // Stopped: nothing more goes to the device, not even a request that
        // is still queued behind another command.
        m_awaitingDraw.clear();
        m_drawTimeout.stop();
        if (m_socket)
            m_socket->dropQueued(MNCP_PROTOCOL_SCOPE_STREAM);
    }
    emit isPlayingChanged();
}

// Only the scope types 1 (waveform) and 2 (vector) toggle; anything else would
// push the mask outside the three playback states.
void ScopeStream::startStopPlayback(uchar type)
{
    if (type != MNCP_SCOPE_WAVEFORM && type != MNCP_SCOPE_VECTOR)
        return;
    const bool on = (m_playbackState & type) != 0;
    setMask(on ? m_playbackState - type : m_playbackState + type);
    requestFrame();
}

void ScopeStream::startStopPlayback(uchar type, bool play)
{
    if (type != MNCP_SCOPE_WAVEFORM && type != MNCP_SCOPE_VECTOR)
        return;
    const bool on = (m_playbackState & type) != 0;
    if (play && !on)
        setMask(m_playbackState + type);
    else if (!play && on)
        setMask(m_playbackState - type);
    requestFrame();
}

void ScopeStream::stopPlayback(uchar type)
{
    if (type == MNCP_SCOPE_WAVEFORM_VECTOR)
        setMask(0);
    else if ((type == MNCP_SCOPE_WAVEFORM || type == MNCP_SCOPE_VECTOR) && (m_playbackState & type))
        setMask(m_playbackState - type);
}

bool ScopeStream::scopeRequestOutstanding() const
{
    return m_socket && m_socket->hasPending(MNCP_PROTOCOL_SCOPE_STREAM);
}

// Starting a second kind while the first plays changes only the mask: the
// reply already on its way asks for the next frame with the new mask, so the
// device never has more than one scope request to answer.
void ScopeStream::requestFrame()
{
    if (m_playbackState == 0 || scopeRequestOutstanding() || offScreen())
        return;
    if (!appendCmd(MNCP_PROTOCOL_SCOPE_STREAM, m_playbackState))
        setMask(0);
}

// Whether every playing scope is in a window that is off screen: hidden,
// minimised or unmapped. Such a window draws nothing, so the device is asked
// for nothing until one of them is back (its expose event asks again). A
// series that is not in a window, or none at all, counts as on screen.
bool ScopeStream::offScreen()
{
    const std::pair<uchar, QSurface3DSeries*> scopes[] = {{MNCP_SCOPE_WAVEFORM, m_dataSeries_Wave.data()},
                                                          {MNCP_SCOPE_VECTOR, m_dataSeries_Vector.data()}};
    QVarLengthArray<QQuickWindow*, 2> windows;
    for (const auto& [kind, series] : scopes) {
        if (!(m_playbackState & kind))
            continue;
        QQuickWindow* window = series ? windowOf(series) : nullptr;
        if (!window || onScreen(window))
            return false;
        windows.append(window);
    }
    for (QQuickWindow* window : windows)
        connect(SceneTaker::of(window), &SceneTaker::shown, this, &ScopeStream::onWindowShown,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    return !windows.isEmpty();
}

// A window back on screen: playback that waited for it goes on. One that
// still waits for a window to take its frame keeps that window's pace.
void ScopeStream::onWindowShown()
{
    if (m_awaitingDraw.isEmpty())
        requestFrame();
}

// After a frame: the next request waits until every window that got this
// frame has taken it to draw. It leaves from the event loop, once the link
// has settled the reply being handled, so that a request still outstanding
// is seen as such: a frame nobody asked for asks for nothing.
void ScopeStream::requestAfterFrame()
{
    if (m_playbackState == 0)
        return;
    if (!m_awaitingDraw.isEmpty()) {
        m_drawTimeout.start();
        return;
    }
    if (m_nextQueued)
        return;
    m_nextQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_nextQueued = false;
        if (m_awaitingDraw.isEmpty())
            requestFrame();
    }, Qt::QueuedConnection);
}

// Called right after a series got new data. A graph in a window that is not
// on screen draws nothing, so nothing is waited for (and requestFrame asks
// for nothing more while every playing scope is so). A window just hidden
// still reports itself exposed until the platform's expose event comes in
// (a round trip to the display server): a frame arriving in between would
// otherwise hold playback back for the whole draw timeout.
void ScopeStream::handOver(QSurface3DSeries* series)
{
    if (m_playbackState == 0)
        return;
    QQuickWindow* window = windowOf(series);
    if (!window || !onScreen(window))
        return;
    SceneTaker* taker = SceneTaker::of(window);
    connect(taker, &SceneTaker::taken, this, &ScopeStream::onFrameTaken,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    m_awaitingDraw.insert(taker, taker->handOver());
}

void ScopeStream::onFrameTaken(quint64 handed)
{
    const auto it = m_awaitingDraw.find(sender());
    if (it == m_awaitingDraw.end() || handed < it.value())
        return;
    m_awaitingDraw.erase(it);
    if (m_awaitingDraw.isEmpty()) {
        m_drawTimeout.stop();
        requestFrame();
    }
}

void ScopeStream::onDrawTimeout()
{
    m_awaitingDraw.clear();
    requestFrame();
}

bool ScopeStream::appendCmd(ushort protocol, ushort request)
{
    return appendCmd(protocol, request, QByteArray());
}

bool ScopeStream::appendCmd(ushort protocol, ushort request, const QByteArray& payload)
{
    const char* failure = nullptr;
    if (!m_socket)
        failure = kNullSocket;
    else if (m_socket->getState() != QAbstractSocket::ConnectedState)
        failure = kNotConnected;
    if (failure) {
        qCDebug(lcCapture, "%s \n%s", failure, kUnableToSend);
        qCCritical(lcCapture, "%s \n%s", failure, kUnableToSend);
        return false;
    }
    m_socket->appendCmd(protocol, request, payload);
    return true;
}

void ScopeStream::receiveData(const QByteArray& data, unsigned int type)
{
    switch (type) {
    case MNCP_SCOPE_WAVEFORM:
        if (m_playbackState == MNCP_SCOPE_WAVEFORM && data.size() >= kWaveformFrameBytes)
            composeWaveform(data);
        break;
    case MNCP_SCOPE_VECTOR:
        if (m_playbackState == MNCP_SCOPE_VECTOR && data.size() >= kVectorFrameBytes)
            composeVector(data);
        break;
    case MNCP_SCOPE_WAVEFORM_VECTOR:
        if (m_playbackState == MNCP_SCOPE_WAVEFORM_VECTOR && data.size() >= kCombinedFrameBytes) {
            composeWaveform(data);
            composeVector(QByteArray::fromRawData(data.constData() + kWaveformFrameBytes,
                                                  data.size() - kWaveformFrameBytes));
        }
        break;
    default:
        break;
    }

    requestAfterFrame();

    // While the vector is off, keep its last frame so a gain change can redraw
    // it. A frame too short to draw never replaces one that can be drawn.
    if (m_playbackState == 0 || m_playbackState == MNCP_SCOPE_WAVEFORM) {
        if (type == MNCP_SCOPE_VECTOR && data.size() >= kVectorFrameBytes)
            m_lastVectorFrame = data;
        else if (type == MNCP_SCOPE_WAVEFORM_VECTOR && data.size() >= kCombinedFrameBytes)
            m_lastVectorFrame = data.mid(kWaveformFrameBytes);
    }
}

// The grid the proxy already holds is refilled in place when it has the
// frame's shape, so a playing scope allocates nothing per frame; the proxy
// sees the same array handed back and redraws it. Any other grid is left to
// the proxy, which frees it when it takes the new one.
QSurfaceDataArray* ScopeStream::gridFor(QSurface3DSeries* series, int columns) const
{
    const QSurfaceDataArray* current = series->dataProxy()->array();
    bool fits = current && current->size() == kRows;
    for (int r = 0; fits && r < kRows; ++r)
        fits = current->at(r) && current->at(r)->size() == columns;
    return fits ? const_cast<QSurfaceDataArray*>(current) : newArray(kRows, columns);
}

void ScopeStream::composeWaveform(const QByteArray& frame)
{
    if (!m_dataSeries_Wave || frame.size() < kWaveformFrameBytes)
        return;
    QSurfaceDataArray* array = gridFor(m_dataSeries_Wave, kWaveformColumns);

    const uchar* bytes = reinterpret_cast<const uchar*>(frame.constData());
    for (int r = 0; r < kRows; ++r) {
        const uchar* line = bytes + kWaveformLineBytes * (kRows - 1 - r);
        QSurfaceDataItem* items = (*array)[r]->data();
        const float z = float(r);
        for (int j = 0; j < kWaveformColumns; ++j)
            items[j].setPosition(QVector3D(float(j), float(line[j]), z));
    }
    qCDebug(lcCapture) << "Waveform ResetArray Called";
    m_dataSeries_Wave->dataProxy()->resetArray(array);
    handOver(m_dataSeries_Wave);
}

void ScopeStream::composeVector(const QByteArray& frame)
{
    if (!m_dataSeries_Vector || frame.size() < kVectorFrameBytes)
        return;
    QSurfaceDataArray* array = gridFor(m_dataSeries_Vector, kVectorColumns);

    const VectorPlacement& place = vectorPlacement();
    const float limit = gainRadius(m_vectorGain);
    const uchar* bytes = reinterpret_cast<const uchar*>(frame.constData());
    for (int i = 0; i < kRows; ++i) {
        QSurfaceDataItem* items = (*array)[i]->data();
        const uchar* line = bytes + kVectorColumns * i;
        for (int j = 0; j < kVectorColumns; ++j) {
            const float radius = place.radius[i][j];
            const float height = radius < limit ? float(line[j]) : 0.0f;
            items[j].setPosition(QVector3D(place.angle[i][j], height, radius));
        }
    }
    qCDebug(lcCapture) << "Vector ResetArray Called";
    m_dataSeries_Vector->dataProxy()->resetArray(array);
    handOver(m_dataSeries_Vector);
}

void ScopeStream::onVectorGainChanged()
{
    if (m_playbackState == MNCP_SCOPE_VECTOR || m_playbackState == MNCP_SCOPE_WAVEFORM_VECTOR)
        return;
    if (!m_lastVectorFrame.isNull()) {
        composeVector(m_lastVectorFrame);
        qCDebug(lcCapture, "VectorGain: %d,  PlaybackState: %d", m_vectorGain, m_playbackState);
    }
}

void ScopeStream::generateData_KBL(QString type, int rowCount, int columnCount)
{
    RowStore& store = type == QLatin1String("waveform") ? m_waveformRows : m_vectorRows;
    if (!store.isEmpty())
        clearData(store);
    if (rowCount < 1)
        return;
    store.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r)
        store.append(new QVector<QSurfaceDataItem>(qMax(0, columnCount)));
}

void ScopeStream::clearData(RowStore& store)
{
    qDeleteAll(store);
    store.clear();
}

void ScopeStream::onSocketStateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::UnconnectedState && m_playbackState != 0)
        setMask(0);
}

void ScopeStream::onProtocolError(int protocol, int /*request*/, int /*status*/)
{
    if (protocol == MNCP_PROTOCOL_SCOPE_STREAM && m_playbackState != 0)
        setMask(0);
}

#include "scopestream.moc"
