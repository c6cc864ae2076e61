// A simulated MNCP device for tests, benchmarks and the demo. It serves MNCP
// on a loopback address, checks every request header, records every command,
// answers through a device personality (echo, box, monitor) or through
// programmed replies, and injects link-level faults on demand.
#ifndef MNCPSIM_H
#define MNCPSIM_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QFile;
class QTimer;

namespace mncpsim {

// One request as it arrived.
struct Command
{
    quint16 protocol = 0;
    quint16 request = 0;
    QByteArray payload;
    QByteArray header; // the 12 bytes as received (wire order)
    quint32 payloadSize = 0; // as announced and received
    // A payload too large to hold (a firmware image of gigabytes) is taken
    // as it arrives: `payload` stays empty and this is its SHA-1.
    QByteArray payloadSha1;
};

// One reply to send. errorStatus >= 0 makes it an error-status reply
// (length 0xFFFF0000 | status, no payload).
struct Reply
{
    quint16 protocol = 0;
    quint16 request = 0;
    QByteArray payload;
    int errorStatus = -1;

    static Reply ok(quint16 protocol, quint16 request, const QByteArray& payload = QByteArray())
    {
        return Reply{protocol, request, payload, -1};
    }
    static Reply error(quint16 protocol, quint16 request, quint16 status)
    {
        return Reply{protocol, request, QByteArray(), status};
    }
};

// Builds the wire bytes of a reply: a valid header (version 0x0106, CRC)
// followed by the payload.
QByteArray encode(const Reply& reply, quint16 version = 0x0106);
QByteArray encodeHeader(quint16 protocol, quint16 request, quint32 length, quint16 version = 0x0106);

// Big-endian helpers for building payloads.
QByteArray be16(quint16 v);
QByteArray be32(quint32 v);
QByteArray le32(qint32 v);

class Simulator;

// What the simulated device is. The simulator asks it for the replies to
// every well-formed command that no programmed reply or fault intercepts.
class Personality
{
public:
    virtual ~Personality() = default;
    virtual QString kind() const = 0;
    virtual QList<Reply> respond(const Command& command) = 0;
    // Called once when installed, so a personality can push unsolicited
    // replies or read the simulator's options.
    virtual void attach(Simulator* simulator) { m_sim = simulator; }

protected:
    Simulator* m_sim = nullptr;
};

// Answers one family of requests (frame capture, ANC, scopes...) for any
// personality. Returns false for a command it does not handle.
class Responder
{
public:
    virtual ~Responder() = default;
    virtual bool respond(const Command& command, QList<Reply>* replies) = 0;
    virtual void attach(Simulator* simulator) { m_sim = simulator; }

protected:
    Simulator* m_sim = nullptr;
};

// Answers every command with an empty reply of the same protocol and request.
class EchoPersonality : public Personality
{
public:
    QString kind() const override { return QStringLiteral("echo"); }
    QList<Reply> respond(const Command& command) override;
};

// A one-shot (or counted) disturbance of the replies the simulator sends.
struct Fault
{
    enum Kind {
        BadCrc,          // the reply's header gets a wrong CRC
        WrongVersion,    // the reply's header says 0x0105 (with a correct CRC)
        ErrorStatus,     // the reply becomes an error-status reply (value)
        Split,           // the reply's bytes go out in the given segments, one write each
        Coalesce,        // this reply and the next one go out in one write
        Withhold,        // the reply is kept back until releaseWithheld()
        Delay,           // the reply goes out after delayMs
        CloseMidHeader,  // only `bytes` header bytes are sent, then the connection closes
        CloseMidPayload, // header and `bytes` payload bytes are sent, then the connection closes
        OversizeLength,  // the header announces `value` bytes; `bytes` payload bytes follow
        Drop,            // the reply is never sent
    };
    Kind kind = BadCrc;
    int protocol = -1;   // match: -1 any
    int request = -1;    // match: -1 any
    int count = 1;       // how many replies it applies to
    QList<int> segments; // Split: segment sizes; the rest goes in a last segment
    int delayMs = 0;     // Split: pause between segments; Delay: the delay
    int bytes = 0;       // CloseMid*, OversizeLength
    quint32 value = 0;   // ErrorStatus: status; OversizeLength: announced length

