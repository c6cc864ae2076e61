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
        if (handler->m_awaitingTurn)
            return;
        handler->m_awaitingTurn = true;
        m_waiting.append(handler);
        postTurn();
    }

    void leave(SocketHandler* handler)
    {
        m_waiting.removeAll(handler);
        handler->m_awaitingTurn = false;
    }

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

    void nextTurn()
    {
        m_turnPosted = false;
        renew();
        QList<QPointer<SocketHandler>> line;
        line.swap(m_waiting);
        int next = 0;
        while (next < line.size() && !spent()) {
            SocketHandler* handler = line.at(next++);
            if (!handler)
                continue;
            handler->m_awaitingTurn = false;
            handler->socketDataLoop();
        }
        // Readers this turn did not reach keep their place ahead of those
        // that just had theirs and came back to wait.
        QList<QPointer<SocketHandler>> still;
        for (int i = next; i < line.size(); ++i) {
            if (line.at(i))
                still.append(line.at(i));
        }
        m_waiting = still + m_waiting;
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

} // namespace

SocketHandler::SocketHandler(DeviceBase* device)
    : QObject(nullptr)
    , ownerDevice(device)
    , currentCmd(std::make_shared<transport_cmd>())
{
    qCDebug(lcLink) << "SocketHandler Constructor Started";
    // Without a bound the socket reads all the device sends into memory,
    // however fast it comes; with it, the backlog stays in the device.
    tcpSocket.setReadBufferSize(kReadWindow);
    connect(&tcpSocket, &QTcpSocket::readyRead, this, &SocketHandler::socketDataLoop);
    connect(&tcpSocket, &QTcpSocket::stateChanged, this, &SocketHandler::socketStateChanged);
    connect(&tcpSocket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_stream)
            continueStream();
        releaseIfSent();
        closeOnceSent();
    });
    qCDebug(lcLink) << "SocketHandler Constructor Completed";
}

SocketHandler::~SocketHandler()
{
    // No signal may reach the half-destroyed owner while the socket closes.
    tcpSocket.disconnect(this);
    if (m_awaitingTurn)
        ReplySlices::forThisThread().leave(this);
    tcpSocket.close();
    qCDebug(lcLink) << "SocketHandler Destructor Completed";
    cmdQueue.clear();
    currentCmd.reset();
}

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

QAbstractSocket::SocketState SocketHandler::getState() const
{
    if (m_closing && tcpSocket.state() == QAbstractSocket::ConnectedState)
        return QAbstractSocket::ClosingState;
    return tcpSocket.state();
}

bool SocketHandler::hasPending(ushort protocol) const
{
    if (currentCmd->protocol == protocol)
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
    return m_streamLeft + m_output->bytesToWrite();
}

qint64 SocketHandler::heldBytes() const
{
    return m_input->bytesAvailable() + m_rxPayload.size();
}

// Commands still queued from an earlier connection were meant for the device
// at that address. A reconnection to it sends them; another device must never
// receive them (keys, a LUT, a firmware image).
void SocketHandler::dropQueueForOtherPeer(const QString& peer)
{
    // A connection attempt while one is under way goes nowhere: the queue
    // still belongs to the connection that is there.
    if (tcpSocket.state() != QAbstractSocket::UnconnectedState)
        return;
    if (!m_queuePeer.isEmpty() && peer != m_queuePeer && !cmdQueue.isEmpty()) {
        qCWarning(lcLink, "%s: %d queued command(s) for %s dropped: the new connection goes to %s", "connectToHost",
                  int(cmdQueue.size()), qPrintable(m_queuePeer), qPrintable(peer));
        cmdQueue.clear();
    }
    m_queuePeer = peer;
}

