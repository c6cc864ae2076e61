#include "mncpsim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace mncpsim {

namespace {

// What the kernel holds for a client's connection (FIONREAD: bytes it sent
// that were not read yet; SIOCOUTQ: bytes sent to it not yet acknowledged);
// 0 when it cannot be asked.
qint64 kernelQueue(const QTcpSocket* socket, unsigned long request)
{
    int bytes = 0;
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::ioctl(fd, request, &bytes) == 0 ? bytes : 0;
}

quint16 crc16x25(const uchar* data, int size)
{
    // Written here on its own (bitwise, no table) so that the simulator does
    // not share the application's CRC code: a fault in one shows in tests.
    quint16 crc = 0xFFFF;
    for (int i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0x8408) : static_cast<quint16>(crc >> 1);
    }
    return static_cast<quint16>(~crc);
}

quint32 key(quint16 protocol, quint16 request)
{
    return (quint32(protocol) << 16) | request;
}

// A request length at or above this mark is no length: only replies carry
// error statuses.
constexpr quint32 kErrorStatusMark = 0xFFFF0000u;

// What a script lets wait in a connection's socket of the commands it has not
// read yet.
constexpr qint64 kScriptReadWindow = 256 * 1024;

// Whether 12 bytes are a header a device or the link would take.
bool validHeader(const QByteArray& bytes)
{
    if (bytes.size() != 12)
        return false;
    QByteArray check = bytes;
    uchar* p = reinterpret_cast<uchar*>(check.data());
    const quint16 received = qFromBigEndian<quint16>(p + 2);
    p[2] = p[3] = 0;
    return crc16x25(p, 12) == received && qFromBigEndian<quint16>(p) == 0x0106;
}

quint64 mix64(quint64 z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Word k of a seed's pattern: the seed first, then words made from it.
quint64 patternWord(quint64 seed, quint64 k)
{
    return k == 0 ? seed : mix64(seed + k * 0x9E3779B97F4A7C15ull);
}

QMap<QString, PersonalityFactory>& registry()
{
    static QMap<QString, PersonalityFactory> r;
    return r;
}

QMap<QString, ResponderFactory>& responderRegistry()
{
    static QMap<QString, ResponderFactory> r;
    return r;
}

} // namespace

QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

namespace pattern {

void fill(quint64 seed, qint64 offset, char* out, qint64 size)
{
    while (size > 0) {
        const quint64 k = quint64(offset) / 8;
        const int within = int(offset % 8);
        uchar word[8];
        qToLittleEndian(patternWord(seed, k), word);
        const int n = int(qMin<qint64>(8 - within, size));
        memcpy(out, word + within, size_t(n));
        out += n;
        offset += n;
        size -= n;
    }
}

QByteArray make(quint64 seed, qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    fill(seed, 0, bytes.data(), size);
    return bytes;
}

qint64 firstMismatch(quint64 seed, qint64 offset, const char* data, qint64 size)
{
    char expected[4096];
    qint64 done = 0;
    while (done < size) {
        const qint64 n = qMin<qint64>(sizeof expected, size - done);
        fill(seed, offset + done, expected, n);
        if (memcmp(expected, data + done, size_t(n)) != 0) {
            for (qint64 i = 0; i < n; ++i) {
                if (expected[i] != data[done + i])
                    return offset + done + i;
            }
        }
        done += n;
    }
    return -1;
}

quint64 seedOf(const char* data)
{
    return qFromLittleEndian<quint64>(data);
}

} // namespace pattern

QByteArray encodeHeader(quint16 protocol, quint16 request, quint32 length, quint16 version)
{
    QByteArray h(12, '\0');
    uchar* p = reinterpret_cast<uchar*>(h.data());
    qToBigEndian(version, p);
    qToBigEndian(protocol, p + 4);
    qToBigEndian(request, p + 6);
    qToBigEndian(length, p + 8);
    const quint16 crc = crc16x25(p, 12);
    qToBigEndian(crc, p + 2);
    return h;
}

QByteArray encode(const Reply& reply, quint16 version)
{
    if (reply.errorStatus >= 0)
        return encodeHeader(reply.protocol, reply.request, 0xFFFF0000u | quint16(reply.errorStatus), version);
    return encodeHeader(reply.protocol, reply.request, quint32(reply.payload.size()), version) + reply.payload;
}

QList<Reply> EchoPersonality::respond(const Command& command)
{
    return {Reply::ok(command.protocol, command.request)};
}

bool registerPersonality(const QString& kind, PersonalityFactory factory)
{
    registry().insert(kind, std::move(factory));
    return true;
}

std::unique_ptr<Personality> createPersonality(const QString& kind)
{
    if (kind == QLatin1String("echo"))
        return std::make_unique<EchoPersonality>();
    auto it = registry().constFind(kind);
    if (it == registry().constEnd())
        return nullptr;
    return (*it)();
}

