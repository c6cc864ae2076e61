// The MNCP link of one device: its socket, its queue of commands, a writer
// that has at most one command on the wire, and a reader that hands every
// whole reply to the device model. Its state is three phases, each held in
// one variable and changed in one place (enterReading, enterWriting and
// enterClosing):
//
// Reading (the reader)
//   Header   gathering the next header; a header cut off by the end of what
//            has arrived is kept here, not left in the socket (see
//            gatherHeader). 12 bytes in -> acceptHeader: a bad CRC or version
//            -> Stopped (commError, the connection closes); an announced
//            length beyond any device's -> a read failure; an error status or
//            no payload -> Whole; else -> Payload.
//   Payload  gathering the payload as it arrives -> Whole once all is in.
//   Whole    a whole reply waits for its share of the turn (ReplySlices);
//            then it is handed on -> Header.
//   Stopped  nothing more is read from this connection: a bad header, a read
//            or write failure, the user let it go (Disconnect, Cancel), or
//            the connection has ended. -> Header when a connection starts.
//   When the connection ends (Unconnected) the reader first hands on every
//   whole reply it and the socket still hold, in order and without waiting
//   for its turn; a reply cut off by the close is dropped without a word.
//   Only then is Unconnected passed on, so nothing of a connection reaches
//   the model after it has been told the connection is gone. When the socket
//   closes itself (a write found the connection gone), the reader first
//   takes what the socket would throw away (keepWhatArrived) and reads on
//   from it at the end.
//   Nothing is written into a connection whose reader has stopped: it is
//   being let go.
//
// Writing (the command on the wire, m_command)
//   Idle           nothing of ours is on the wire -> Awaiting when processCmd
//                  writes the next queued command, which it then holds.
//   Awaiting       its reply is awaited. A matching reply or an error status
//                  -> Idle once every byte of it has left (the next command
//                  goes out); one that comes before that -> Answered.
//                  An upload's answer before the image has left ->
//                  FirmwareTaken. Disconnect -> LetGo; abort, a failure or
//                  the end of the connection -> Idle.
//   Answered       answered early: -> Idle once its last byte has left.
//   FirmwareTaken  the same, and updateFirmwareComplete follows then.
//   LetGo          the user disconnected while its bytes were going out:
//                  they go out whole (a command is never cut off), nothing
//                  follows them, no reply is awaited -> Idle once sent.
//
// Closing (ours, on Disconnect; Qt's own close is the socket's)
//   Open         -> Draining when Disconnect finds the device may still lack
//                  bytes we sent or still be sending.
//   Draining     the rest of what was written goes out; whatever the device
//                  sends is read and dropped -> SendingShut once all has left.
//   SendingShut  our sending side is shut; the device closes its end after
//                  reading the last byte, and the socket follows.
//   Ended        the socket has gone (from any phase); its last replies are
//                  being handed on, and the model has not been told yet.
//                  -> Open, and Unconnected is passed on, once they have
//                  been, or at once when the model lets the connection go
//                  while it decodes them.
//   Disconnect, Cancel or Connect while it closes drops the connection at
//   once. getState() is ClosingState in Draining, SendingShut and Ended.
//
// The caller may do anything from inside a signal the link emits (connect
// again, to the same device or another, disconnect, queue commands), and the
// signal may be passed on from inside the socket's own calls. So whatever
// the link does after emitting first checks that the connection it works
// for is still the one there (m_connection), and Connect, Disconnect and
// Cancel each leave the link in a state the rest of its work respects. The
// socket's own calls are not all safe to re-enter: it goes on connecting
// after it reports Connecting, so that state is passed on once its call has
// returned, and a Disconnect before the connection is up cancels the
// attempt rather than asking the socket to close it once it is up (it would
// pass on Connected and take the first queued command first).
#include "sockethandler.h"
#include "devicebase.h"
#include "logging.h"

#include <QPointer>
#include <QtEndian>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace {

const char* const kDisconnecting = "\tDisconnecting Device!";

std::string describe(const char* functionName, int sourceLine, qint64 expectedSize, qint64 actualSize,
                     const char* expectedLabel, const char* actualLabel, const char* kindText)
{
    std::string s = "Occured at: \n";
    s += functionName;
    s += ", (";
    s += std::to_string(sourceLine);
    s += "), ";
    s += expectedLabel;
    s += std::to_string(expectedSize);
    s += actualLabel;
    s += std::to_string(actualSize);
    s += kindText;
    return s;
}

} // namespace

SocketTransfer_Error::SocketTransfer_Error(const char* base, int errorType_, int sourceLine_,
                                           const char* functionName_, qint64 expectedSize_,
                                           qint64 actualSize_, const char* expectedLabel,
                                           const char* actualLabel, const char* kindText)
    : std::runtime_error(base)
    , errorType(errorType_)
    , sourceLine(sourceLine_)
    , functionName(functionName_)
    , expectedSize(expectedSize_)
    , actualSize(actualSize_)
    , m_text(describe(functionName_, sourceLine_, expectedSize_, actualSize_, expectedLabel, actualLabel,
                      kindText))
{
}

const char* const kOversizeText =
    "Failed to read 'Data' info. The reply announces more data than any device sends (limit 67108864 bytes); "
    "nothing was read. ";

