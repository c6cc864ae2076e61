/*
 * Runs a seeded random device: each accepted connection gets a Client (its parse state and random
 * source) and a ConnectionRecord in m_records, linked by the record index. At every command header
 * the client's Rng is reseeded from the script seed and the command's protocol and request, so
 * every later draw for that command, in headerIn, payloadIn, answer and queue, comes in a fixed
 * order and gives the same result on any connection. payloadIn checks the payload against the
 * pattern its first 8 bytes name. The command is answered at its header or in commandIn. closed()
 * copies the connection's final state into its record before the Client is erased.
 */
#include "scripteddevice.h"

#include "mncpsim.h"

#include <QtEndian>

#include <cmath>

namespace mncpsim {

namespace {
// What the device takes in of commands it has not looked at yet.
constexpr qint64 kReadWindow = 256 * 1024;
constexpr quint32 kErrorStatusMark = 0xFFFF0000u;
} // namespace

quint64 ScriptedDevice::Rng::next()
{
    // Adds a fixed odd step and mixes the result, so one seed always yields the same sequence of
    // draws.
    m_state += 0x9E3779B97F4A7C15ull;
    return pattern::mix(m_state);
}

ScriptedDevice::ScriptedDevice(QObject* parent)
    : QObject(parent)
    , m_server(new Listener(this))
{
    // The listener hands over each accepted socket descriptor.
    m_server->accepted = [this](int fd) { accept(fd); };
}

ScriptedDevice::~ScriptedDevice()
{
    for (Connection* c : connectionsNow(m_clients))
        c->drop();
}

bool ScriptedDevice::listenOnFreeLoopback(quint16 port)
{
    return m_server->listenOnFreeLoopback(port);
}

QHostAddress ScriptedDevice::address() const
{
    return m_server->serverAddress();
}

void ScriptedDevice::accept(int fd)
{
    // The connection takes in at most kReadWindow bytes of commands the device has not looked at
    // yet.
    auto* c = new Connection(fd, this, this);
    c->setReadWindow(kReadWindow);
    Client& client = m_clients[c];
    ConnectionRecord record;
    // serial and the Client's index are both the record's position in m_records.
    record.serial = m_records.size();
    record.peerPort = c->peerPort();
    record.open = true;
    client.record = m_records.size();
    m_records.append(record);
}

bool ScriptedDevice::headerIn(Connection* c, const QByteArray&, quint16 protocol, quint16 request, quint32 length)
{
    const ReplyScript& sc = m_script;
    Client& client = m_clients[c];
    // Only the seed, protocol and request feed the reseed: protocol 1 with request 2 gives the key
    // 0x10002, and that command draws the same values wherever it arrives.
    client.rng = Rng(pattern::mix(sc.seed ^ pattern::mix((quint64(protocol) << 16) | request)));
    Rng& rng = client.rng;
    // Each chance is drawn before `length` is tested, so a command without payload consumes the
    // same draws as one with a payload.
    const bool early = rng.chance(sc.answerAtHeader) && length > 0;
    const bool pauseAtHeader = rng.chance(sc.readPause) && length > 0;
    const bool pauseInPayload = rng.chance(sc.readPauseInPayload) && length > 1;
    const quint64 where = rng.next();
    const int atHeaderMs = 1 + int(rng.below(quint64(qMax(1, sc.maxReadPauseMs))));
    client.pauseMs = 1 + int(rng.below(quint64(qMax(1, sc.maxReadPauseMs))));
    // The pause point lies strictly inside the payload: with length 10, where % 9 is 0..8, so
    // pauseAt is 1..9.
    client.pauseAt = pauseInPayload ? qint64(1 + where % (length - 1)) : -1;
    client.seedBytes.clear();
    client.probe.clear();
    ScriptedCommand cmd;
    cmd.protocol = protocol;
    cmd.request = request;
    cmd.announced = length;
    // Once an ending is queued, the command is recorded but not answered.
    cmd.answeredAtHeader = early && !client.ended;
    m_records[client.record].commands.append(cmd);
    if (cmd.answeredAtHeader)
        answer(c, client, protocol, request);
    if (pauseAtHeader)
        c->pauseReading(atHeaderMs);
    // Returning `early` tells the connection the command is answered, so commandIn() gets answered
    // == true and does not answer it again.
    return early;
}

// Checks the payload against the pattern it names as it comes.
void ScriptedDevice::payloadIn(Connection* c, const char* piece, qint64 size)
{
    Client& client = m_clients[c];
    ScriptedCommand& cmd = m_records[client.record].commands.last();
    const qint64 offset = cmd.received;
    // A payload of fewer than 8 bytes cannot name a seed, so it is kept whole.
    if (cmd.announced < 8) {
        cmd.smallPayload += QByteArray(piece, int(size));
    } else {
        qint64 i = 0;
        if (offset < 8) {
            // `i` counts the bytes of this piece that still belong to the 8-byte seed: at offset 5
            // with a piece of 10, i is 3 and the check starts at payload offset 8.
            i = qMin<qint64>(8 - offset, size);
            client.seedBytes += QByteArray(piece, int(i));
            if (client.seedBytes.size() == 8)
                cmd.seed = pattern::seedOf(client.seedBytes.constData());
        }
        // Only the first mismatch is searched for; mismatchAt is a payload offset, so the probe
        // starts at mismatchAt - offset within this piece.
        if (cmd.mismatchAt < 0 && i < size) {
            cmd.mismatchAt = pattern::firstMismatch(cmd.seed, offset + i, piece + i, size - i);
            if (cmd.mismatchAt >= 0)
                client.probe = QByteArray(piece + (cmd.mismatchAt - offset),
                                          int(qMin<qint64>(12, offset + size - cmd.mismatchAt)));
        } else if (cmd.mismatchAt >= 0 && client.probe.size() < 12) {
            // The probe keeps growing across later pieces until it holds the 12 bytes of a header.
            client.probe += QByteArray(piece, int(qMin<qint64>(12 - client.probe.size(), size)));
        }
        if (cmd.mismatchAt >= 0 && client.probe.size() == 12)
            cmd.headerInside = checkHeader(client.probe);
    }
    cmd.received += quint32(size);
    // At most one pause per command, and none once the whole payload is in.
    if (client.pauseAt >= 0 && cmd.received >= client.pauseAt && cmd.received < cmd.announced) {
        client.pauseAt = -1;
        c->pauseReading(client.pauseMs);
    }
}

void ScriptedDevice::commandIn(Connection* c, bool answered)
{
    Client& client = m_clients[c];
    ScriptedCommand& cmd = m_records[client.record].commands.last();
    cmd.whole = true;
    // An answer given at the header is not repeated, and nothing is answered after the device has
    // queued its ending.
    if (!answered && !client.ended)
        answer(c, client, cmd.protocol, cmd.request);
}

void ScriptedDevice::inputEnded(Connection* c)
{
    Client& client = m_clients[c];
    // keepOpen was drawn by the last answered command.
    if (client.keepOpen)
        m_records[client.record].keptOpen = true;
    else
        c->end(Ending::Close);
}

void ScriptedDevice::closed(Connection* c)
{
    const auto it = m_clients.find(c);
    if (it != m_clients.end()) {
        ConnectionRecord& record = m_records[it->second.record];
        // The record keeps the connection's state at the moment it closed.
        fill(c, &record);
        record.open = false;
        m_clients.erase(it);
    }
    // The closed connection's traffic is kept so progress() does not drop when it goes.
    m_closedTraffic += c->traffic();
    c->deleteLater();
}

quint32 ScriptedDevice::size(Rng& rng, bool mayBeHuge) const
{
    const ReplyScript& sc = m_script;
    // The chance is drawn even when mayBeHuge is false, so the draws that follow stay in step.
    if (rng.chance(sc.huge) && mayBeHuge)
        return sc.hugeSize;
    const auto below = [&rng](quint64 n) { return quint32(rng.below(n)); };
    // Out of 1000: 150 give 0 bytes, 150 give 1..11, 50 give exactly 12, 200 give 13..4096, 100
    // give 4097..65536, 100 a large size, 150 an edge size; the rest, and the edge share when
    // edgeSizes is empty, give 13..65548.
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
        // high is kept above low; with largeMax 3 MiB and f = 0.5 the size is 65536 * sqrt(48),
        // about 454,000 bytes.
        const double high = qMax<double>(low + 1, sc.largeMax);
        const double f = double(below(1u << 20)) / double(1u << 20);
        return quint32(low * std::pow(high / low, f));
    }
    if (r < 900 && !sc.edgeSizes.isEmpty())
        return sc.edgeSizes.at(int(below(quint64(sc.edgeSizes.size()))));
    return 13 + below(64 * 1024);
}

