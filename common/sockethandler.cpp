// The MNCP link of one device: its socket, its queue of commands, a writer
// that has at most one command on the wire, and a reader that hands every
// whole reply to the device model. What each signal means to the caller, and
// what a handler may do from it, is said in sockethandler.h.
//
// The line. The caller may do anything from inside whatever it is told, and
// so may the caller of its handler, however deep; so, as a socket commits its
// state before it signals, the link never tells anything while one of its
// transitions is half done. Every entry point (each public call, each signal
// of the socket, each turn of the reader) opens an Entry and makes its whole
// transition first, posting what the caller is to hear to one line: a state,
// a reply, an error, the firmware notice, and ConnectionUp (the time for the
// model's first queries). Between them the line holds the link's own steps
// that must wait for what is told before them: a reply's Answer (the command
// it answers ends once the model has decoded the reply) and a Connect asked
// for while the end of the connection before still waits to be told. Once the
// outermost Entry is done the line goes out in order (deliver): tell() tells
// each notice, takeStep() takes each step. Whatever a handler then does meets
// a whole link, and what it causes joins the end of the line, told by the
// telling under way once the handler returns: a handler is never re-entered,
// also not when it runs an event loop of its own. A debug build asserts that
// nothing is posted and no phase changes outside an Entry, and that no signal
// of the link is emitted but by tell().
//
// Signals of the socket come from inside the socket's own calls, which go on
// after the signal returns: a close goes on to Unconnected (and would report
// it a second time, or close a connection the caller had started meanwhile),
// a write goes on to stop watching the descriptor (a connection the caller
// started meanwhile would never come up), a connect goes on connecting (an
// attempt the caller cancelled would live on). So what a state change, a
// write or a close of the socket posts is told from the event loop, by a
// posted call, never from inside the socket. readyRead is the one the socket
// does nothing after that a caller could break (a reader may close, abort
// and connect from it), and the one whose news must not wait a turn (replies,
// and the next command that goes out once the model has decoded one): it is
// told at once, and the socket object outlives a device deleted from there
// until the socket's call has returned. And the link makes the socket calls
// that may signal (a connect, an abort or close, a flush) the last step of
// its transitions, so that what the socket reports from inside them meets a
// whole link too.
//
// The rules of the line keep what the caller hears true of what it heard
// before, and replace every check of "is this still my connection" after a
// signal:
//   - Letting a connection go (Disconnect, Cancel, Connect while it closes)
//     takes out of the line whatever the caller has not yet been told of it
//     but its end, and stops its reader, so that nothing more of it is
//     posted: nothing of a connection reaches the model after Disconnect.
//     One let go before the caller heard it start is told nothing at all,
//     its end neither: an end with no start would read as the end of the
//     connection before, told twice.
//   - The end of a connection is posted once, after its last replies, and
//     the line never holds more than one connection: a Connect asked for
//     while that end still waits in the line waits behind it, and then
//     connects unless the caller, told of the end, has connected itself.
//   - Nothing is written into a connection before the caller has been told
//     it is up. As Connected is told, before any listener hears it, the first
//     queued command is written (the device may answer and close within that
//     write; its reply and end are told after Connected); the model's first
//     queries are ConnectionUp, behind Connected, which letting the
//     connection go, or its end, takes out of the line. A connection let go
//     before the caller heard it was up ends as an attempt: no Closing, and
//     the queue as it was.
//   - getState() is the state last told, so a listener always reads the
//     state it is being told of; the link's own decisions take the state it
//     is really in (committedState()).
//
// The phases. The link's state is four phases, each held in one variable and
// changed only by its enter function (enterHeard, enterReading, enterWriting,
// enterClosing):
//
// Heard (what the caller has been told of the connection; getState())
//   Unconnected    nothing is under way, or the caller has been told its end,
//                  or has not yet been told that one started.
//   HostLookup, Connecting, Connected, Closing
//                  the state the caller was told last: tell() enters each (and
//                  Unconnected) as it tells it. Once Closing has been told,
//                  Disconnect or Connect drop the connection at once, however
//                  it closes.
//   Unheard        let go (letGo) before the caller heard it start: nothing
//                  of it is told. -> Unconnected when it ends, without a word.
//
// Reading (the reader)
//   Header   gathering the next header; a header cut off by the end of what
//            has arrived is kept here, not left in the socket (see
//            gatherHeader). 12 bytes in -> processHeader: a bad CRC or
//            version -> Stopped (commError, the connection closes); an
//            announced length beyond any device's -> a read failure; an error
//            status or no payload -> Whole; else -> Payload.
//   Payload  gathering the payload as it arrives -> Whole once all is in.
//   Whole    a whole reply waits for its share of the turn (ReplySlices);
//            then it is handed on -> Header.
//   Stopped  nothing more is read from this connection: a bad header, a read
//            or write failure, the user let it go (Disconnect, Cancel), or
//            the connection has ended. -> Header when a connection starts.
//   While a handler runs (a telling is under way) the reader reads nothing,
//   so that the line cannot pile up behind it: the socket's window fills and
//   TCP flow control holds the device back. Once the telling is over, the
//   reader takes its turn for what came meanwhile (readWhatCameMeanwhile).
//   When the connection ends (Unconnected) the reader first hands on every
//   whole reply it, the socket and the kernel still hold, in order and
//   without waiting for its turn or for a handler to return; a reply cut off
//   by the close is dropped without a word. Only then is Unconnected posted,
//   so nothing of a connection reaches the model after it has been told the
//   connection is gone. The socket throws away what it holds when it closes
//   itself (a write found the connection gone), so the reader takes it first
//   (keepWhatArrived), and what the kernel still held it reads through a
//   descriptor of its own (m_handle), since the socket has closed its one.
//   Nothing is written into a connection whose reader has stopped: it is
//   being let go.
//
// Writing (the command on the wire, m_command)
//   Idle           nothing of ours is on the wire -> Awaiting when processCmd
//                  writes the next queued command, which it then holds.
//   Awaiting       its reply is awaited. A matching reply or an error status
//                  -> Answering. Disconnect -> LetGo; abort, a failure or the
//                  end of the connection -> Idle (as from every phase).
//   Answering      answered: the answer waits in the line behind the reply,
//                  which the model decodes first; a second answer the device
//                  sends is only a reply. At its turn -> Idle once every byte
//                  of the command has left (the next command goes out); one
//                  answered before that -> Answered; an upload answered
//                  before its image has left -> FirmwareTaken.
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
//   -> Open when the connection ends. Disconnect, Cancel or Connect while it
//   closes drops the connection at once.
#include "sockethandler.h"
#include "devicebase.h"
#include "logging.h"

