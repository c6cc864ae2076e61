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
#include <optional>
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
    // each change is passed on, so a listener reads the state it was told of.
    QAbstractSocket::SocketState getState() const;

    void connectToHost(const QString& host, ushort port);
    void connectToHost(const QHostAddress& host, ushort port);
    void abort();
    void disconnectFromHost();

    void processCmd();

    // For tests and diagnostics.
    int queuedCount() const { return cmdQueue.size(); }
    // True from the moment a command goes out until its reply (or an error
    // status) has ended it and all its bytes have left.
    bool commandInFlight() const { return m_command != nullptr; }
    // True while a command of this protocol is queued or awaits its reply.
    bool hasPending(ushort protocol) const;
    // Takes back the commands of this protocol that have not been written
    // yet (the one awaiting its reply stays); returns how many.
    int dropQueued(ushort protocol);
    // True while a payload is still being streamed from its file.
    bool streaming() const { return m_stream.left > 0; }
    // Bytes of the command on the wire that have not yet left this process:
    // what is left of a streamed file and what waits in the socket.
    qint64 unsentBytes() const;
    // Reply bytes this connection holds and has not yet handed on: what
    // waits in the socket's buffer and the part of a payload gathered so far.
    // (The last replies of a connection that ended wait in the line of what
    // the caller is told until the event loop tells them.)
    qint64 heldBytes() const;
    // What the kernel holds for the connection, -1 when it cannot be asked
    // (no socket): reply bytes the socket has not read yet, and command bytes
    // the device's end has not acknowledged yet.
    qint64 kernelBytesUnread() const;
    qint64 kernelBytesUnacknowledged() const;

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

signals:
    void stateChanged(QTcpSocket::SocketState state);
    void commError(int protocol, int request, int status);
    void protocolError(int protocol, int request, int status);
    void updateFirmwareComplete();
    void socketReadException(QString emsg, QString action);
    void socketWriteException(QString emsg, QString action);

private slots:
    void socketStateChanged(QAbstractSocket::SocketState state);

private:
    // The three phases of the link; sockethandler.cpp describes each and
    // its transitions. Each is changed only through its enter function.
    enum class Reading { Header, Payload, Whole, Stopped };
    enum class Writing { Idle, Awaiting, Answering, Answered, FirmwareTaken, LetGo };
    enum class Closing { Open, Draining, SendingShut };
    // Where the end of the current connection stands: not yet come, come
    // and waiting in the line of notices, or told (also before the first);
    // or never to be told, as the caller let the connection go before it
    // heard that it had started.
    enum class End { NotYet, Pending, Told, Unheard };

    // What the caller is told, in the order it happened; and the link's own
    // steps that wait their turn behind it: the end of the command a reply
    // answers (once the model has decoded the reply), a Connect (once the
    // caller has been told of the end before it), and the model's first
    // queries of a connection (once the caller has been told it is up).
    struct Notice
    {
        enum Kind {
            State,
            Reply,
            CommError,
            ProtocolError,
            Firmware,
            ReadFailure,
            WriteFailure,
            Answer,
            Connect,
            FirstQueries
        };
        Kind kind = State;
        QAbstractSocket::SocketState state = QAbstractSocket::UnconnectedState;
        transport_header header;
        QByteArray payload;
        int protocol = 0;
        int request = 0;
        int status = 0;
        QString text; // a failure's text, or the host to connect to
        ushort port = 0;
        std::shared_ptr<transport_cmd> command; // the one an answer ends
        bool firmwareDue = false; // an upload answered before its image had gone
    };

    // One entry into the link: a public call, a signal of the socket or a turn
    // of the reader. Entries nest when the link's own calls into the socket
    // signal back; the outermost one, once its transition is whole, has what
    // it posted told: at once, or from the event loop when the socket signalled
    // a state change or a write from inside a call of its own that must not
    // be re-entered; or, when it was made from inside a handler, by the
    // telling under way once that handler returns. Nothing of the link may be
    // touched after an Entry ends: the caller may have deleted the device.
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
            if (--m_handler.m_depth > 0)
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

    void enterReading(Reading next);
    void enterWriting(Writing next, std::shared_ptr<transport_cmd> command = nullptr);
    void enterClosing(Closing next);

    // what the caller is told
    void post(Notice notice);
    void postState(QAbstractSocket::SocketState state);
    void postFirmwareTaken();
    void deliver();
    void deliverLater();
    void readWhatCameMeanwhile();
    static void postDueTurn();
    void tell(Notice& notice);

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
    QAbstractSocket::SocketState socketState() const;
    bool writable() const;
    bool deviceHasAllSent() const;
    qint64 kernelQueue(unsigned long request) const;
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
    void sent();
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
    void acceptHeader();
    bool gatherPayload();
    void handOn();
    bool firmwareReply(const transport_header& header);
    void answerTurn(const Notice& answer);
    bool awaitsReplyTo(const transport_header& header) const;
    QByteArray takePayload();
    bool waitingForTurn() const;

    friend class SocketHandlerTestAccess; // lets tests and the fuzz targets drive the link without a network
    friend class ReplySlices;

    DeviceBase* ownerDevice;
    // The socket lives on the heap: a caller that deletes the device from
    // inside what it is told on readyRead deletes it under the socket's own
    // call, and it then goes once that call has returned.
    QTcpSocket& tcpSocket;
    // Where replies are read from and commands written to: the socket,
    // except when a test or fuzz target drives the reader and writer directly.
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
    // The state such a test gives the connection, in place of the socket's;
    // every check of the link takes it as it takes the socket's.
    std::optional<QAbstractSocket::SocketState> m_standInState;

    // The line of what the caller is told, and how it is told: the depth of
    // the link's own calls under way (the outermost one tells, once its
    // transition is whole), whether a telling is under way (a handler runs),
    // whether one is posted to the event loop, and how many notices were
    // ever posted.
    std::deque<Notice> m_outbox;
    int m_depth = 0;
    bool m_telling = false;
    int m_inReadyRead = 0;
    bool m_deliveryPosted = false;
    quint64 m_posted = 0;
    // The state the caller has been told of last (getState()).
    QAbstractSocket::SocketState m_shown = QAbstractSocket::UnconnectedState;
    End m_end = End::Told;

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