int SocketRead_Error::lineOf(int kind)
{
    static const int lines[] = {77, 78, 79, 0, 96, 97, 98};
    return (kind >= 0 && kind <= DataOversize) ? lines[kind] : 0;
}

const char* SocketRead_Error::textOf(int kind)
{
    static const char* const texts[] = {
        "Failed to read 'Header' info. Unknown data transfer error. ",
        "Failed to read 'Header' info. Received more data than expected. ",
        "Failed to read 'Header' info. Not enough data received. ",
        "Failed to read 'Data' info. Unknown data transfer error. ",
        "Failed to read 'Data' info. Received more data than expected. ",
        "Failed to read 'Data' info. Not enough data received. ",
        kOversizeText,
    };
    return (kind >= 0 && kind <= DataOversize) ? texts[kind] : "";
}

SocketRead_Error::SocketRead_Error(int kind, qint64 expectedSize_, qint64 actualSize_)
    : SocketTransfer_Error("qtTcpSocketError: Failed to read 'Header or Data Info'.", kind, lineOf(kind),
                           "socketDataLoop", expectedSize_, actualSize_, "  Expected Data: ",
                           "  Received Data: ", textOf(kind))
{
}

int SocketWrite_Error::lineOf(int kind)
{
    static const int lines[] = {186, 187, 188, 196, 197, 198};
    return (kind >= 0 && kind <= DataLess) ? lines[kind] : 0;
}

const char* SocketWrite_Error::textOf(int kind)
{
    static const char* const texts[] = {
        "Failed to write 'Header' info. Unknown data transfer error. ",
        "Failed to write 'Header' info. Sent more data than expected. ",
        "Failed to write 'Header' info. Not enough data sent. ",
        "Failed to write 'Data' info. Unknown data transfer error. ",
        "Failed to write 'Data' info. Sent more data than expected. ",
        "Failed to write 'Data' info. Not enough data sent. ",
    };
    return (kind >= 0 && kind <= DataLess) ? texts[kind] : "";
}

SocketWrite_Error::SocketWrite_Error(int kind, qint64 expectedSize_, qint64 actualSize_)
    : SocketTransfer_Error("qtTcpSocketError: Failed to write 'Header or Data Info'.", kind, lineOf(kind),
                           "processCmd", expectedSize_, actualSize_, "  Expected Data Length: ",
                           "  Sent Data Length: ", textOf(kind))
{
}

static_assert(MNCP_MAX_PAYLOAD_LENGTH == 67108864u, "keep the oversize text in step with the bound");

// ---------------------------------------------------------------------------

// The slice of reply work that every connection of the thread shares in a
// turn of the event loop. Once it is spent, readers wait in line for the
// next turn: a posted call, which the event loop delivers only after the
// input, timer and socket events already waiting, renews the slice and lets
// the readers in line go on, first come first served.
// That call is posted only when the slice is spent, so that whatever is
// posted while a slice runs (input included) is delivered after at most that
// one slice. A slice that is not spent is renewed by a second posted call,
// made at its first reply: at the next turn, nobody can be waiting and
// nothing it renews runs ahead of what was posted meanwhile.
// Nothing is posted while no reply arrives, so an idle link costs no CPU.
// The line is the only record of who waits: a reader is in it from the
// moment it parks until its turn takes it off the front, or it leaves.
class ReplySlices : public QObject
{
public:
    static ReplySlices& forThisThread()
    {
        // Never destroyed: a handler may outlive main's locals, and the
        // object must then still be there to be left.
        static thread_local ReplySlices* slices = new ReplySlices;
        return *slices;
    }

    bool spent() const
    {
        return m_replies >= SocketHandler::kRepliesPerSlice || m_bytes >= SocketHandler::kBytesPerSlice;
    }

    void take(qint64 payloadBytes)
    {
        if (!m_renewalIfUnspentPosted) {
            m_renewalIfUnspentPosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_renewalIfUnspentPosted = false;
                    if (!spent())
                        renew();
                },
                Qt::QueuedConnection);
        }
        ++m_replies;
        m_bytes += payloadBytes;
        if (spent())
            postTurn();
    }

    void wait(SocketHandler* handler)
    {
        if (isWaiting(handler))
            return;
        m_waiting.append(handler);
        postTurn();
    }

    bool isWaiting(const SocketHandler* handler) const
    {
        for (const auto& waiting : m_waiting) {
            if (waiting == handler)
                return true;
        }
        return false;
    }

    void leave(SocketHandler* handler) { m_waiting.removeAll(handler); }

private:
    void renew()
    {
        m_replies = 0;
        m_bytes = 0;
    }

    void postTurn()
    {
        if (m_turnPosted)
            return;
        m_turnPosted = true;
        QMetaObject::invokeMethod(this, [this] { nextTurn(); }, Qt::QueuedConnection);
    }

    // Readers are taken off the front one at a time, so that those this turn
    // does not reach keep their place ahead of the ones that just had theirs
    // and came back to wait.
    void nextTurn()
    {
        m_turnPosted = false;
        renew();
        while (!m_waiting.isEmpty() && !spent()) {
            const QPointer<SocketHandler> handler = m_waiting.takeFirst();
            if (handler)
                handler->socketDataLoop();
        }
        if (!m_waiting.isEmpty())
            postTurn();
    }

    int m_replies = 0;
    qint64 m_bytes = 0;
    bool m_turnPosted = false;
    bool m_renewalIfUnspentPosted = false;
    QList<QPointer<SocketHandler>> m_waiting;
};