#include <QMetaMethod>
#include <QPointer>
#include <QtEndian>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
// That call is posted only when the slice is spent, and only once what was
// read in it has been told (at the end of the link's entry, see
// SocketHandler::Entry), so that whatever is posted while a slice runs
// (input included, and whatever a model posts while it decodes) is
// delivered after at most that one slice. A slice that is not spent is renewed by a second posted call,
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
            m_turnDue = true;
    }

    void wait(SocketHandler* handler)
    {
        if (isWaiting(handler))
            return;
        m_waiting.append(handler);
        m_turnDue = true;
    }

    // Posts the turn a spent slice or a reader in line is due, once what was
    // read has been told.
    void postDueTurn()
    {
        if (!m_turnDue)
            return;
        m_turnDue = false;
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
        m_turnDue = false;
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
                handler->readInTurn();
        }
        if (!m_waiting.isEmpty())
            postTurn();
    }

    int m_replies = 0;
    qint64 m_bytes = 0;
    bool m_turnPosted = false;
    bool m_turnDue = false;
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

void SocketHandler::postDueTurn()
{
    ReplySlices::forThisThread().postDueTurn();
}

SocketHandler::SocketHandler(DeviceBase* device)
    : QObject(nullptr)
    , ownerDevice(device)
    , tcpSocket(*new QTcpSocket)
{
    qCDebug(lcLink) << "SocketHandler Constructor Started";
    // Without a bound the socket reads all the device sends into memory,
    // however fast it comes; with it, the backlog stays in the device.
    tcpSocket.setReadBufferSize(kReadWindow);
    connect(&tcpSocket, &QTcpSocket::readyRead, this, &SocketHandler::socketDataLoop);
    connect(&tcpSocket, &QTcpSocket::stateChanged, this, &SocketHandler::socketStateChanged);
    connect(&tcpSocket, &QIODevice::aboutToClose, this, &SocketHandler::socketAboutToClose);
    connect(&tcpSocket, &QTcpSocket::bytesWritten, this, &SocketHandler::socketBytesWritten);
#ifndef QT_NO_DEBUG
    // First, before any listener: every signal of the link, a new one too.
    const QMetaObject& meta = staticMetaObject;
    const QMetaMethod check = meta.method(meta.indexOfSlot("assertToldByTell()"));
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            connect(this, meta.method(i), this, check);
    }
