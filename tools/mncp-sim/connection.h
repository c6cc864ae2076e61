// One client's connection to a simulated device, on the socket's own
// descriptor rather than a QTcpSocket: a device must be able to do what a
// QTcpSocket will not (go on reading after shutting its sending side, keep
// its end open after the program has closed its own, reset the connection),
// and a write that fails must not throw away what the program sent before it
// closed. Every simulated device reads and writes through this class, so
// that each way of reading or writing exists once:
// - commands are taken in as they come, their headers checked, and the
//   device told of each header, each piece of payload and each whole command;
// - reading can stop (for a while, or until resumed), keeping at most a
//   given number of bytes taken in: the rest waits in the kernel and TCP flow
//   control holds the program back;
// - replies go out in order, made as they go out (a reply of the largest size
//   costs no memory), in fragments cut where the device says, with pauses;
// - a run of replies (a flood) is made one reply at a time, and other replies
//   may go between two of its replies;
// - the device ends its side after what it queued: closing, resetting, or
//   shutting its sending side and reading on.
#ifndef MNCPSIM_CONNECTION_H
#define MNCPSIM_CONNECTION_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QSocketNotifier;

namespace mncpsim {

// Why a device refuses a request header. It then drops the connection: after
// a header it cannot trust it cannot find the next one.
enum class Rejection {
    BadCrc,
    WrongVersion,
    ErrorStatusLength, // a length only a reply may carry
};
const char* rejectionText(Rejection reason);
// The CRC of a header, computed over its 12 bytes with the CRC field zeroed.
quint16 crc16x25(const uchar* data, int size);
// Whether a device takes a request header; if not, why.
bool checkHeader(const QByteArray& header, Rejection* why = nullptr);
// Called, on the device's thread, for every request header any simulated
// device of the process refuses, before it drops the connection. Set it
// before any device runs.
void setRejectionHook(std::function<void(const QByteArray& header, Rejection reason)> hook);

// Bytes for the wire: a head written as is, then `bodySize` bytes that `body`
// makes as they go out.
struct Part
{
    QByteArray head;
    qint64 bodySize = 0;
    std::function<void(qint64 offset, char* out, qint64 size)> body;
    // Offsets into the part where a write must end, each with the pause (ms)
    // before the next byte goes out.
    struct Cut
    {
        qint64 at = 0;
        int pauseMs = 0;
    };
    QList<Cut> cuts;
    // Called once its last byte is taken for writing: it goes out unless the
    // connection fails.
    std::function<void()> written;

    qint64 size() const { return head.size() + bodySize; }
    static Part bytes(const QByteArray& b)
    {
        Part p;
        p.head = b;
        return p;
    }
};

// How a device ends its side of a connection, once what it queued before is out.
enum class Ending {
    // FIN; it reads nothing more, and closes once the program's end has
    // acknowledged every byte (closing before would make the kernel throw
    // away what it still had to send, should the program's commands wait
    // unread: a reset, which is the next one)
    Close,
    Reset,     // RST: the kernels throw away what they hold, both ways
    ShutWrite, // FIN, and it reads on until the program closes its end
};

class Connection;

// What a device does with a connection's traffic. Every call is made on the
// device's thread; the device may stop reading or end the connection in any
// of them.
class ConnectionOwner
{
public:
    virtual ~ConnectionOwner() = default;
    // A header that passed the checks. Returns true when the device answered
    // the command now, before its payload.
    virtual bool headerIn(Connection* c, const QByteArray& header, quint16 protocol, quint16 request,
                          quint32 length) = 0;
    virtual void payloadIn(Connection* c, const char* data, qint64 size) = 0;
    // The command's last byte is in; `answered` as headerIn returned.
    virtual void commandIn(Connection* c, bool answered) = 0;
    // The program has closed its sending side and every command it sent has
    // been read. The device decides whether, and how, to end its side.
    virtual void inputEnded(Connection* c) = 0;
    // The connection is gone; the object is deleted later.
    virtual void closed(Connection* c) = 0;
};

class Connection : public QObject
{
    Q_OBJECT
public:
    // Takes over the accepted descriptor.
    Connection(int fd, ConnectionOwner* owner, QObject* parent);
    ~Connection() override;