// Queues a reply, made from its pattern as it goes out, in fragments of
// random size (a byte to half a MiB) with pauses now and then; with `cutAt`
// >= 0 only that many of its bytes.
void ScriptedDevice::queue(Connection* c, Client& client, const ScriptedReply& reply, qint64 cutAt)
{
    const ReplyScript& sc = m_script;
    Rng& rng = client.rng;
    ScriptedReply r = reply;
    Part part;
    part.head = encodeHeader(r.protocol, r.request,
                             r.errorStatus >= 0 ? (kErrorStatusMark | quint16(r.errorStatus)) : r.size);
    part.bodySize = r.errorStatus >= 0 ? 0 : r.size;
    const quint64 seed = r.seed;
    part.body = [seed](qint64 offset, char* out, qint64 n) { pattern::fill(seed, offset, out, n); };
    const qint64 total = part.size();
    // Cut points are cumulative offsets strictly below the reply's total size; fragment lengths
    // are 1..11 (20%), 12 (5%), 13..1512 (25%), 1..65536 (30%) or 1..524288 (20%).
    for (qint64 at = 0;;) {
        const int k = int(rng.below(1000));
        at += k < 200 ? 1 + qint64(rng.below(11))
            : k < 250 ? 12
            : k < 500 ? 13 + qint64(rng.below(1500))
            : k < 800 ? 1 + qint64(rng.below(64 * 1024))
                      : 1 + qint64(rng.below(512 * 1024));
        // The pause and its length are drawn before the loop can stop, so every fragment consumes
        // the same draws.
        const bool pause = rng.chance(sc.pause);
        const int ms = int(rng.below(quint64(qMax(0, sc.maxPauseMs)) + 1));
        if (at >= total)
            break;
        part.cuts.append({at, pause ? ms : 0});
    }
    // Cutting keeps the header's first bytes and the body's remainder: cutAt 5 sends 5 header
    // bytes, cutAt 20 sends the header and 8 body bytes.
    if (cutAt >= 0) {
        r.cut = true;
        r.sent = cutAt;
        part.head = part.head.left(int(qMin<qint64>(12, cutAt)));
        part.bodySize = qMax<qint64>(0, cutAt - 12);
    } else {
        r.sent = total;
    }
    c->write(std::move(part));
    // Records are appended in the order replies are handed to the connection.
    m_records[client.record].replies.append(r);
}

