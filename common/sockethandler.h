// The MNCP connection of one device object: the TCP socket, the command
// queue with at most one command awaiting its reply, the writer and the
// reader that hands every whole reply payload to the owning device.
#ifndef SOCKETHANDLER_H
#define SOCKETHANDLER_H

#include "mncp.h"
#include "payload.h"

#include <QBuffer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

class DeviceBase;

// Base of the two link exceptions; they never leave SocketHandler.
class SocketTransfer_Error : public std::runtime_error
{
public:
    SocketTransfer_Error(const char* base, int errorType, int sourceLine, const char* functionName,
                         qint64 expectedSize, qint64 actualSize, const char* expectedLabel,
                         const char* actualLabel, const char* kindText);

    const char* what() const noexcept override { return m_text.c_str(); }

    int errorType;
    int sourceLine;
    std::string functionName;
    qint64 expectedSize;
    qint64 actualSize;

private:
    std::string m_text;
};

class SocketRead_Error : public SocketTransfer_Error
{
public:
    // Kinds 0..5 as for every read; kind 6 is a reply announcing more payload
    // than any device sends (MNCP_MAX_PAYLOAD_LENGTH).
    enum Kind { HeaderUnknown = 0, HeaderMore, HeaderLess, DataUnknown, DataMore, DataLess, DataOversize };
    SocketRead_Error(int kind, qint64 expectedSize, qint64 actualSize);
    static int lineOf(int kind);
    static const char* textOf(int kind);
};

class SocketWrite_Error : public SocketTransfer_Error
{
public:
    enum Kind { HeaderUnknown = 0, HeaderMore, HeaderLess, DataUnknown, DataMore, DataLess };
    SocketWrite_Error(int kind, qint64 expectedSize, qint64 actualSize);
    static int lineOf(int kind);
    static const char* textOf(int kind);
};

class SocketHandler : public QObject
{
    Q_OBJECT
public:
    explicit SocketHandler(DeviceBase* device);
    ~SocketHandler() override;

    void appendCmd(ushort protocol, ushort request, const QByteArray& data = QByteArray());
    // The same with a payload that may be streamed from a file.
    void appendCmd(ushort protocol, ushort request, const mncp::Payload& payload);
    // The state the caller has been told (stateChanged): it changes only as
    // each change is told, so a listener reads the state it is told of.
    QAbstractSocket::SocketState getState() const;

    void connectToHost(const QString& host, ushort port);
    void connectToHost(const QHostAddress& host, ushort port);
    void abort();
    void disconnectFromHost();

    void processCmd();

    // Whether the link is at rest: how many commands wait unsent, and
    // whether one is on the wire (from the moment it goes out until its reply
    // or an error status has ended it and all its bytes have left).
    int queuedCount() const { return cmdQueue.size(); }
    bool commandInFlight() const { return m_command != nullptr; }
    // True while a command of this protocol is queued or awaits its reply.
    bool hasPending(ushort protocol) const;
    // Takes back the commands of this protocol that have not been written
    // yet (the one awaiting its reply stays); returns how many.
    int dropQueued(ushort protocol);

    // Reply work is shared out a slice at a time among all connections: in
    // one turn of the event loop the readers together hand on at most this
    // many replies, and (past the first reply) this much payload. Then input,
    // timers and painting run before the next slice, so devices that flood
    // replies cannot freeze the window however many tabs are connected.
    static constexpr int kRepliesPerSlice = 32;
    static constexpr qint64 kBytesPerSlice = 256 * 1024;
    // What the socket may hold of replies not yet read (setReadBufferSize):
    // past it the socket reads nothing more and TCP flow control slows the
    // device down. A payload larger than this is gathered in the handler as
    // it arrives, so a connection holds at most the largest legal reply
    // (MNCP_MAX_PAYLOAD_LENGTH) plus this window. 1 MiB is four slices of
    // payload, small next to that bound, and large enough that a download
    // keeps the pace of a plain blocking client (bench_link).
    static constexpr qint64 kReadWindow = 1024 * 1024;
    // A streamed payload is read from its file in pieces of this size, and
    // only while the socket holds fewer than kStreamBuffered bytes unsent.
    static constexpr qint64 kStreamChunk = 1024 * 1024;
    static constexpr qint64 kStreamBuffered = 4 * 1024 * 1024;

public slots:
    void socketDataLoop();

