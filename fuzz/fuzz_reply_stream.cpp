// Feeds the link's reader a generated reply stream: headers with a valid CRC
// (most of the time) built from the fuzz input, random segment splits, error
// statuses, wrong versions, oversize lengths, interleaved with queued
// commands. Whatever arrives, every payload handed to the model must be
// whole and match its checked header, and nothing may crash or over-read.
// Each input has a device of its own on a real loopback connection, which
// the input ends and makes again; the reader reads the generated stream in
// place of the socket, and what the writer writes goes to a buffer.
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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The device's end of the connections: it takes each one and holds it open
// until the link's end has gone, so that a connection ends only where the
// input ends it.
class Peer
{
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fprintf(stderr, "fuzz_reply_stream: cannot listen on loopback\n");
            std::abort();
        }
        m_port = ntohs(address.sin_port);
    }
    quint16 port() const { return m_port; }
    // Takes the connections that have come up, and holds them.
    void take()
    {
        for (int fd; (fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            m_held.push_back(fd);
    }
    // Lets go of the connections whose other end has gone.
    void release()
    {
        take();
        for (int fd : m_held)
            ::close(fd);
        m_held.clear();
    }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_held;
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
    static Peer* peer = new Peer;
    static Feeder* feeder = new Feeder;
    static QBuffer* sink = [] {
        auto* b = new QBuffer;
        b->open(QIODevice::WriteOnly);
        return b;
    }();
    const auto connect = [](SocketHandler& handler) {
        if (!SocketHandlerTestAccess::connectNow(handler, QStringLiteral("127.0.0.1"), peer->port(), 10000)) {
            fprintf(stderr, "fuzz_reply_stream: cannot connect on loopback\n");
            std::abort();
        }
        peer->take();
    };

    feeder->clear();
    sink->buffer().clear();
    sink->seek(0);
    auto device = std::make_unique<FuzzDevice>();
    SocketHandler& handler = *device->handler();
    SocketHandlerTestAccess::feedFrom(handler, feeder);
    SocketHandlerTestAccess::writeTo(handler, sink);
    connect(handler);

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
            const QByteArray last = pending.left(std::min<int>(pending.size(), in.u8()));
            pending.clear();
            if (SocketHandlerTestAccess::stateNow(handler) == QAbstractSocket::UnconnectedState) {
                // The link closed it already (a refused header, a read
                // failure): what came after went to nobody.
                feeder->clear();
            } else {
                feeder->feed(last);
                SocketHandlerTestAccess::endConnection(handler);
                if (feeder->bytesAvailable() != 0 || SocketHandlerTestAccess::waitingForTurn(handler))
                    std::abort();
            }
            device->ended = true;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            peer->release();
            device->ended = false;
            connect(handler);
            break;
        }
        }
    }
    feeder->feed(pending);
    SocketHandlerTestAccess::read(handler);
    device.reset();
    peer->release();
    return 0;
}