#endif
    qCDebug(lcLink) << "SocketHandler Constructor Completed";
}

SocketHandler::~SocketHandler()
{
    // No signal may reach the half-destroyed owner while the socket closes.
    tcpSocket.disconnect(this);
    ReplySlices::forThisThread().leave(this);
    tcpSocket.close();
    releaseHandle();
    if (m_inReadyRead > 0)
        tcpSocket.deleteLater(); // the socket's own readyRead is still under way
    else
        delete &tcpSocket;
    qCDebug(lcLink) << "SocketHandler Destructor Completed";
    cmdQueue.clear();
    m_command.reset();
}

// ---- the phases ------------------------------------------------------------

void SocketHandler::enterHeard(Heard next)
{
    Q_ASSERT_X(m_depth > 0, "enterHeard", "outside an entry of the link");
    m_heard = next;
}

// A phase gone takes what it held: a header begun, a payload gathered.
void SocketHandler::enterReading(Reading next)
{
    Q_ASSERT_X(m_depth > 0, "enterReading", "outside an entry of the link");
    if (next == Reading::Header || next == Reading::Stopped) {
        m_headerFill = 0;
        m_header = transport_header();
        m_rxPayload = QByteArray();
    }
    m_reading = next;
}

// Awaiting takes the command that goes out, Answering, Answered and
// FirmwareTaken keep it; Idle holds nothing; LetGo keeps only the bytes still
// going out. A payload cut short cannot be finished on another connection.
void SocketHandler::enterWriting(Writing next, std::shared_ptr<transport_cmd> command)
{
    Q_ASSERT_X(m_depth > 0, "enterWriting", "outside an entry of the link");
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
    Q_ASSERT_X(m_depth > 0, "enterClosing", "outside an entry of the link");
    if (next == Closing::SendingShut)
        ::shutdown(int(tcpSocket.socketDescriptor()), SHUT_WR);
    m_closing = next;
}

QAbstractSocket::SocketState SocketHandler::getState() const
{
    return m_heard == Heard::Unheard ? QAbstractSocket::UnconnectedState : QAbstractSocket::SocketState(m_heard);
}

// What the caller has heard once it is told this state. A client socket is
// never bound or listening; were it, it would not be connected either.
SocketHandler::Heard SocketHandler::heardOf(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::BoundState || state == QAbstractSocket::ListeningState)
        return Heard::Unconnected;
    return Heard(state);
}

// The state the link is in, told or not.
QAbstractSocket::SocketState SocketHandler::committedState() const
{
    if (m_closing != Closing::Open)
        return QAbstractSocket::ClosingState;
    return tcpSocket.state();
}

// Only a connection that is up, not being let go, and that the caller has
// heard is up is written into.
bool SocketHandler::writable() const
{
    return committedState() == QAbstractSocket::ConnectedState && m_reading != Reading::Stopped
        && m_heard == Heard::Connected;
}

// ---- the line --------------------------------------------------------------

void SocketHandler::post(Notice notice)
{
    Q_ASSERT_X(m_depth > 0, "post", "outside an entry of the link");
    m_line.push_back(std::move(notice));
    ++m_posted;
}

// A connection that closes before the model has asked its first queries has
// them asked of none: they would wait for the next connection, and go out
// twice on it.
void SocketHandler::postState(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ClosingState || state == QAbstractSocket::UnconnectedState)
        m_line.erase(std::remove_if(m_line.begin(), m_line.end(),
                                      [](const Notice& queued) { return queued.kind == Notice::ConnectionUp; }),
                       m_line.end());
    Notice notice;
    notice.kind = Notice::State;
    notice.state = state;
    post(std::move(notice));
}

// The device has taken a firmware image: the user is to restart it.
void SocketHandler::postFirmwareTaken()
{
    Notice firmware;
    firmware.kind = Notice::Firmware;
    post(std::move(firmware));
}

// Whether the end of a connection waits in the line to be told.
bool SocketHandler::endInLine() const
{
    return std::any_of(m_line.begin(), m_line.end(), [](const Notice& notice) {
        return notice.kind == Notice::State && notice.state == QAbstractSocket::UnconnectedState;
    });
}

void SocketHandler::deliver()
{
    if (m_telling)
        return; // the telling under way goes on with it once the handler returns
    m_telling = true;
    const QPointer<SocketHandler> alive(this);
    while (!m_line.empty()) {
        Notice notice = std::move(m_line.front());
        m_line.pop_front();
        if (notice.isStep())
            takeStep(notice);
        else
            tell(notice);
        if (!alive)
            return; // the caller deleted the device
    }
    m_telling = false;
    readWhatCameMeanwhile();
}