// The replies to one command, and whether the device then ends its side.
void ScriptedDevice::answer(Connection* c, Client& client, quint16 protocol, quint16 request)
{
    const ReplyScript& sc = m_script;
    Rng& rng = client.rng;
    const auto unsolicited = [&](bool small) {
        ScriptedReply r;
        r.protocol = sc.unsolicitedProtocol;
        r.request = quint16(rng.next());
        r.unsolicited = true;
        if (rng.chance(sc.unsolicitedError)) {
            r.errorStatus = int(rng.below(0x10000));
        } else {
            r.size = small ? quint32(rng.below(65)) : size(rng, false);
            r.seed = rng.next();
        }
        queue(c, client, r);
    };
    const bool burst = rng.chance(sc.burst);
    // Mostly a few, now and then enough to fill the reader's window.
    const double f = double(rng.below(1u << 20)) / double(1u << 20);
    if (burst) {
        const int n = qMax(1, int(std::pow(double(qMax(1, sc.maxBurst)), f)));
        for (int i = 0; i < n; ++i)
            unsolicited(true);
    }
    if (rng.chance(sc.unsolicited))
        unsolicited(false);
    ScriptedReply answer;
    answer.protocol = protocol;
    answer.request = request;
    if (rng.chance(sc.errorStatus)) {
        answer.errorStatus = int(rng.below(0x10000));
    } else {
        answer.size = size(rng, true);
        answer.seed = rng.next();
    }
    // Every remaining choice is drawn before any branch, keeping the sequence fixed whichever way
    // the command goes.
    const bool unsolicitedAfter = rng.chance(sc.unsolicited);
    const bool endMid = rng.chance(sc.endMidAnswer);
    const bool endAfter = rng.chance(sc.endAfterAnswer);
    const int how = int(rng.below(3));
    const quint64 cut = rng.next();
    client.keepOpen = rng.chance(sc.keepOpen);
    ConnectionRecord& record = m_records[client.record];
    if (endMid) {
        // The cut falls in 0..11 + size: for an error status it always lies within the header.
        queue(c, client, answer, qint64(cut % quint64(12 + (answer.errorStatus >= 0 ? 0 : answer.size))));
        client.ended = true;
        record.endedByDevice = true;
        // Ending mid-answer resets one time in three and closes otherwise.
        record.ending = how == 0 ? Ending::Reset : Ending::Close;
        c->end(record.ending);
        return;
    }
    queue(c, client, answer);
    if (unsolicitedAfter)
        unsolicited(false);
    if (endAfter) {
        client.ended = true;
        record.endedByDevice = true;
        record.ending = how == 0 ? Ending::Close : how == 1 ? Ending::Reset : Ending::ShutWrite;
        c->end(record.ending);
    }
}

