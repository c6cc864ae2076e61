// What the link keeps to itself and a test or fuzz target must reach: where
// it reads and writes (to drive it without a network), its turn, the end of
// a connection, and what its socket and the kernel hold.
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
    // state is then what startConnection and endConnection make it.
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

    // The connection ends as it does when the device closes it, with
    // whatever the input still holds.
    static void endConnection(SocketHandler& handler)
    {
        SocketHandler::Entry entry(handler);
        handler.m_standInState = QAbstractSocket::UnconnectedState;
        handler.socketStateChanged(QAbstractSocket::UnconnectedState);
    }

    // A new connection comes up, as connectToHost brings it up: the reader
    // at its first header, the queued commands written, Connected passed on.
    static void startConnection(SocketHandler& handler)
    {
        SocketHandler::Entry entry(handler);
        handler.enterReading(SocketHandler::Reading::Header);
        handler.m_end = SocketHandler::End::NotYet;
        handler.m_standInState = QAbstractSocket::ConnectedState;
        handler.socketStateChanged(QAbstractSocket::ConnectedState);
    }

    // The command on the wire is ended, as its reply would end it.
    static void answerCommand(SocketHandler& handler)
    {
        SocketHandler::Entry entry(handler);
        handler.answered();
    }

    // A link as new and connected: nothing held, nothing queued, reading
    // headers.
    static void reset(SocketHandler& handler)
    {
        handler.enterWriting(SocketHandler::Writing::Idle);
        handler.enterReading(SocketHandler::Reading::Header);
        handler.enterClosing(SocketHandler::Closing::Open);
        handler.cmdQueue.clear();
        handler.m_outbox.clear();
        handler.m_end = SocketHandler::End::NotYet;
        handler.m_shown = QAbstractSocket::ConnectedState;
        handler.m_standInState = QAbstractSocket::ConnectedState;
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
    static qint64 heldBytes(const SocketHandler& handler) { return handler.heldBytes(); }
    static qint64 unsentBytes(const SocketHandler& handler) { return handler.unsentBytes(); }
    static bool streaming(const SocketHandler& handler) { return handler.streaming(); }
    // How many notices wait in the line of what the caller is told.
    static int lineLength(const SocketHandler& handler) { return int(handler.m_outbox.size()); }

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