    // What the caller hears. Every signal below, and every reply handed to
    // the device's processData, is told from one line, in the order it
    // happened, once the step of the link that caused it is whole; and none
    // while a handler of another is still running, so a handler is never
    // re-entered by the link. From any of them a handler may connect (to the
    // same device or another), disconnect, cancel, queue commands or delete
    // the device, and again from inside what that causes; what it causes is
    // told once it has returned. It may run an event loop of its own (a
    // dialog, a wait): nothing more of this link is told until it returns,
    // and the reader reads nothing from the device meanwhile (TCP flow
    // control holds the device back), so it must not wait there for
    // something of its own link. Only an end of the connection that comes
    // meanwhile is read, to its last whole reply, and told after it returns.
signals:
    // The caller is told the connection is in this state; getState() reads
    // it from now on. Each change is told once, in order:
    //   HostLookup, Connecting: Disconnect or Cancel end the attempt:
    //     Unconnected follows (no Closing), the queued commands stay queued.
    //   Connected: the first queued command, if any, has been written; the
    //     others follow one at a time, each once the one before is answered.
    //     Disconnect lets what was written go out whole, then closes; the
    //     model's first queries (connectionUp) are then not asked.
    //   Closing: Cancel, Disconnect or Connect drop the connection at once.
    //   Unconnected: the end, once per connection whose start was told, after
    //     the last reply told of it. Connect starts the next connection, told
    //     from its start; one let go again in the same handler is not told.
    void stateChanged(QTcpSocket::SocketState state);
    // A reply's header failed its check (status MNCP_STATUS_CRC_ERROR or
    // MNCP_STATUS_VERSION_ERROR): nothing more is read from the connection,
    // which closes; its end follows. A command queued from here waits for
    // the next connection.
    void commError(int protocol, int request, int status);
    // A reply carried the device's error status (the low 16 bits of its
    // length). It ends the command awaiting its reply, whatever it names; a
    // command queued from here goes out after those queued before it. The
    // connection stays up.
    void protocolError(int protocol, int request, int status);
    // The device took a firmware image: it answered the upload in flight,
    // and every byte of the image has left. Told once per upload, however
    // often the device answers it.
    void updateFirmwareComplete();
    // A read or a write failed: the connection is let go already (nothing
    // more is read or written) and closes; its end follows. The command in
    // flight is dropped, and a command queued from here waits for the next
    // connection, behind those queued before it.
    void socketReadException(QString emsg, QString action);
    void socketWriteException(QString emsg, QString action);
    // The connection is up and every listener has been told Connected: the
    // time for the model's first queries. Told once per connection, and not
    // at all for one that is let go or ends before its turn.
    void connectionUp();

private slots:
    void socketStateChanged(QAbstractSocket::SocketState state);
    void socketAboutToClose();
    void socketBytesWritten();
    // In a debug build the first slot of every signal above: it asserts
    // that tell() emits it.
    void assertToldByTell();

private:
    // The four phases of the link; sockethandler.cpp describes each and
    // its transitions. Each is changed only through its enter function.
    // Heard names the states the caller can be told by their own values.
    enum class Heard {
        Unconnected = QAbstractSocket::UnconnectedState,
        HostLookup = QAbstractSocket::HostLookupState,
        Connecting = QAbstractSocket::ConnectingState,
        Connected = QAbstractSocket::ConnectedState,
        Closing = QAbstractSocket::ClosingState,
        Unheard = -1,
    };
    enum class Reading { Header, Payload, Whole, Stopped };
    enum class Writing { Idle, Awaiting, Answering, Answered, FirmwareTaken, LetGo };
    enum class Closing { Open, Draining, SendingShut };

    // One entry of the line: something the caller is told, or a step of the
    // link's own that waits its turn behind what the caller is told first.
    struct Notice
    {
        enum Kind {
            // told: a signal, or a reply handed to the model
            State,        // state
            Reply,        // header, payload
            CommError,    // protocol, request, status
            ProtocolError, // protocol, request, status
            Firmware,
            ReadFailure,  // text
            WriteFailure, // text
            ConnectionUp,
            // the link's own steps
            Answer,  // command (the one the reply answers), firmwareDue
            Connect, // text (the host), port
        };
        Kind kind = State;
        bool isStep() const { return kind == Answer || kind == Connect; }
        QAbstractSocket::SocketState state = QAbstractSocket::UnconnectedState;
        transport_header header;
        QByteArray payload;
        int protocol = 0;
        int request = 0;
        int status = 0;
        QString text;
        ushort port = 0;
        std::shared_ptr<transport_cmd> command;
        bool firmwareDue = false; // an upload answered before its image had gone
    };

    // One entry into the link (see "The line" in sockethandler.cpp). Entries
    // nest when the link's own calls into the socket signal back; the
    // outermost one has what was posted told, at once or (FromEventLoop, for
    // what the socket signals from inside a call of its own) by a posted
    // call; one made while a telling is under way leaves it to that telling.
    // Nothing of the link may be touched after an Entry ends: the caller may
    // have deleted the device.
    class Entry
    {
    public:
        enum Telling { AtOnce, FromEventLoop };
        explicit Entry(SocketHandler& handler, Telling telling = AtOnce)
            : m_handler(handler)
            , m_telling(telling)
            , m_postedBefore(handler.m_posted)
        {
            ++m_handler.m_depth;
        }
        ~Entry()
        {
            if (--m_handler.m_depth > 0 || m_handler.m_telling)
                return;
            if (m_telling == AtOnce && m_handler.m_posted != m_postedBefore)
                m_handler.deliver();
            else
                m_handler.deliverLater();
            // The handler may be gone by now.
            postDueTurn();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        SocketHandler& m_handler;
        Telling m_telling;
        quint64 m_postedBefore;
    };