namespace {

// How a connection's peer is named when the queue is checked against it: an
// address in its canonical form, a host name in lower case, and the port.
QString peerName(const QString& host, ushort port)
{
    const QString trimmed = host.trimmed();
    const QHostAddress address(trimmed);
    return (address.isNull() ? trimmed.toLower() : address.toString()) + QLatin1Char(':') + QString::number(port);
}

// Which failure a transfer that moved `done` of `wanted` bytes is, among the
// three of its group (unknown, more, less) that begins at `unknownKind`.
int transferKind(int unknownKind, qint64 done, qint64 wanted)
{
    return unknownKind + (done == -1 ? 0 : done > wanted ? 1 : 2);
}

bool isErrorStatus(const transport_header& header)
{
    return header.length >= MNCP_ERROR_STATUS_MARK;
}

} // namespace

SocketHandler::SocketHandler(DeviceBase* device)
    : QObject(nullptr)
    , ownerDevice(device)
{
    qCDebug(lcLink) << "SocketHandler Constructor Started";
    // Without a bound the socket reads all the device sends into memory,
    // however fast it comes; with it, the backlog stays in the device.
    tcpSocket.setReadBufferSize(kReadWindow);
    connect(&tcpSocket, &QTcpSocket::readyRead, this, &SocketHandler::socketDataLoop);
    connect(&tcpSocket, &QTcpSocket::stateChanged, this, &SocketHandler::socketStateChanged);
    connect(&tcpSocket, &QIODevice::aboutToClose, this, &SocketHandler::keepWhatArrived);
    connect(&tcpSocket, &QTcpSocket::bytesWritten, this, [this] {
        const quint64 connection = m_connection;
        if (m_stream.file)
            continueStream();
        if (connection == m_connection)
            releaseIfSent();
        if (connection == m_connection)
            closeOnceSent();
    });
    qCDebug(lcLink) << "SocketHandler Constructor Completed";
}

SocketHandler::~SocketHandler()
{
    // No signal may reach the half-destroyed owner while the socket closes.
    tcpSocket.disconnect(this);
    ReplySlices::forThisThread().leave(this);
    tcpSocket.close();
    qCDebug(lcLink) << "SocketHandler Destructor Completed";
    cmdQueue.clear();
    m_command.reset();
}

// ---- the phases ------------------------------------------------------------

// A phase gone takes what it held: a header begun, a payload gathered.
void SocketHandler::enterReading(Reading next)
{
    if (next == Reading::Header || next == Reading::Stopped) {
        m_headerFill = 0;
        m_header = transport_header();
        m_rxPayload = QByteArray();
    }
    m_reading = next;
}

// Awaiting takes the command that goes out, Answered and FirmwareTaken keep
// it; Idle holds nothing; LetGo keeps only the bytes still going out. A
// payload cut short cannot be finished on another connection.
void SocketHandler::enterWriting(Writing next, std::shared_ptr<transport_cmd> command)
{
    if (next == Writing::Awaiting)
        m_command = std::move(command);
    else if (next == Writing::Idle || next == Writing::LetGo)
        m_command.reset();
    if (next == Writing::Idle)
        m_stream = Stream();
    m_writing = next;
}

// SendingShut tells the device that nothing more follows.
void SocketHandler::enterClosing(Closing next)
{
    if (next == Closing::SendingShut)
        ::shutdown(int(tcpSocket.socketDescriptor()), SHUT_WR);
    m_closing = next;
}

QAbstractSocket::SocketState SocketHandler::getState() const
{
    if (m_closing != Closing::Open)
        return QAbstractSocket::ClosingState;
    return socketState();
}

QAbstractSocket::SocketState SocketHandler::socketState() const
{
    return m_standInState ? *m_standInState : tcpSocket.state();
}

// Up, and not being let go: only such a connection is written into.
bool SocketHandler::usable() const
{
    return getState() == QAbstractSocket::ConnectedState && m_reading != Reading::Stopped;
}

// ---- connection and close ---------------------------------------------------

// Commands still queued from an earlier connection were meant for the device
// at that address. A reconnection to it sends them; another device must never
// receive them (keys, a LUT, a firmware image).
// Only the commands queued before the Connect was asked for are dropped:
// those the caller queues while the old connection ends (from its
// Unconnected handler) are meant for the new one.
void SocketHandler::dropQueueForOtherPeer(const QString& peer,
                                          const QList<std::shared_ptr<transport_cmd>>& queuedBefore)
{
    if (!m_queuePeer.isEmpty() && peer != m_queuePeer) {
        const auto meantForOld = std::remove_if(cmdQueue.begin(), cmdQueue.end(), [&](const auto& cmd) {
            return queuedBefore.contains(cmd);
        });
        const int dropped = int(cmdQueue.end() - meantForOld);
        cmdQueue.erase(meantForOld, cmdQueue.end());
        if (dropped > 0)
            qCWarning(lcLink, "%s: %d queued command(s) for %s dropped: the new connection goes to %s",
                      "connectToHost", dropped, qPrintable(m_queuePeer), qPrintable(peer));
    }
    m_queuePeer = peer;
}

