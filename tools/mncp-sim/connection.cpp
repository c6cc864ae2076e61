/*
 * Runs the device side of one TCP connection on a raw non-blocking socket, driven by Qt socket
 * notifiers. Incoming bytes gather in m_inbox up to a read window. process() splits them into
 * checked 12-byte headers and payloads and reports each step to the ConnectionOwner. Outgoing data
 * is queued as Parts, or drawn from a run callback, and pump() sends it in fragments that can stop
 * at cuts with timed pauses. end() queues a way to finish behind everything already queued.
 * Listener hands accepted sockets on a random loopback address to a callback.
 */
#include "connection.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mncpsim {

namespace {

// A request length at or above this mark is no length: only replies carry
// error statuses.
constexpr quint32 kErrorStatusMark = 0xFFFF0000u;
// The most one write hands to the kernel.
constexpr int kFragmentMax = 256 * 1024;
// The most the writer hands to the kernel in one turn of the event loop.
constexpr qint64 kTurn = 1024 * 1024;

// A function-local static, so the single hook shared by all connections exists before first use.
std::function<void(const QByteArray&, Rejection)>& rejectionHook()
{
    static std::function<void(const QByteArray&, Rejection)> hook;
    return hook;
}

qint64 kernelQueue(int fd, unsigned long request)
{
    int bytes = 0;
    // A closed descriptor or a failed ioctl counts as 0. FIONREAD gives bytes received but not yet
    // read; SIOCOUTQ gives bytes in the send queue.
    return fd >= 0 && ::ioctl(fd, request, &bytes) == 0 ? bytes : 0;
}

} // namespace

const char* rejectionText(Rejection reason)
{
    switch (reason) {
    case Rejection::BadCrc:
        return "bad CRC";
    case Rejection::WrongVersion:
        return "wrong version";
    case Rejection::ErrorStatusLength:
        return "error-status length";
    }
    // Reached only for values outside the enumerators.
    return "?";
}

void setRejectionHook(std::function<void(const QByteArray& header, Rejection reason)> hook)
{
    // An empty function turns the hook off, since process() tests it before calling.
    rejectionHook() = std::move(hook);
}

quint16 crc16x25(const uchar* data, int size)
{
    // Written here on its own (bitwise, no table) so that the simulator does
    // not share the application's CRC code: a fault in one shows in tests.
    quint16 crc = 0xFFFF;
    // Starts at 0xFFFF, runs least significant bit first and inverts the result at the end.
    for (int i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0x8408) : static_cast<quint16>(crc >> 1);
    }
    return static_cast<quint16>(~crc);
}

bool checkHeader(const QByteArray& header, Rejection* why)
{
    Rejection reason = Rejection::BadCrc;
    bool ok = false;
    // A header of any other size is reported as BadCrc.
    if (header.size() == 12) {
        QByteArray check = header;
        uchar* p = reinterpret_cast<uchar*>(check.data());
        const quint16 received = qFromBigEndian<quint16>(p + 2);
        // The CRC is taken over the header with its own field, bytes 2..3, zeroed. The copy leaves
        // the caller's header holding the received value.
        p[2] = p[3] = 0;
        // The CRC is tested first, so a damaged header reads as BadCrc even when its version also
        // differs.
        if (crc16x25(p, 12) != received)
            reason = Rejection::BadCrc;
        else if (qFromBigEndian<quint16>(p) != 0x0106)
            reason = Rejection::WrongVersion;
        else if (qFromBigEndian<quint32>(p + 8) >= kErrorStatusMark)
            reason = Rejection::ErrorStatusLength;
        else
            ok = true;
    }
    // On success, *why is left untouched.
    if (!ok && why)
        *why = reason;
    return ok;
}

Connection::Connection(int fd, ConnectionOwner* owner, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_owner(owner)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // TCP_NODELAY sends short replies at once instead of holding them back to merge.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        m_peerPort = ntohs(peer.sin_port);
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::readable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // Enabled only when send would block or a turn's quota runs out. The handler disables it
    // before pumping so that a writable socket does not fire endlessly.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        m_writeNotifier->setEnabled(false);
        pump();
    });
}

Connection::~Connection()
{
    // Closes the descriptor only if closeNow has not done so already.
    if (m_fd >= 0)
        ::close(m_fd);
}

// ---------------------------------------------------------------------------
// Reading

void Connection::setReadWindow(qint64 window)
{
    // At least 12 bytes, or a header could never be fully buffered and process() would stall.
    m_window = qMax<qint64>(12, window);
    updateReadNotifier();
}

