/*
 * Implements the simulator's wire helpers and its command path: big-endian header and reply
 * encoding, a seeded byte pattern that can be regenerated and checked at any offset, and
 * name-keyed registries from which personalities and responders are made. A Simulator takes each
 * descriptor its Listener accepts, wraps it in a Connection it owns, and keeps per-client Incoming
 * state keyed by that connection, filled by headerIn, payloadIn and commandIn in that order for
 * each command. A finished command is logged, optionally recorded, signalled and then answered:
 * from programmed replies, else the first responder that takes it, else the personality. Every
 * reply passes through sendOne, where a matching injected fault may corrupt, split, merge,
 * withhold or drop it, or end the connection after it.
 */
#include "mncpsim.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QtEndian>

#include <cstring>

namespace mncpsim {

namespace {

// Packs both codes into one map key with the protocol in the high half: protocol 0x0012 with
// request 0x0034 gives 0x00120034, so no two pairs share a key.
quint32 key(quint16 protocol, quint16 request)
{
    return (quint32(protocol) << 16) | request;
}

// Word k of a seed's pattern: the seed first, then words made from it.
quint64 patternWord(quint64 seed, quint64 k)
{
    // Word 0 is the seed itself, which is what lets seedOf recover the seed from the first eight
    // bytes; every later word depends only on seed and k, so any word can be made without the ones
    // before it.
    return k == 0 ? seed : pattern::mix(seed + k * 0x9E3779B97F4A7C15ull);
}

QMap<QString, PersonalityFactory>& registry()
{
    // A function-local static is constructed on the first call, so a registration made during
    // static initialization of another file still finds the map ready.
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

quint64 mix(quint64 z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Copies pattern bytes from any offset, one word at a time, each word laid out little-endian:
// offset 13, size 5 takes bytes 5 to 7 of word 1, then bytes 0 and 1 of word 2. A range made in
// pieces therefore equals the same range made at once.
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

// The whole pattern from offset 0; with a size of at least 8 its first eight bytes are the seed,
// so seedOf(make(s, 8)) returns s.
QByteArray make(quint64 seed, qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    fill(seed, 0, bytes.data(), size);
    return bytes;
}

// Regenerates the expected bytes in 4096-byte chunks, compares each chunk with memcmp and scans
// byte by byte only in a chunk that differs; returns the absolute offset of the first wrong byte,
// or -1 when all bytes match, including when size is 0.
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

// Reads eight bytes as a little-endian word, the inverse of word 0 as fill writes it; data must
// hold at least eight bytes.
quint64 seedOf(const char* data)
{
    return qFromLittleEndian<quint64>(data);
}

} // namespace pattern

// Layout: version at byte 0, CRC at 2, protocol at 4, request at 6, length at 8, all big-endian.
// The CRC is computed while bytes 2 and 3 are still zero from the constructor, and only then
// written into them.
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
    // An error reply carries its status in the length field as 0xFFFF0000 plus the status, with no
    // payload: status 3 gives 0xFFFF0003.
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
    // Registering a kind that already exists replaces its factory.
    registry().insert(kind, std::move(factory));
    return true;
}

std::unique_ptr<Personality> createPersonality(const QString& kind)
{
    // echo is built in rather than registered, so it is available without any registration; any
    // other kind gives null unless registered.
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
    // QMap keys come out sorted, so the kinds after echo are in alphabetical order.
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
    // An unknown kind gives null, which addResponder ignores.
    return it == responderRegistry().constEnd() ? nullptr : (*it)();
}

QStringList responderKinds()
{
    return responderRegistry().keys();
}

// ---------------------------------------------------------------------------

Simulator::Simulator(QObject* parent)
    : QObject(parent)
    , m_server(new Listener(this))
    , m_personality(std::make_unique<EchoPersonality>())
{
    // Registering Command lets it travel as a queued signal argument or inside a QVariant.
    qRegisterMetaType<mncpsim::Command>();
    m_personality->attach(this);
    // The listener hands each accepted descriptor to accept(), which wraps it in a Connection
    // owned by this object.
    m_server->accepted = [this](int fd) { accept(fd); };
}

Simulator::~Simulator()
{
    // Drops every client while the simulator's members still exist, then frees the log.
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
    return m_server->listenOnFreeLoopback(port);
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
    // A null personality is allowed: answer() then sends nothing for commands that no programmed
    // reply or responder takes.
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
    // Each setter replaces the whole reply list for the pair; programmed replies are looked up
    // before any responder or the personality.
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
    // Copied and cleared before writing; entries go out in the order they were withheld, straight
    // to the connection without faults, and those with a null client are skipped.
    const QList<Withheld> held = m_withheld;
    m_withheld.clear();
    for (const Withheld& w : held) {
        if (w.client)
            w.client->write(w.bytes);
    }
}

void Simulator::sendUnsolicited(const Reply& reply)
{
    // Goes through sendOne once per client, so faults apply per copy: a fault with count 1 hits
    // only the first client in the map's order.
    for (auto& c : m_clients)
        sendOne(c.first, reply);
}

void Simulator::sendRaw(const QByteArray& bytes)
{
    // Bypasses faults, but writeNow still sends any coalesced bytes ahead of these.
    for (auto& c : m_clients)
        writeNow(c.first, bytes);
}

void Simulator::flood(quint16 protocol, quint16 request, quint32 payloadSize, qint64 count)
{
    flood(protocol, request, QList<quint32>{payloadSize}, count);
}

void Simulator::flood(quint16 protocol, quint16 request, const QList<quint32>& payloadSizes, qint64 count)
{
    // An empty size list floods header-only replies.
    const QList<quint32> sizes = payloadSizes.isEmpty() ? QList<quint32>{0} : payloadSizes;
    QList<QByteArray> headers;
    // Headers are encoded once per size and reused for every reply of that size.
    for (quint32 size : sizes)
        headers.append(encodeHeader(protocol, request, size));
    // Reset on each flood and shared by every client's run, so with two clients it counts the
    // replies written to both.
    m_floodWritten = 0;
    for (auto& c : m_clients) {
        quint32 number = 0;
        qint64 left = count;
        // Each client's run has its own copy of number and left, so each sends count replies
        // numbered from 0, cycling through the sizes: sizes {0, 16} make reply 0 header-only and
        // reply 1 the header, be32(1) and 12 filler bytes.
        c.first->setRun([this, sizes, headers, number, left](Part* part) mutable {
            if (left <= 0)
                return false;
            --left;
            const int kind = int(number % quint32(sizes.size()));
            const quint32 size = sizes.at(kind);
            part->head = headers.at(kind);
            if (size >= 4)
                part->head += be32(number);
            part->bodySize = qint64(size) - (size >= 4 ? 4 : 0);
            part->body = [](qint64, char* out, qint64 n) { memset(out, 0x55, size_t(n)); };
            part->written = [this] { ++m_floodWritten; };
            ++number;
            return true;
        });
    }
}

void Simulator::stopFlood()
{
    for (auto& c : m_clients)
        c.first->stopRun();
}

void Simulator::closeClients()
{
    // connectionsNow copies the pointers first, since a dropped connection may leave m_clients
    // under the loop.
    for (Connection* c : connectionsNow(m_clients))
        c->drop();
}

void Simulator::closeClientsWhenSent()
{
    for (Connection* c : connectionsNow(m_clients))
        c->end(Ending::Close);
}

int Simulator::clientCount() const
{
    return int(m_clients.size());
}

qint64 Simulator::undeliveredToClients() const
{
    qint64 n = 0;
    // Sums what each connection has not yet handed to the kernel and what the kernel has sent
    // without acknowledgement; a negative unacknowledged count adds nothing.
    for (const auto& c : m_clients)
        n += c.first->unsent() + qMax<qint64>(0, c.first->unacknowledged());
    return n;
}

bool Simulator::waitForCommands(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Each turn waits at most 20 ms for events, so the deadline is checked that often even when
    // nothing arrives; only recorded commands count, so with recording off this times out for any
    // n above 0.
    while (m_commands.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (m_commands.size() >= n)
        return true;
    // On failure the warning names the last command received as hex protocol/request, or none.
    const QString last = m_commands.isEmpty() ? QStringLiteral("none")
                                              : QStringLiteral("0x%1/0x%2")
                                                    .arg(m_commands.constLast().protocol, 0, 16)
                                                    .arg(m_commands.constLast().request, 0, 16);
    qWarning("Simulator %s: waited %d ms for %d commands; %d came (the last %s), from %d clients",
             qPrintable(addressText()), timeoutMs, n, int(m_commands.size()), qPrintable(last), clientCount());
    return false;
}

bool Simulator::waitForClients(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (clientCount() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (clientCount() >= n)
        return true;
    qWarning("Simulator %s: waited %d ms for %d clients; %d came", qPrintable(addressText()), timeoutMs, n,
             clientCount());
    return false;
}

bool Simulator::waitUntilRead(int timeoutMs)
{
    // Bytes the kernel holds for a client that it has not read: once it has
    // read them, every whole command they hold is in the record.
    const auto unread = [this] {
        for (auto& c : m_clients) {
            if (c.first->unreadInKernel() > 0)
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
    // Any previous log is freed first, so a path that cannot be opened leaves no log at all rather
    // than the old one.
    delete m_log;
    m_log = new QFile(path);
    if (!m_log->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        delete m_log;
        m_log = nullptr;
        return false;
    }
    return true;
}

void Simulator::accept(int fd)
{
    auto* client = new Connection(fd, this, this);
    // operator[] default-constructs the client's Incoming entry, which the owner callbacks fill
    // later.
    m_clients[client];
    emit clientConnected();
}

void Simulator::holdReading(qint64 keep)
{
    for (auto& c : m_clients)
        c.first->holdReading(keep);
}

void Simulator::resumeReading()
{
    // Resuming may hand buffered commands to the callbacks, whose answers can end a connection, so
    // the list is copied first.
    for (Connection* c : connectionsNow(m_clients))
        c->resumeReading();
}

bool Simulator::headerIn(Connection* c, const QByteArray& header, quint16 protocol, quint16 request, quint32 length)
{
    Incoming& in = m_clients[c];
    // Header bytes are counted here and payload bytes in payloadIn, so m_bytesReceived covers
    // everything read so far.
    m_bytesReceived += 12;
    in.command = Command();
    in.command.protocol = protocol;
    in.command.request = request;
    in.command.header = header;
    in.command.payloadSize = length;
    in.digest.reset();
    // A payload longer than m_heldPayloadLimit is hashed with SHA-1 instead of kept; commandIn
    // stores the digest in payloadSha1 and the payload stays empty.
    if (length > m_heldPayloadLimit)
        in.digest = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
    // An early answer needs a payload and a protocol equal to m_answerAtHeader; a negative setting
    // turns it off.
    if (length == 0 || m_answerAtHeader < 0 || protocol != m_answerAtHeader)
        return false;
    const Command early = in.command; // the answer may end the connection
    answer(c, early);
    // After answering early it may stop reading once m_holdAfterEarlyAnswer more bytes are in,
    // leaving the rest of the payload in the kernel.
    if (m_holdAfterEarlyAnswer > 0)
        c->holdReading(m_holdAfterEarlyAnswer);
    return true;
}

void Simulator::payloadIn(Connection* c, const char* data, qint64 size)
{
    Incoming& in = m_clients[c];
    m_bytesReceived += quint64(size);
    if (in.digest)
        in.digest->addData(data, int(size));
    else
        in.command.payload.append(data, int(size));
}

void Simulator::commandIn(Connection* c, bool answered)
{
    Incoming& in = m_clients[c];
    if (in.digest) {
        in.command.payloadSha1 = in.digest->result();
        in.digest.reset();
    }
    const Command command = std::move(in.command);
    in.command = Command();
    // A command already answered at its header is not answered again.
    handleCommand(c, command, !answered);
}

// The program has closed its sending side: as a device does, it sends what
// it has queued and closes its end.
void Simulator::inputEnded(Connection* c)
{
    // Stops any flood so no more of its replies are made; the close then follows what was already
    // queued.
    c->stopRun();
    c->end(Ending::Close);
}

void Simulator::closed(Connection* c)
{
    // The entry goes at once, but the object is deleted later, as the Connection may still be
    // running the call that reported this.
    m_clients.erase(c);
    c->deleteLater();
    emit clientDisconnected();
}

void Simulator::handleCommand(Connection* client, const Command& command, bool answerIt)
{
    if (m_log) {
        // One line per command: protocol and request as four hex digits and payload size as eight,
        // e.g. 0x0012 0x0034 0x00000100; flushed at once so the file is current while the process
        // runs.
        m_log->write(QStringLiteral("0x%1 0x%2 0x%3\n")
                         .arg(command.protocol, 4, 16, QLatin1Char('0'))
                         .arg(command.request, 4, 16, QLatin1Char('0'))
                         .arg(command.payloadSize, 8, 16, QLatin1Char('0'))
                         .toLatin1());
        m_log->flush();
    }
    if (m_recordCommands) {
        // Without m_recordPayloads the record keeps each command minus its payload bytes, while
        // payloadSize and payloadSha1 stay.
        if (m_recordPayloads) {
            m_commands.append(command);
        } else {
            Command light = command;
            light.payload = QByteArray();
            m_commands.append(light);
        }
    }
    // The signal goes out whether or not the command is recorded, and before any answer is queued.
    emit commandReceived(command);
    if (answerIt)
        answer(client, command);
}

void Simulator::answer(Connection* client, const Command& command)
{
    // Answers come from the first source that has one: programmed replies, then responders in the
    // order added, then the personality.
    const auto it = m_programmed.constFind(key(command.protocol, command.request));
    if (it != m_programmed.constEnd()) {
        sendReplies(client, *it);
        return;
    }
    for (const auto& responder : qAsConst(m_responders)) {
        QList<Reply> replies;
        // A responder declines by returning false; it may return true with no replies to take a
        // command without answering it.
        if (responder->respond(command, &replies)) {
            sendReplies(client, replies);
            return;
        }
    }
    if (m_personality)
        sendReplies(client, m_personality->respond(command));
}

void Simulator::sendReplies(Connection* client, const QList<Reply>& replies)
{
    for (const Reply& r : replies)
        sendOne(client, r);
}

bool Simulator::takeFault(const Reply& reply, Fault* out)
{
    // The first fault in insertion order whose protocol and request match wins; a negative
    // protocol or request matches every value.
    for (int i = 0; i < m_faults.size(); ++i) {
        Fault& f = m_faults[i];
        if (f.protocol >= 0 && f.protocol != reply.protocol)
            continue;
        if (f.request >= 0 && f.request != reply.request)
            continue;
        *out = f;
        // The fault is copied out before its count drops and removed once the count reaches 0:
        // count 2 affects two replies, while a count of 0 or less affects one.
        if (--f.count <= 0)
            m_faults.removeAt(i);
        return true;
    }
    return false;
}

void Simulator::writeNow(Connection* client, const QByteArray& bytes)
{
    // A Coalesce fault holds the previous reply back to go out with this one.
    client->write(m_coalesced + bytes);
    m_coalesced.clear();
}

void Simulator::sendOne(Connection* client, const Reply& reply)
{
    Fault fault;
    if (!takeFault(reply, &fault)) {
        writeNow(client, encode(reply));
        return;
    }

    switch (fault.kind) {
    case Fault::BadCrc: {
        QByteArray bytes = encode(reply);
        // Flips bits in byte 3, the low byte of the CRC field, so the header fails its check.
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
        // Coalesced bytes go first into the same part, so cut offsets count from their start.
        Part part = Part::bytes(m_coalesced + encode(reply));
        m_coalesced.clear();
        qint64 at = 0;
        // Segment sizes add up to cut offsets: segments {5, 10} on a 30-byte reply cut at 5 and
        // 15, each followed by pauseMs; a cut at or past the end stops the list, and what follows
        // the last cut goes out whole.
        for (int size : qAsConst(fault.segments)) {
            at += size;
            if (at >= part.size())
                break;
            part.cuts.append({at, fault.pauseMs});
        }
        client->write(part);
        break;
    }
    case Fault::Coalesce:
        // Held until the next writeNow or Split sends it ahead of that reply.
        m_coalesced += encode(reply);
        break;
    case Fault::Withhold:
        // Kept, not sent, until releaseWithheld().
        m_withheld.append({client, encode(reply)});
        break;
    case Fault::CloseMidHeader:
        // Between 0 and 11 header bytes go out, never a whole header, then the device closes after
        // them: bytes 20 sends 11.
        writeNow(client, encode(reply).left(qBound(0, fault.bytes, 11)));
        client->end(Ending::Close);
        break;
    case Fault::CloseMidPayload:
        // Sends the header and at most payload size minus one payload bytes, so a payload is
        // always cut short; an empty payload sends the header alone.
        writeNow(client, encode(reply).left(12 + qBound(0, fault.bytes, qMax(0, reply.payload.size() - 1))));
        client->end(Ending::Close);
        break;
    case Fault::ResetAfter:
        // The whole reply is queued, then the connection is reset once it has gone out.
        writeNow(client, encode(reply));
        client->end(Ending::Reset);
        break;
    case Fault::OversizeLength: {
        // The header claims fault.value payload bytes, but only fault.bytes filler bytes follow.
        QByteArray bytes = encodeHeader(reply.protocol, reply.request, fault.value);
        bytes += QByteArray(qMax(0, fault.bytes), '\x55');
        writeNow(client, bytes);
        break;
    }
    case Fault::Drop:
        // The reply is lost; any coalesced bytes stay held for the next write.
        break;
    }
}

} // namespace mncpsim