// True when the socket is to connect now. A connection attempt while one is
// under way goes nowhere: the queue and the reader still belong to the
// connection that is there. While one closes, the user asking for a
// connection gives up the rest of the old one, as a second Disconnect would;
// if the caller connects from its handler of that end, its connection
// stands.
bool SocketHandler::startConnecting(const QString& peer)
{
    const QList<std::shared_ptr<transport_cmd>> queuedBefore = cmdQueue;
    if (getState() == QAbstractSocket::ClosingState)
        abort();
    if (getState() != QAbstractSocket::UnconnectedState) {
        qCDebug(lcLink, "%s: a connection to %s is already under way; nothing else is started", "connectToHost",
                qPrintable(m_queuePeer));
        return false;
    }
    dropQueueForOtherPeer(peer, queuedBefore);
    enterReading(Reading::Header);
    return true;
}

void SocketHandler::connectToHost(const QString& host, ushort port)
{
    if (startConnecting(peerName(host, port)))
        tcpSocket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SocketHandler::connectToHost(const QHostAddress& host, ushort port)
{
    if (startConnecting(peerName(host.toString(), port)))
        tcpSocket.connectToHost(host, port, QIODevice::ReadWrite);
}

// Once the user has let a connection go, replies still buffered for it are
// not decoded: the models have been reset and would show stale values.
void SocketHandler::abort()
{
    enterReading(Reading::Stopped);
    if (m_closing == Closing::Ended) {
        // The socket has gone already and the model, decoding its last
        // replies, lets it go: the rest are dropped and the end passed on.
        passOnEnd();
        return;
    }
    const quint64 connection = m_connection;
    tcpSocket.abort(); // Unconnected, passed on through endConnection, unless it was so already
    if (connection == m_connection) {
        discardInput();
        enterWriting(Writing::Idle);
    }
}

// What was written goes out whole, then the connection closes. Closing a
// socket while the device's bytes wait unread makes the kernel reset the
// connection and throw away what it still had to send; so does a reply that
// arrives after the close, and a device whose own write fails that way may
// drop what it received but had not yet read. So unless the device has taken
// every byte and is sending nothing, the socket stays open: it sends what is
// left, tells the device that nothing more follows, reads and drops whatever
// comes, and closes once the device has closed its end, which it does after
// reading the last byte. A file payload under way is sent to its end too, as
// one held in memory is: a command is never cut off in the middle. Pressing
// the button again while it closes drops the connection at once: a device
// that reads nothing more would otherwise hold the tab in Closing for good.
// Before the connection is up there is nothing to finish: the attempt ends at
// once (the socket would close it only once it is up, after writing the
// first queued command into it), and the queue waits for the next
// connection.
void SocketHandler::disconnectFromHost()
{
    const QAbstractSocket::SocketState state = getState();
    if (state == QAbstractSocket::ClosingState) {
        qCDebug(lcLink, "%s: pressed again while closing; the connection is dropped", "disconnectFromHost");
        abort();
        return;
    }
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState) {
        qCDebug(lcLink, "%s: the connection is not up yet; the attempt ends, and nothing was sent",
                "disconnectFromHost");
        abort();
        return;
    }
    enterReading(Reading::Stopped); // replies no longer wanted
    if (state != QAbstractSocket::ConnectedState) {
        enterWriting(Writing::Idle);
        return;
    }
    enterWriting(commandSentWhole() ? Writing::Idle : Writing::LetGo);
    discardInput();
    if (!m_stream.file && deviceHasAllSent() && kernelBytesUnread() <= 0) {
        tcpSocket.disconnectFromHost();
        return;
    }
    enterClosing(Closing::Draining);
    qCDebug(lcLink, "%s: %lld bytes still to send; closing once the device has them and has closed its end",
            "disconnectFromHost", unsentBytes());
    const quint64 connection = m_connection;
    emit stateChanged(QAbstractSocket::ClosingState);
    if (connection == m_connection)
        closeOnceSent();
}

// True when every byte written has left the socket and the device's end has
// acknowledged it.
bool SocketHandler::deviceHasAllSent() const
{
    return tcpSocket.bytesToWrite() == 0 && kernelBytesUnacknowledged() <= 0;
}

qint64 SocketHandler::kernelQueue(unsigned long request) const
{
    int bytes = 0;
    const int fd = int(tcpSocket.socketDescriptor());
    return fd >= 0 && ::ioctl(fd, request, &bytes) == 0 ? bytes : -1;
}

qint64 SocketHandler::kernelBytesUnread() const
{
    return kernelQueue(FIONREAD);
}

qint64 SocketHandler::kernelBytesUnacknowledged() const
{
    return kernelQueue(SIOCOUTQ);
}

// Runs whenever a closing connection has written or read: whatever came is
// dropped, and once all we wrote has left, our sending side is shut. The
// socket itself closes once the device has closed its end.
void SocketHandler::closeOnceSent()
{
    if (m_closing != Closing::Draining && m_closing != Closing::SendingShut)
        return;
    discardInput();
    if (m_closing == Closing::SendingShut || m_stream.file || tcpSocket.bytesToWrite() > 0)
        return;
    enterClosing(Closing::SendingShut);
}

// Drops every reply byte the input holds. Emptied, the socket reads on from
// the kernel (a full read window stops it until then), so that nothing
// waits there unread and the device is never held up by us.
void SocketHandler::discardInput()
{
    char sink[16384];
    while (m_input->bytesAvailable() > 0) {
        if (m_input->read(sink, sizeof sink) <= 0)
            break;
    }
}