QStringList personalityKinds()
{
    QStringList kinds{QStringLiteral("echo")};
    kinds += registry().keys();
    return kinds;
}

bool registerResponder(const QString& kind, ResponderFactory factory)
{
    responderRegistry().insert(kind, std::move(factory));
    return true;
}

std::shared_ptr<Responder> createResponder(const QString& kind)
{
    auto it = responderRegistry().constFind(kind);
    return it == responderRegistry().constEnd() ? nullptr : (*it)();
}

QStringList responderKinds()
{
    return responderRegistry().keys();
}

// ---------------------------------------------------------------------------

struct Simulator::Client
{
    QTcpSocket* socket = nullptr;
    QByteArray header;  // header being received (wire order)
    quint32 awaited = 0; // payload bytes still awaited
    bool haveHeader = false;
    // A payload too large to hold, hashed as it arrives.
    std::unique_ptr<QCryptographicHash> digest;
    quint32 announced = 0;
    bool answered = false; // answered at its header (setAnswerAtHeader)
    qint64 floodLeft = 0;  // flood replies still to write, the current one included
    quint32 floodNumber = 0;
    qint64 floodOffset = 0; // bytes of the current flood reply already written
    // Under a reply script: where the connection's record is, the replies
    // still to write (made from their patterns as they go out), and the
    // first bytes of the payload coming in.
    struct ScriptOut
    {
        QByteArray head;
        quint64 seed = 0;
        quint32 size = 0;
        qint64 at = 0; // bytes of header and payload written
    };
    int record = -1;
    QList<ScriptOut> out;
    qint64 outBytes = 0;
    bool pumping = false;
    bool paused = false;
    bool wroteFragment = false;
    bool writeFailed = false;
    QByteArray pending; // the fragment being written
    qint64 pendingAt = 0;
    QSocketNotifier* writable = nullptr;
    QByteArray inbox; // taken from the socket, not yet looked at
    bool readPaused = false;
    QByteArray seedBytes;
    QByteArray probe; // from the first byte off the pattern: a header?
};

Simulator::Simulator(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_personality(std::make_unique<EchoPersonality>())
{
    qRegisterMetaType<mncpsim::Command>();
    m_personality->attach(this);
    connect(m_server, &QTcpServer::newConnection, this, &Simulator::onNewConnection);
}

Simulator::~Simulator()
{
    closeClients();
    delete m_log;
}

bool Simulator::listen(const QHostAddress& address, quint16 port)
{
    // Loopback only: the simulator must never be reachable from elsewhere.
    if (!address.isLoopback())
        return false;
    return m_server->listen(address, port);
}

bool Simulator::listenOnFreeLoopback(quint16 port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint32 r = QRandomGenerator::global()->bounded(1u, 0x00FFFFFEu);
        const quint32 host = (127u << 24) | r;
        if ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF)
            continue;
        if (m_server->listen(QHostAddress(host), port))
            return true;
    }
    return false;
}

QHostAddress Simulator::address() const
{
    return m_server->serverAddress();
}

quint16 Simulator::port() const
{
    return m_server->serverPort();
}

void Simulator::close()
{
    m_server->close();
    closeClients();
}

void Simulator::setPersonality(std::unique_ptr<Personality> personality)
{
    m_personality = std::move(personality);
    if (m_personality)
        m_personality->attach(this);
}

void Simulator::addResponder(std::shared_ptr<Responder> responder)
{
    if (!responder)
        return;
    responder->attach(this);
    m_responders.append(std::move(responder));
}

void Simulator::addStandardResponders()
{
    for (const QString& kind : responderKinds())
        addResponder(createResponder(kind));
}

void Simulator::setReply(quint16 protocol, quint16 request, const QByteArray& payload)
{
    m_programmed[key(protocol, request)] = {Reply::ok(protocol, request, payload)};
}

void Simulator::setReplies(quint16 protocol, quint16 request, const QList<Reply>& replies)
{
    m_programmed[key(protocol, request)] = replies;
}

void Simulator::setErrorStatus(quint16 protocol, quint16 request, quint16 status)
{
    m_programmed[key(protocol, request)] = {Reply::error(protocol, request, status)};
}

void Simulator::clearReply(quint16 protocol, quint16 request)
{
    m_programmed.remove(key(protocol, request));
}

void Simulator::clearReplies()
{
    m_programmed.clear();
}

void Simulator::injectFault(const Fault& fault)
{
    m_faults.append(fault);
}

void Simulator::clearFaults()
{
    m_faults.clear();
}

void Simulator::releaseWithheld()
{
    const QList<Withheld> held = m_withheld;
    m_withheld.clear();
    for (const Withheld& w : held) {
        writeReply(w.socket, w.bytes);
    }
}

void Simulator::sendUnsolicited(const Reply& reply)
{
    for (Client* c : qAsConst(m_clients))
        sendOne(c, reply);
}

