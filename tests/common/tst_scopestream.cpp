// The scope stream: its playback mask, its request cycle over loopback
// against the simulated device, the surface positions of waveform and vector
// frames, the vector gain, and the waveform axis labels.
#include "customlabelswaveform.h"
#include "devicebase.h"
#include "drawn.h"
#include "mncp.h"
#include "mncpsim.h"
#include "scopestream.h"
#include "simscope.h"
#include "testsupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtDataVisualization/QValue3DAxis>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include "mncptypes.h"

using QtDataVisualization::QSurface3DSeries;
using QtDataVisualization::QSurfaceDataArray;
using QtDataVisualization::QSurfaceDataProxy;
using QtDataVisualization::QValue3DAxis;
using mncpsim::Simulator;
using testsupport::LogCapture;
using testsupport::RecordingDevice;
using testsupport::waitUntil;

namespace {

// A device model in miniature: scope replies go to its stream, as the
// monitor and box models route them.
class ScopeDevice : public DeviceBase
{
    Q_OBJECT
public:
    ScopeDevice()
        : DeviceBase(nullptr, MNCP_TCP_PORT)
        , stream(handler(), nullptr)
    {
    }

    void processData(const QByteArray& data, const transport_header& header) override
    {
        if (header.protocol != MNCP_PROTOCOL_SCOPE_STREAM || header.request < 1 || header.request > 3)
            return;
        ++frames;
        frameTypes.append(header.request);
        stream.receiveData(data, header.request);
        if (afterFrame)
            afterFrame(header.request);
    }

    bool connectTo(const Simulator& sim) { return testsupport::connectDevice(*this, sim.addressText()); }

    ScopeStream stream;
    int frames = 0;
    QList<int> frameTypes;
    std::function<void(int)> afterFrame;
};

QList<int> scopeRequests(const Simulator& sim)
{
    QList<int> out;
    for (const auto& c : sim.commands()) {
        if (c.protocol == MNCP_PROTOCOL_SCOPE_STREAM)
            out.append(c.request);
    }
    return out;
}

const QSurfaceDataArray* arrayOf(QSurface3DSeries& series)
{
    return series.dataProxy()->array();
}

QString shapeError(const QSurfaceDataArray* array, int rows, int columns)
{
    if (!array)
        return QStringLiteral("no array");
    if (array->size() != rows)
        return QStringLiteral("%1 rows").arg(array->size());
    for (int r = 0; r < rows; ++r) {
        if (!array->at(r) || array->at(r)->size() != columns)
            return QStringLiteral("row %1 malformed").arg(r);
    }
    return QString();
}

// Checks every waveform point against the frame: row r is line 127 - r,
// column j its byte j; x = column, y = byte, z = row.
QString waveformMismatch(const QSurfaceDataArray* array, const QByteArray& frame)
{
    const QString shape = shapeError(array, 128, 240);
    if (!shape.isEmpty())
        return shape;
    for (int r = 0; r < 128; ++r) {
        for (int j = 0; j < 240; ++j) {
            const QVector3D p = array->at(r)->at(j).position();
            const int byte = quint8(frame.at(256 * (127 - r) + j));
            if (p.x() != float(j) || p.y() != float(byte) || p.z() != float(r))
                return QStringLiteral("row %1 column %2: (%3, %4, %5), want (%2, %6, %1)")
                    .arg(r).arg(j).arg(p.x()).arg(p.y()).arg(p.z()).arg(byte);
        }
    }
    return QString();
}

// Polar placement worked out independently in double precision: angle in
// degrees, atan2 turned by a quarter; radius from the centre (64, 64).
QString vectorMismatch(const QSurfaceDataArray* array, const QByteArray& frame, int gain)
{
    const QString shape = shapeError(array, 128, 128);
    if (!shape.isEmpty())
        return shape;
    const double limit = gain == 2 ? 35 : gain == 4 ? 18 : 1e9;
    for (int i = 0; i < 128; ++i) {
        for (int j = 0; j < 128; ++j) {
            const double x = j - 64, y = i - 64;
            const double radius = std::sqrt(x * x + y * y);
            double angle = std::atan2(y, x) * 180.0 / M_PI + 90.0;
            if (angle < 0)
                angle += 360.0;
            if (angle >= 360.0)
                angle -= 360.0;
            const int byte = quint8(frame.at(128 * i + j));
            const double height = radius < limit ? byte : 0;
            const QVector3D p = array->at(i)->at(j).position();
            // Straight below the centre the single-precision sum lands on
            // 360 rather than 0: the same direction on the polar axis.
            const double turn = std::fmod(std::abs(p.x() - angle), 360.0);
            const bool angleOk = p.x() >= 0 && p.x() <= 360 && std::min(turn, 360 - turn) < 1e-4;
            if (!angleOk || std::abs(p.z() - radius) > 1e-4 || p.y() != float(height))
                return QStringLiteral("row %1 column %2: (%3, %4, %5), want (%6, %7, %8)")
                    .arg(i).arg(j).arg(p.x()).arg(p.y()).arg(p.z()).arg(angle).arg(height).arg(radius);
        }
    }
    return QString();
}

// The stream has done all it will with what came so far: the calls it posted
// to the event loop have run, and a tally command queued behind whatever they
// sent has been answered. The link keeps one command on the wire, in the
// order queued, so every request made before the tally has reached the
// simulator and every reply before the tally's own has been handled.
bool caughtUp(DeviceBase& device)
{
    const auto idle = [&] { return !device.handler()->commandInFlight() && device.handler()->queuedCount() == 0; };
    if (!testsupport::deliverPostedEvents())
        return false;
    device.appendCmd(MNCP_PROTOCOL_TALLY, MNCP_TALLY_SET);
    return waitUntil(idle) && testsupport::deliverPostedEvents() && idle();
}

QByteArray frameOf(int size, quint32 seed)
{
    QByteArray f = mncpsim::makeScopeFrame(3, seed, 0);
    while (f.size() < size)
        f += mncpsim::makeScopeFrame(3, seed + 1, 0);
    return f.left(size);
}

} // namespace

class TestScopeStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // ---- playback mask ------------------------------------------------------
    void toggleTable_data();
    void toggleTable();
    void startStopWithPlayFlag_data();
    void startStopWithPlayFlag();
    void stopPlaybackTable_data();
    void stopPlaybackTable();

    // ---- frames in, next request out -----------------------------------------
    void receiveDataTable_data();
    void receiveDataTable();
    void cycleOverLoopback();
    void togglingNeverStacksRequests();
    void unsolicitedFramesAskForNothing();
    void stopTakesBackQueuedRequest();
    void failedRequestStopsPlayback_data();
    void failedRequestStopsPlayback();
    void emptyReplyDoesNotBlockRestart();

    // ---- surface positions -----------------------------------------------------
    void waveformPositions();
    void vectorPositions();
    void combinedFrameSplitsAtWaveformEnd();
    void gridIsRefilledInPlace();
    void frameWithoutSeriesDrawsNothing();

    // ---- vector gain --------------------------------------------------------------
    void gainSetter();
    void gainBlanksOutsideRadius_data();
    void gainBlanksOutsideRadius();
    void gainChangeRedrawsStoredFrameOnlyWhileStopped();

    // ---- row stores, simulator frames, QML ---------------------------------------
    void rowStores();
    void simulatorFramesArePredictable();
    void qmlTypes();

    // ---- waveform axis formatter ------------------------------------------------
    void formatterScale();
    void formatterStrings_data();
    void formatterStrings();
    void formatterCopyAndAxis();

private:
    // A stream on a connected device that does not route scope replies, so
    // the test sets the mask and feeds frames by hand.
    void connectManual();
    void setMask(uchar mask);
    void waitIdle();

    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<RecordingDevice> m_device;
    std::unique_ptr<ScopeStream> m_stream;
};

void TestScopeStream::init()
{
    m_sim = std::make_unique<Simulator>();
    QVERIFY(m_sim->listenOnFreeLoopback());
    m_sim->setOption(QStringLiteral("content"), QStringLiteral("random"));
    m_sim->setOption(QStringLiteral("seed"), 7);
    m_sim->addStandardResponders();
}

void TestScopeStream::cleanup()
{
    m_stream.reset();
    m_device.reset();
    m_sim.reset();
}

void TestScopeStream::connectManual()
{
    m_device = std::make_unique<RecordingDevice>();
    m_stream = std::make_unique<ScopeStream>(m_device->handler(), nullptr);
    QVERIFY(m_device->connectTo(*m_sim));
}

void TestScopeStream::waitIdle()
{
    QVERIFY(waitUntil([this] { return !m_device->handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }));
}

// Reaches a mask through the window's toggles, then lets the request go.
void TestScopeStream::setMask(uchar mask)
{
    if (mask & 1)
        m_stream->startStopPlayback(1);
    if (mask & 2)
        m_stream->startStopPlayback(2);
    QCOMPARE(m_stream->getPlaybackState(), mask);
    waitIdle();
    m_sim->clearCommands();
}

void TestScopeStream::toggleTable_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("after");
    QTest::addColumn<QList<int>>("sent");
    QTest::newRow("0 +wave") << 0 << 1 << 1 << QList<int>{1};
    QTest::newRow("0 +vector") << 0 << 2 << 2 << QList<int>{2};
    QTest::newRow("1 -wave") << 1 << 1 << 0 << QList<int>{};
    QTest::newRow("1 +vector") << 1 << 2 << 3 << QList<int>{3};
    QTest::newRow("2 +wave") << 2 << 1 << 3 << QList<int>{3};
    QTest::newRow("2 -vector") << 2 << 2 << 0 << QList<int>{};
    QTest::newRow("3 -wave") << 3 << 1 << 2 << QList<int>{2};
    QTest::newRow("3 -vector") << 3 << 2 << 1 << QList<int>{1};
    QTest::newRow("3 type 3 ignored") << 3 << 3 << 3 << QList<int>{};
    QTest::newRow("1 type 0 ignored") << 1 << 0 << 1 << QList<int>{};
    QTest::newRow("2 type 7 ignored") << 2 << 7 << 2 << QList<int>{};
}