void SocketHandler::deliverLater()
{
    if (m_line.empty() || m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryPosted = false;
            deliver();
            // The handler may be gone by now.
            postDueTurn();
        },
        Qt::QueuedConnection);
}

// The socket signals readyRead only once for what arrives while it is inside
// its own readyRead, and once its window is full it reads nothing more from
// the kernel until a read empties it: input the reader left while a handler
// ran may never be signalled again. So the reader takes its turn for it, as
// a reader does whose slice was spent.
void SocketHandler::readWhatCameMeanwhile()
{
    const bool inputLeft = (m_reading == Reading::Header || m_reading == Reading::Payload)
        && m_input->bytesAvailable() > 0;
    // A whole reply whose turn came while the handler ran is still to go.
    if (inputLeft || m_reading == Reading::Whole)
        ReplySlices::forThisThread().wait(this);
}

void SocketHandler::tell(Notice& notice)
{
    Q_ASSERT(m_telling && !notice.isStep());
    if (notice.kind == Notice::Reply) {
        ownerDevice->processData(notice.payload, notice.header);
        return;
    }
    if (notice.kind == Notice::State) {
        Entry entry(*this);
        enterHeard(heardOf(notice.state));
        if (notice.state == QAbstractSocket::ConnectedState)
            writeNext();
    }
    // Every other notice is one signal of the link, emitted here only.
    m_emitting = true;
    switch (notice.kind) {
    case Notice::State:
        emit stateChanged(notice.state);
        return;
    case Notice::CommError:
        emit commError(notice.protocol, notice.request, notice.status);
        return;
    case Notice::ProtocolError:
        emit protocolError(notice.protocol, notice.request, notice.status);
        return;
    case Notice::Firmware:
        emit updateFirmwareComplete();
        return;
    case Notice::ReadFailure:
        emit socketReadException(notice.text, QString::fromLatin1(kDisconnecting));
        return;
    case Notice::WriteFailure:
        emit socketWriteException(notice.text, QString::fromLatin1(kDisconnecting));
        return;
    case Notice::ConnectionUp:
        emit connectionUp();
        return;
    case Notice::Reply:   // handed on above
    case Notice::Answer:  // steps: takeStep()
    case Notice::Connect:
        m_emitting = false;
        return;
    }
}

void SocketHandler::takeStep(Notice& step)
{
    Entry entry(*this);
    switch (step.kind) {
    case Notice::Answer:
        answerTurn(step);
        return;
    case Notice::Connect:
        // The caller has been told of the end before it, and may have
        // connected itself from there.
        if (committedState() != QAbstractSocket::UnconnectedState) {
            qCDebug(lcLink, "%s: a connection to %s is already under way; nothing else is started", "connectToHost",
                    qPrintable(m_queuePeer));
            return;
        }
        connectWhenFree(step.text, step.port);
        return;
    default:
        return;
    }
}

void SocketHandler::assertToldByTell()
{
    Q_ASSERT_X(m_emitting, "SocketHandler", "a signal of the link emitted but by tell()");
    m_emitting = false;
}

// ---- connection and close ---------------------------------------------------

// Commands still queued from an earlier connection were meant for the device
// at that address. A reconnection to it sends them; another device must never
// receive them (keys, a LUT, a firmware image). The peer is taken when the
// Connect is asked for, so that the commands the caller queues while the old
// connection ends (from its handler of that end) are meant for the new one.
void SocketHandler::dropQueueForOtherPeer(const QString& peer)
{
    if (!m_queuePeer.isEmpty() && peer != m_queuePeer) {
        const int dropped = cmdQueue.size();
        cmdQueue.clear();
        if (dropped > 0)
            qCWarning(lcLink, "%s: %d queued command(s) for %s dropped: the new connection goes to %s",
                      "connectToHost", dropped, qPrintable(m_queuePeer), qPrintable(peer));
    }
    m_queuePeer = peer;
}

// A connection attempt while one is under way goes nowhere: the queue and
// the reader still belong to the connection that is there. While one closes
// (or once the caller has been told Closing), the user asking for a
// connection gives up the rest of the old one, as a second Disconnect would.
void SocketHandler::connectToHost(const QString& host, ushort port)
{
    Entry entry(*this);
    const QAbstractSocket::SocketState state = committedState();
    if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState
        || state == QAbstractSocket::ConnectedState) {
        qCDebug(lcLink, "%s: a connection to %s is already under way; nothing else is started", "connectToHost",
                qPrintable(m_queuePeer));
        return;
    }
    if (state == QAbstractSocket::ClosingState || m_heard == Heard::Closing)
        dropConnection();
    dropQueueForOtherPeer(peerName(host, port));
    connectWhenFree(host, port);
}