void Simulator::sendRaw(const QByteArray& bytes)
{
    for (Client* c : qAsConst(m_clients))
        writeNow(c, bytes);
}

void Simulator::flood(quint16 protocol, quint16 request, quint32 payloadSize, qint64 count)
{
    flood(protocol, request, QList<quint32>{payloadSize}, count);
}

void Simulator::flood(quint16 protocol, quint16 request, const QList<quint32>& payloadSizes, qint64 count)
{
    m_floodHeaders.clear();
    m_floodSizes = payloadSizes.isEmpty() ? QList<quint32>{0} : payloadSizes;
    for (quint32 size : qAsConst(m_floodSizes))
        m_floodHeaders.append(encodeHeader(protocol, request, size));
    m_floodWritten = 0;
    for (Client* c : qAsConst(m_clients)) {
        c->floodLeft = count;
        c->floodNumber = 0;
        c->floodOffset = 0;
        fillFlood(c);
    }
}

void Simulator::stopFlood()
{
    for (Client* c : qAsConst(m_clients))
        c->floodLeft = 0;
}

void Simulator::fillFlood(Client* client)
{
    QTcpSocket* s = client->socket;
    if (client->floodLeft <= 0 || !s || s->state() != QAbstractSocket::ConnectedState)
        return;
    // The stream of replies is made in pieces of 64 KiB: one write per
    // reply would make the simulator, not the link, the slow end, and one
    // piece per reply would hold a whole large payload.
    constexpr int kPiece = 64 * 1024;
    QByteArray piece;
    while (client->floodLeft > 0 && s->bytesToWrite() < kFloodWindow) {
        piece.resize(0);
        appendFlood(client, &piece, kPiece);
        s->write(piece);
    }
}

// Appends the next bytes of the flood, up to `limit` in all, or (limit < 0)
// up to the end of the reply under way.
void Simulator::appendFlood(Client* client, QByteArray* piece, int limit)
{
    while (client->floodLeft > 0 && (limit < 0 ? client->floodOffset > 0 : piece->size() < limit)) {
        const int kind = int(client->floodNumber % quint32(m_floodSizes.size()));
        const quint32 payloadSize = m_floodSizes.at(kind);
        const qint64 unit = 12 + qint64(payloadSize);
        const qint64 from = client->floodOffset;
        const int n = int(limit < 0 ? unit - from : qMin<qint64>(limit - piece->size(), unit - from));
        const int at = piece->size();
        piece->resize(at + n);
        char* out = piece->data() + at;
        // The reply's bytes from..from+n: header, number, filler.
        char head[16];
        memcpy(head, m_floodHeaders.at(kind).constData(), 12);
        qToBigEndian(client->floodNumber, head + 12);
        const qint64 headSize = payloadSize >= 4 ? 16 : 12;
        const qint64 headEnd = qMin<qint64>(from + n, headSize);
        if (from < headEnd)
            memcpy(out, head + from, size_t(headEnd - from));
        const qint64 fillFrom = qMax<qint64>(from, headSize);
        if (fillFrom < from + n)
            memset(out + (fillFrom - from), 0x55, size_t(from + n - fillFrom));
        client->floodOffset += n;
        if (client->floodOffset == unit) {
            client->floodOffset = 0;
            ++client->floodNumber;
            --client->floodLeft;
            ++m_floodWritten;
        }
    }
}

// Every reply that is not part of the flood goes out between two of its
// replies, never inside one.
void Simulator::writeReply(QTcpSocket* socket, const QByteArray& bytes)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    for (Client* c : qAsConst(m_clients)) {
        if (c->socket == socket && c->floodOffset > 0) {
            QByteArray rest;
            appendFlood(c, &rest, -1);
            socket->write(rest);
        }
    }
    socket->write(bytes);
    socket->flush();
}

void Simulator::closeClients()
{
    const QList<Client*> clients = m_clients;
    for (Client* c : clients) {
        if (c->socket)
            c->socket->abort();
    }
}

void Simulator::closeClientsWhenSent()
{
    const QList<Client*> clients = m_clients;
    for (Client* c : clients) {
        if (c->socket)
            c->socket->disconnectFromHost();
    }
}

int Simulator::clientCount() const
{
    return m_clients.size();
}

bool Simulator::waitForCommands(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_commands.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return m_commands.size() >= n;
}

bool Simulator::waitForClients(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_clients.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return m_clients.size() >= n;
}