void TestScopeStream::toggleTable()
{
    QFETCH(int, before);
    QFETCH(int, type);
    QFETCH(int, after);
    QFETCH(QList<int>, sent);
    connectManual();
    setMask(uchar(before));

    QSignalSpy changed(m_stream.get(), &ScopeStream::isPlayingChanged);
    m_stream->startStopPlayback(uchar(type));
    QCOMPARE(int(m_stream->getPlaybackState()), after);
    QCOMPARE(changed.count(), type == 1 || type == 2 ? 1 : 0);
    QVERIFY(caughtUp(*m_device));
    QCOMPARE(scopeRequests(*m_sim), sent);
}

void TestScopeStream::startStopWithPlayFlag_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("play");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("emits");
    QTest::newRow("off, play") << 0 << 1 << true << 1 << 1;
    QTest::newRow("off, stop: no change") << 0 << 2 << false << 0 << 0;
    QTest::newRow("on, play: no change, still asks") << 1 << 1 << true << 1 << 0;
    QTest::newRow("both, stop vector") << 3 << 2 << false << 1 << 1;
    QTest::newRow("vector, play wave") << 2 << 1 << true << 3 << 1;
}

// Whether or not the mask changed, a playing stream asks for a frame.
void TestScopeStream::startStopWithPlayFlag()
{
    QFETCH(int, before);
    QFETCH(int, type);
    QFETCH(bool, play);
    QFETCH(int, after);
    QFETCH(int, emits);
    connectManual();
    setMask(uchar(before));

    QSignalSpy changed(m_stream.get(), &ScopeStream::isPlayingChanged);
    m_stream->startStopPlayback(uchar(type), play);
    QCOMPARE(int(m_stream->getPlaybackState()), after);
    QCOMPARE(changed.count(), emits);
    QVERIFY(caughtUp(*m_device));
    QCOMPARE(scopeRequests(*m_sim), after ? QList<int>{after} : QList<int>{});
}

void TestScopeStream::stopPlaybackTable_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("emits");
    QTest::newRow("3 at 0 still emits") << 0 << 3 << 0 << 1;
    QTest::newRow("3 at 3") << 3 << 3 << 0 << 1;
    QTest::newRow("wave at 1") << 1 << 1 << 0 << 1;
    QTest::newRow("wave at 3") << 3 << 1 << 2 << 1;
    QTest::newRow("vector at 3") << 3 << 2 << 1 << 1;
    QTest::newRow("wave at 2: nothing") << 2 << 1 << 2 << 0;
    QTest::newRow("vector at 0: nothing") << 0 << 2 << 0 << 0;
    QTest::newRow("type 5 at 3: nothing") << 3 << 5 << 3 << 0;
}

void TestScopeStream::stopPlaybackTable()
{
    QFETCH(int, before);
    QFETCH(int, type);
    QFETCH(int, after);
    QFETCH(int, emits);
    connectManual();
    setMask(uchar(before));

    QSignalSpy changed(m_stream.get(), &ScopeStream::isPlayingChanged);
    m_stream->stopPlayback(uchar(type));
    QCOMPARE(int(m_stream->getPlaybackState()), after);
    QCOMPARE(changed.count(), emits);
    QVERIFY(caughtUp(*m_device));
    QCOMPARE(scopeRequests(*m_sim), QList<int>{}); // stopping never sends
}

void TestScopeStream::receiveDataTable_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("waveDrawn");
    QTest::addColumn<bool>("vectorDrawn");
    QTest::addColumn<int>("storedSize"); // -1: nothing stored
    QTest::newRow("wave frame while wave plays") << 1 << 1 << 32768 << true << false << -1;
    QTest::newRow("wave frame one byte short") << 1 << 1 << 32767 << false << false << -1;
    QTest::newRow("wave frame after vector joined") << 3 << 1 << 32768 << false << false << -1;
    QTest::newRow("vector frame while vector plays") << 2 << 2 << 16384 << false << true << -1;
    QTest::newRow("combined while both play") << 3 << 3 << 49152 << true << true << -1;
    QTest::newRow("combined one byte short") << 3 << 3 << 49151 << false << false << -1;
    QTest::newRow("vector frame while stopped is kept") << 0 << 2 << 16384 << false << false << 16384;
    QTest::newRow("long vector frame kept whole") << 0 << 2 << 20000 << false << false << 20000;
    QTest::newRow("short vector frame not kept") << 0 << 2 << 100 << false << false << -1;
    QTest::newRow("combined while wave plays keeps vector part") << 1 << 3 << 49152 << false << false << 16384;
    QTest::newRow("unknown type") << 1 << 4 << 49152 << false << false << -1;
}