void Connection::holdReading(qint64 keep)
{
    // While held, process() stops. A keep of 0 or more caps the buffered bytes in place of the
    // window.
    m_held = true;
    m_keep = keep;
    // Bumping the serial makes any pending pause timer do nothing.
    ++m_pauseSerial;
    updateReadNotifier();
}

void Connection::pauseReading(int ms)
{
    holdReading();
    // A later hold or resume changes the serial, so this timer then leaves reading alone.
    const int serial = m_pauseSerial;
    QTimer::singleShot(ms, this, [this, serial] {
        if (m_pauseSerial == serial)
            resumeReading();
    });
}

void Connection::resumeReading()
{
    if (!m_held)
        return;
    m_held = false;
    m_keep = -1;
    ++m_pauseSerial;
    updateReadNotifier();
    // Handles what is already buffered, then pulls bytes the kernel holds that the notifier may
    // not report again.
    process();
    readable();
}

bool Connection::midCommand() const
{
    // True while a header awaits its payload or command call, or while unparsed bytes remain.
    return m_haveHeader || m_inbox.size() > m_inboxAt;
}

qint64 Connection::unreadInKernel() const
{
    return kernelQueue(m_fd, FIONREAD);
}

void Connection::updateReadNotifier()
{
    if (m_fd < 0)
        return;
    const qint64 bound = m_held && m_keep >= 0 ? m_keep : m_window;
    // Disabling the notifier at the bound leaves data in the kernel, so TCP flow control slows the
    // sender.
    m_readNotifier->setEnabled(!m_inputEnded && !m_closing && m_inbox.size() - m_inboxAt < bound);
}

void Connection::readable()
{
    while (m_fd >= 0 && !m_inputEnded && !m_closing) {
        const qint64 bound = m_held && m_keep >= 0 ? m_keep : m_window;
        const qint64 pending = m_inbox.size() - m_inboxAt;
        if (pending >= bound)
            break;
        // Consumed bytes are dropped when nothing is pending, which is cheap, or once over 1 MiB
        // of them has built up.
        if (m_inboxAt > 0 && (pending == 0 || m_inboxAt >= (1 << 20))) {
            m_inbox.remove(0, m_inboxAt);
            m_inboxAt = 0;
        }
        // Asks for no more than fits under the bound, and at most 256 KiB.
        const int want = int(qMin<qint64>(bound - pending, kFragmentMax));
        const int old = m_inbox.size();
        m_inbox.resize(old + want);
        const ssize_t n = ::recv(m_fd, m_inbox.data() + old, size_t(want), MSG_DONTWAIT);
        // Shrinks back to what actually arrived; on an error the size returns to old.
        m_inbox.resize(old + int(qMax<ssize_t>(n, 0)));
        if (n > 0) {
            m_traffic += n;
            // While held, bytes only accumulate; resumeReading processes them later.
            if (!m_held)
                process();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // 0: the program has shut its sending side. An error: the
        // connection was reset, and nothing can be written on it either.
        m_inputEnded = true;
        if (n < 0)
            m_writeFailed = true;
    }
    updateReadNotifier();
    process();
}

void Connection::process()
{
    // Owner callbacks can lead back here, for example through resumeReading. The nested call
    // returns and the outer loop carries on.
    if (m_processing)
        return;
    m_processing = true;
    while (m_fd >= 0 && !m_held && !m_closing) {
        const char* p = m_inbox.constData() + m_inboxAt;
        const qint64 available = m_inbox.size() - m_inboxAt;
        if (!m_haveHeader) {
            if (available < 12)
                break;
            // The header is taken and consumed before it is checked, so the hook sees the bytes
            // that were rejected.
            m_header = QByteArray(p, 12);
            m_inboxAt += 12;
            Rejection why;
            if (!checkHeader(m_header, &why)) {
                if (rejectionHook())
                    rejectionHook()(m_header, why);
                closeNow();
                break;
            }
            const uchar* h = reinterpret_cast<const uchar*>(m_header.constData());
            const quint32 length = qFromBigEndian<quint32>(h + 8);
            m_haveHeader = true;
            m_awaited = length;
            // The owner's answer is kept until the payload is complete and is then passed to
            // commandIn.
            m_answered = m_owner->headerIn(this, m_header, qFromBigEndian<quint16>(h + 4),
                                           qFromBigEndian<quint16>(h + 6), length);
            continue;
        }
        if (m_awaited > 0) {
            if (available == 0)
                break;
            // A payload may reach payloadIn in several pieces, as the bytes arrive.
            const qint64 n = qMin<qint64>(available, m_awaited);
            m_inboxAt += int(n);
            m_awaited -= quint32(n);
            m_owner->payloadIn(this, p, n);
            continue;
        }
        // Reached at once for a zero length. The flag is cleared before commandIn, so the owner
        // sees the command as complete.
        m_haveHeader = false;
        m_owner->commandIn(this, m_answered);
    }
    m_processing = false;
    // An owner callback may have closed the connection.
    if (m_fd < 0)
        return;
    updateReadNotifier();
    // End of input is reported only once, and only after the buffered commands have run and
    // reading is not held.
    if (m_inputEnded && !m_held && !m_closing && !m_inputEndReported) {
        m_inputEndReported = true;
        m_owner->inputEnded(this);
    }
}

// ---------------------------------------------------------------------------
// Writing

void Connection::write(Part part)
{
    // Writes after the write side is shut, has failed, or has an end queued are dropped, so
    // nothing follows an end.
    if (m_fd < 0 || m_writeShut || m_writeFailed || m_endQueued)
        return;
    Item item;
    item.part = std::move(part);
    m_queue.append(std::move(item));
    pump();
}

void Connection::setRun(std::function<bool(Part*)> next)
{
    if (m_fd < 0 || m_writeShut || m_writeFailed || m_endQueued)
        return;
    // Replaces any earlier run. gather() calls it whenever the queue empties.
    m_run = std::move(next);
    pump();
}

void Connection::stopRun()
{
    m_run = nullptr;
    // Only items the run produced are removed. Bytes already gathered into m_fragment still go
    // out.
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue.at(i).fromRun)
            m_queue.removeAt(i--);
    }
}

