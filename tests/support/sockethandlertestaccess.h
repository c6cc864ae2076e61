// What the link keeps to itself and a test or fuzz target must reach: where
// it reads and writes (to feed the reader and take what the writer writes),
// its turn, its connection coming up and ending at a chosen moment, and what
// its socket and the kernel hold.
#ifndef SOCKETHANDLERTESTACCESS_H
#define SOCKETHANDLERTESTACCESS_H

#include "sockethandler.h"

#include <QCoreApplication>
#include <QEvent>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

class SocketHandlerTestAccess
{
public:
    // Puts bytes in front of the reader all at once, as a socket whose
    // buffer is full would; takes what the writer writes. The connection's
    // state stays the socket's own (see connectNow and endConnection).
    static void feedFrom(SocketHandler& handler, QIODevice* input) { handler.m_input = input; }
    static void writeTo(SocketHandler& handler, QIODevice* output) { handler.m_output = output; }

    // Reads as on readyRead, and tells what that read at once, as the event
    // loop would right after (without running a turn the reader waits for).
    static void readyRead(SocketHandler& handler)
    {
        SocketHandler::Entry entry(handler);
        handler.socketDataLoop();
    }

    // Reads as on readyRead, then runs the turns the reader waits for, as
    // the event loop would.
    static void read(SocketHandler& handler)
    {
        readyRead(handler);
        while (handler.waitingForTurn())
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    // The socket closes itself, as it does when a write finds the
    // connection reset (Qt aborts it there), with whatever the input still
    // holds; what that causes is told at once.
    static void endConnection(SocketHandler& handler)
    {
        SocketHandler::Entry entry(handler);
        handler.tcpSocket.abort();
    }

    // Connects to a device listening at this address, as Connect does, and
    // has the connection come up without a turn of the event loop; what
    // that causes (the attempt, Connected, the first queued command written)
    // is told at once. False if it did not come up.
    static bool connectNow(SocketHandler& handler, const QString& host, quint16 port, int timeoutMs = 60000)
    {
        SocketHandler::Entry entry(handler);
        handler.connectToHost(host, port);
        return handler.tcpSocket.waitForConnected(timeoutMs);
    }

    // The command on the wire is ended, as its reply would end it.
    static void answerCommand(SocketHandler& handler)
    {
        SocketHandler::Entry entry(handler);
        handler.answered();
    }

    static bool waitingForTurn(const SocketHandler& handler) { return handler.waitingForTurn(); }

    // The socket takes in what the kernel holds, and the reader runs as on
    // readyRead, without a turn of the event loop.
    static bool takeInArrived(SocketHandler& handler, int timeoutMs)
    {
        return handler.tcpSocket.waitForReadyRead(timeoutMs);
    }
    // The socket's connection comes up without a turn of the event loop, as
    // in the pass of the event loop in which it connects: what that causes
    // is told in a later pass.
    static bool comeUp(SocketHandler& handler, int timeoutMs)
    {
        return handler.tcpSocket.waitForConnected(timeoutMs);
    }
    // Whether the device's close has reached this end: the kernel holds the
    // connection half closed by its peer.
    static bool closedByPeer(const SocketHandler& handler)
    {
        tcp_info info = {};
        socklen_t size = sizeof info;
        const int fd = int(handler.tcpSocket.socketDescriptor());
        return fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0
            && info.tcpi_state == TCP_CLOSE_WAIT;
    }
    // Whether the link is inside the socket's readyRead (where the socket
    // signals nothing more until it returns).
    static bool insideReadyRead(const SocketHandler& handler) { return handler.m_inReadyRead > 0; }
    // Reply bytes the link holds and has not yet handed on: what waits in the
    // socket's buffer and the part of a payload gathered so far. (The last
    // replies of a connection that ended wait in the line until told.)
    static qint64 heldBytes(const SocketHandler& handler) { return handler.heldBytes(); }
    // Bytes of the command on the wire that have not yet left this process:
    // what is left of a streamed file and what waits in the socket.
    static qint64 unsentBytes(const SocketHandler& handler) { return handler.unsentBytes(); }
    // Whether a payload is still being streamed from its file.
    static bool streaming(const SocketHandler& handler) { return handler.streaming(); }
    // How many entries (notices and the link's own steps) wait in the line.
    static int lineLength(const SocketHandler& handler) { return int(handler.m_line.size()); }

    // Every byte the link wrote has reached the device's end of the
    // connection: none waits in the socket or the file, and the kernel holds
    // none the device has not acknowledged (TCP acknowledges only what it
    // has queued for the reader).
    static bool allAcknowledged(const SocketHandler& handler)
    {
        return handler.unsentBytes() == 0 && handler.kernelBytesUnacknowledged() == 0;
    }
    // The state the link is in, whether or not its caller has been told yet
    // (getState() is what it has been told).
    static QAbstractSocket::SocketState stateNow(const SocketHandler& handler) { return handler.committedState(); }
    // The link's socket.
    static QTcpSocket* socket(SocketHandler& handler) { return &handler.tcpSocket; }
    // The host the socket connects to, or is connected to.
    static QString peerName(const SocketHandler& handler) { return handler.tcpSocket.peerName(); }
    // Which connection it is, to find it among the device's.
    static quint16 localPort(const SocketHandler& handler) { return handler.m_localPort; }
    // Reply bytes that reached this end and that the socket has not taken in.
    static qint64 unreadInKernel(const SocketHandler& handler) { return qMax<qint64>(0, handler.kernelBytesUnread()); }
    // Command bytes handed to the kernel that the device's end has not acknowledged.
    static qint64 unacknowledged(const SocketHandler& handler)
    {
        return qMax<qint64>(0, handler.kernelBytesUnacknowledged());
    }
    // Bytes in the socket's own buffer; the rest of what the handler holds
    // is a payload it is gathering.
    static qint64 socketBuffer(const SocketHandler& handler) { return handler.tcpSocket.bytesAvailable(); }
};

#endif // SOCKETHANDLERTESTACCESS_H