void SocketHandler::connectToHost(const QString& host, ushort port)
{
    dropQueueForOtherPeer(peerName(host, port));
    m_inputRejected = false;
    tcpSocket.connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void SocketHandler::connectToHost(const QHostAddress& host, ushort port)
{
    dropQueueForOtherPeer(peerName(host.toString(), port));
    m_inputRejected = false;
    tcpSocket.connectToHost(host, port, QIODevice::ReadWrite);
}

// Once the user has let a connection go, replies still buffered for it are
// not decoded: the models have been reset and would show stale values.
void SocketHandler::abort()
{
    m_inputRejected = true;
    m_closing = false;
    tcpSocket.abort();
    resetTransfer();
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
// one held in memory is: a command is never cut off in the middle. (Pressing
// the button again while it closes drops the connection at once.)
void SocketHandler::disconnectFromHost()
{
    m_inputRejected = true;
    const bool connected = tcpSocket.state() == QAbstractSocket::ConnectedState && !m_closing;
    resetTransfer(connected);
    if (!connected) {
        m_closing = false;
        tcpSocket.disconnectFromHost();
        return;
    }
    discardInput(); // replies no longer wanted
    if (!m_stream && deviceHasAllSent() && kernelBytesUnread() <= 0) {
        tcpSocket.disconnectFromHost();
        return;
    }
    m_closing = true;
    qCDebug(lcLink, "%s: %lld bytes still to send; closing once the device has them and has closed its end",
            "disconnectFromHost", unsentBytes());
    socketStateChanged(QAbstractSocket::ClosingState);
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

// Runs whenever a closing connection has written or read. The socket itself
// closes once the device has closed its end.
void SocketHandler::closeOnceSent()
{
    if (!m_closing)
        return;
    discardInput();
    if (m_writeShut || m_stream || tcpSocket.bytesToWrite() > 0)
        return;
    m_writeShut = true;
    ::shutdown(int(tcpSocket.socketDescriptor()), SHUT_WR);
}

// Drops the replies the socket holds; emptied, it reads on from the kernel,
// so that nothing waits there unread.
void SocketHandler::discardInput()
{
    char sink[16384];
    while (tcpSocket.bytesAvailable() > 0) {
        if (tcpSocket.read(sink, sizeof sink) <= 0)
            break;
    }
}

void SocketHandler::resetTransfer(bool keepStream)
{
    rxHeader = transport_header();
    m_headerFill = 0;
    m_firmwareNoticeWhenSent = false;
    forgetCommand();
    currentCmd->source.reset();
    // A payload cut short cannot be finished on another connection.
    if (!keepStream) {
        m_stream.reset();
        m_streamLeft = 0;
        m_streamSent = 0;
    }
    m_releaseWhenSent = false;
    m_rxPayload = QByteArray();
}

void SocketHandler::failTransfer(const SocketTransfer_Error& e, bool reading)
{
    const QString text = QString::fromLatin1(e.what());
    qCDebug(lcLink, "%s \n%s", e.what(), kDisconnecting);
    qCCritical(lcLink, "%s \n%s", e.what(), kDisconnecting);
    if (reading)
        emit socketReadException(text, QString::fromLatin1(kDisconnecting));
    else
        emit socketWriteException(text, QString::fromLatin1(kDisconnecting));
    resetTransfer();
    m_inputRejected = true;
    tcpSocket.disconnectFromHost();
}

void SocketHandler::processCmd()
{
    // While a file payload is still going out, nothing else may enter the
    // stream, even when an error status has already ended its command.
    if (cmdQueue.isEmpty() || currentCmd->protocol != 0 || m_stream)
        return;
    // Nothing is written into a connection that is not up: while one closes,
    // it may still be sending what is left of an upload, and a header behind
    // it would be read as part of that payload. Queued commands wait for the
    // next connection and go out as soon as it is up.
    if (m_output == &tcpSocket && getState() != QAbstractSocket::ConnectedState)
        return;

    currentCmd = cmdQueue.takeFirst();
    const transport_cmd& cmd = *currentCmd;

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
            const int kind = sent == -1 ? SocketWrite_Error::HeaderUnknown
                : sent > MNCP_HEADER_SIZE ? SocketWrite_Error::HeaderMore
                                          : SocketWrite_Error::HeaderLess;
            throw SocketWrite_Error(kind, MNCP_HEADER_SIZE, sent);
        }
        if (!cmd.data.isEmpty()) {
            const qint64 expected = cmd.data.size();
            const qint64 written = m_output->write(cmd.data);
            if (written != expected) {
                const int kind = written == -1 ? SocketWrite_Error::DataUnknown
                    : written > expected ? SocketWrite_Error::DataMore
                                         : SocketWrite_Error::DataLess;
                throw SocketWrite_Error(kind, expected, written);
            }
        }
        // Hand the bytes to the kernel now rather than on the next turn of
        // the event loop: the device cannot answer before it has them.
        if (m_output == &tcpSocket && tcpSocket.state() == QAbstractSocket::ConnectedState)
            tcpSocket.flush();
    } catch (const SocketWrite_Error& e) {
        failTransfer(e, false);
        return;
    }
    if (cmd.source) {
        m_stream = cmd.source;
        m_streamLeft = cmd.sourceSize;
        m_streamSent = 0;
        if (!m_stream->isSequential())
            m_stream->seek(0);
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
        while (m_stream && m_streamLeft > 0 && m_output->bytesToWrite() < kStreamBuffered) {
            const qint64 want = qMin(m_streamLeft, kStreamChunk);
            chunk.resize(int(want));
            const qint64 got = m_stream->read(chunk.data(), want);
            if (got != want) {
                // The file shrank or failed under us: the header promised
                // bytes we do not have, and the connection cannot recover.
                qCWarning(lcLink, "%s: file payload ended after %lld of %lld bytes", "processCmd",
                          m_streamSent + qMax<qint64>(got, 0), m_streamSent + m_streamLeft);
                throw SocketWrite_Error(SocketWrite_Error::DataLess, m_streamSent + m_streamLeft,
                                        m_streamSent + qMax<qint64>(got, 0));
            }
            const qint64 written = m_output->write(chunk.constData(), want);
            if (written != want) {
                const int kind = written == -1 ? SocketWrite_Error::DataUnknown
                    : written > want ? SocketWrite_Error::DataMore
                                     : SocketWrite_Error::DataLess;
                throw SocketWrite_Error(kind, m_streamSent + m_streamLeft,
                                        written < 0 ? written : m_streamSent + written);
            }
            m_streamSent += want;
            m_streamLeft -= want;
        }
        // No flush here: the socket writes on its own as the kernel takes
        // bytes, and only a write it makes itself reports bytesWritten (one
        // made from inside that signal reports nothing, and the stream would
        // stall with the socket's buffer empty).
    } catch (const SocketWrite_Error& e) {
        failTransfer(e, false);
        return;
    }
    if (m_stream && m_streamLeft == 0) {
        // Done with the file: let it close even while the reply is awaited.
        m_stream.reset();
        currentCmd->source.reset();
        m_streamSent = 0;
        releaseIfSent();
    }
}

// Whether every byte of the command on the wire has left this process. Only
// then can a reply be its answer, and only then may the next command follow.
bool SocketHandler::commandSentWhole() const
{
    return !m_stream && m_output->bytesToWrite() == 0;
}

// The command in flight was answered. A device that answers before it can
// have had the whole command (an upload acknowledged at its header) does not
// let the next command overtake this one's bytes: it is released when they
// have all gone.
void SocketHandler::releaseCommand()
{
    m_releaseWhenSent = true;
    if (!commandSentWhole())
        qCDebug(lcLink, "%s: 0x%x - 0x%x answered with %lld bytes still to send; released once they are sent",
                "socketDataLoop", currentCmd->protocol, currentCmd->request, unsentBytes());
    releaseIfSent();
}

void SocketHandler::releaseIfSent()
{
    if (!m_releaseWhenSent || !commandSentWhole())
        return;
    m_releaseWhenSent = false;
    const bool notice = m_firmwareNoticeWhenSent;
    m_firmwareNoticeWhenSent = false;
    forgetCommand();
    if (notice)
        emit updateFirmwareComplete();
    processCmd();
}

// The command on the wire is over: nothing matches its codes any more, and
// its payload is let go.
void SocketHandler::forgetCommand()
{
    currentCmd->protocol = 0;
    currentCmd->request = 0;
    currentCmd->data.clear();
}

bool SocketHandler::processHeader()
{
    const int status = rxHeader.mncp_check_header();
    if (status != MNCP_STATUS_OK) {
        qCDebug(lcLink) << "processHeader" << ": check protocol header failed.";
        // After a CRC failure the record is still in wire order; the numbers
        // are passed as they were sent, so the dialog shows the same values
        // whichever check failed.
        int protocol = rxHeader.protocol;
        int request = rxHeader.request;
        if (status == MNCP_STATUS_CRC_ERROR) {
            protocol = qFromBigEndian(rxHeader.protocol);
            request = qFromBigEndian(rxHeader.request);
        }
        emit commError(protocol, request, status);
        tcpSocket.disconnectFromHost();
        return false;
    }

    if (rxHeader.length >= MNCP_ERROR_STATUS_MARK) {
        const int errorStatus = static_cast<int>(rxHeader.length & 0xFFFF);
        qCDebug(lcLink,
                "Error in Function: %s,  Error Status(0x%x), Protocol (0x%x), Header Request (0x%x), "
                "Data_Len Returned (0x%x)",
                "processHeader", errorStatus, rxHeader.protocol, rxHeader.request, rxHeader.length);
        const int protocol = rxHeader.protocol;
        const int request = rxHeader.request;
        emit protocolError(protocol, request, errorStatus);
        rxHeader = transport_header();
        if (commandSentWhole()) {
            forgetCommand();
        } else if (currentCmd->protocol != 0) {
            // The command ends, but its bytes still go out whole first.
            m_releaseWhenSent = true;
        }
        return true;
    }

    if (rxHeader.length > MNCP_MAX_PAYLOAD_LENGTH)
        throw SocketRead_Error(SocketRead_Error::DataOversize, rxHeader.length, 0);

    if (rxHeader.protocol == MNCP_PROTOCOL_FIRMWARE) {
        // Only the answer to an upload in flight means the device took an
        // image; any other firmware reply must not tell the user to restart it.
        if (currentCmd->protocol == MNCP_PROTOCOL_FIRMWARE && currentCmd->request == rxHeader.request) {
            if (commandSentWhole()) {
                emit updateFirmwareComplete();
            } else {
                // Answered at its header: the device took the upload on, and
                // the image has taken once all of it has gone.
                qCDebug(lcLink, "%s: firmware reply 0x%04x - 0x%04x came with %lld bytes of the image still to send; "
                                "the notice follows once they are sent",
                        "processHeader", rxHeader.protocol, rxHeader.request, unsentBytes());
                m_firmwareNoticeWhenSent = true;
            }
        } else {
            int held = 0;
            if (logging::mayWarn("firmware reply", &held))
                qCWarning(lcLink, "%s: firmware reply 0x%04x - 0x%04x answers no firmware upload: ignored%s",
                          "processHeader", rxHeader.protocol, rxHeader.request, logging::heldBackNote(held).constData());
        }
    }
    return true;
}

// True when the whole payload of the reply in progress can be handed on:
// gathered here, or waiting whole in the socket. A payload that is not whole
// is gathered as it arrives, so that the socket's window never has to hold it
// (and could not: a payload larger than the window would never arrive).
bool SocketHandler::payloadReady()
{
    const qint64 expected = rxHeader.length;
    const qint64 have = m_rxPayload.size();
    // Gathered whole on an earlier pass, which then had to wait for its turn:
    // nothing more will arrive for it.
    if (have == expected)
        return true;
    const qint64 available = m_input->bytesAvailable();
    if (have == 0 && available >= expected)
        return true;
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
        const int kind = got == -1 ? SocketRead_Error::DataUnknown
            : got > want           ? SocketRead_Error::DataMore
                                   : SocketRead_Error::DataLess;
        throw SocketRead_Error(kind, expected, got < 0 ? got : have + got);
    }
    return have + got == expected;
}

