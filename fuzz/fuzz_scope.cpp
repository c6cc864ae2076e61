// Feeds the scope stream frames of random types and lengths (lengths around
// the three frame sizes and anywhere up to 64 KiB, content cycled from the
// input), between starts, stops, gain changes, series coming and going and
// replies being settled. A frame is drawn exactly when its type matches the
// playback mask, it is long enough and its series is set, and then every
// surface point must come from its byte; the stream never has a second
// scope request waiting in the link's queue.
#include "capturefuzz.h"
#include "devicebase.h"
#include "fuzzinput.h"
#include "mncp.h"
#include "scopestream.h"
#include "sockethandler.h"
#include "sockethandlertestaccess.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QtDataVisualization/QSurface3DSeries>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using QtDataVisualization::QSurface3DSeries;
using QtDataVisualization::QSurfaceDataArray;
using QtDataVisualization::QSurfaceDataProxy;

namespace {

class FuzzDevice : public DeviceBase
{
public:
    explicit FuzzDevice(int port)
        : DeviceBase(nullptr, port)
    {
    }
    void processData(const QByteArray&, const transport_header&) override {}
};

struct Rig
{
    QTcpServer server;
    FuzzDevice* device = nullptr;
    ScopeStream* stream = nullptr;
    QSurface3DSeries wave;
    QSurface3DSeries vector;
    QBuffer sink;
    int waveResets = 0;
    int vectorResets = 0;
};

Rig* rig = nullptr;

// The stream sends only on a connected link: connect once, to a listener of
// our own on loopback, and keep what is written off the wire.
void setUp()
{
    rig = new Rig;
    if (!rig->server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0)) {
        fprintf(stderr, "fuzz_scope: cannot listen on loopback\n");
        abort();
    }
    rig->device = new FuzzDevice(rig->server.serverPort());
    rig->device->setAddress(QStringLiteral("127.0.0.1"));
    rig->device->deviceConnect();
    QElapsedTimer t;
    t.start();
    while (rig->device->getState() != QAbstractSocket::ConnectedState && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (rig->device->getState() != QAbstractSocket::ConnectedState) {
        fprintf(stderr, "fuzz_scope: cannot connect on loopback\n");
        abort();
    }
    rig->sink.open(QIODevice::WriteOnly);
    SocketHandlerTestAccess::writeTo(*rig->device->handler(), &rig->sink);
    rig->stream = new ScopeStream(rig->device->handler(), nullptr);
    QObject::connect(rig->wave.dataProxy(), &QSurfaceDataProxy::arrayReset, [] { ++rig->waveResets; });
    QObject::connect(rig->vector.dataProxy(), &QSurfaceDataProxy::arrayReset, [] { ++rig->vectorResets; });
}

// Frame content: the whole input, cycled from an offset, so that short
// inputs still make frames of any size.
QByteArray frameBytes(const uint8_t* data, size_t size, int length, int offset)
{
    QByteArray f(length, '\0');
    if (size == 0)
        return f;
    const size_t start = size_t(offset) % size;
    for (int at = 0; at < length;) {
        const size_t from = at == 0 ? start : 0;
        const int n = int(std::min<size_t>(size - from, size_t(length - at)));
        memcpy(f.data() + at, data + from, size_t(n));
        at += n;
    }
    return f;
}

void checkWaveform(const QByteArray& frame)
{
    const QSurfaceDataArray* a = rig->wave.dataProxy()->array();
    if (!a || a->size() != 128)
        abort();
    for (int r = 0; r < 128; ++r) {
        const auto* row = a->at(r);
        if (!row || row->size() != 240)
            abort();
        for (int j = 0; j < 240; ++j) {
            const QVector3D p = row->at(j).position();
            if (p.x() != float(j) || p.z() != float(r) || p.y() != float(quint8(frame[256 * (127 - r) + j])))
                abort();
        }
    }
}

void checkVector(const QByteArray& frame, int gain)
{
    const QSurfaceDataArray* a = rig->vector.dataProxy()->array();
    if (!a || a->size() != 128)
        abort();
    const double limit = gain == 2 ? 35 : gain == 4 ? 18 : 1e9;
    for (int i = 0; i < 128; ++i) {
        const auto* row = a->at(i);
        if (!row || row->size() != 128)
            abort();
        for (int j = 0; j < 128; ++j) {
            const QVector3D p = row->at(j).position();
            const double radius = std::hypot(double(j - 64), double(i - 64));
            const float height = radius < limit ? float(quint8(frame[128 * i + j])) : 0.0f;
            if (std::abs(p.z() - radius) > 1e-3 || p.x() < 0 || p.x() > 360 || p.y() != height)
                abort();
        }
    }
}

const int kLengths[] = {0, 1, 16383, 16384, 16385, 32767, 32768, 32769, 49151, 49152, 49153, 60000, 65535};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    initCaptureFuzzing(argc, argv);
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScopeStream& stream = *rig->stream;
    SocketHandler& link = *rig->device->handler();
    stream.stopPlayback(MNCP_SCOPE_WAVEFORM_VECTOR);
    SocketHandlerTestAccess::answerCommand(link);
    stream.setDataSeries_Wave(&rig->wave);
    stream.setDataSeries_Vector(&rig->vector);
    stream.setVectorGain(1);

