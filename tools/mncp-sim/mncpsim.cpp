#include "mncpsim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <sys/ioctl.h>

namespace mncpsim {

namespace {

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
            int bytes = 0;
            if (c->socket && ::ioctl(int(c->socket->socketDescriptor()), FIONREAD, &bytes) == 0 && bytes > 0)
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
        if (m_readPace > 0)
            socket->setReadBufferSize(m_readPace);
        connect(socket, &QTcpSocket::readyRead, this, [this, client] {
            if (m_readPace == 0)
                onReadyRead(client);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, client] { fillFlood(client); });
        // A client that has finished sending and closes its end still has
        // every command it sent read, as a device reads what it received.
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, client] { onReadyRead(client); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] {
            onReadyRead(client);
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

} // namespace mncpsim