bool Simulator::waitUntilRead(int timeoutMs)
{
    // Bytes the kernel holds for a client's socket that Qt has not read:
    // once it has read them, onReadyRead has taken every whole command in.
    const auto unread = [this] {
        for (Client* c : qAsConst(m_clients)) {
            if (c->socket && kernelQueue(c->socket, FIONREAD) > 0)
                return true;
        }
        return false;
    };
    QDeadlineTimer deadline(timeoutMs);
    while (unread() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !unread();
}

bool Simulator::setLogFile(const QString& path)
{
    delete m_log;
    m_log = new QFile(path);
    if (!m_log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        delete m_log;
        m_log = nullptr;
        return false;
    }
    return true;
}

void Simulator::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* client = new Client;
        client->socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.append(client);
        if (m_script) {
            ConnectionRecord record;
            record.serial = m_records.size();
            record.peerPort = socket->peerPort();
            record.open = true;
            client->record = m_records.size();
            m_records.append(record);
            // Bounded, so that a device that stops reading slows the link down.
            socket->setReadBufferSize(kScriptReadWindow);
        } else if (m_readPace > 0) {
            socket->setReadBufferSize(m_readPace);
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, client] {
            if (m_readPace == 0 || client->record >= 0)
                onReadyRead(client);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, client] { fillFlood(client); });
        // A client that has finished sending and closes its end still has
        // every command it sent read, as a device reads what it received.
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, client] { onReadyRead(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] {
            if (client->record >= 0) {
                // What arrived with the end of the connection still counts.
                readScripted(client, true);
                m_records[client->record].open = false;
                delete client->writable;
            } else {
                onReadyRead(client);
            }
            m_clients.removeOne(client);
            client->socket->deleteLater();
            delete client;
            emit clientDisconnected();
        });
        emit clientConnected();
    }
}

std::function<void(const QByteArray&, int)>& Simulator::rejectionHook()
{
    static std::function<void(const QByteArray&, int)> hook;
    return hook;
}

void Simulator::setRejectionHook(std::function<void(const QByteArray& header, int reason)> hook)
{
    rejectionHook() = std::move(hook);
}

void Simulator::setReadPace(int bytes, int everyMs)
{
    m_readPace = qMax(0, bytes);
    if (!m_paceTimer) {
        m_paceTimer = new QTimer(this);
        connect(m_paceTimer, &QTimer::timeout, this, [this] {
            const QList<Client*> clients = m_clients;
            for (Client* c : clients) {
                QPointer<QTcpSocket> s = c->socket;
                onReadyRead(c);
                // The socket reads from the kernel again only once told that
                // its buffer has room.
                if (s && m_readPace > 0) {
                    s->setReadBufferSize(0);
                    s->setReadBufferSize(m_readPace);
                }
            }
        });
    }
    for (Client* c : qAsConst(m_clients))
        c->socket->setReadBufferSize(m_readPace);
    if (m_readPace > 0) {
        m_paceTimer->start(qMax(1, everyMs));
    } else {
        m_paceTimer->stop();
        for (Client* c : qAsConst(m_clients))
            onReadyRead(c);
    }
}

void Simulator::onReadyRead(Client* client)
{
    if (client->record >= 0) {
        readScripted(client);
        return;
    }
    QTcpSocket* s = client->socket;
    for (;;) {
        // Bytes already received are read even once the connection closes;
        // a connection the simulator dropped itself holds none.
        if (s->bytesAvailable() == 0)
            return;
        if (!client->haveHeader) {
            if (s->bytesAvailable() < 12)
                return;
            client->header = s->read(12);
            m_bytesReceived += 12;
            QByteArray check = client->header;
            uchar* p = reinterpret_cast<uchar*>(check.data());
            const quint16 received = qFromBigEndian<quint16>(p + 2);
            p[2] = p[3] = 0;
            int reason = 0;
            if (crc16x25(p, 12) != received)
                reason = -1;
            else if (qFromBigEndian<quint16>(p) != 0x0106)
                reason = -2;
            const quint32 length = qFromBigEndian<quint32>(p + 8);
            if (reason == 0 && length >= kErrorStatusMark)
                reason = -3;
            if (reason != 0) {
                // A device cannot resynchronise after a bad header: it drops
                // the connection, and the test sees the rejection.
                ++m_rejectedHeaders;
                if (rejectionHook())
                    rejectionHook()(client->header, reason);
                emit headerRejected(client->header, reason);
                s->abort();
                return;
            }
            client->awaited = length;
            client->announced = length;
            client->haveHeader = true;
            if (length > m_heldPayloadLimit)
                client->digest = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
            const uchar* h = reinterpret_cast<const uchar*>(client->header.constData());
            client->answered = false;
            if (length > 0 && m_answerAtHeader >= 0 && qFromBigEndian<quint16>(h + 4) == m_answerAtHeader) {
                Command early;
                early.protocol = qFromBigEndian<quint16>(h + 4);
                early.request = qFromBigEndian<quint16>(h + 6);
                early.header = client->header;
                early.payloadSize = length;
                client->answered = true;
                answer(client, early);
                if (s->state() != QAbstractSocket::ConnectedState)
                    return;
                if (m_paceAfterEarlyAnswer > 0) {
                    // Busy with what it just took on: it reads on only once
                    // told to (setReadPace(0, 0)).
                    setReadPace(m_paceAfterEarlyAnswer, 24 * 3600 * 1000);
                    return;
                }
            }
        }
        Command command;
        if (client->digest) {
            while (client->awaited > 0 && s->bytesAvailable() > 0) {
                const QByteArray piece = s->read(qMin<qint64>(client->awaited, 1 << 20));
                client->digest->addData(piece);
                client->awaited -= quint32(piece.size());
                m_bytesReceived += quint64(piece.size());
            }
            if (client->awaited > 0)
                return;
            command.payloadSha1 = client->digest->result();
            client->digest.reset();
        } else {
            if (s->bytesAvailable() < client->awaited)
                return;
            command.payload = s->read(client->awaited);
            m_bytesReceived += client->awaited;
        }
        const uchar* p = reinterpret_cast<const uchar*>(client->header.constData());
        command.protocol = qFromBigEndian<quint16>(p + 4);
        command.request = qFromBigEndian<quint16>(p + 6);
        command.header = client->header;
        command.payloadSize = client->announced;
        client->haveHeader = false;
        client->awaited = 0;
        handleCommand(client, command, !client->answered);
    }
}