    void enterHeard(Heard next);
    static Heard heardOf(QAbstractSocket::SocketState state);
    void enterReading(Reading next);
    void enterWriting(Writing next, std::shared_ptr<transport_cmd> command = nullptr);
    void enterClosing(Closing next);

    // the line
    void post(Notice notice);
    void postState(QAbstractSocket::SocketState state);
    void postFirmwareTaken();
    bool endInLine() const;
    void deliver();
    void deliverLater();
    void readWhatCameMeanwhile();
    static void postDueTurn();
    void tell(Notice& notice);
    void takeStep(Notice& step);

    // connection and close
    void connectWhenFree(const QString& host, ushort port);
    void startConnecting(const QString& host, ushort port);
    void letGo();
    void dropConnection();
    void endConnection();
    void keepWhatArrived();
    QByteArray takeKernelRemainder();
    void holdHandle();
    void releaseHandle();
    QAbstractSocket::SocketState committedState() const;
    bool writable() const;
    bool deviceHasAllSent() const;
    qint64 kernelQueue(unsigned long request) const;
    qint64 kernelBytesUnread() const;
    qint64 kernelBytesUnacknowledged() const;
    void closeOnceSent();
    void discardInput();
    void failTransfer(const SocketTransfer_Error& e, bool reading);
    void closeAfterFailure();
    // writer
    void queue(std::shared_ptr<transport_cmd> cmd);
    void writeNext();
    void handToKernel();
    void streamMore();
    void continueStream();
    bool streaming() const { return m_stream.left > 0; }
    qint64 unsentBytes() const;
    bool commandSentWhole() const;
    void answered();
    void releaseIfSent();
    void release();
    void dropQueueForOtherPeer(const QString& peer);
    // reader
    void readInTurn();
    void read();
    void readReplies(bool toTheEnd);
    bool gatherHeader();
    void processHeader();
    bool gatherPayload();
    void handOn();
    bool firmwareReply(const transport_header& header);
    void answerTurn(const Notice& answer);
    bool awaitsReplyTo(const transport_header& header) const;
    QByteArray takePayload();
    bool waitingForTurn() const;
    qint64 heldBytes() const;

    friend class SocketHandlerTestAccess; // lets tests and the fuzz targets drive the link without a device
    friend class ReplySlices;

    DeviceBase* ownerDevice;
    // The socket lives on the heap: a caller that deletes the device from
    // inside what it is told on readyRead deletes it under the socket's own
    // call, and it then goes once that call has returned.
    QTcpSocket& tcpSocket;
    // Where replies are read from and commands written to: the socket,
    // except when a test or fuzz target feeds the reader or takes what the
    // writer writes.
    QIODevice* m_input = &tcpSocket;
    QIODevice* m_output = &tcpSocket;
    // What had arrived when the socket closed itself, which it would have
    // thrown away: the reader's input until the end is passed on.
    QBuffer m_kept;
    // A second descriptor of the connection, held while it is up: the socket
    // closes its own inside a write that finds the connection reset, and
    // through this one the replies the kernel still holds are read all the
    // same.
    int m_handle = -1;
    // The connection's own port, from the moment it is up: it may be gone
    // before the caller is told it came up, and is still known by it then.
    quint16 m_localPort = 0;

    // The line of what the caller is told, and how it is told: the depth of
    // the entries under way (the outermost one tells, once its transition is
    // whole), whether a telling is under way (a handler runs), whether one is
    // posted to the event loop, how many entries were ever posted, and (in a
    // debug build) whether tell() is about to emit a signal.
    std::deque<Notice> m_line;
    int m_depth = 0;
    bool m_telling = false;
    int m_inReadyRead = 0;
    bool m_deliveryPosted = false;
    quint64 m_posted = 0;
    bool m_emitting = false;

    Heard m_heard = Heard::Unconnected;

    Reading m_reading = Reading::Header;
    // Header: the next header as far as it has arrived (m_headerFill bytes).
    char m_headerBytes[MNCP_HEADER_SIZE] = {};
    int m_headerFill = 0;
    // Payload and Whole: the reply's header, and its payload as far as it has
    // been gathered (empty while a whole payload still waits in the socket).
    transport_header m_header;
    QByteArray m_rxPayload;

    Writing m_writing = Writing::Idle;
    // Every phase but Idle and LetGo: the command on the wire (set and let
    // go only by enterWriting).
    std::shared_ptr<transport_cmd> m_command;
    // The file payload being written after its header, and how far: set
    // while a command's file is going out, whatever the writer's phase.
    struct Stream
    {
        std::shared_ptr<QIODevice> file;
        qint64 left = 0;
        qint64 sent = 0;
    } m_stream;
    QList<std::shared_ptr<transport_cmd>> cmdQueue;
    // The peer the queued commands were meant for (see connectToHost).
    QString m_queuePeer;

    Closing m_closing = Closing::Open;
};

#endif // SOCKETHANDLER_H