void Connection::end(Ending how)
{
    if (m_fd < 0 || m_endQueued)
        return;
    // When nothing more can be written, finishes at once instead of queueing.
    if (m_writeShut || m_writeFailed) {
        finish(how);
        return;
    }
    m_endQueued = true;
    Item item;
    item.isEnd = true;
    item.ending = how;
    m_queue.append(std::move(item));
    pump();
}

void Connection::drop()
{
    closeNow();
}

qint64 Connection::unsent() const
{
    // Counts the rest of the current fragment and the queued parts. Parts the run has not yet
    // produced are not counted.
    qint64 n = m_fragment.size() - m_fragmentAt;
    for (const Item& item : m_queue) {
        if (!item.isEnd)
            n += item.part.size() - item.at;
    }
    return n;
}

qint64 Connection::unacknowledged() const
{
    return kernelQueue(m_fd, SIOCOUTQ);
}

// Puts the next fragment together: up to the next cut, at most kFragmentMax
// bytes, across as many queued parts as it takes.
bool Connection::gather()
{
    m_fragment.resize(0);
    m_fragmentAt = 0;
    m_pauseAfter = 0;
    while (m_fragment.size() < kFragmentMax) {
        if (m_queue.isEmpty()) {
            if (!m_run)
                break;
            Item item;
            item.fromRun = true;
            if (!m_run(&item.part)) {
                m_run = nullptr;
                break;
            }
            m_queue.append(std::move(item));
        }
        Item& item = m_queue.first();
        if (item.isEnd)
            break;
        const Part& part = item.part;
        qint64 stop = part.size();
        int pause = -1;
        for (const Part::Cut& cut : part.cuts) {
            // Takes the nearest cut beyond the current position. Among cuts at the same spot, the
            // first wins. For example, a 1000-byte part with a cut at 400 carrying a 10 ms pause
            // ends this fragment at 400.
            if (cut.at > item.at && (cut.at < stop || (cut.at == stop && pause < 0))) {
                stop = cut.at;
                pause = cut.pauseMs;
            }
        }
        // When kFragmentMax cuts this short, the stop is not reached and the next gather continues
        // from the same point.
        const qint64 n = qMin<qint64>(stop - item.at, kFragmentMax - m_fragment.size());
        const int at = m_fragment.size();
        m_fragment.resize(at + int(n));
        char* out = m_fragment.data() + at;
        qint64 from = item.at;
        qint64 left = n;
        // A part is its head bytes followed by a body that a callback generates at offsets counted
        // from the end of the head.
        if (from < part.head.size()) {
            const qint64 h = qMin<qint64>(part.head.size() - from, left);
            memcpy(out, part.head.constData() + from, size_t(h));
            out += h;
            from += h;
            left -= h;
        }
        if (left > 0)
            part.body(from - part.head.size(), out, left);
        item.at += n;
        const bool atCut = pause >= 0 && item.at == stop;
        if (item.at == part.size()) {
            // Called once the last byte is copied into the fragment, which is before it is sent.
            if (part.written)
                part.written();
            m_queue.removeFirst();
        }
        if (atCut) {
            // A cut with a 0 ms pause still ends the fragment; pump() waits only for positive
            // pauses.
            m_pauseAfter = pause;
            break;
        }
    }
    return !m_fragment.isEmpty();
}