    static Fault of(Kind k, int protocol = -1, int request = -1)
    {
        Fault f;
        f.kind = k;
        f.protocol = protocol;
        f.request = request;
        return f;
    }
};

// Bytes that tell what they are. The pattern of a seed is the seed itself
// (8 bytes, little-endian) followed by words made from it, cut to the size
// wanted: a payload of 8 bytes or more names its seed, and one that was cut,
// shifted or mixed with other bytes no longer matches it.
namespace pattern {
void fill(quint64 seed, qint64 offset, char* out, qint64 size);
QByteArray make(quint64 seed, qint64 size);
// Where `data`, taken to start at `offset` of the pattern, first differs
// from it; -1 when it matches throughout.
qint64 firstMismatch(quint64 seed, qint64 offset, const char* data, qint64 size);
// The seed a payload of 8 bytes or more names.
quint64 seedOf(const char* data);
} // namespace pattern

// A seeded script that answers every command at random, for tests that shake
// the link: answers of any size from nothing to the largest a device sends,
// error statuses, replies nobody asked for around the answers, uploads
// answered as soon as their header is in, and every reply written in
// fragments of random size with pauses between them. Chances are out of 1000.
struct ReplyScript
{
    quint64 seed = 1;
    quint16 unsolicitedProtocol = 0x7F00;
    int errorStatus = 60;       // an answer is an error status
    int unsolicited = 150;      // a reply nobody asked for comes before, and again after, an answer
    int unsolicitedError = 100; // such a reply is an error status
    // A burst of small replies nobody asked for comes before an answer: as
    // many as maxBurst, spread evenly over the powers of ten.
    int burst = 0;
    int maxBurst = 64;
    int answerAtHeader = 300;   // a command with a payload is answered at its header
    int huge = 0;               // an answer has hugeSize bytes
    int hugeBudget = 0;         // at most this many of them
    quint32 hugeSize = 64u * 1024u * 1024u;
    quint32 largeMax = 3u * 1024u * 1024u;
    // Sizes at the edges of the reader's windows, picked as often as all
    // other sizes above 4 KiB together.
    QList<quint32> edgeSizes;
    int pause = 120; // a pause after a fragment
    int maxPauseMs = 6;
    // The device stops reading for a while at a command's header, or
    // within its payload.
    int readPause = 0;
    int readPauseInPayload = 0;
    int maxReadPauseMs = 30;
};

// What went over one connection while a script ran.
struct ScriptedCommand
{
    quint16 protocol = 0;
    quint16 request = 0;
    quint32 announced = 0;
    quint32 received = 0; // payload bytes that arrived; less than announced when it was cut
    bool whole = false;
    quint64 seed = 0;        // the pattern its payload names (8 bytes or more)
    QByteArray smallPayload; // a payload of fewer than 8 bytes
    qint64 mismatchAt = -1;  // the first payload byte off its own pattern
    bool headerInside = false; // a valid header starts there: another command's bytes
    bool answeredAtHeader = false;
};

struct ScriptedReply
{
    quint16 protocol = 0;
    quint16 request = 0;
    quint32 size = 0;     // payload bytes (0 for an error status)
    int errorStatus = -1; // >= 0: an error-status reply
    quint64 seed = 0;     // its payload is pattern::make(seed, size)
    bool unsolicited = false;
};

struct ConnectionRecord
{
    int serial = 0; // in the order accepted
    quint16 peerPort = 0;
    bool open = false;
    QList<ScriptedCommand> commands;
    QList<ScriptedReply> replies; // in the order written
    int rejectedHeaders = 0;
    // Where an open connection stands (read by connectionRecords()).
    qint64 scriptBytesLeft = 0; // of replies queued, not yet handed to the socket
    qint64 unsentInSocket = 0;
    qint64 unacknowledged = 0; // in the kernel, not yet acknowledged by the client
    qint64 unreadInKernel = 0;
    bool paused = false;     // between two fragments of its replies
    bool readPaused = false; // not reading for a while
    bool midCommand = false;
};

class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(QObject* parent = nullptr);
    ~Simulator() override;

    // Listens on address:port. With listenOnFreeLoopback the simulator picks
    // a 127.x.y.z address whose port is free, so parallel tests never collide.
    bool listen(const QHostAddress& address, quint16 port = 18181);
    bool listenOnFreeLoopback(quint16 port = 18181);
    QHostAddress address() const;
    quint16 port() const;
    QString addressText() const { return address().toString(); }
    void close();

    // Device personality; the simulator owns it. Default: echo.
    void setPersonality(std::unique_ptr<Personality> personality);
    Personality* personality() const { return m_personality.get(); }

    // Responders are asked, in order, before the personality.
    void addResponder(std::shared_ptr<Responder> responder);
    // Adds one of each registered responder kind (capture, scope...).
    void addStandardResponders();