// The connection has ended, whoever ended it. What the device sent before
// it closed is handed on first, whole and in order (Qt keeps what it read
// after the close), unless the reader had stopped; a reply cut off by the
// close is dropped. Then every phase starts over and the socket's buffer is
// emptied, so that nothing of this connection reaches the model after
// Unconnected or mixes with the next connection's replies. Commands still
// queued survive; the one in flight is dropped, never re-sent, as its reply
// can never come on a later connection.
void SocketHandler::endConnection()
{
    ReplySlices::forThisThread().leave(this);
    enterClosing(Closing::Ended);
    if (m_reading != Reading::Stopped) {
        const quint64 connection = m_connection;
        readReplies(true);
        if (connection != m_connection)
            return; // the model let the connection go while it decoded them, and has been told
        if (m_reading == Reading::Payload || (m_reading == Reading::Header && m_headerFill > 0))
            qCDebug(lcLink, "%s: the connection ended inside a reply; what had come of it is dropped",
                    "socketDataLoop");
    }
    passOnEnd();
}

// The socket closes itself when a write finds the connection gone (the
// device closed it while a command was still going out), and throws away
// the replies it had read but the reader had not yet taken, waiting for
// their turn: replies the device sent whole before it closed, which a
// clean close hands on. So while the reader still wants replies, it takes
// them first and reads on from them at the end. (What the kernel still
// held is gone already: the socket closed its descriptor inside the write.)
void SocketHandler::keepWhatArrived()
{
    if (m_reading == Reading::Stopped || m_input != &tcpSocket)
        return;
    const QByteArray arrived = tcpSocket.read(tcpSocket.bytesAvailable());
    qCDebug(lcLink, "%s: the socket closes itself; the %d bytes it held are read at its end", "socketDataLoop",
            int(arrived.size()));
    m_kept.setData(arrived);
    m_kept.open(QIODevice::ReadOnly);
    m_input = &m_kept;
}

// Every phase starts over and the socket's buffer is emptied before the
// model hears of the end, so that whatever it does then (connect again, at
// once) starts clean.
void SocketHandler::passOnEnd()
{
    enterReading(Reading::Stopped);
    discardInput();
    if (m_input == &m_kept) {
        m_kept.close();
        m_kept.setData(QByteArray());
        m_input = &tcpSocket;
    }
    enterWriting(Writing::Idle);
    enterClosing(Closing::Open);
    ++m_connection;
    emit stateChanged(QAbstractSocket::UnconnectedState);
}

// The connection is let go before the caller hears of the failure: nothing
// more is read from it or written into it, whatever the caller queues from
// its handler waits for the next connection.
void SocketHandler::failTransfer(const SocketTransfer_Error& e, bool reading)
{
    const QString text = QString::fromLatin1(e.what());
    qCDebug(lcLink, "%s \n%s", e.what(), kDisconnecting);
    qCCritical(lcLink, "%s \n%s", e.what(), kDisconnecting);
    enterReading(Reading::Stopped);
    enterWriting(Writing::Idle);
    const quint64 connection = m_connection;
    if (reading)
        emit socketReadException(text, QString::fromLatin1(kDisconnecting));
    else
        emit socketWriteException(text, QString::fromLatin1(kDisconnecting));
    closeUnlessLetGo(connection);
}

// Closes the connection the caller has just been told is failing, unless
// the caller let it go itself from its handler (Disconnect, Cancel, a new
// Connect).
void SocketHandler::closeUnlessLetGo(quint64 connection)
{
    if (connection == m_connection && m_closing == Closing::Open)
        tcpSocket.disconnectFromHost();
}

void SocketHandler::socketStateChanged(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        endConnection(); // passes it on
        return;
    case QAbstractSocket::ConnectingState: {
        // The socket says so from inside its connect, and goes on with it
        // once the signal returns: a caller that cancelled from its handler
        // would leave behind an attempt that nobody owns, and whose
        // connection the device would see. So it is passed on once that
        // call has returned, while the attempt lasts.
        const quint64 connection = m_connection;
        QMetaObject::invokeMethod(
            this,
            [this, connection] {
                if (connection == m_connection && getState() == QAbstractSocket::ConnectingState)
                    emit stateChanged(QAbstractSocket::ConnectingState);
            },
            Qt::QueuedConnection);
        return;
    }
    case QAbstractSocket::ConnectedState: {
        tcpSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Commands queued while the link was down go out first, in their
        // order, before anything the device model queues on hearing of it.
        const quint64 connection = m_connection;
        processCmd();
        // A write that found the connection reset has ended it, or failed
        // and let it go, and that was passed on: the model must not hear of
        // a connection after it.
        if (connection != m_connection || !usable())
            return;
        break;
    }
    case QAbstractSocket::ClosingState:
        // Ours was passed on when Disconnect began.
        if (m_closing != Closing::Open)
            return;
        break;
    default:
        break;
    }
    emit stateChanged(state);
}

// ---- the writer -------------------------------------------------------------

void SocketHandler::appendCmd(ushort protocol, ushort request, const QByteArray& data)
{
    auto cmd = std::make_shared<transport_cmd>();
    cmd->protocol = protocol;
    cmd->request = request;
    cmd->data = data;
    queue(std::move(cmd));
}