    FuzzInput in{data, size};
    while (!in.empty()) {
        switch (in.u8() % 8) {
        case 0:
        case 1:
        case 2: { // a frame
            const uint8_t t = in.u8();
            const unsigned type = t < 240 ? t % 5 : (t == 255 ? 0xFFFFFFFFu : t);
            const uint8_t how = in.u8();
            const int delta = int(int8_t(in.u8()));
            int length = how < 128 ? kLengths[how % (sizeof kLengths / sizeof *kLengths)] + (how & 0x40 ? delta : 0)
                                   : int(in.u16());
            length = std::max(0, std::min(length, 70000));
            const QByteArray frame = frameBytes(data, size, length, in.u8());
            const uchar mask = stream.getPlaybackState();
            const bool wave = stream.waveSeries() != nullptr;
            const bool vec = stream.vectorSeries() != nullptr;
            const bool waveDrawn = wave
                && ((type == 1 && mask == 1 && length >= ScopeStream::kWaveformFrameBytes)
                    || (type == 3 && mask == 3 && length >= ScopeStream::kCombinedFrameBytes));
            const bool vectorDrawn = vec
                && ((type == 2 && mask == 2 && length >= ScopeStream::kVectorFrameBytes)
                    || (type == 3 && mask == 3 && length >= ScopeStream::kCombinedFrameBytes));
            rig->waveResets = rig->vectorResets = 0;
            stream.receiveData(frame, type);
            if (rig->waveResets != (waveDrawn ? 1 : 0) || rig->vectorResets != (vectorDrawn ? 1 : 0))
                abort();
            if (waveDrawn)
                checkWaveform(frame);
            if (vectorDrawn)
                checkVector(type == 3 ? frame.mid(ScopeStream::kWaveformFrameBytes) : frame, stream.getVectorGain());
            break;
        }
        case 3: // the window's start and stop button
            stream.startStopPlayback(uchar(in.u8() & 1 ? MNCP_SCOPE_VECTOR : MNCP_SCOPE_WAVEFORM));
            break;
        case 4: // a window closes, or the box stops everything
            stream.stopPlayback(uchar(in.u8() % 4));
            break;
        case 5: // gain buttons, and values no button sends
            stream.setVectorGain(uchar(in.u8() % 6));
            break;
        case 6: { // series come and go
            const uint8_t s = in.u8();
            stream.setDataSeries_Wave(s & 1 ? &rig->wave : nullptr);
            stream.setDataSeries_Vector(s & 2 ? &rig->vector : nullptr);
            break;
        }
        case 7: // the reply in flight is settled; queued work runs
            SocketHandlerTestAccess::answerCommand(link);
            QCoreApplication::processEvents();
            break;
        }
        // The next frame is asked for only when none is pending.
        if (link.queuedCount() != 0)
            abort();
    }
    QCoreApplication::processEvents();
    if (link.queuedCount() != 0)
        abort();
    rig->sink.buffer().clear();
    rig->sink.seek(0);
    return 0;
}