void TestScopeStream::receiveDataTable()
{
    QFETCH(int, mask);
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(bool, waveDrawn);
    QFETCH(bool, vectorDrawn);
    QFETCH(int, storedSize);
    connectManual();
    QSurface3DSeries wave, vector;
    m_stream->setDataSeries_Wave(&wave);
    m_stream->setDataSeries_Vector(&vector);
    setMask(uchar(mask));

    QSignalSpy waveReset(wave.dataProxy(), &QSurfaceDataProxy::arrayReset);
    QSignalSpy vectorReset(vector.dataProxy(), &QSurfaceDataProxy::arrayReset);
    const QByteArray frame = frameOf(size, 3);
    m_stream->receiveData(frame, uint(type));
    QCOMPARE(waveReset.count(), waveDrawn ? 1 : 0);
    QCOMPARE(vectorReset.count(), vectorDrawn ? 1 : 0);
    QCOMPARE(m_stream->lastVectorFrame().size(), storedSize < 0 ? 0 : storedSize);
    if (storedSize > 0)
        QCOMPARE(m_stream->lastVectorFrame(), frame.right(storedSize));

    // Drawn or not, a playing stream asks for the next frame with its mask.
    QVERIFY(caughtUp(*m_device));
    QCOMPARE(scopeRequests(*m_sim), mask ? QList<int>{mask} : QList<int>{});
}

// The whole road: the window starts the waveform, every simulated frame is
// drawn and asks for the next; stopping ends the cycle.
void TestScopeStream::cycleOverLoopback()
{
    ScopeDevice device;
    QSurface3DSeries wave;
    device.stream.setDataSeries_Wave(&wave);
    QVERIFY(device.connectTo(*m_sim));

    QString mismatch = QStringLiteral("no frame");
    device.afterFrame = [&](int) {
        if (device.frames == 3) {
            mismatch = waveformMismatch(arrayOf(wave), mncpsim::makeScopeFrame(1, 7, 2));
            device.stream.stopPlayback(1);
        }
    };
    device.stream.startStopPlayback(1);
    QVERIFY(waitUntil([&] { return device.frames >= 3; }));
    QVERIFY(caughtUp(device));
    QCOMPARE(mismatch, QString());
    // Stopped while handling the third frame: it asks for no fourth.
    QCOMPARE(scopeRequests(*m_sim), (QList<int>{1, 1, 1}));
    QCOMPARE(device.frames, 3);
    QCOMPARE(device.stream.getPlaybackState(), uchar(0));
}

// Toggling the vector while the waveform plays must never add a second
// scope request to the cycle: the link keeps one on the wire and queues the
// rest, and the next request leaves only once the reply being answered has
// been settled, so no scope request ever waits in the queue.
void TestScopeStream::togglingNeverStacksRequests()
{
    ScopeDevice device;
    QVERIFY(device.connectTo(*m_sim));
    int worstQueued = 0;
    const auto look = [&] { worstQueued = qMax(worstQueued, device.handler()->queuedCount()); };
    // Every other toggle comes while a reply is being handled, before the
    // stream has asked for the next frame; the others while a request is on
    // the wire. A frame comes in between each.
    bool toggleInReply = false;
    device.afterFrame = [&](int) {
        if (toggleInReply) {
            toggleInReply = false;
            device.stream.startStopPlayback(2);
        }
        look();
    };

    device.stream.startStopPlayback(1);
    for (int i = 0; i < 20; ++i) {
        const int seen = device.frames;
        if (i % 2) {
            toggleInReply = true;
        } else {
            QVERIFY(waitUntil([&] { return device.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }));
            device.stream.startStopPlayback(2);
            look();
        }
        QVERIFY(waitUntil([&] { return device.frames > seen && !toggleInReply; }));
    }
    QVERIFY(waitUntil([&] { return device.frames >= 25; }));
    QCOMPARE(device.stream.getPlaybackState(), uchar(1));
    device.stream.stopPlayback(3);
    QVERIFY(waitUntil([&] { return !device.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }));
    const int requests = scopeRequests(*m_sim).size();
    QVERIFY(caughtUp(device));
    QCOMPARE(scopeRequests(*m_sim).size(), requests); // the cycle has ended
    QCOMPARE(device.frames, requests);
    QCOMPARE(worstQueued, 0);
    // The vector joined and left: combined requests were asked for.
    QVERIFY(scopeRequests(*m_sim).contains(3));
}

// A device that sends scope frames nobody asked for gets no request for
// them: while the request made is outstanding nothing more is asked for, its
// reply asks for exactly one next frame, and nothing leaves after Stop.
void TestScopeStream::unsolicitedFramesAskForNothing()
{
    ScopeDevice device;
    QSurface3DSeries wave;
    device.stream.setDataSeries_Wave(&wave);
    QVERIFY(device.connectTo(*m_sim));
    m_sim->injectFault(mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_SCOPE_STREAM));
    device.stream.startStopPlayback(1);
    QVERIFY(waitUntil([&] { return m_sim->withheldCount() == 1; }));

    // Frames of other kinds than the one asked for, so that the link cannot
    // take any of them for the reply; in bursts of ten, each taken in before
    // the next is sent.
    for (int i = 0; i < 50; ++i) {
        const int type = i % 2 ? MNCP_SCOPE_VECTOR : MNCP_SCOPE_WAVEFORM_VECTOR;
        m_sim->sendUnsolicited(mncpsim::Reply::ok(MNCP_PROTOCOL_SCOPE_STREAM, quint16(type),
                                                  mncpsim::makeScopeFrame(type, 9, quint32(i))));
        if (i % 10 == 9)
            QVERIFY(waitUntil([&] { return device.frames == i + 1; }));
    }
    // Once the calls the frames posted have run, anything they asked for
    // would wait in the link's queue behind the withheld request.
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(scopeRequests(*m_sim), QList<int>{1});
    QCOMPARE(device.handler()->queuedCount(), 0);

    // The awaited reply comes: it is drawn and the cycle goes on, one
    // request at a time.
    int worstQueued = 0;
    device.afterFrame = [&](int) { worstQueued = qMax(worstQueued, device.handler()->queuedCount()); };
    m_sim->releaseWithheld();
    QVERIFY(waitUntil([&] { return device.frames >= 55; }));
    QCOMPARE(worstQueued, 0);
    QCOMPARE(device.frameTypes.mid(50, 5), (QList<int>{1, 1, 1, 1, 1}));

    device.stream.stopPlayback(1);
    QVERIFY(waitUntil([&] { return !device.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }));
    const int requests = scopeRequests(*m_sim).size();
    QCOMPARE(device.frames - 50, requests); // every request answered once, the first late
    const int framesStopped = device.frames;
    for (int i = 0; i < 5; ++i)
        m_sim->sendUnsolicited(mncpsim::Reply::ok(MNCP_PROTOCOL_SCOPE_STREAM, 1, mncpsim::makeScopeFrame(1, 9, 0)));
    QVERIFY(waitUntil([&] { return device.frames == framesStopped + 5; }));
    QVERIFY(caughtUp(device));
    QCOMPARE(scopeRequests(*m_sim).size(), requests);
}