void SocketHandler::appendCmd(ushort protocol, ushort request, const mncp::Payload& payload)
{
    auto cmd = std::make_shared<transport_cmd>();
    cmd->protocol = protocol;
    cmd->request = request;
    if (payload.file()) {
        cmd->source = payload.file();
        cmd->sourceSize = payload.size();
    } else {
        cmd->data = payload.bytes();
    }
    queue(std::move(cmd));
}

void SocketHandler::queue(std::shared_ptr<transport_cmd> cmd)
{
    cmdQueue.append(std::move(cmd));
    processCmd();
}

bool SocketHandler::hasPending(ushort protocol) const
{
    if (m_command && m_command->protocol == protocol)
        return true;
    for (const auto& cmd : cmdQueue) {
        if (cmd->protocol == protocol)
            return true;
    }
    return false;
}

int SocketHandler::dropQueued(ushort protocol)
{
    const auto unsent = std::remove_if(cmdQueue.begin(), cmdQueue.end(),
                                       [protocol](const auto& cmd) { return cmd->protocol == protocol; });
    const int dropped = int(cmdQueue.end() - unsent);
    cmdQueue.erase(unsent, cmdQueue.end());
    return dropped;
}

qint64 SocketHandler::unsentBytes() const
{
    return m_stream.left + m_output->bytesToWrite();
}

void SocketHandler::processCmd()
{
    // Only an idle writer sends: while a command awaits its reply, or the
    // bytes of one already ended are still going out, nothing else may
    // enter the stream.
    if (cmdQueue.isEmpty() || m_writing != Writing::Idle)
        return;
    // Nothing is written into a connection that is not up, or is being let
    // go: while one closes, it may still be sending what is left of an
    // upload, and a header behind it would be read as part of that payload.
    // Queued commands wait for the next connection and go out as soon as it
    // is up.
    if (!usable())
        return;

    // Held here too: a write can end the connection under us (a reset
    // connection is dropped inside flush), and that lets the command go.
    const std::shared_ptr<transport_cmd> command = cmdQueue.takeFirst();
    enterWriting(Writing::Awaiting, command);
    const transport_cmd& cmd = *command;
    const quint64 connection = m_connection;

    transport_header header;
    header.version = MNCP_PROTOCOL_VERSION;
    header.crc = 0;
    header.protocol = cmd.protocol;
    header.request = cmd.request;
    header.length = cmd.payloadSize();
    header.calcCRC();

    qCDebug(lcLink, "%s: send command: 0x%x - 0x%x", "processCmd", cmd.protocol, cmd.request);

    try {
        const qint64 sent = m_output->write(header.bytes(), MNCP_HEADER_SIZE);
        if (sent != MNCP_HEADER_SIZE) {
            throw SocketWrite_Error(transferKind(SocketWrite_Error::HeaderUnknown, sent, MNCP_HEADER_SIZE),
                                    MNCP_HEADER_SIZE, sent);
        }
        if (!cmd.data.isEmpty()) {
            const qint64 expected = cmd.data.size();
            const qint64 written = m_output->write(cmd.data);
            if (written != expected)
                throw SocketWrite_Error(transferKind(SocketWrite_Error::DataUnknown, written, expected), expected,
                                        written);
        }
        // Hand the bytes to the kernel now rather than on the next turn of
        // the event loop: the device cannot answer before it has them.
        if (m_output == &tcpSocket)
            tcpSocket.flush();
    } catch (const SocketWrite_Error& e) {
        failTransfer(e, false);
        return;
    }
    if (connection != m_connection)
        return; // the connection ended while it was written
    if (command->source) {
        // The stream holds the file from here on, and lets it go once sent.
        m_stream.file = std::move(command->source);
        m_stream.left = command->sourceSize;
        m_stream.sent = 0;
        if (!m_stream.file->isSequential())
            m_stream.file->seek(0);
        continueStream();
    }
}

// Writes the next pieces of a file payload, keeping only a few MiB in the
// socket's buffer: the rest is read from the file as the socket drains
// (bytesWritten), so sending a file of gigabytes costs no more memory than
// sending a few MiB.
void SocketHandler::continueStream()
{
    try {
        QByteArray chunk;
        while (m_stream.left > 0 && m_output->bytesToWrite() < kStreamBuffered) {
            const qint64 want = qMin(m_stream.left, kStreamChunk);
            chunk.resize(int(want));
            const qint64 got = m_stream.file->read(chunk.data(), want);
            if (got != want) {
                // The file shrank or failed under us: the header promised
                // bytes we do not have, and the connection cannot recover.
                qCWarning(lcLink, "%s: file payload ended after %lld of %lld bytes", "processCmd",
                          m_stream.sent + qMax<qint64>(got, 0), m_stream.sent + m_stream.left);
                throw SocketWrite_Error(SocketWrite_Error::DataLess, m_stream.sent + m_stream.left,
                                        m_stream.sent + qMax<qint64>(got, 0));
            }
            const qint64 written = m_output->write(chunk.constData(), want);
            if (written != want)
                throw SocketWrite_Error(transferKind(SocketWrite_Error::DataUnknown, written, want),
                                        m_stream.sent + m_stream.left, written < 0 ? written : m_stream.sent + written);
            m_stream.sent += want;
            m_stream.left -= want;
        }
        // No flush here: the socket writes on its own as the kernel takes
        // bytes, and only a write it makes itself reports bytesWritten (one
        // made from inside that signal reports nothing, and the stream would
        // stall with the socket's buffer empty).
    } catch (const SocketWrite_Error& e) {
        failTransfer(e, false);
        return;
    }
    if (m_stream.file && m_stream.left == 0) {
        // Done with the file: let it close even while the reply is awaited.
        m_stream = Stream();
        releaseIfSent();
    }
}

