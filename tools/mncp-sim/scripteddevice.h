// A device that answers every command at random from a seeded script, for
// tests that shake the link, and records what went over each connection.
// What it does with a command is a function of the script's seed and of the
// command's protocol and request alone: the same commands get the same
// replies, fragments, pauses and closes in whatever order, and on whichever
// connection, they come.
#ifndef MNCPSIM_SCRIPTEDDEVICE_H
#define MNCPSIM_SCRIPTEDDEVICE_H

#include "connection.h"

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <map>

namespace mncpsim {

// Chances are out of 1000, and drawn for every command whether they can
// apply to it or not.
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
    int answerAtHeader = 300; // a command with a payload is answered at its header
    int huge = 0;             // an answer has hugeSize bytes
    quint32 hugeSize = 64u * 1024u * 1024u;
    quint32 largeMax = 3u * 1024u * 1024u;
    // Sizes at the edges of the reader's windows, picked as often as all
    // other sizes above 4 KiB together.
    QList<quint32> edgeSizes;
    // Replies go out in fragments of random size, from a byte to half a MiB;
    // after a fragment, now and then, a pause.
    int pause = 120;
    int maxPauseMs = 6;
    // The device stops reading for a while at a command's header, or within
    // its payload.
    int readPause = 0;
    int readPauseInPayload = 0;
    int maxReadPauseMs = 30;
    // The device ends its side once the answer is out: closing, resetting,
    // or shutting its sending side and reading on (a third each).
    int endAfterAnswer = 0;
    // The device ends its side (closing or resetting) in the middle of the
    // answer, at a random byte.
    int endMidAnswer = 0;
    // After this command, the device keeps its end open when the program
    // closes its sending side.
    int keepOpen = 0;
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
    // The device ended the connection in its middle: only its first `sent`
    // bytes (header included) went out.
    bool cut = false;
    qint64 sent = 0;
};

struct ConnectionRecord
{
    int serial = 0; // in the order accepted
    quint16 peerPort = 0;
    bool open = false;
    QList<ScriptedCommand> commands;
    QList<ScriptedReply> replies; // in the order written
    // How the device ended its side, if it did.
    bool endedByDevice = false;
    Ending ending = Ending::Close;
    bool keptOpen = false; // still open after the program closed its sending side
    // Where an open connection stands (read by connectionRecords()).
    qint64 unsent = 0;         // of replies queued, not yet handed to the kernel
    qint64 unacknowledged = 0; // in the kernel, not yet acknowledged by the program
    qint64 unreadInKernel = 0;
    bool paused = false;     // between two fragments of its replies
    bool readPaused = false; // not reading for a while
    bool midCommand = false;
    bool inputEnded = false; // the program has closed its sending side
};

class ScriptedDevice : public QObject, private ConnectionOwner
{
    Q_OBJECT
public:
    explicit ScriptedDevice(QObject* parent = nullptr);
    ~ScriptedDevice() override;

    // Set before the first connection.
    void setScript(const ReplyScript& script) { m_script = script; }
    bool listenOnFreeLoopback(quint16 port = 18181);
    QHostAddress address() const;

    QList<ConnectionRecord> connectionRecords() const;
    // No connection has anything left to send or to read, nor a command
    // half in.
    bool idle() const;
    // Bytes read and written so far: stops growing when the link stalls.
    qint64 progress() const;
    // The connection from this port is open only because the device keeps
    // its end open after the program closed its sending side.
    bool keptOpen(quint16 peerPort) const;

private:
    class Rng
    {
    public:
        explicit Rng(quint64 seed = 0)
            : m_state(seed)
        {
        }
        quint64 next();
        quint64 below(quint64 n) { return next() % n; }
        bool chance(int perMille) { return int(below(1000)) < perMille; }

    private:
        quint64 m_state;
    };
    struct Client
    {
        int record = -1;
        Rng rng; // the command coming in's
        QByteArray seedBytes;
        QByteArray probe; // from the first byte off the pattern: a header?
        qint64 pauseAt = -1; // payload offset where reading pauses
        int pauseMs = 0;
        bool ended = false; // an ending is queued: nothing more is answered
        bool keepOpen = false;
    };
    bool headerIn(Connection* c, const QByteArray& header, quint16 protocol, quint16 request,
                  quint32 length) override;
    void payloadIn(Connection* c, const char* data, qint64 size) override;
    void commandIn(Connection* c, bool answered) override;
    void inputEnded(Connection* c) override;
    void closed(Connection* c) override;
    void accept(int fd);
    void answer(Connection* c, Client& client, quint16 protocol, quint16 request);
    quint32 size(Rng& rng, bool mayBeHuge) const;
    void queue(Connection* c, Client& client, const ScriptedReply& reply, qint64 cutAt = -1);
    void fill(const Connection* c, ConnectionRecord* record) const;

    Listener* m_server;
    ReplyScript m_script;
    std::map<Connection*, Client> m_clients;
    QList<ConnectionRecord> m_records;
    qint64 m_closedTraffic = 0;
};

} // namespace mncpsim

#endif // MNCPSIM_SCRIPTEDDEVICE_H