// A request for the next frame that is still queued behind another command
// when the scope stops never goes out.
void TestScopeStream::stopTakesBackQueuedRequest()
{
    ScopeDevice device;
    QVERIFY(device.connectTo(*m_sim));
    // On the second frame another command goes into the queue; its reply is
    // held back, so the next scope request waits behind it.
    m_sim->injectFault(mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_BASIC_INFO));
    device.afterFrame = [&](int) {
        if (device.frames == 2)
            device.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    };
    device.stream.startStopPlayback(1);
    QVERIFY(waitUntil([&] { return m_sim->withheldCount() == 1; }));
    QVERIFY(waitUntil([&] { return device.handler()->queuedCount() == 1; }));
    QVERIFY(device.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM));
    QCOMPARE(scopeRequests(*m_sim).size(), 2);

    device.stream.stopPlayback(1);
    QCOMPARE(device.handler()->queuedCount(), 0);
    QVERIFY(!device.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM));
    m_sim->releaseWithheld();
    QVERIFY(caughtUp(device));
    QCOMPARE(scopeRequests(*m_sim).size(), 2);
    QCOMPARE(device.frames, 2);

    // Started again, it asks at once.
    device.stream.startStopPlayback(1);
    QVERIFY(waitUntil([&] { return device.frames >= 4; }));
    device.stream.stopPlayback(1);
}

void TestScopeStream::failedRequestStopsPlayback_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("log");
    QTest::newRow("no socket handler") << "null"
                                       << "Error: ScopeStream class holds NULL pointer to required SocketHandler. "
                                          "\nUnable to send request to hardware.";
    QTest::newRow("not connected") << "unconnected"
                                   << "Error: ScopeStream's SocketHandler is not connected. "
                                      "\nUnable to send request to hardware.";
    QTest::newRow("refused by the device") << "refused" << "";
    QTest::newRow("connection lost") << "lost" << "";
}

// A request that can never bring a frame leaves the scope stopped, so the
// window shows "Start" again; the next start works once the cause is gone.
void TestScopeStream::failedRequestStopsPlayback()
{
    QFETCH(QString, failure);
    QFETCH(QString, log);
    LogCapture logs;
    ScopeDevice device;
    ScopeStream detached(nullptr);
    ScopeStream& stream = failure == QLatin1String("null") ? detached : device.stream;
    if (failure == QLatin1String("refused"))
        m_sim->setErrorStatus(MNCP_PROTOCOL_SCOPE_STREAM, 1, 2);
    if (failure == QLatin1String("lost"))
        m_sim->injectFault(mncpsim::Fault::of(mncpsim::Fault::Withhold, MNCP_PROTOCOL_SCOPE_STREAM));
    if (failure != QLatin1String("unconnected") && failure != QLatin1String("null"))
        QVERIFY(device.connectTo(*m_sim));

    QSignalSpy changed(&stream, &ScopeStream::isPlayingChanged);
    stream.startStopPlayback(1);
    if (failure == QLatin1String("lost")) {
        QVERIFY(m_sim->waitForCommands(1));
        QCOMPARE(stream.getPlaybackState(), uchar(1));
        m_sim->closeClients();
    }
    QVERIFY(waitUntil([&] { return stream.getPlaybackState() == 0; }));
    QCOMPARE(changed.count(), 2);
    if (!log.isEmpty())
        QVERIFY2(logs.messages().contains(log), qPrintable(logs.messages().join('|')));

    if (failure == QLatin1String("refused") || failure == QLatin1String("lost")) {
        m_sim->clearReplies();
        m_sim->releaseWithheld();
        if (device.getState() != QAbstractSocket::ConnectedState)
            QVERIFY(device.connectTo(*m_sim));
        const int before = device.frames;
        stream.startStopPlayback(1);
        QVERIFY(waitUntil([&] { return device.frames > before + 2; }));
        stream.stopPlayback(3);
    }
}

