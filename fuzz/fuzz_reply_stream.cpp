// Feeds the link's reader a generated reply stream: headers with a valid CRC
// (most of the time) built from the fuzz input, random segment splits, error
// statuses, wrong versions, oversize lengths, interleaved with queued
// commands. Whatever arrives, every payload handed to the model must be
// whole and match its checked header, and nothing may crash or over-read.
#include "devicebase.h"
#include "fuzzinput.h"
#include "mncp.h"
#include "sockethandler.h"
#include "sockethandlertestaccess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

// A byte source that receives the stream segment by segment, like a socket.
class Feeder : public QIODevice
{
public:
    Feeder() { open(QIODevice::ReadOnly); }
    void feed(const QByteArray& bytes) { m_data.append(bytes); }
    void clear()
    {
        m_data.clear();
        m_pos = 0;
    }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_data.size() - m_pos);
        if (n > 0)
            memcpy(data, m_data.constData() + m_pos, size_t(n));
        m_pos += int(n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    int m_pos = 0;
};

class FuzzDevice : public DeviceBase
{
public:
    FuzzDevice()
        : DeviceBase(nullptr, MNCP_TCP_PORT)
    {
    }
    void processData(const QByteArray& data, const transport_header& header) override
    {
        // Nothing of a connection reaches the model once it has ended.
        if (ended)
            std::abort();
        if (quint32(data.size()) != header.length || header.crc != 0 || header.version != MNCP_PROTOCOL_VERSION
            || header.length >= MNCP_ERROR_STATUS_MARK || header.length > MNCP_MAX_PAYLOAD_LENGTH)
            std::abort();
    }
    bool ended = false;
};

QByteArray header(quint16 version, quint16 protocol, quint16 request, quint32 length, bool goodCrc)
{
    transport_header h;
    h.version = version;
    h.protocol = protocol;
    h.request = request;
    h.length = length;
    // calcCRC prints; build the wire form by hand.
    h.version = qToBigEndian(h.version);
    h.protocol = qToBigEndian(h.protocol);
    h.request = qToBigEndian(h.request);
    h.length = qToBigEndian(h.length);
    h.crc = qToBigEndian(quint16(h.get_crc() ^ (goodCrc ? 0 : 0x0101)));
    return QByteArray(h.bytes(), MNCP_HEADER_SIZE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_reply_stream";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("tessaline.*=false"));
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    static FuzzDevice* device = new FuzzDevice;
    static Feeder* feeder = new Feeder;
    static QBuffer* sink = [] {
        auto* b = new QBuffer;
        b->open(QIODevice::WriteOnly);
        return b;
    }();

    SocketHandler& handler = *device->handler();
    SocketHandlerTestAccess::feedFrom(handler, feeder);
    SocketHandlerTestAccess::writeTo(handler, sink);
    SocketHandlerTestAccess::reset(handler);
    device->ended = false;
    feeder->clear();
    sink->buffer().clear();
    sink->seek(0);

    FuzzInput in{data, size};
    QByteArray pending; // stream built but not yet delivered
    while (!in.empty()) {
        switch (in.u8() % 6) {
        case 0: // the application queues a command
            handler.appendCmd(in.u16() | 1, in.u16(), in.bytes(in.u8() % 8));
            break;
        case 1: { // a good reply with a payload
            const quint16 protocol = in.u16();
            const quint16 request = in.u16();
            const QByteArray payload = in.bytes(in.u8());
            pending += header(MNCP_PROTOCOL_VERSION, protocol, request, quint32(payload.size()), true) + payload;
            break;
        }
        case 2: { // an odd header: error status, bad CRC, wrong version or any length
            const uint8_t kind = in.u8();
            const quint16 protocol = in.u16();
            const quint16 request = in.u16();
            quint32 length = quint32(in.u16()) << 16 | in.u16();
            if ((kind & 3) == 0)
                length |= MNCP_ERROR_STATUS_MARK;
            const quint16 version = (kind & 4) ? quint16(0x0105) : MNCP_PROTOCOL_VERSION;
            pending += header(version, protocol, request, length, !(kind & 8));
            pending += in.bytes(in.u8() % 32);
            break;
        }
        case 3: { // deliver a segment of what is pending
            const int k = std::min<int>(pending.size(), in.u8());
            feeder->feed(pending.left(k));
            pending.remove(0, k);
            SocketHandlerTestAccess::read(handler);
            break;
        }
        case 4: // raw bytes straight into the stream
            pending += in.bytes(in.u8() % 16);
            break;
        case 5: { // the device closes after a segment more; the next connection starts empty
            const int k = std::min<int>(pending.size(), in.u8());
            feeder->feed(pending.left(k));
            pending.clear();
            SocketHandlerTestAccess::endConnection(handler);
            if (feeder->bytesAvailable() != 0 || SocketHandlerTestAccess::waitingForTurn(handler))
                std::abort();
            device->ended = true;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            SocketHandlerTestAccess::startConnection(handler);
            device->ended = false;
            break;
        }
        }
    }
    feeder->feed(pending);
    SocketHandlerTestAccess::read(handler);
    return 0;
}