void SocketHandler::connectToHost(const QHostAddress& host, ushort port)
{
    connectToHost(host.toString(), port);
}

// Connects now, or, while the end of the connection before waits in the
// line, once it has been told.
void SocketHandler::connectWhenFree(const QString& host, ushort port)
{
    if (endInLine()) {
        Notice connect;
        connect.kind = Notice::Connect;
        connect.text = host;
        connect.port = port;
        post(std::move(connect));
        return;
    }
    startConnecting(host, port);
}

void SocketHandler::startConnecting(const QString& host, ushort port)
{
    dropQueueForOtherPeer(peerName(host, port));
    enterReading(Reading::Header);
    m_localPort = 0;
    tcpSocket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// Replies still buffered for a connection the user let go are not decoded
// (the models have been reset and would show stale values): the reader stops,
// and the line keeps of the connection only its end (a Connect asked for
// meanwhile goes too). Of a connection the caller has not heard start it
// keeps nothing: the end of one still under way is not told either (Unheard),
// and one that has ended is over.
void SocketHandler::letGo()
{
    enterReading(Reading::Stopped);
    const bool unheard = getState() == QAbstractSocket::UnconnectedState;
    m_line.erase(std::remove_if(m_line.begin(), m_line.end(),
                                  [unheard](const Notice& notice) {
                                      return unheard || notice.kind != Notice::State
                                          || notice.state != QAbstractSocket::UnconnectedState;
                                  }),
                   m_line.end());
    if (unheard)
        enterHeard(tcpSocket.state() == QAbstractSocket::UnconnectedState ? Heard::Unconnected : Heard::Unheard);
}

// The connection goes at once, with whatever it was still sending; one that
// has ended already only drops what the caller has not been told.
void SocketHandler::dropConnection()
{
    letGo();
    discardInput();
    enterWriting(Writing::Idle);
    tcpSocket.abort(); // Unconnected, unless it was so already: endConnection
}

void SocketHandler::abort()
{
    Entry entry(*this);
    dropConnection();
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
// Before the caller has heard the connection is up there is nothing to
// finish: nothing was written into it, and the attempt ends at once (the
// socket would close it only once it is up, after writing the first queued
// command into it) with the queue as it was.
void SocketHandler::disconnectFromHost()
{
    Entry entry(*this);
    if (committedState() != QAbstractSocket::ConnectedState || m_heard != Heard::Connected) {
        qCDebug(lcLink,
                "%s: not connected, or the caller not yet told so (state %d): whatever is left of the connection "
                "is dropped",
                "disconnectFromHost", int(committedState()));
        dropConnection();
        return;
    }
    letGo();
    enterWriting(commandSentWhole() ? Writing::Idle : Writing::LetGo);
    discardInput();
    if (!m_stream.file && deviceHasAllSent() && kernelBytesUnread() <= 0) {
        tcpSocket.disconnectFromHost(); // Closing and Unconnected at once
        return;
    }
    enterClosing(Closing::Draining);
    qCDebug(lcLink, "%s: %lld bytes still to send; closing once the device has them and has closed its end",
            "disconnectFromHost", unsentBytes());
    postState(QAbstractSocket::ClosingState);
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

// The connection has ended, whoever ended it. What the device sent
// before it closed is handed on first, whole and in order, unless the reader
// had stopped; a reply cut off by the close is dropped. Then every phase
// starts over and the input is emptied, so that nothing of this connection
// reaches the model after Unconnected or mixes with the next connection's
// replies. Commands still queued survive; the one in flight is dropped,
// never re-sent, as its reply can never come on a later connection.
void SocketHandler::endConnection()
{
    ReplySlices::forThisThread().leave(this);
    if (m_reading != Reading::Stopped) {
        keepWhatArrived();
        readReplies(true);
        if (m_reading == Reading::Payload || (m_reading == Reading::Header && m_headerFill > 0))
            qCDebug(lcLink, "%s: the connection ended inside a reply; what had come of it is dropped",
                    "endConnection");
    }
    enterReading(Reading::Stopped);
    discardInput();
    if (m_input == &m_kept) {
        m_kept.close();
        m_kept.setData(QByteArray());
        m_input = &tcpSocket;
    }
    releaseHandle();
    enterWriting(Writing::Idle);
    enterClosing(Closing::Open);
    if (m_heard == Heard::Unheard)
        enterHeard(Heard::Unconnected);
    else
        postState(QAbstractSocket::UnconnectedState);
}

void SocketHandler::socketAboutToClose()
{
    Entry entry(*this, Entry::FromEventLoop);
    keepWhatArrived();
}

// The socket closes itself when a write finds the connection gone (the
// device closed it while a command was still going out), and throws away
// the replies it had read but the reader had not yet taken; the kernel's
// descriptor is closed already then, with what it still held. Those are
// replies the device sent whole before it closed, which a clean close hands
// on. So while the reader still wants replies, it takes what the socket
// holds, and what the kernel holds through its own descriptor, and reads on
// from them at the end.
void SocketHandler::keepWhatArrived()
{
    Q_ASSERT_X(m_depth > 0, "keepWhatArrived", "outside an entry of the link");
    if (m_reading == Reading::Stopped || (m_input != &tcpSocket && m_input != &m_kept))
        return;
    // Once closed (here at the end that follows), the socket holds nothing,
    // and refuses to be read with a warning.
    QByteArray arrived = m_input->isOpen() ? m_input->read(m_input->bytesAvailable()) : QByteArray();
    arrived += takeKernelRemainder();
    if (m_input == &tcpSocket && arrived.isEmpty())
        return;
    qCDebug(lcLink, "%s: the socket closes; the %d bytes that had arrived are read at its end", "keepWhatArrived",
            int(arrived.size()));
    m_kept.close();
    m_kept.setData(arrived);
    m_kept.open(QIODevice::ReadOnly);
    m_input = &m_kept;
}

// What the kernel still holds of the device's replies once the socket has
// let go of its descriptor.
QByteArray SocketHandler::takeKernelRemainder()
{
    QByteArray remainder;
    if (m_handle < 0 || tcpSocket.socketDescriptor() >= 0)
        return remainder;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::recv(m_handle, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            remainder.append(chunk, int(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    return remainder;
}

void SocketHandler::holdHandle()
{
    releaseHandle();
    const int fd = int(tcpSocket.socketDescriptor());
    if (fd >= 0)
        m_handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void SocketHandler::releaseHandle()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

// A failure is posted before the connection closes, so a listener hears of
// the error first and of the Unconnected state after it.
void SocketHandler::failTransfer(const SocketTransfer_Error& e, bool reading)
{
    qCDebug(lcLink, "%s \n%s", e.what(), kDisconnecting);
    qCCritical(lcLink, "%s \n%s", e.what(), kDisconnecting);
    Notice failure;
    failure.kind = reading ? Notice::ReadFailure : Notice::WriteFailure;
    failure.text = QString::fromLatin1(e.what());
    post(std::move(failure));
    enterReading(Reading::Stopped);
    enterWriting(Writing::Idle);
    closeAfterFailure();
}

// Closes the connection of a failure or a refused header.
void SocketHandler::closeAfterFailure()
{
    tcpSocket.disconnectFromHost();
}

void SocketHandler::socketStateChanged(QAbstractSocket::SocketState state)
{
    Entry entry(*this, Entry::FromEventLoop);
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        endConnection(); // posts it
        return;
    case QAbstractSocket::ConnectedState:
        tcpSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        holdHandle();
        m_localPort = tcpSocket.localPort();
        postState(state);
        {
            Notice up;
            up.kind = Notice::ConnectionUp;
            post(std::move(up));
        }
        return;
    case QAbstractSocket::ClosingState:
        // Ours was posted when Disconnect began.
        if (m_closing == Closing::Open)
            postState(state);
        return;
    default:
        postState(state);
        return;
    }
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
    Entry entry(*this);
    cmdQueue.append(std::move(cmd));
    writeNext();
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
    Entry entry(*this);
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
    Entry entry(*this);
    writeNext();
}

// The bytes go to the socket's buffer first; handing them to the kernel is
// the last step, since the socket may find the connection reset there and
// end it.
void SocketHandler::writeNext()
{
    // Only an idle writer sends: while a command awaits its reply, or the
    // bytes of one already ended are still going out, nothing else may
    // enter the stream.
    if (cmdQueue.isEmpty() || m_writing != Writing::Idle)
        return;
    // Nothing is written into a connection that is not up, or is being let
    // go: while one closes, it may still be sending what is left of an
    // upload, and a header behind it would be read as part of that payload.
    // Nor into one the caller has not heard is up (see writable()). Queued
    // commands wait; the first goes out as Connected is told.
    if (!writable())
        return;

    const std::shared_ptr<transport_cmd> command = cmdQueue.takeFirst();
    enterWriting(Writing::Awaiting, command);
    const transport_cmd& cmd = *command;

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
        if (command->source) {
            // The stream holds the file from here on, and lets it go once sent.
            m_stream.file = std::move(command->source);
            m_stream.left = command->sourceSize;
            m_stream.sent = 0;
            if (!m_stream.file->isSequential())
                m_stream.file->seek(0);
            streamMore();
        }
    } catch (const SocketWrite_Error& e) {
        failTransfer(e, false);
        return;
    }
    // Hand the bytes to the kernel now rather than on the next turn of the
    // event loop: the device cannot answer before it has them.
    if (m_output == &tcpSocket)
        handToKernel();
}

// A flush made from inside the socket's own bytesWritten (a command released
// once the last bytes of the one before had gone) reports no bytesWritten of
// its own. If the kernel takes all the socket holds of a file payload there,
// nothing would ever ask the file for more: the stream would stop with the
// rest unsent, and every command behind it. So the stream goes on from here
// for as long as the kernel empties the socket's buffer. The flush may find
// the connection gone, which ends the stream.
void SocketHandler::handToKernel()
{
    tcpSocket.flush();
    while (m_stream.file && tcpSocket.bytesToWrite() == 0) {
        continueStream();
        tcpSocket.flush();
    }
}

// Writes the next pieces of a file payload, keeping only a few MiB in the
// socket's buffer: the rest is read from the file as the socket drains
// (bytesWritten), so sending a file of gigabytes costs no more memory than
// sending a few MiB. No flush here: the socket writes on its own as the
// kernel takes bytes, and only a write it makes itself reports bytesWritten
// (one made from inside that signal reports nothing, and the stream would
// stall with the socket's buffer empty).
void SocketHandler::streamMore()
{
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
    // Done with the file: let it close even while the reply is awaited.
    if (m_stream.file && m_stream.left == 0)
        m_stream = Stream();
}

void SocketHandler::continueStream()
{
    try {
        streamMore();
    } catch (const SocketWrite_Error& e) {
        failTransfer(e, false);
    }
}

// Bytes have left: the stream goes on, a command already ended is released
// once its last byte has gone, and a closing connection shuts its sending
// side once all has gone. Each step finds in the phases whether there is
// anything left to do.
void SocketHandler::socketBytesWritten()
{
    Entry entry(*this, Entry::FromEventLoop);
    if (m_stream.file)
        continueStream();
    releaseIfSent();
    closeOnceSent();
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
    if (m_writing != Writing::Awaiting && m_writing != Writing::Answering)
        return;
    if (commandSentWhole()) {
        release();
        return;
    }
    qCDebug(lcLink, "%s: 0x%x - 0x%x answered with %lld bytes still to send; released once they are sent",
            "answered", m_command->protocol, m_command->request, unsentBytes());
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
    case Writing::FirmwareTaken:
        postFirmwareTaken();
        release();
        break;
    case Writing::LetGo:
        enterWriting(Writing::Idle);
        break;
    case Writing::Idle:
    case Writing::Awaiting:
    case Writing::Answering:
        break;
    }
}

void SocketHandler::release()
{
    enterWriting(Writing::Idle);
    writeNext();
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

void SocketHandler::socketDataLoop()
{
    // Gone before the Entry that tells (declared after it): whoever deletes
    // the device from inside what is told leaves the socket to the event
    // loop, as its readyRead is still under way.
    struct InReadyRead
    {
        explicit InReadyRead(SocketHandler* h)
            : handler(h)
        {
            ++h->m_inReadyRead;
        }
        ~InReadyRead()
        {
            if (handler)
                --handler->m_inReadyRead;
        }
        QPointer<SocketHandler> handler;
    } inReadyRead(this);
    Entry entry(*this);
    read();
}

void SocketHandler::readInTurn()
{
    Entry entry(*this);
    read();
}

// Whenever it stops to wait for input, the reader has taken every byte the
// socket held (a partial header, or payload being gathered), so the socket
// reads on; when it stops for its turn, or while a handler runs, the turn
// comes without any input.
void SocketHandler::read()
{
    if (m_closing != Closing::Open) {
        closeOnceSent();
        return;
    }
    // Its turn calls it; input that comes meanwhile is read then, in turn.
    if (waitingForTurn())
        return;
    releaseIfSent();
    if (m_telling)
        return;
    readReplies(false);
}

// Reads and hands on replies until the input runs dry, the reader stops, or
// (unless the connection has ended and this is the last of it) the slice
// is spent.
void SocketHandler::readReplies(bool toTheEnd)
{
    ReplySlices& slices = ReplySlices::forThisThread();
    try {
        for (;;) {
            switch (m_reading) {
            case Reading::Header:
                if (!gatherHeader())
                    return;
                processHeader();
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
void SocketHandler::processHeader()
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
        Notice refused;
        refused.kind = Notice::CommError;
        refused.protocol = header.protocol;
        refused.request = header.request;
        refused.status = status;
        if (status == MNCP_STATUS_CRC_ERROR) {
            refused.protocol = qFromBigEndian(header.protocol);
            refused.request = qFromBigEndian(header.request);
        }
        // Whatever follows a header that cannot be trusted cannot be framed.
        enterReading(Reading::Stopped);
        post(std::move(refused));
        closeAfterFailure();
        return;
    }
    if (isErrorStatus(header))
        qCDebug(lcLink,
                "Error in Function: %s,  Error Status(0x%x), Protocol (0x%x), Header Request (0x%x), "
                "Data_Len Returned (0x%x)",
                "processHeader", header.length & 0xFFFF, header.protocol, header.request, header.length);
    else if (header.length > MNCP_MAX_PAYLOAD_LENGTH)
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

// Posts the whole reply, and with it the end of the command it answers,
// which comes once the model has decoded the reply: a command the model
// queues while it decodes goes behind the ones already queued, and one that
// lets the connection go then keeps the next command from going out.
void SocketHandler::handOn()
{
    const transport_header header = m_header;
    const QByteArray payload = isErrorStatus(header) || header.length == 0 ? QByteArray() : takePayload();
    enterReading(Reading::Header);
    ReplySlices::forThisThread().take(payload.size());

    Notice answer;
    answer.kind = Notice::Answer;
    answer.command = m_command;
    if (isErrorStatus(header)) {
        const int errorStatus = static_cast<int>(header.length & 0xFFFF);
        Notice error;
        error.kind = Notice::ProtocolError;
        error.protocol = header.protocol;
        error.request = header.request;
        error.status = errorStatus;
        post(std::move(error));
        // An error status ends the command in flight, whatever it names.
        if (m_writing == Writing::Awaiting) {
            enterWriting(Writing::Answering);
            post(std::move(answer));
        }
        return;
    }
    const bool answers = awaitsReplyTo(header);
    if (header.protocol == MNCP_PROTOCOL_FIRMWARE)
        answer.firmwareDue = firmwareReply(header);
    if (!payload.isEmpty()) {
        Notice reply;
        reply.kind = Notice::Reply;
        reply.header = header;
        reply.payload = payload;
        post(std::move(reply));
    }
    if (answers) {
        enterWriting(Writing::Answering);
        post(std::move(answer));
    }
}

// The turn of a command's answer, once whatever came with it has been told:
// the command ends, unless the connection was let go meanwhile.
void SocketHandler::answerTurn(const Notice& answer)
{
    if (m_writing != Writing::Answering || m_command != answer.command)
        return;
    if (!answer.firmwareDue) {
        answered();
        return;
    }
    // An upload answered before its image had gone: the image has taken
    // once all of it has gone.
    if (!commandSentWhole()) {
        qCDebug(lcLink, "%s: firmware reply 0x%04x - 0x%04x came with %lld bytes of the image still to send; "
                        "the notice follows once they are sent",
                "answerTurn", answer.command->protocol, answer.command->request, unsentBytes());
        enterWriting(Writing::FirmwareTaken);
        return;
    }
    postFirmwareTaken();
    release();
}

// Whether the command on the wire awaits this reply.
bool SocketHandler::awaitsReplyTo(const transport_header& header) const
{
    return m_writing == Writing::Awaiting && header.protocol == m_command->protocol
        && header.request == m_command->request;
}

// Only the answer to an upload in flight means the device took an image; any
// other firmware reply must not tell the user to restart it. The notice
// comes before the reply's payload when the whole image has gone; true when
// it is still due (it follows once the image has gone).
bool SocketHandler::firmwareReply(const transport_header& header)
{
    if (awaitsReplyTo(header)) {
        if (!commandSentWhole())
            return true;
        postFirmwareTaken();
        return false;
    }
    int held = 0;
    if (logging::mayWarn("firmware reply", &held))
        qCWarning(lcLink, "%s: firmware reply 0x%04x - 0x%04x answers no firmware upload: ignored%s", "firmwareReply",
                  header.protocol, header.request, logging::heldBackNote(held).constData());
    return false;
}