    quint16 peerPort() const { return m_peerPort; }
    // Ending its side: it reads nothing more, and closes soon.
    bool closing() const { return m_closing; }

    // Reading. At most `window` bytes are taken in ahead of what the device
    // has looked at.
    void setReadWindow(qint64 window);
    // Stops looking at what comes in, taking in at most `keep` more bytes
    // (-1: the read window), until resumeReading().
    void holdReading(qint64 keep = -1);
    // Stops looking for `ms`, then reads on.
    void pauseReading(int ms);
    void resumeReading();
    bool readingHeld() const { return m_held; }
    // In the middle of a command, or with bytes taken in not looked at yet.
    bool midCommand() const;
    bool inputEnded() const { return m_inputEnded; }
    // Bytes the kernel holds for the device that it has not read.
    qint64 unreadInKernel() const;

    // Writing.
    void write(Part part);
    void write(const QByteArray& bytes) { write(Part::bytes(bytes)); }
    // Replies made one by one by `next` (false: no more), written whenever
    // nothing else is queued, so that other replies go between two of them.
    void setRun(std::function<bool(Part*)> next);
    // Stops the run; a reply of it under way stays cut short.
    void stopRun();
    bool hasRun() const { return bool(m_run); }
    // Ends the device's side once everything queued before is out.
    void end(Ending how);
    // Closes at once, throwing away what is queued.
    void drop();
    // Bytes queued, made or not, that the kernel has not taken yet (a run
    // counts only its reply under way).
    qint64 unsent() const;
    bool writePaused() const { return m_writePaused; }
    // Bytes handed to the kernel that the program has not acknowledged.
    qint64 unacknowledged() const;
    // Bytes read and written so far.
    qint64 traffic() const { return m_traffic; }

private:
    struct Item
    {
        Part part;
        qint64 at = 0; // bytes of it already put into the fragment under way
        bool fromRun = false;
        bool isEnd = false;
        Ending ending = Ending::Close;
    };
    void readable();
    void process();
    void pump();
    bool gather();
    void finish(Ending how);
    void closeNow();
    void closeOnceAcknowledged();
    void maybeInputEnded();
    void updateReadNotifier();

    int m_fd = -1;
    ConnectionOwner* m_owner;
    quint16 m_peerPort = 0;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    // Reading.
    QByteArray m_inbox;
    int m_inboxAt = 0;
    qint64 m_window = 1 << 20;
    qint64 m_keep = -1;
    bool m_held = false;
    int m_pauseSerial = 0;
    bool m_inputEnded = false;
    bool m_inputEndReported = false;
    bool m_processing = false;
    QByteArray m_header;
    bool m_haveHeader = false;
    quint32 m_awaited = 0;
    bool m_answered = false;
    // Writing.
    QList<Item> m_queue;
    std::function<bool(Part*)> m_run;
    QByteArray m_fragment; // put together, handed to the kernel from m_fragmentAt on
    int m_fragmentAt = 0;
    int m_pauseAfter = 0;
    bool m_writePaused = false;
    bool m_endQueued = false;
    bool m_closing = false; // closing once the program has acknowledged all
    bool m_writeShut = false;
    bool m_writeFailed = false;
    bool m_pumping = false;
    qint64 m_traffic = 0;
};

// The connections of a device's client map as they are now, to act on
// each: an act may end one, which then leaves the map under the loop.
template <typename Clients>
QList<Connection*> connectionsNow(const Clients& clients)
{
    QList<Connection*> now;
    for (const auto& c : clients)
        now.append(c.first);
    return now;
}

// A TCP server whose accepted connections are handed over as descriptors.
class Listener : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    std::function<void(int fd)> accepted;
    // Listens on a 127.x.y.z address whose port is free (parallel tests never collide).
    bool listenOnFreeLoopback(quint16 port);

protected:
    void incomingConnection(qintptr fd) override;
};

} // namespace mncpsim

#endif // MNCPSIM_CONNECTION_H