// Whether every byte of the command on the wire has left this process. Only
// then can a reply be its answer, and only then may the next command follow.
bool SocketHandler::commandSentWhole() const
{
    return !m_stream.file && m_output->bytesToWrite() == 0;
}

// The command in flight was answered, or ended by an error status. A device
// that answers before it can have had the whole command (an upload
// acknowledged at its header) does not let the next command overtake this
// one's bytes: it is released when they have all gone.
void SocketHandler::answered()
{
    if (m_writing != Writing::Awaiting)
        return;
    if (commandSentWhole()) {
        release();
        return;
    }
    qCDebug(lcLink, "%s: 0x%x - 0x%x answered with %lld bytes still to send; released once they are sent",
            "socketDataLoop", m_command->protocol, m_command->request, unsentBytes());
    enterWriting(Writing::Answered);
}

// Runs whenever bytes have left: a command already ended is released once
// its last byte has gone.
void SocketHandler::releaseIfSent()
{
    if (!commandSentWhole())
        return;
    switch (m_writing) {
    case Writing::Answered:
        release();
        break;
    case Writing::FirmwareTaken: {
        enterWriting(Writing::Idle);
        const quint64 connection = m_connection;
        emit updateFirmwareComplete();
        if (connection == m_connection)
            processCmd();
        break;
    }
    case Writing::LetGo:
        enterWriting(Writing::Idle);
        break;
    case Writing::Idle:
    case Writing::Awaiting:
        break;
    }
}

void SocketHandler::release()
{
    enterWriting(Writing::Idle);
    processCmd();
}

// ---- the reader -------------------------------------------------------------

qint64 SocketHandler::heldBytes() const
{
    return m_input->bytesAvailable() + m_rxPayload.size();
}

bool SocketHandler::waitingForTurn() const
{
    return ReplySlices::forThisThread().isWaiting(this);
}

// Whenever it stops to wait for input, the reader has taken every byte the
// socket held (a partial header, or payload being gathered), so the socket
// reads on; when it stops for its turn, the turn comes without any input.
void SocketHandler::socketDataLoop()
{
    if (m_closing != Closing::Open) {
        closeOnceSent();
        return;
    }
    // Its turn calls it; input that comes meanwhile is read then, in turn.
    if (waitingForTurn())
        return;
    releaseIfSent();
    readReplies(false);
}

// Reads and hands on replies until the input runs dry, the reader stops, or
// (unless the connection has ended and this is the last of it) the slice
// is spent.
void SocketHandler::readReplies(bool toTheEnd)
{
    ReplySlices& slices = ReplySlices::forThisThread();
    const quint64 connection = m_connection;
    try {
        while (connection == m_connection) {
            switch (m_reading) {
            case Reading::Header:
                if (!gatherHeader())
                    return;
                acceptHeader();
                break;
            case Reading::Payload:
                if (!gatherPayload())
                    return;
                break;
            case Reading::Whole:
                if (!toTheEnd && slices.spent()) {
                    slices.wait(this);
                    return;
                }
                handOn();
                break;
            case Reading::Stopped:
                return;
            }
        }
    } catch (const SocketRead_Error& e) {
        // At the end of a connection, bytes that are not there are a reply
        // cut off by the close, which is dropped without a word.
        if (toTheEnd && e.errorType != SocketRead_Error::DataOversize) {
            qCDebug(lcLink, "%s: %s", "socketDataLoop", e.what());
            enterReading(Reading::Stopped);
            return;
        }
        failTransfer(e, true);
    }
}

// Takes what has arrived of the next header; true once all of it is in. A
// header cut off by the end of what has arrived is kept here rather than in
// the socket: a socket whose window filled up reads again only once a read
// empties it, and if the reader left those few bytes there it would never be
// woken again.
bool SocketHandler::gatherHeader()
{
    const qint64 want = qMin<qint64>(MNCP_HEADER_SIZE - m_headerFill, m_input->bytesAvailable());
    if (want <= 0)
        return false;
    const qint64 got = m_input->read(m_headerBytes + m_headerFill, want);
    if (got != want)
        throw SocketRead_Error(transferKind(SocketRead_Error::HeaderUnknown, got, want), MNCP_HEADER_SIZE,
                               got < 0 ? got : m_headerFill + got);
    m_headerFill += int(got);
    return m_headerFill == MNCP_HEADER_SIZE;
}