// A device that answers a scope request without a frame ends the cycle; the
// request is no longer outstanding, so stopping and starting again recovers.
void TestScopeStream::emptyReplyDoesNotBlockRestart()
{
    ScopeDevice device;
    QVERIFY(device.connectTo(*m_sim));
    m_sim->setReply(MNCP_PROTOCOL_SCOPE_STREAM, 1, QByteArray());
    device.stream.startStopPlayback(1);
    QVERIFY(m_sim->waitForCommands(1));
    QVERIFY(waitUntil([&] { return !device.handler()->hasPending(MNCP_PROTOCOL_SCOPE_STREAM); }));
    m_sim->clearReplies();
    device.stream.startStopPlayback(1);
    device.stream.startStopPlayback(1);
    QVERIFY(waitUntil([&] { return device.frames >= 2; }));
    device.stream.stopPlayback(3);
}

void TestScopeStream::waveformPositions()
{
    ScopeStream stream(nullptr);
    QSurface3DSeries wave;
    stream.setDataSeries_Wave(&wave);
    const QByteArray frame = mncpsim::makeScopeFrame(1, 11, 0);
    stream.composeWaveform(frame);
    QCOMPARE(waveformMismatch(arrayOf(wave), frame), QString());

    // The corners: byte 0 is the bottom row's first column, the last used
    // byte of the last line the top row's last column.
    QByteArray marked(32768, '\0');
    marked[0] = char(200);
    marked[256 * 127 + 239] = char(100);
    marked[256 * 127 + 240] = char(255); // unused bytes are ignored
    stream.composeWaveform(marked);
    QCOMPARE(arrayOf(wave)->at(127)->at(0).y(), 200.0f);
    QCOMPARE(arrayOf(wave)->at(0)->at(239).y(), 100.0f);
    QCOMPARE(waveformMismatch(arrayOf(wave), marked), QString());
}

void TestScopeStream::vectorPositions()
{
    ScopeStream stream(nullptr);
    QSurface3DSeries vector;
    stream.setDataSeries_Vector(&vector);
    const QByteArray frame = mncpsim::makeScopeFrame(2, 11, 0);
    stream.composeVector(frame);
    QCOMPARE(vectorMismatch(arrayOf(vector), frame, 1), QString());

    const QVector3D first = arrayOf(vector)->at(0)->at(0).position();
    QCOMPARE(first.x(), 315.0f);
    QVERIFY(std::abs(first.z() - 90.50967f) < 1e-4);
    const QVector3D centre = arrayOf(vector)->at(64)->at(64).position();
    QCOMPARE(centre.x(), 90.0f);
    QCOMPARE(centre.z(), 0.0f);
    QCOMPARE(centre.y(), float(quint8(frame.at(128 * 64 + 64))));
    // Straight left of the centre (x = -64, y = 0) is 270 degrees, not -90.
    QCOMPARE(arrayOf(vector)->at(64)->at(0).x(), 270.0f);
}

void TestScopeStream::combinedFrameSplitsAtWaveformEnd()
{
    connectManual();
    QSurface3DSeries wave, vector;
    m_stream->setDataSeries_Wave(&wave);
    m_stream->setDataSeries_Vector(&vector);
    setMask(3);
    const QByteArray frame = frameOf(60000, 5);
    m_stream->receiveData(frame, 3);
    QCOMPARE(waveformMismatch(arrayOf(wave), frame.left(32768)), QString());
    QCOMPARE(vectorMismatch(arrayOf(vector), frame.mid(32768, 16384), 1), QString());
    m_stream->stopPlayback(3);
}

// Once playing, each frame refills the grid the proxy already holds; a grid
// of another shape put there by anyone else is replaced, not written into.
void TestScopeStream::gridIsRefilledInPlace()
{
    ScopeStream stream(nullptr);
    QSurface3DSeries wave;
    stream.setDataSeries_Wave(&wave);
    QSignalSpy reset(wave.dataProxy(), &QSurfaceDataProxy::arrayReset);
    stream.composeWaveform(mncpsim::makeScopeFrame(1, 1, 0));
    const QSurfaceDataArray* first = arrayOf(wave);
    const QByteArray second = mncpsim::makeScopeFrame(1, 1, 1);
    stream.composeWaveform(second);
    QCOMPARE(arrayOf(wave), first);
    QCOMPARE(reset.count(), 2);
    QCOMPARE(waveformMismatch(arrayOf(wave), second), QString());

    auto* other = new QSurfaceDataArray;
    other->append(new QtDataVisualization::QSurfaceDataRow(3));
    wave.dataProxy()->resetArray(other);
    stream.composeWaveform(second);
    QCOMPARE(waveformMismatch(arrayOf(wave), second), QString());
}