QByteArray SocketHandler::takePayload()
{
    if (!m_rxPayload.isEmpty()) {
        QByteArray payload;
        payload.swap(m_rxPayload);
        return payload;
    }
    const qint64 expected = rxHeader.length;
    const QByteArray payload = m_input->read(expected);
    if (payload.size() > expected)
        throw SocketRead_Error(SocketRead_Error::DataMore, expected, payload.size());
    if (payload.size() < expected)
        throw SocketRead_Error(SocketRead_Error::DataLess, expected, payload.size());
    return payload;
}

// Takes what has arrived of the next header; true once all of it is in. A
// header cut off by the end of what has arrived is kept here rather than in
// the socket: a socket whose window filled up reads again only once a read
// empties it, and if the reader left those few bytes there it would never be
// woken again.
bool SocketHandler::gatherHeader()
{
    const qint64 want = qMin<qint64>(MNCP_HEADER_SIZE - m_headerFill, m_input->bytesAvailable());
    const qint64 got = m_input->read(m_headerBytes + m_headerFill, want);
    if (got != want) {
        const int kind = got == -1 ? SocketRead_Error::HeaderUnknown
            : got > want           ? SocketRead_Error::HeaderMore
                                   : SocketRead_Error::HeaderLess;
        throw SocketRead_Error(kind, MNCP_HEADER_SIZE, got < 0 ? got : m_headerFill + got);
    }
    m_headerFill += int(got);
    if (m_headerFill < MNCP_HEADER_SIZE)
        return false;
    m_headerFill = 0;
    memcpy(rxHeader.bytes(), m_headerBytes, MNCP_HEADER_SIZE);
    return true;
}