    // Free-form options a personality reads (model, version, serial, seed...).
    void setOption(const QString& key, const QVariant& value) { m_options[key] = value; }
    QVariant option(const QString& key, const QVariant& fallback = QVariant()) const
    {
        return m_options.value(key, fallback);
    }

    // Programmed replies override the personality for one (protocol, request).
    void setReply(quint16 protocol, quint16 request, const QByteArray& payload);
    void setReplies(quint16 protocol, quint16 request, const QList<Reply>& replies);
    void setErrorStatus(quint16 protocol, quint16 request, quint16 status);
    void clearReply(quint16 protocol, quint16 request);
    void clearReplies();

    // Faults apply, in order of injection, to the next matching replies.
    void injectFault(const Fault& fault);
    void clearFaults();
    int withheldCount() const { return m_withheld.size(); }
    void releaseWithheld();

    // Sends replies nobody asked for, to every client.
    void sendUnsolicited(const Reply& reply);
    void sendRaw(const QByteArray& bytes);
    // Drops every connection at once: what waits in a client's socket is
    // lost, as when a device is switched off.
    void closeClients();
    // Closes every connection once what waits in its socket has gone out, as
    // a device does that ends a connection after its last reply.
    void closeClientsWhenSent();
    int clientCount() const;
    // Sends `count` replies of the given protocol, request and payload size
    // to every client as fast as each connection takes them: at most
    // kFloodWindow bytes wait in a client's socket and the rest is made as it
    // drains, so the simulator's own memory stays flat (even for replies of
    // the largest size) and TCP flow control sets the pace, as on a real
    // device. A payload of 4 bytes or more starts with the reply's number
    // (big-endian, from 0); the rest is 0x55.
    void flood(quint16 protocol, quint16 request, quint32 payloadSize, qint64 count);
    // The same with replies of several sizes: reply n has the payload size
    // payloadSizes[n % size]. A reply without payload carries no number.
    void flood(quint16 protocol, quint16 request, const QList<quint32>& payloadSizes, qint64 count);
    // Writes no more of the flood; a reply it was in the middle of stays cut
    // short, as from a device that stops mid-reply.
    void stopFlood();
    // Replies of the flood handed to the clients' sockets so far (each once
    // its last byte is); read from any thread (a test may run the simulator
    // on a thread of its own).
    qint64 floodWritten() const { return m_floodWritten.load(); }
    static constexpr qint64 kFloodWindow = 1024 * 1024;
    // Replies to commands of this protocol (-1: none) go out as soon as the
    // command's header has arrived, before its payload, as from a device that
    // acknowledges an upload when it starts. The command is recorded, and
    // answered no more, once its payload is in.
    // With `thenHold` > 0 the device, once it has answered such a command,
    // reads nothing more (holding at most `thenHold` bytes unread) until
    // setReadPace(0, 0).
    void setAnswerAtHeader(int protocol, int thenHold = 0)
    {
        m_answerAtHeader = protocol;
        m_paceAfterEarlyAnswer = thenHold;
    }
    // Reads at most `bytes` every `everyMs`, as a device busy with other work
    // does: the rest waits in the kernel and TCP flow control holds the
    // sender back, whose kernel then holds bytes the device has not had.
    // Payloads held whole (setHeldPayloadLimit) must fit in `bytes`. 0 reads
    // as fast as they come again.
    void setReadPace(int bytes, int everyMs);

    // Answers every command from this script from now on (the personality,
    // programmed replies and faults are not asked), reads every command's
    // payload as a pattern (see pattern::) and keeps a ConnectionRecord per
    // connection instead of the command list.
    void setReplyScript(const ReplyScript& script);
    QList<ConnectionRecord> connectionRecords() const;
    // No connection has anything left to send or to read, nor a command
    // half in.
    bool scriptIdle() const;
    // Bytes read and written under the script so far: stops growing when the
    // link stalls.
    qint64 scriptProgress() const { return m_scriptProgress; }