void TestScopeStream::frameWithoutSeriesDrawsNothing()
{
    connectManual();
    QSurface3DSeries wave;
    setMask(1);
    m_stream->receiveData(mncpsim::makeScopeFrame(1, 1, 0), 1); // no series yet: nothing to draw
    m_stream->setDataSeries_Wave(&wave);
    m_stream->deleteSeries(QStringLiteral("vector"));
    QCOMPARE(m_stream->waveSeries(), &wave);
    m_stream->deleteSeries(QStringLiteral("waveform"));
    QCOMPARE(m_stream->waveSeries(), nullptr);
    m_stream->receiveData(mncpsim::makeScopeFrame(1, 1, 0), 1);
    QVERIFY(!arrayOf(wave) || arrayOf(wave)->isEmpty());
    {
        // A series that goes away with its window is forgotten, not drawn into.
        QSurface3DSeries shortLived;
        m_stream->setDataSeries_Wave(&shortLived);
    }
    m_stream->receiveData(mncpsim::makeScopeFrame(1, 1, 0), 1);
    m_stream->stopPlayback(3);
}

void TestScopeStream::gainSetter()
{
    ScopeStream stream(nullptr);
    QSignalSpy changed(&stream, &ScopeStream::vectorGainChanged);
    for (uchar refused : {uchar(3), uchar(0), uchar(5), uchar(1)})
        stream.setVectorGain(refused);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(stream.getVectorGain(), uchar(1));
    stream.setVectorGain(4);
    stream.setVectorGain(4);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stream.getVectorGain(), uchar(4));
    QCOMPARE(stream.property("vectorGain").toInt(), 4);
}

void TestScopeStream::gainBlanksOutsideRadius_data()
{
    QTest::addColumn<int>("gain");
    QTest::newRow("1x") << 1;
    QTest::newRow("2x") << 2;
    QTest::newRow("4x") << 4;
}

void TestScopeStream::gainBlanksOutsideRadius()
{
    QFETCH(int, gain);
    ScopeStream stream(nullptr);
    QSurface3DSeries vector;
    stream.setDataSeries_Vector(&vector);
    stream.setVectorGain(uchar(gain));
    const QByteArray frame(16384, char(77));
    stream.composeVector(frame);
    QCOMPARE(vectorMismatch(arrayOf(vector), frame, gain), QString());
    // Exactly on the limit is blanked: radius 35 at (21, 28), radius 18 at (18, 0).
    const float at35 = arrayOf(vector)->at(64 + 28)->at(64 + 21).y();
    const float at18 = arrayOf(vector)->at(64)->at(64 + 18).y();
    QCOMPARE(at35, gain == 1 ? 77.0f : 0.0f);
    QCOMPARE(at18, gain == 4 ? 0.0f : 77.0f);
}

void TestScopeStream::gainChangeRedrawsStoredFrameOnlyWhileStopped()
{
    connectManual();
    QSurface3DSeries vector;
    m_stream->setDataSeries_Vector(&vector);
    QSignalSpy reset(vector.dataProxy(), &QSurfaceDataProxy::arrayReset);

    m_stream->setVectorGain(2); // nothing stored yet: nothing to redraw
    QCOMPARE(reset.count(), 0);

    const QByteArray stored = mncpsim::makeScopeFrame(2, 9, 0);
    m_stream->receiveData(stored, 2); // stopped: kept, not drawn
    QCOMPARE(reset.count(), 0);
    m_stream->setVectorGain(4);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(vectorMismatch(arrayOf(vector), stored, 4), QString());

    setMask(2);
    m_stream->setVectorGain(1); // playing: the next frame takes the new gain
    QCOMPARE(reset.count(), 1);
    m_stream->stopPlayback(3);
}

void TestScopeStream::rowStores()
{
    ScopeStream stream(nullptr);
    stream.generateData_KBL(QStringLiteral("waveform"), 128, 240);
    stream.generateData_KBL(QStringLiteral("vector"), 128, 128);
    QCOMPARE(stream.waveformRows().size(), 128);
    QCOMPARE(stream.waveformRows().first()->size(), 240);
    QCOMPARE(stream.vectorRows().last()->size(), 128);
    stream.generateData_KBL(QStringLiteral("anything"), 3, -1); // rebuilds the vector store
    QCOMPARE(stream.vectorRows().size(), 3);
    QCOMPARE(stream.vectorRows().first()->size(), 0);
    stream.generateData_KBL(QStringLiteral("waveform"), 0, 240);
    QCOMPARE(stream.waveformRows().size(), 0);
}

void TestScopeStream::simulatorFramesArePredictable()
{
    const QByteArray w = mncpsim::makeScopeFrame(1, 7, 0);
    const QByteArray v = mncpsim::makeScopeFrame(2, 7, 0);
    QCOMPARE(w.size(), 32768);
    QCOMPARE(v.size(), 16384);
    QCOMPARE(mncpsim::makeScopeFrame(3, 7, 0), w + v);
    QCOMPARE(mncpsim::makeScopeFrame(1, 7, 0), w);
    QVERIFY(mncpsim::makeScopeFrame(1, 7, 1) != w);
    QVERIFY(mncpsim::makeScopeFrame(1, 8, 0) != w);
    QVERIFY(mncpsim::makeScopeFrame(0, 7, 0).isEmpty());

    // Served in order from 0 with the simulator's seed; other requests refused.
    RecordingDevice device;
    QVERIFY(device.connectTo(*m_sim));
    QSignalSpy refused(&device, &DeviceBase::protocolError);
    device.appendCmd(MNCP_PROTOCOL_SCOPE_STREAM, 2);
    device.appendCmd(MNCP_PROTOCOL_SCOPE_STREAM, 3);
    device.appendCmd(MNCP_PROTOCOL_SCOPE_STREAM, 4);
    QVERIFY(waitUntil([&] { return device.received.size() == 2 && refused.count() == 1; }));
    QCOMPARE(device.received[0].payload, v);
    QCOMPARE(device.received[1].payload, mncpsim::makeScopeFrame(3, 7, 1));
    QCOMPARE(refused.first().at(1).toInt(), 4);
}