void Connection::pump()
{
    // m_pumping stops re-entry from callbacks such as written or the run, which may call write().
    if (m_pumping || m_writePaused || m_fd < 0 || m_writeShut)
        return;
    m_pumping = true;
    qint64 sentNow = 0;
    while (m_fd >= 0 && !m_writeFailed) {
        if (sentNow >= kTurn) {
            // A program that reads as fast as the device writes would keep
            // it here for good: it goes on at the next turn of the event
            // loop, after what came in (the program's end of input, say).
            m_writeNotifier->setEnabled(true);
            break;
        }
        if (m_fragmentAt >= m_fragment.size()) {
            if (!gather()) {
                // gather() stops at an end item, so everything queued before it has gone out by
                // now.
                if (!m_queue.isEmpty() && m_queue.first().isEnd) {
                    const Ending how = m_queue.first().ending;
                    m_queue.clear();
                    finish(how);
                }
                break;
            }
        }
        const ssize_t sent = ::send(m_fd, m_fragment.constData() + m_fragmentAt, size_t(m_fragment.size() - m_fragmentAt),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNotifier->setEnabled(true);
            break;
        }
        if (sent < 0) {
            // The program has gone: nothing more goes out, but what it sent
            // before is still read.
            m_writeFailed = true;
            break;
        }
        m_fragmentAt += int(sent);
        m_traffic += sent;
        sentNow += sent;
        // A partial send leaves the rest for the next pass of the loop.
        if (m_fragmentAt < m_fragment.size())
            continue;
        // The pause starts only after the whole fragment is with the kernel. The timer then clears
        // it and pumps again.
        if (m_pauseAfter > 0) {
            m_writePaused = true;
            QTimer::singleShot(m_pauseAfter, this, [this] {
                m_writePaused = false;
                pump();
            });
            m_pauseAfter = 0;
            break;
        }
    }
    // After a failed write, all pending output is discarded, while reading carries on.
    if (m_writeFailed) {
        m_queue.clear();
        m_run = nullptr;
        m_fragment.clear();
        m_fragmentAt = 0;
    }
    m_pumping = false;
}

void Connection::finish(Ending how)
{
    if (m_fd < 0)
        return;
    switch (how) {
    case Ending::Reset: {
        // A zero linger time makes close() send a reset and discard unsent data.
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        closeNow();
        break;
    }
    case Ending::Close:
        // Sends FIN after the data already queued in the kernel, stops reading, and closes once
        // the FIN is acknowledged.
        m_writeShut = true;
        m_closing = true;
        m_queue.clear();
        m_run = nullptr;
        m_readNotifier->setEnabled(false);
        ::shutdown(m_fd, SHUT_WR);
        closeOnceAcknowledged();
        break;
    case Ending::ShutWrite:
        // Sends FIN but keeps reading; the descriptor stays open.
        m_writeShut = true;
        m_queue.clear();
        m_run = nullptr;
        ::shutdown(m_fd, SHUT_WR);
        break;
    }
}

void Connection::closeOnceAcknowledged()
{
    // Past FIN_WAIT1 the program has acknowledged the FIN, and so every
    // byte before it; a connection reset is closed already.
    tcp_info info{};
    socklen_t size = sizeof info;
    const bool known = ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0;
    // A failed query or any other state closes at once. Otherwise the state is checked again every
    // 5 ms.
    if (!known || info.tcpi_state != TCP_FIN_WAIT1) {
        closeNow();
        return;
    }
    QTimer::singleShot(5, this, [this] {
        // The connection may have been closed in the meantime.
        if (m_fd >= 0)
            closeOnceAcknowledged();
    });
}

void Connection::closeNow()
{
    if (m_fd < 0)
        return;
    // The notifiers are deleted before close() so that they never watch a reused descriptor.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_queue.clear();
    m_run = nullptr;
    m_fragment.clear();
    m_fragmentAt = 0;
    // The owner is told last, once every member is cleared.
    m_owner->closed(this);
}

// ---------------------------------------------------------------------------

bool Listener::listenOnFreeLoopback(quint16 port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Picks the low 24 bits of a 127.x.y.z address. Tries with a last octet of 0 or 255 are
        // skipped, up to 200 tries in all.
        const quint32 r = QRandomGenerator::global()->bounded(1u, 0x00FFFFFEu);
        const quint32 host = (127u << 24) | r;
        if ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF)
            continue;
        if (listen(QHostAddress(host), port))
            return true;
    }
    return false;
}

void Listener::incomingConnection(qintptr fd)
{
    // With no handler set, the socket is closed at once so that it is not left open.
    if (accepted)
        accepted(int(fd));
    else
        ::close(int(fd));
}

} // namespace mncpsim