    // What arrived.
    QList<Command> commands() const { return m_commands; }
    int commandCount() const { return m_commands.size(); }
    void clearCommands() { m_commands.clear(); }
    int rejectedHeaders() const { return m_rejectedHeaders; }
    // Called, on the simulator's thread, for every request header any
    // simulator of the process rejects (reason -1 CRC, -2 version, -3 an
    // error-status length), before the connection is dropped. Set it once,
    // before any simulator runs.
    static void setRejectionHook(std::function<void(const QByteArray& header, int reason)> hook);
    quint64 bytesReceived() const { return m_bytesReceived; }
    // Request payloads up to this size are held whole; larger ones are
    // hashed as they arrive (the default is generous: firmware goes this way).
    void setHeldPayloadLimit(quint32 bytes) { m_heldPayloadLimit = bytes; }
    // Waits (running the event loop) until at least n commands arrived.
    bool waitForCommands(int n, int timeoutMs = 5000);
    bool waitForClients(int n, int timeoutMs = 5000);
    // Waits (running the event loop) until every byte that has reached the
    // clients' sockets has been read, so the record holds every command
    // those bytes complete. A sync point: once a client's end of the
    // connection has had all it wrote acknowledged, a command missing from
    // the record was not sent.
    bool waitUntilRead(int timeoutMs = 5000);

    // One line per command: protocol, request, payload length, in hex.
    bool setLogFile(const QString& path);
    // Records payloads of commands (default true); benchmarks turn it off.
    void setRecordPayloads(bool on) { m_recordPayloads = on; }
    void setRecordCommands(bool on) { m_recordCommands = on; }

signals:
    void commandReceived(const mncpsim::Command& command);
    void clientConnected();
    void clientDisconnected();
    void headerRejected(const QByteArray& header, int reason);

private:
    struct Client;
    void onNewConnection();
    void onReadyRead(Client* client);
    void handleCommand(Client* client, const Command& command, bool answerIt = true);
    void answer(Client* client, const Command& command);
    void fillFlood(Client* client);
    void appendFlood(Client* client, QByteArray* piece, int limit);
    void writeReply(QTcpSocket* socket, const QByteArray& bytes);
    static std::function<void(const QByteArray&, int)>& rejectionHook();
    void sendReplies(Client* client, const QList<Reply>& replies);
    void sendOne(Client* client, const Reply& reply);
    bool takeFault(const Reply& reply, Fault* out);
    void writeNow(Client* client, const QByteArray& bytes);
    void readScripted(Client* client, bool draining = false);
    void scriptAnswer(Client* client, quint16 protocol, quint16 request);
    void queueScripted(Client* client, const ScriptedReply& reply);
    quint32 scriptSize(bool mayBeHuge);
    int scriptChance(int perMille);
    void pumpScript(Client* client);
    void fillRecord(const Client* client, ConnectionRecord* record) const;

    QTcpServer* m_server = nullptr;
    std::unique_ptr<Personality> m_personality;
    QList<std::shared_ptr<Responder>> m_responders;
    QVariantMap m_options;
    QList<Client*> m_clients;
    QList<Command> m_commands;
    QHash<quint32, QList<Reply>> m_programmed;
    QList<Fault> m_faults;
    struct Withheld
    {
        QPointer<QTcpSocket> socket;
        QByteArray bytes;
    };
    QList<Withheld> m_withheld;
    QByteArray m_coalesced;
    QFile* m_log = nullptr;
    int m_rejectedHeaders = 0;
    quint64 m_bytesReceived = 0;
    bool m_recordPayloads = true;
    quint32 m_heldPayloadLimit = 256u * 1024u * 1024u;
    bool m_recordCommands = true;
    int m_answerAtHeader = -1;
    int m_readPace = 0;
    int m_paceAfterEarlyAnswer = 0;
    QTimer* m_paceTimer = nullptr;
    // The payload sizes of the flood's replies, in turn, and their headers.
    QList<quint32> m_floodSizes;
    QList<QByteArray> m_floodHeaders;
    std::atomic<qint64> m_floodWritten{0};
    std::unique_ptr<ReplyScript> m_script;
    quint64 m_scriptState = 0;
    QList<ConnectionRecord> m_records;
    int m_hugeSent = 0;
    qint64 m_scriptProgress = 0;
};

// Builds a personality by name ("echo", "box", "monitor"); nullptr if unknown.
// Personalities register themselves so that each lives in its own file.
using PersonalityFactory = std::function<std::unique_ptr<Personality>()>;
bool registerPersonality(const QString& kind, PersonalityFactory factory);
std::unique_ptr<Personality> createPersonality(const QString& kind);
QStringList personalityKinds();

using ResponderFactory = std::function<std::shared_ptr<Responder>()>;
bool registerResponder(const QString& kind, ResponderFactory factory);
std::shared_ptr<Responder> createResponder(const QString& kind);
QStringList responderKinds();

} // namespace mncpsim

Q_DECLARE_METATYPE(mncpsim::Command)

#endif // MNCPSIM_H