// What the scope window does with the stream from QML: the mask and gain as
// numbers, its series handed over, the formatter on a value axis.
void TestScopeStream::qmlTypes()
{
    registerMncpTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.2\nimport MNCP 1.0\nimport QtDataVisualization 1.3\n"
                      "QtObject {\n"
                      "  property ScopeStream stream: ScopeStream {}\n"
                      "  property Surface3DSeries series: Surface3DSeries {}\n"
                      "  property ValueAxis3D axis: ValueAxis3D { formatter: CustomLabelsWaveform {} }\n"
                      "  property string playing\n"
                      "  Component.onCompleted: {\n"
                      "    stream.vectorGain = 4\n"
                      "    stream.setDataSeries_Wave(series)\n"
                      "    stream.generateData_KBL(\"waveform\", 128, 240)\n"
                      "    stream.stopPlayback(3)\n"
                      "    playing = typeof stream.isPlaying + \" \" + (stream.isPlaying === 0)\n"
                      "  }\n"
                      "}",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* stream = qvariant_cast<ScopeStream*>(root->property("stream"));
    QVERIFY(stream);
    QCOMPARE(root->property("playing").toString(), QStringLiteral("number true"));
    QCOMPARE(stream->getVectorGain(), uchar(4));
    QCOMPARE(stream->waveSeries(), qvariant_cast<QSurface3DSeries*>(root->property("series")));
    QCOMPARE(stream->waveformRows().size(), 128);
    auto* axis = qvariant_cast<QValue3DAxis*>(root->property("axis"));
    QVERIFY(axis && qobject_cast<CustomLabelsWaveform*>(axis->formatter()));
}

void TestScopeStream::formatterScale()
{
    CustomLabelsWaveform formatter;
    const QStringList labels{"", "0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100", ""};
    const QVector<float> rows{0, 8, 19, 30, 41, 52, 63, 74, 85, 96, 107, 118, 127};
    for (int round = 0; round < 3; ++round) {
        formatter.recalculate();
        QCOMPARE(formatter.labelStrings(), labels);
        QCOMPARE(formatter.gridPositions().size(), 13);
        QCOMPARE(formatter.labelPositions(), formatter.gridPositions());
        for (int i = 0; i < 13; ++i)
            QCOMPARE(std::round(formatter.gridPositions().at(i) * 127), rows.at(i));
    }
    QCOMPARE(formatter.gridPositions().at(3), 0.2362204f);
}

void TestScopeStream::formatterStrings_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    QTest::newRow("9.99") << 9.99 << "";
    QTest::newRow("10") << 10.0 << "0";
    QTest::newRow("55") << 55.0 << "40";
    QTest::newRow("118") << 118.0 << "100";
    QTest::newRow("127") << 127.0 << "";
    QTest::newRow("-5") << -5.0 << "";
    QTest::newRow("-10") << -10.0 << "";
    QTest::newRow("130") << 130.0 << "";
    QTest::newRow("1e12") << 1e12 << "";
    QTest::newRow("NaN") << double(NAN) << "";
}

// Labels come from the fixed scale whether or not the axis has recalculated;
// values past its ends have none.
void TestScopeStream::formatterStrings()
{
    QFETCH(double, value);
    QFETCH(QString, label);
    CustomLabelsWaveform formatter;
    QCOMPARE(formatter.stringForValue(value, QStringLiteral("%.2f z")), label);
    formatter.recalculate();
    QCOMPARE(formatter.stringForValue(value, QString()), label);
}

void TestScopeStream::formatterCopyAndAxis()
{
    CustomLabelsWaveform formatter;
    formatter.recalculate();
    std::unique_ptr<QtDataVisualization::QValue3DAxisFormatter> made(formatter.createNewInstance());
    auto* copy = qobject_cast<CustomLabelsWaveform*>(made.get());
    QVERIFY(copy);
    QVERIFY(!copy->parent());
    formatter.populateCopy(*copy);
    QCOMPARE(copy->gridPositions(), formatter.gridPositions());
    QCOMPARE(copy->labelPositions(), formatter.labelPositions());
    QCOMPARE(copy->stringForValue(118, QString()), QStringLiteral("100"));

    // On an axis, whatever its range and segments, the labels are the scale's.
    for (int segments : {12, 3}) {
        QValue3DAxis axis;
        axis.setRange(0, segments == 12 ? 127 : 500);
        axis.setSegmentCount(segments);
        axis.setFormatter(new CustomLabelsWaveform);
        QCOMPARE(axis.labels(),
                 (QStringList{"", "0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100", ""}));
    }
}

QTEST_MAIN(TestScopeStream)
#include "tst_scopestream.moc"