void Simulator::handleCommand(Client* client, const Command& command, bool answerIt)
{
    if (m_log) {
        m_log->write(QStringLiteral("0x%1 0x%2 0x%3\n")
                         .arg(command.protocol, 4, 16, QLatin1Char('0'))
                         .arg(command.request, 4, 16, QLatin1Char('0'))
                         .arg(command.payloadSize, 8, 16, QLatin1Char('0'))
                         .toLatin1());
        m_log->flush();
    }
    if (m_recordCommands) {
        if (m_recordPayloads) {
            m_commands.append(command);
        } else {
            Command light = command;
            light.payload = QByteArray();
            m_commands.append(light);
        }
    }
    emit commandReceived(command);
    if (answerIt)
        answer(client, command);
}

void Simulator::answer(Client* client, const Command& command)
{
    const auto it = m_programmed.constFind(key(command.protocol, command.request));
    if (it != m_programmed.constEnd()) {
        sendReplies(client, *it);
        return;
    }
    for (const auto& responder : qAsConst(m_responders)) {
        QList<Reply> replies;
        if (responder->respond(command, &replies)) {
            sendReplies(client, replies);
            return;
        }
    }
    if (m_personality)
        sendReplies(client, m_personality->respond(command));
}

void Simulator::sendReplies(Client* client, const QList<Reply>& replies)
{
    for (const Reply& r : replies)
        sendOne(client, r);
}

bool Simulator::takeFault(const Reply& reply, Fault* out)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        Fault& f = m_faults[i];
        if (f.protocol >= 0 && f.protocol != reply.protocol)
            continue;
        if (f.request >= 0 && f.request != reply.request)
            continue;
        *out = f;
        if (--f.count <= 0)
            m_faults.removeAt(i);
        return true;
    }
    return false;
}