// A whole header decides the reader's next phase.
void SocketHandler::acceptHeader()
{
    transport_header header;
    memcpy(header.bytes(), m_headerBytes, MNCP_HEADER_SIZE);
    m_headerFill = 0;
    const int status = header.mncp_check_header();
    if (status != MNCP_STATUS_OK) {
        qCDebug(lcLink) << "processHeader" << ": check protocol header failed.";
        // After a CRC failure the record is still in wire order; the numbers
        // are passed as they were sent, so the dialog shows the same values
        // whichever check failed.
        int protocol = header.protocol;
        int request = header.request;
        if (status == MNCP_STATUS_CRC_ERROR) {
            protocol = qFromBigEndian(header.protocol);
            request = qFromBigEndian(header.request);
        }
        // Whatever follows a header that cannot be trusted cannot be framed.
        enterReading(Reading::Stopped);
        const quint64 connection = m_connection;
        emit commError(protocol, request, status);
        closeUnlessLetGo(connection);
        return;
    }
    if (!isErrorStatus(header) && header.length > MNCP_MAX_PAYLOAD_LENGTH)
        throw SocketRead_Error(SocketRead_Error::DataOversize, header.length, 0);
    m_header = header;
    enterReading(isErrorStatus(header) || header.length == 0 ? Reading::Whole : Reading::Payload);
}

// Gathers what has arrived of the payload; true once it is whole. A payload
// that is whole in the socket is left there and read in one piece when it
// is handed on. One that is not is gathered as it arrives, so that the
// socket's window never has to hold it (and could not: a payload larger
// than the window would never arrive).
bool SocketHandler::gatherPayload()
{
    const qint64 expected = m_header.length;
    const qint64 have = m_rxPayload.size();
    const qint64 available = m_input->bytesAvailable();
    if (have == 0 && available >= expected) {
        enterReading(Reading::Whole);
        return true;
    }
    const qint64 want = qMin(available, expected - have);
    if (want <= 0)
        return false;
    // One allocation of the announced size (at most MNCP_MAX_PAYLOAD_LENGTH);
    // its pages are only touched, and counted, as bytes arrive.
    if (m_rxPayload.capacity() < expected)
        m_rxPayload.reserve(int(expected));
    m_rxPayload.resize(int(have + want));
    const qint64 got = m_input->read(m_rxPayload.data() + have, want);
    if (got != want) {
        m_rxPayload.resize(int(have + qMax<qint64>(got, 0)));
        throw SocketRead_Error(transferKind(SocketRead_Error::DataUnknown, got, want), expected,
                               got < 0 ? got : have + got);
    }
    if (have + got < expected)
        return false;
    enterReading(Reading::Whole);
    return true;
}

QByteArray SocketHandler::takePayload()
{
    const qint64 expected = m_header.length;
    if (m_rxPayload.size() == expected) {
        QByteArray payload;
        payload.swap(m_rxPayload);
        return payload;
    }
    const QByteArray payload = m_input->read(expected);
    if (payload.size() != expected)
        throw SocketRead_Error(transferKind(SocketRead_Error::DataUnknown, payload.size(), expected), expected,
                               payload.size());
    return payload;
}

// Hands the whole reply on, and ends the command it answers. The reader is
// back at Header before anything is passed on: the model may let the
// connection go while it decodes (the writer then awaits nothing, and the
// reply releases nothing), or end it and connect again.
void SocketHandler::handOn()
{
    const transport_header header = m_header;
    const QByteArray payload = isErrorStatus(header) || header.length == 0 ? QByteArray() : takePayload();
    enterReading(Reading::Header);
    ReplySlices::forThisThread().take(payload.size());
    const quint64 connection = m_connection;

    if (isErrorStatus(header)) {
        const int errorStatus = static_cast<int>(header.length & 0xFFFF);
        qCDebug(lcLink,
                "Error in Function: %s,  Error Status(0x%x), Protocol (0x%x), Header Request (0x%x), "
                "Data_Len Returned (0x%x)",
                "processHeader", errorStatus, header.protocol, header.request, header.length);
        emit protocolError(header.protocol, header.request, errorStatus);
        // An error status ends the command in flight, whatever it names.
        if (connection == m_connection)
            answered();
        return;
    }
    if (header.protocol == MNCP_PROTOCOL_FIRMWARE) {
        firmwareReply(header);
        if (connection != m_connection)
            return;
    }
    if (!payload.isEmpty()) {
        ownerDevice->processData(payload, header);
        if (connection != m_connection)
            return;
    }
    if (awaitsReplyTo(header))
        answered();
}

// Whether the command on the wire awaits this reply.
bool SocketHandler::awaitsReplyTo(const transport_header& header) const
{
    return m_writing == Writing::Awaiting && header.protocol == m_command->protocol
        && header.request == m_command->request;
}

// Only the answer to an upload in flight means the device took an image; any
// other firmware reply must not tell the user to restart it.
void SocketHandler::firmwareReply(const transport_header& header)
{
    if (awaitsReplyTo(header)) {
        if (commandSentWhole()) {
            emit updateFirmwareComplete();
        } else {
            // Answered at its header: the device took the upload on, and the
            // image has taken once all of it has gone.
            qCDebug(lcLink, "%s: firmware reply 0x%04x - 0x%04x came with %lld bytes of the image still to send; "
                            "the notice follows once they are sent",
                    "processHeader", header.protocol, header.request, unsentBytes());
            enterWriting(Writing::FirmwareTaken);
        }
        return;
    }
    int held = 0;
    if (logging::mayWarn("firmware reply", &held))
        qCWarning(lcLink, "%s: firmware reply 0x%04x - 0x%04x answers no firmware upload: ignored%s", "processHeader",
                  header.protocol, header.request, logging::heldBackNote(held).constData());
}