// Whenever it stops to wait for input, the reader has taken every byte the
// socket held (a partial header, or payload being gathered), so the socket
// reads on; when it stops for its turn, the turn comes without any input.
void SocketHandler::socketDataLoop()
{
    if (m_closing) {
        closeOnceSent();
        return;
    }
    // Its turn calls it; input that comes meanwhile is read then, in turn.
    if (m_awaitingTurn)
        return;
    ReplySlices& slices = ReplySlices::forThisThread();
    try {
        releaseIfSent();
        for (;;) {
            if (m_inputRejected)
                return;
            if (rxHeader.length == 0) {
                if (m_input->bytesAvailable() == 0)
                    return;
                if (slices.spent()) {
                    slices.wait(this);
                    return;
                }
                if (!gatherHeader())
                    return;
                if (!processHeader()) {
                    rxHeader = transport_header();
                    m_inputRejected = true;
                    return;
                }
            }

            if (rxHeader.length != 0) {
                if (!payloadReady())
                    return;
                if (slices.spent()) {
                    slices.wait(this);
                    return;
                }
                const QByteArray payload = takePayload();
                const transport_header header = rxHeader;
                slices.take(payload.size());
                ownerDevice->processData(payload, header);
                // The model may have disconnected while decoding: the reply
                // then releases nothing and nothing more is read.
                if (rxHeader.length != header.length || rxHeader.protocol != header.protocol
                    || rxHeader.request != header.request)
                    return;
                rxHeader.length = 0;
            } else {
                slices.take(0);
            }

            if (rxHeader.protocol == currentCmd->protocol && rxHeader.request == currentCmd->request)
                releaseCommand();
        }
    } catch (const SocketRead_Error& e) {
        failTransfer(e, true);
    }
}

void SocketHandler::socketStateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::UnconnectedState) {
        // A reply can never come on a later connection: the command that was
        // in flight is dropped (never re-sent) so the queue cannot stall.
        // Commands still queued survive.
        m_closing = false;
        m_writeShut = false;
        resetTransfer();
    } else if (state == QAbstractSocket::ConnectedState) {
        m_inputRejected = false;
        tcpSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    if (state == m_reportedState)
        return;
    m_reportedState = state;
    // Commands queued while the link was down go out first, in their order,
    // before anything the device model queues on hearing of the connection.
    if (state == QAbstractSocket::ConnectedState)
        processCmd();
    emit stateChanged(state);
}