void Simulator::writeNow(Client* client, const QByteArray& bytes)
{
    if (!client->socket || client->socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A Coalesce fault holds the previous reply back to go out with this one.
    writeReply(client->socket, m_coalesced + bytes);
    m_coalesced.clear();
}

void Simulator::sendOne(Client* client, const Reply& reply)
{
    Fault fault;
    if (!takeFault(reply, &fault)) {
        writeNow(client, encode(reply));
        return;
    }

    QPointer<QTcpSocket> socket = client->socket;
    switch (fault.kind) {
    case Fault::BadCrc: {
        QByteArray bytes = encode(reply);
        bytes[3] = char(bytes[3] ^ 0x5A);
        writeNow(client, bytes);
        break;
    }
    case Fault::WrongVersion:
        writeNow(client, encode(reply, 0x0105));
        break;
    case Fault::ErrorStatus:
        writeNow(client, encode(Reply::error(reply.protocol, reply.request, quint16(fault.value))));
        break;
    case Fault::Split: {
        const QByteArray bytes = encode(reply);
        QList<QByteArray> parts;
        int pos = 0;
        for (int size : qAsConst(fault.segments)) {
            if (pos >= bytes.size())
                break;
            parts.append(bytes.mid(pos, size));
            pos += size;
        }
        if (pos < bytes.size())
            parts.append(bytes.mid(pos));
        const int pause = fault.delayMs > 0 ? fault.delayMs : 30;
        for (int i = 0; i < parts.size(); ++i) {
            const QByteArray part = parts.at(i);
            if (i == 0) {
                writeNow(client, part);
                continue;
            }
            QTimer::singleShot(pause * i, this, [this, socket, part] { writeReply(socket, part); });
        }
        break;
    }
    case Fault::Coalesce:
        m_coalesced += encode(reply);
        break;
    case Fault::Withhold:
        m_withheld.append({socket, encode(reply)});
        break;
    case Fault::Delay: {
        const QByteArray bytes = encode(reply);
        QTimer::singleShot(fault.delayMs, this, [this, socket, bytes] { writeReply(socket, bytes); });
        break;
    }
    case Fault::CloseMidHeader: {
        const QByteArray bytes = encode(reply).left(qBound(0, fault.bytes, 11));
        writeNow(client, bytes);
        if (socket) {
            socket->flush();
            socket->disconnectFromHost();
        }
        break;
    }
    case Fault::CloseMidPayload: {
        const QByteArray bytes = encode(reply);
        const int keep = 12 + qBound(0, fault.bytes, qMax(0, reply.payload.size() - 1));
        writeNow(client, bytes.left(keep));
        if (socket) {
            socket->flush();
            socket->disconnectFromHost();
        }
        break;
    }
    case Fault::OversizeLength: {
        QByteArray bytes = encodeHeader(reply.protocol, reply.request, fault.value);
        bytes += QByteArray(qMax(0, fault.bytes), '\x55');
        writeNow(client, bytes);
        break;
    }
    case Fault::Drop:
        break;
    }
}

// ---------------------------------------------------------------------------
// Reply script

void Simulator::setReplyScript(const ReplyScript& script)
{
    m_script = std::make_unique<ReplyScript>(script);
    m_scriptState = script.seed;
    m_hugeSent = 0;
}

int Simulator::scriptChance(int perMille)
{
    m_scriptState += 0x9E3779B97F4A7C15ull;
    return int(mix64(m_scriptState) % 1000) < perMille;
}

namespace {
quint64 nextRandom(quint64* state)
{
    *state += 0x9E3779B97F4A7C15ull;
    return mix64(*state);
}
} // namespace

quint32 Simulator::scriptSize(bool mayBeHuge)
{
    const ReplyScript& sc = *m_script;
    if (mayBeHuge && m_hugeSent < sc.hugeBudget && scriptChance(sc.huge)) {
        ++m_hugeSent;
        return sc.hugeSize;
    }
    const auto below = [this](quint64 n) { return quint32(nextRandom(&m_scriptState) % n); };
    const int r = int(below(1000));
    if (r < 150)
        return 0;
    if (r < 300)
        return 1 + below(11);
    if (r < 350)
        return 12;
    if (r < 550)
        return 13 + below(4096 - 12);
    if (r < 650)
        return 4097 + below(65536 - 4096);
    if (r < 750) {
        // Spread evenly over the powers of two between 64 KiB and the largest.
        const double low = 65536.0;
        const double high = qMax<double>(low + 1, sc.largeMax);
        const double f = double(below(1u << 20)) / double(1u << 20);
        return quint32(low * std::pow(high / low, f));
    }
    if (r < 900 && !sc.edgeSizes.isEmpty())
        return sc.edgeSizes.at(int(below(quint64(sc.edgeSizes.size()))));
    return 13 + below(64 * 1024);
}

void Simulator::queueScripted(Client* client, const ScriptedReply& reply)
{
    if (!client->socket || client->socket->state() != QAbstractSocket::ConnectedState || client->writeFailed)
        return;
    Client::ScriptOut out;
    out.head = encodeHeader(reply.protocol, reply.request,
                            reply.errorStatus >= 0 ? (kErrorStatusMark | quint16(reply.errorStatus)) : reply.size);
    out.seed = reply.seed;
    out.size = reply.errorStatus >= 0 ? 0 : reply.size;
    client->out.append(out);
    client->outBytes += 12 + qint64(out.size);
    m_records[client->record].replies.append(reply);
}

void Simulator::scriptAnswer(Client* client, quint16 protocol, quint16 request)
{
    const ReplyScript& sc = *m_script;
    const auto unsolicited = [&](bool small) {
        ScriptedReply r;
        r.protocol = sc.unsolicitedProtocol;
        r.request = quint16(nextRandom(&m_scriptState));
        r.unsolicited = true;
        if (scriptChance(sc.unsolicitedError)) {
            r.errorStatus = int(nextRandom(&m_scriptState) % 0x10000);
        } else {
            r.size = small ? quint32(nextRandom(&m_scriptState) % 65) : scriptSize(false);
            r.seed = nextRandom(&m_scriptState);
        }
        queueScripted(client, r);
    };
    if (scriptChance(sc.burst)) {
        // Mostly a few, now and then enough to fill the reader's window.
        const double f = double(nextRandom(&m_scriptState) % (1u << 20)) / double(1u << 20);
        const int n = qMax(1, int(std::pow(double(qMax(1, sc.maxBurst)), f)));
        for (int i = 0; i < n; ++i)
            unsolicited(true);
    }
    if (scriptChance(sc.unsolicited))
        unsolicited(false);
    ScriptedReply answer;
    answer.protocol = protocol;
    answer.request = request;
    if (scriptChance(sc.errorStatus)) {
        answer.errorStatus = int(nextRandom(&m_scriptState) % 0x10000);
    } else {
        answer.size = scriptSize(true);
        answer.seed = nextRandom(&m_scriptState);
    }
    queueScripted(client, answer);
    if (scriptChance(sc.unsolicited))
        unsolicited(false);
    pumpScript(client);
}

// Writes what the script has queued in fragments of random size, from a
// single byte to half a MiB, pausing now and then, as fast as the kernel
// takes them. The bytes go to the kernel directly, not through the socket:
// a write to a client that has closed must not make the socket throw away
// what that client sent before it closed (QAbstractSocket aborts on a failed
// write), or a command sent whole would look cut short.
void Simulator::pumpScript(Client* client)
{
    if (client->pumping || client->paused || client->writeFailed || !client->socket)
        return;
    const int fd = int(client->socket->socketDescriptor());
    if (fd < 0)
        return;
    const ReplyScript& sc = *m_script;
    const auto below = [this](quint64 n) { return qint64(nextRandom(&m_scriptState) % n); };
    client->pumping = true;
    for (;;) {
        if (client->pending.isEmpty()) {
            if (client->out.isEmpty())
                break;
            if (client->wroteFragment && scriptChance(sc.pause)) {
                client->wroteFragment = false;
                client->paused = true;
                const int ms = int(below(quint64(qMax(0, sc.maxPauseMs)) + 1));
                QPointer<QTcpSocket> socket = client->socket;
                QTimer::singleShot(ms, this, [this, socket] {
                    for (Client* c : qAsConst(m_clients)) {
                        if (socket && c->socket == socket) {
                            c->paused = false;
                            pumpScript(c);
                            return;
                        }
                    }
                });
                break;
            }
            const int r = int(below(1000));
            const qint64 want = r < 200 ? 1 + below(11)
                : r < 250               ? 12
                : r < 500               ? 13 + below(1500)
                : r < 800               ? 1 + below(64 * 1024)
                                        : 1 + below(512 * 1024);
            QByteArray& fragment = client->pending;
            while (fragment.size() < want && !client->out.isEmpty()) {
                Client::ScriptOut& o = client->out.first();
                const qint64 total = 12 + qint64(o.size);
                const qint64 n = qMin<qint64>(want - fragment.size(), total - o.at);
                const int at = fragment.size();
                fragment.resize(int(at + n));
                char* dst = fragment.data() + at;
                qint64 from = o.at;
                qint64 left = n;
                if (from < 12) {
                    const qint64 h = qMin<qint64>(12 - from, left);
                    memcpy(dst, o.head.constData() + from, size_t(h));
                    dst += h;
                    from += h;
                    left -= h;
                }
                if (left > 0)
                    pattern::fill(o.seed, from - 12, dst, left);
                o.at += n;
                client->outBytes -= n;
                if (o.at == total)
                    client->out.removeFirst();
            }
            client->pendingAt = 0;
        }
        const qint64 left = client->pending.size() - client->pendingAt;
        const ssize_t sent = ::send(fd, client->pending.constData() + client->pendingAt, size_t(left),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // The client has gone: nothing more goes out, but what it sent
            // is still read.
            client->writeFailed = true;
            client->out.clear();
            client->outBytes = 0;
            client->pending.clear();
            break;
        }
        if (sent > 0) {
            client->pendingAt += sent;
            m_scriptProgress += sent;
        }
        if (client->pendingAt < client->pending.size()) {
            // The kernel is full: go on when it takes more.
            if (!client->writable) {
                client->writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
                QPointer<QTcpSocket> socket = client->socket;
                connect(client->writable, &QSocketNotifier::activated, this, [this, socket] {
                    for (Client* c : qAsConst(m_clients)) {
                        if (socket && c->socket == socket) {
                            c->writable->setEnabled(false);
                            pumpScript(c);
                            return;
                        }
                    }
                });
            }
            client->writable->setEnabled(true);
            break;
        }
        client->pending.clear();
        client->pendingAt = 0;
        client->wroteFragment = true;
    }
    client->pumping = false;
}

// Takes in whatever has arrived: each command's header, then its payload,
// checked against the pattern it names as it comes. A command is answered
// once it is whole, or at its header. Now and then the device stops reading
// for a while, as one busy writing what it took: the socket's window fills,
// then the kernel's, and the link's commands wait on its side.
void Simulator::readScripted(Client* client, bool draining)
{
    if (client->readPaused && !draining)
        return;
    QTcpSocket* s = client->socket;
    ConnectionRecord& rec = m_records[client->record];
    const ReplyScript& sc = *m_script;
    // Asking for more than the socket holds makes it watch for input again
    // once its bounded buffer was full.
    if (s->isOpen())
        client->inbox += s->read(s->bytesAvailable() + 1);
    int at = 0;
    const auto pauseReading = [&] {
        client->readPaused = true;
        const int ms = 1 + int(nextRandom(&m_scriptState) % quint64(qMax(1, sc.maxReadPauseMs)));
        QPointer<QTcpSocket> socket = s;
        QTimer::singleShot(ms, this, [this, socket] {
            for (Client* c : qAsConst(m_clients)) {
                if (socket && c->socket == socket) {
                    c->readPaused = false;
                    readScripted(c);
                    return;
                }
            }
        });
    };
    for (;;) {
        if (!client->haveHeader) {
            if (client->inbox.size() - at < 12)
                break;
            client->header = client->inbox.mid(at, 12);
            at += 12;
            m_bytesReceived += 12;
            m_scriptProgress += 12;
            const uchar* p = reinterpret_cast<const uchar*>(client->header.constData());
            const quint32 length = qFromBigEndian<quint32>(p + 8);
            if (!validHeader(client->header) || length >= kErrorStatusMark) {
                ++m_rejectedHeaders;
                ++rec.rejectedHeaders;
                client->inbox.clear();
                emit headerRejected(client->header, validHeader(client->header) ? -3 : -1);
                s->abort();
                return;
            }
            ScriptedCommand cmd;
            cmd.protocol = qFromBigEndian<quint16>(p + 4);
            cmd.request = qFromBigEndian<quint16>(p + 6);
            cmd.announced = length;
            client->haveHeader = true;
            client->awaited = length;
            client->announced = length;
            client->seedBytes.clear();
            client->probe.clear();
            client->answered = length > 0 && scriptChance(sc.answerAtHeader);
            cmd.answeredAtHeader = client->answered;
            rec.commands.append(cmd);
            if (client->answered)
                scriptAnswer(client, cmd.protocol, cmd.request);
            if (length > 0 && !draining && scriptChance(sc.readPause)) {
                pauseReading();
                break;
            }
        }
        ScriptedCommand& cmd = rec.commands.last();
        if (client->awaited > 0 && at < client->inbox.size()) {
            const qint64 size = qMin<qint64>(client->awaited, client->inbox.size() - at);
            const char* piece = client->inbox.constData() + at;
            const qint64 offset = cmd.received;
            if (cmd.announced < 8) {
                cmd.smallPayload += QByteArray(piece, int(size));
            } else {
                qint64 i = 0;
                if (offset < 8) {
                    i = qMin<qint64>(8 - offset, size);
                    client->seedBytes += QByteArray(piece, int(i));
                    if (client->seedBytes.size() == 8)
                        cmd.seed = pattern::seedOf(client->seedBytes.constData());
                }
                if (cmd.mismatchAt < 0 && i < size) {
                    cmd.mismatchAt = pattern::firstMismatch(cmd.seed, offset + i, piece + i, size - i);
                    if (cmd.mismatchAt >= 0)
                        client->probe = QByteArray(piece + (cmd.mismatchAt - offset),
                                                   int(qMin<qint64>(12, offset + size - cmd.mismatchAt)));
                } else if (cmd.mismatchAt >= 0 && client->probe.size() < 12) {
                    client->probe += QByteArray(piece, int(qMin<qint64>(12 - client->probe.size(), size)));
                }
                if (cmd.mismatchAt >= 0 && client->probe.size() == 12)
                    cmd.headerInside = validHeader(client->probe);
            }
            at += int(size);
            cmd.received += quint32(size);
            client->awaited -= quint32(size);
            m_bytesReceived += quint64(size);
            m_scriptProgress += size;
            if (client->awaited > 0 && !draining && scriptChance(sc.readPauseInPayload)) {
                pauseReading();
                break;
            }
        }
        if (client->awaited > 0)
            break;
        cmd.whole = true;
        client->haveHeader = false;
        if (!client->answered)
            scriptAnswer(client, cmd.protocol, cmd.request);
    }
    client->inbox.remove(0, at);
}

void Simulator::fillRecord(const Client* client, ConnectionRecord* record) const
{
    const QTcpSocket* s = client->socket;
    record->scriptBytesLeft = client->outBytes;
    record->paused = client->paused;
    record->midCommand = client->haveHeader || !client->inbox.isEmpty();
    record->readPaused = client->readPaused;
    if (!s)
        return;
    record->unsentInSocket = client->pending.size() - client->pendingAt;
    record->unacknowledged = kernelQueue(s, SIOCOUTQ);
    record->unreadInKernel = kernelQueue(s, FIONREAD) + s->bytesAvailable();
}

QList<ConnectionRecord> Simulator::connectionRecords() const
{
    QList<ConnectionRecord> records = m_records;
    for (const Client* c : m_clients) {
        if (c->record >= 0)
            fillRecord(c, &records[c->record]);
    }
    return records;
}

bool Simulator::scriptIdle() const
{
    for (const Client* c : m_clients) {
        if (c->record < 0)
            continue;
        ConnectionRecord r;
        fillRecord(c, &r);
        if (r.scriptBytesLeft || r.paused || r.readPaused || r.midCommand || r.unsentInSocket || r.unacknowledged
            || r.unreadInKernel)
            return false;
    }
    return true;
}

} // namespace mncpsim