void ScriptedDevice::fill(const Connection* c, ConnectionRecord* record) const
{
    record->unsent = c->unsent();
    record->paused = c->writePaused();
    record->readPaused = c->readingHeld();
    record->midCommand = c->midCommand();
    record->unacknowledged = c->unacknowledged();
    record->unreadInKernel = c->unreadInKernel();
    record->inputEnded = c->inputEnded();
}

// Open connections get their live state; closed ones keep what closed() stored.
QList<ConnectionRecord> ScriptedDevice::connectionRecords() const
{
    QList<ConnectionRecord> records = m_records;
    for (const auto& c : m_clients)
        fill(c.first, &records[c.second.record]);
    return records;
}

bool ScriptedDevice::idle() const
{
    for (const auto& c : m_clients) {
        // A connection still closing, sending, pausing between fragments, or holding input from a
        // program that has not ended its side keeps the device busy.
        if (c.first->closing())
            return false;
        ConnectionRecord r;
        fill(c.first, &r);
        if (r.unsent || r.paused)
            return false;
        // What a program that has closed its end left half sent never ends.
        if (!r.inputEnded && (r.readPaused || r.midCommand || r.unacknowledged || r.unreadInKernel))
            return false;
    }
    return true;
}

bool ScriptedDevice::keptOpen(quint16 peerPort) const
{
    // Only open connections are searched, so a port whose connection has closed gives false.
    for (const auto& c : m_clients) {
        if (c.first->peerPort() == peerPort && m_records.at(c.second.record).keptOpen)
            return true;
    }
    return false;
}

qint64 ScriptedDevice::progress() const
{
    qint64 sum = m_closedTraffic;
    for (const auto& c : m_clients)
        sum += c.first->traffic();
    return sum;
}

} // namespace mncpsim
