// A simulated MNCP device for tests, benchmarks and the demo. It serves MNCP
// on a loopback address, checks every request header, records every command,
// answers through a device personality (echo, box, monitor) or through
// programmed replies, and injects link-level faults on demand.
#ifndef MNCPSIM_H
#define MNCPSIM_H

#include "connection.h"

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
#include <map>
#include <memory>

class QCryptographicHash;
class QFile;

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
        Split,           // the reply's bytes go out in the given segments, one write each, pauseMs apart
        Coalesce,        // this reply and the next one go out in one write
        Withhold,        // the reply is kept back until releaseWithheld()
        CloseMidHeader,  // only `bytes` header bytes are sent, then the connection closes
        CloseMidPayload, // header and `bytes` payload bytes are sent, then the connection closes
        ResetAfter,      // the reply is sent, then the connection is reset: what is on its way is lost
        OversizeLength,  // the header announces `value` bytes; `bytes` payload bytes follow
        Drop,            // the reply is never sent
    };
    Kind kind = BadCrc;
    int protocol = -1;   // match: -1 any
    int request = -1;    // match: -1 any
    int count = 1;       // how many replies it applies to
    QList<int> segments; // Split: segment sizes; the rest goes in a last segment
    int pauseMs = 30;    // Split: the pause between two segments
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
// A 64-bit mixing function (each bit of the result depends on every bit of z).
quint64 mix(quint64 z);
void fill(quint64 seed, qint64 offset, char* out, qint64 size);
QByteArray make(quint64 seed, qint64 size);
// Where `data`, taken to start at `offset` of the pattern, first differs
// from it; -1 when it matches throughout.
qint64 firstMismatch(quint64 seed, qint64 offset, const char* data, qint64 size);
// The seed a payload of 8 bytes or more names.
quint64 seedOf(const char* data);
} // namespace pattern

class Simulator : public QObject, private ConnectionOwner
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
    // Closes every connection once what is queued for it has gone out, as a
    // device does that ends a connection after its last reply.
    void closeClientsWhenSent();
    int clientCount() const;
    // Sends `count` replies of the given protocol, request and payload size
    // to every client as fast as each connection takes them: each is made
    // as it goes out, so the simulator holds at most kFloodWindow bytes of
    // the flood that the kernel has not taken (even for replies of the
    // largest size) and TCP flow control sets the pace, as on a real device.
    // Other replies go out between two of the flood's. A payload of 4 bytes
    // or more starts with the reply's number (big-endian, from 0); the rest
    // is 0x55.
    void flood(quint16 protocol, quint16 request, quint32 payloadSize, qint64 count);
    // The same with replies of several sizes: reply n has the payload size
    // payloadSizes[n % size]. A reply without payload carries no number.
    void flood(quint16 protocol, quint16 request, const QList<quint32>& payloadSizes, qint64 count);
    // Writes no more of the flood; a reply it was in the middle of stays cut
    // short, as from a device that stops mid-reply.
    void stopFlood();
    // Replies of the flood written so far (each once its last byte is taken
    // for writing: stopFlood() no longer stops it); read from any thread (a test may run the simulator on a
    // thread of its own).
    qint64 floodWritten() const { return m_floodWritten.load(); }
    // Bytes written to the clients that have not reached their ends yet:
    // still here, or in the kernel and not acknowledged. Once it is 0, what
    // was written is all in the clients' kernels or read.
    qint64 undeliveredToClients() const;
    static constexpr qint64 kFloodWindow = 1024 * 1024;
    // Replies to commands of this protocol (-1: none) go out as soon as the
    // command's header has arrived, before its payload, as from a device that
    // acknowledges an upload when it starts. The command is recorded, and
    // answered no more, once its payload is in.
    // With `thenHold` > 0 the device, once it has answered such a command,
    // is busy with other work: it takes in at most `thenHold` bytes more and
    // looks at none of them until resumeReading(). The rest waits in the
    // kernel and TCP flow control holds the program back, whose kernel then
    // holds bytes the device has not had.
    void setAnswerAtHeader(int protocol, qint64 thenHold = 0)
    {
        m_answerAtHeader = protocol;
        m_holdAfterEarlyAnswer = thenHold;
    }
    // The device is busy with other work: it takes in at most `keep` bytes
    // more and looks at none of them until resumeReading().
    void holdReading(qint64 keep = 0);
    void resumeReading();

    // What arrived.
    QList<Command> commands() const { return m_commands; }
    int commandCount() const { return m_commands.size(); }
    void clearCommands() { m_commands.clear(); }
    quint64 bytesReceived() const { return m_bytesReceived; }
    // Request payloads up to this size are held whole; larger ones are
    // hashed as they arrive (the default is generous: firmware goes this way).
    void setHeldPayloadLimit(quint32 bytes) { m_heldPayloadLimit = bytes; }
    // Waits (running the event loop) until at least n commands arrived. The
    // limits are the tests' own (a minute): a wait ends once its condition
    // holds, and on a busy machine a reply can take seconds.
    bool waitForCommands(int n, int timeoutMs = 60000);
    bool waitForClients(int n, int timeoutMs = 60000);
    // Waits (running the event loop) until every byte that has reached the
    // clients' connections has been read, so the record holds every command
    // those bytes complete. A sync point: once a client's end of the
    // connection has had all it wrote acknowledged, a command missing from
    // the record was not sent.
    bool waitUntilRead(int timeoutMs = 60000);

    // One line per command: protocol, request, payload length, in hex.
    bool setLogFile(const QString& path);
    // Records payloads of commands (default true); benchmarks turn it off.
    void setRecordPayloads(bool on) { m_recordPayloads = on; }
    void setRecordCommands(bool on) { m_recordCommands = on; }

signals:
    void commandReceived(const mncpsim::Command& command);
    void clientConnected();
    void clientDisconnected();

private:
    // A command coming in on a client's connection.
    struct Incoming
    {
        Command command;
        std::unique_ptr<QCryptographicHash> digest; // a payload too large to hold, hashed as it arrives
    };
    bool headerIn(Connection* c, const QByteArray& header, quint16 protocol, quint16 request,
                  quint32 length) override;
    void payloadIn(Connection* c, const char* data, qint64 size) override;
    void commandIn(Connection* c, bool answered) override;
    void inputEnded(Connection* c) override;
    void closed(Connection* c) override;
    void accept(int fd);
    void handleCommand(Connection* client, const Command& command, bool answerIt = true);
    void answer(Connection* client, const Command& command);
    void sendReplies(Connection* client, const QList<Reply>& replies);
    void sendOne(Connection* client, const Reply& reply);
    bool takeFault(const Reply& reply, Fault* out);
    void writeNow(Connection* client, const QByteArray& bytes);

    Listener* m_server = nullptr;
    std::unique_ptr<Personality> m_personality;
    QList<std::shared_ptr<Responder>> m_responders;
    QVariantMap m_options;
    std::map<Connection*, Incoming> m_clients;
    QList<Command> m_commands;
    QHash<quint32, QList<Reply>> m_programmed;
    QList<Fault> m_faults;
    struct Withheld
    {
        QPointer<Connection> client;
        QByteArray bytes;
    };
    QList<Withheld> m_withheld;
    QByteArray m_coalesced;
    QFile* m_log = nullptr;
    quint64 m_bytesReceived = 0;
    bool m_recordPayloads = true;
    quint32 m_heldPayloadLimit = 256u * 1024u * 1024u;
    bool m_recordCommands = true;
    int m_answerAtHeader = -1;
    qint64 m_holdAfterEarlyAnswer = 0;
    std::atomic<qint64> m_floodWritten{0};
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
