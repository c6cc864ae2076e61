// The link shaken at random: one to eight connections to devices that answer
// every command with replies of any size, written in fragments and pauses,
// with error statuses and replies nobody asked for mixed in and uploads
// sometimes answered at their header, while commands and uploads (held in
// memory or streamed from files) are queued and connections are dropped and
// made again to the same device or another. Once all is quiet, what every
// connection must keep to however the bytes fell:
// - every reply handed on exactly once, whole, in order, on its connection;
// - every command written once, whole, in order, only to the device it was
//   queued for, never into a connection being closed, never inside the bytes
//   of another command;
// - nothing queued, in flight or unread while idle;
// - no connection holding more than the largest reply and its read window.
// Seeded. TESSALINE_LINK_RANDOM_SEED=N replays from run N on (each run's seed
// is printed), TESSALINE_LINK_RANDOM_RUNS sets how many runs and
// TESSALINE_LINK_RANDOM_SECONDS runs on for that long instead.
#include "devicebase.h"
#include "mncp.h"
#include "mncpsim.h"
#include "payload.h"
#include "simthread.h"
#include "sockethandlertestaccess.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>


#include <cmath>
#include <memory>
#include <random>
#include <vector>

using mncpsim::ConnectionRecord;
using mncpsim::ScriptedCommand;
using mncpsim::ScriptedReply;
using mncpsim::ScriptedThread;

constexpr bool kSanitized = testsupport::kAddressSanitizer;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;
// Commands of tab i go out as protocol kCommandProtocol + i, request = their
// number on that tab, so each names itself on the wire.
constexpr quint16 kCommandProtocol = 0x7000;
constexpr quint16 kUnsolicitedProtocol = 0x7F00;
constexpr int kMaxCommandsPerTab = 60000;
// A connection may hold the largest legal reply gathered whole and a full
// read window behind it.
constexpr qint64 kHeldBound = qint64(MNCP_MAX_PAYLOAD_LENGTH) + SocketHandler::kReadWindow;

QString stateName(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        return QStringLiteral("Unconnected");
    case QAbstractSocket::HostLookupState:
        return QStringLiteral("HostLookup");
    case QAbstractSocket::ConnectingState:
        return QStringLiteral("Connecting");
    case QAbstractSocket::ConnectedState:
        return QStringLiteral("Connected");
    case QAbstractSocket::ClosingState:
        return QStringLiteral("Closing");
    default:
        return QString::number(int(state));
    }
}

// Request headers the devices refused.
QMutex g_rejectionMutex;
QStringList g_rejections;

// The warning the link gives when it drops a queue meant for another device.
int g_dropWarnings = 0;
QtMessageHandler g_previousHandler = nullptr;

void countDropWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("queued command(s) for"))) {
        ++g_dropWarnings;
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

enum class Kind { Small, Memory, File };

struct Command
{
    int seq = 0;
    Kind kind = Kind::Small;
    quint32 size = 0;
    quint64 seed = 0;
    QByteArray small; // the payload when under 8 bytes
    int appendEpoch = 0;
    bool appendedClosing = false; // after Disconnect, before the next connection
    // When the handler took it off its queue (wrote it).
    int leftEpoch = -1;
    bool leftAfterDisconnect = false;
    bool droppedByReconnect = false; // queued when the tab went to another device
    int arrivals = 0;
};

// A reply as the link handed it on (payload) or signalled it (error status).
struct HandedOn
{
    quint16 protocol = 0;
    quint16 request = 0;
    quint32 size = 0;
    int errorStatus = -1;
    quint64 seed = 0;
    QByteArray small;
};

// One connection of a tab, from its connectToHost on.
struct Epoch
{
    int device = 0;
    bool connected = false;
    quint16 localPort = 0;
    bool disconnected = false; // by the tab
    bool endedByPeer = false;
    // At Disconnect: command bytes not yet taken by the device; from then
    // on: reply bytes the kernel held unread, at most (see closeNote).
    qint64 untakenAtDisconnect = 0;
    qint64 unreadClosing = 0;
    QList<HandedOn> handed;
    int record = -1; // the device's record of it
};

// How a connection the tab let go was closed: the kernel resets a connection
// closed over reply bytes nobody read (or that gets any after it closed),
// and then drops the command bytes the device had not yet taken.
QString closeNote(const Epoch& e)
{
    if (!e.disconnected)
        return QString();
    return QStringLiteral("; at Disconnect %1 command bytes had not reached the device, and %2 reply bytes lay unread "
                          "while it closed")
        .arg(e.untakenAtDisconnect)
        .arg(e.unreadClosing);
}

class Run;

class Tab : public DeviceBase
{
public:
    Tab(Run* run, int index)
        : DeviceBase(nullptr, MNCP_TCP_PORT)
        , run(run)
        , index(index)
    {
    }
    void processData(const QByteArray& data, const transport_header& header) override;

    Run* run;
    int index;
    QList<Epoch> epochs;
    std::vector<Command> commands;
    QList<int> unwritten; // what the handler's queue holds, as far as the test knows
    qint64 mostHeld = 0;
    bool mirrorLost = false;

protected:
    void socketStateChanged(QAbstractSocket::SocketState state) override;
};

struct Limits
{
    qint64 uploadBudget;
    int hugeChance;
    int stallMs;
    int capMs;
};

class Run
{
public:
    Run(quint64 seed, const Limits& limits)
        : m_rng(seed)
        , m_limits(limits)
    {
    }

    // Returns the faults found, each "kind: text".
    QStringList execute();
    QString summary() const { return m_summary; }

    void handedOn(Tab& tab, const QByteArray& data, const transport_header& header);
    void protocolError(Tab& tab, int protocol, int request, int status);
    void stateChanged(Tab& tab, QAbstractSocket::SocketState state);

private:
    int below(int n) { return int(m_rng() % quint64(n)); }
    bool chance(int perMille) { return below(1000) < perMille; }
    qint64 logUniform(qint64 low, qint64 high)
    {
        std::uniform_real_distribution<double> f(0.0, 1.0);
        return qint64(double(low) * std::pow(double(high) / double(low), f(m_rng)));
    }
    void fault(const QString& kind, const QString& text);
    void sync(Tab& tab);
    void sample(Tab& tab);
    void append(Tab& tab, Kind kind);
    void disconnectTab(Tab& tab);
    void connectTab(Tab& tab, int device);
    void act();
    void pump(int ms);
    QString whyNotQuiet();
    qint64 progress();
    QString diagnostics();
    void checkReplies(bool quiesced);
    void checkCommands(bool quiesced);

    std::mt19937_64 m_rng;
    Limits m_limits;
    std::vector<std::unique_ptr<ScriptedThread>> m_devices;
    std::vector<std::unique_ptr<Tab>> m_tabs;
    QList<QList<ConnectionRecord>> m_records; // per device, once fetched
    std::unique_ptr<QTemporaryDir> m_files;
    bool m_active = false;
    qint64 m_uploaded = 0;
    int m_fileCount = 0;
    int m_expectedDropWarnings = 0;
    int m_disconnects = 0;
    int m_closing = 0; // disconnects that left the connection closing
    int m_appendsClosing = 0;
    int m_abandonedUploads = 0;
    QStringList m_faults;
    QMap<QString, int> m_faultKinds;
    QString m_summary;
};

void Tab::processData(const QByteArray& data, const transport_header& header)
{
    run->handedOn(*this, data, header);
}

void Tab::socketStateChanged(QAbstractSocket::SocketState state)
{
    DeviceBase::socketStateChanged(state);
    run->stateChanged(*this, state);
}

void Run::fault(const QString& kind, const QString& text)
{
    ++m_faultKinds[kind];
    // A fault that repeats is shown a few times, then only counted.
    if (m_faultKinds.value(kind) <= 5)
        m_faults << kind + QStringLiteral(": ") + text;
}

// Brings the test's picture of the handler's queue up to date: commands it
// no longer holds left it, oldest first, on the connection there is now.
void Run::sync(Tab& tab)
{
    const int queued = tab.handler()->queuedCount();
    while (tab.unwritten.size() > queued) {
        Command& cmd = tab.commands[size_t(tab.unwritten.takeFirst())];
        cmd.leftEpoch = tab.epochs.size() - 1;
        cmd.leftAfterDisconnect = tab.epochs.last().disconnected;
    }
    if (tab.unwritten.size() < queued && !tab.mirrorLost) {
        tab.mirrorLost = true;
        fault(QStringLiteral("queue"), QStringLiteral("tab %1 holds %2 queued commands, %3 expected")
                                           .arg(tab.index)
                                           .arg(queued)
                                           .arg(tab.unwritten.size()));
    }
}

void Run::sample(Tab& tab)
{
    Epoch& epoch = tab.epochs.last();
    if (epoch.disconnected && tab.getState() == QAbstractSocket::ClosingState)
        epoch.unreadClosing = qMax(epoch.unreadClosing, SocketHandlerTestAccess::unreadInKernel(*tab.handler()));
    const qint64 held = tab.handler()->heldBytes();
    if (held > tab.mostHeld) {
        if (held > kHeldBound && tab.mostHeld <= kHeldBound)
            fault(QStringLiteral("memory"),
                  QStringLiteral("tab %1 holds %2 bytes of replies (bound %3)").arg(tab.index).arg(held).arg(kHeldBound));
        tab.mostHeld = held;
    }
}

void Run::handedOn(Tab& tab, const QByteArray& data, const transport_header& header)
{
    sync(tab);
    sample(tab);
    Epoch& epoch = tab.epochs.last();
    if (epoch.disconnected)
        fault(QStringLiteral("after-disconnect"),
              QStringLiteral("tab %1 handed on a reply 0x%2-0x%3 after Disconnect")
                  .arg(tab.index)
                  .arg(header.protocol, 0, 16)
                  .arg(header.request, 0, 16));
    HandedOn h;
    h.protocol = header.protocol;
    h.request = header.request;
    h.size = quint32(data.size());
    if (header.length != quint32(data.size()))
        fault(QStringLiteral("reply-corrupt"), QStringLiteral("tab %1: header announces %2 bytes, %3 handed on")
                                                   .arg(tab.index)
                                                   .arg(header.length)
                                                   .arg(data.size()));
    if (data.size() >= 8) {
        h.seed = mncpsim::pattern::seedOf(data.constData());
        const qint64 off = mncpsim::pattern::firstMismatch(h.seed, 0, data.constData(), data.size());
        if (off >= 0)
            fault(QStringLiteral("reply-corrupt"),
                  QStringLiteral("tab %1: reply 0x%2-0x%3 of %4 bytes is not what was sent from byte %5 on")
                      .arg(tab.index)
                      .arg(header.protocol, 0, 16)
                      .arg(header.request, 0, 16)
                      .arg(data.size())
                      .arg(off));
    } else {
        h.small = data;
    }
    epoch.handed.append(h);
    if (!m_active || tab.getState() != QAbstractSocket::ConnectedState)
        return;
    // As a device model does now and then: a query of its own while it
    // decodes, and, rarely, the user's Disconnect.
    if (chance(120))
        append(tab, Kind::Small);
    else if (chance(8))
        disconnectTab(tab);
}

void Run::protocolError(Tab& tab, int protocol, int request, int status)
{
    Epoch& epoch = tab.epochs.last();
    if (epoch.disconnected)
        fault(QStringLiteral("after-disconnect"),
              QStringLiteral("tab %1 signalled an error status after Disconnect").arg(tab.index));
    HandedOn h;
    h.protocol = quint16(protocol);
    h.request = quint16(request);
    h.errorStatus = status;
    epoch.handed.append(h);
}

void Run::stateChanged(Tab& tab, QAbstractSocket::SocketState state)
{
    if (tab.epochs.isEmpty())
        return;
    Epoch& epoch = tab.epochs.last();
    if (state == QAbstractSocket::ConnectedState && !epoch.connected) {
        epoch.connected = true;
        epoch.localPort = SocketHandlerTestAccess::localPort(*tab.handler());
        // A device model's first query, which also sends what was left queued.
        sync(tab);
        append(tab, Kind::Small);
    } else if (state == QAbstractSocket::UnconnectedState && !epoch.disconnected) {
        epoch.endedByPeer = true;
    }
}

void Run::append(Tab& tab, Kind kind)
{
    if (int(tab.commands.size()) >= kMaxCommandsPerTab)
        return;
    sync(tab);
    Command cmd;
    cmd.seq = int(tab.commands.size());
    cmd.kind = kind;
    cmd.seed = m_rng();
    cmd.appendEpoch = tab.epochs.size() - 1;
    cmd.appendedClosing = tab.epochs.last().disconnected;
    m_appendsClosing += cmd.appendedClosing ? 1 : 0;
    mncp::Payload payload;
    switch (kind) {
    case Kind::Small:
        cmd.size = chance(400) ? 0 : quint32(1 + below(64));
        payload = mncpsim::pattern::make(cmd.seed, cmd.size);
        break;
    case Kind::Memory:
        cmd.size = quint32(logUniform(KiB, 6 * MiB));
        payload = mncpsim::pattern::make(cmd.seed, cmd.size);
        break;
    case Kind::File: {
        cmd.size = quint32(logUniform(4 * KiB, 8 * MiB));
        auto file = std::make_shared<QFile>(m_files->filePath(QStringLiteral("upload-%1").arg(m_fileCount++)));
        if (!file->open(QIODevice::ReadWrite)
            || file->write(mncpsim::pattern::make(cmd.seed, cmd.size)) != qint64(cmd.size) || !file->flush()) {
            fault(QStringLiteral("test"), QStringLiteral("cannot write %1").arg(file->fileName()));
            return;
        }
        payload = mncp::Payload::fromFile(file, cmd.size);
        break;
    }
    }
    if (cmd.size < 8)
        cmd.small = payload.bytes();
    if (kind != Kind::Small)
        m_uploaded += cmd.size;
    tab.unwritten.append(cmd.seq);
    tab.commands.push_back(cmd);
    tab.appendCmd(ushort(kCommandProtocol + tab.index), ushort(cmd.seq), payload);
    sync(tab);
}

void Run::disconnectTab(Tab& tab)
{
    sync(tab);
    tab.epochs.last().disconnected = true;
    tab.epochs.last().untakenAtDisconnect =
        tab.handler()->unsentBytes() + SocketHandlerTestAccess::unacknowledged(*tab.handler());
    tab.epochs.last().unreadClosing = SocketHandlerTestAccess::unreadInKernel(*tab.handler());
    ++m_disconnects;
    tab.deviceDisconnect();
    sync(tab);
    sample(tab);
    if (tab.getState() == QAbstractSocket::ClosingState)
        ++m_closing;
    // A timer of the model's that fires while the connection still closes.
    if (tab.getState() == QAbstractSocket::ClosingState && chance(500))
        append(tab, Kind::Small);
}

void Run::connectTab(Tab& tab, int device)
{
    sync(tab);
    const bool elsewhere = !tab.epochs.isEmpty() && tab.epochs.last().device != device;
    Epoch epoch;
    epoch.device = device;
    tab.epochs.append(epoch);
    tab.setAddress(m_devices[size_t(device)]->addressText());
    tab.deviceConnect();
    if (elsewhere && !tab.unwritten.isEmpty()) {
        ++m_expectedDropWarnings;
        for (int seq : qAsConst(tab.unwritten))
            tab.commands[size_t(seq)].droppedByReconnect = true;
        tab.unwritten.clear();
    }
    if (tab.handler()->queuedCount() != tab.unwritten.size() && !tab.mirrorLost) {
        tab.mirrorLost = true;
        fault(QStringLiteral("queue"), QStringLiteral("tab %1 going %2 device %3 kept %4 queued commands, %5 expected")
                                           .arg(tab.index)
                                           .arg(elsewhere ? QStringLiteral("to another") : QStringLiteral("back to"))
                                           .arg(device)
                                           .arg(tab.handler()->queuedCount())
                                           .arg(tab.unwritten.size()));
    }
}

void Run::act()
{
    Tab& tab = *m_tabs[size_t(below(int(m_tabs.size())))];
    const QAbstractSocket::SocketState state = tab.getState();
    const bool sending = state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ClosingState;
    const int r = below(100);
    if (r < 45) {
        if (sending)
            append(tab, Kind::Small);
    } else if (r < 63) {
        if (!sending || m_uploaded >= m_limits.uploadBudget)
            return;
        append(tab, r < 55 ? Kind::Memory : Kind::File);
        // The user lets the device go while it is still taking the upload.
        if (state == QAbstractSocket::ConnectedState && chance(100))
            disconnectTab(tab);
    } else if (r < 70) {
        if (state == QAbstractSocket::ConnectedState)
            disconnectTab(tab);
    } else if (r < 95) {
        if (state == QAbstractSocket::UnconnectedState)
            connectTab(tab, chance(500) ? tab.epochs.last().device : below(int(m_devices.size())));
    }
}

void Run::pump(int ms)
{
    QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(qMax<qint64>(1, deadline.remainingTime())));
    } while (!deadline.hasExpired());
}

// Empty when every tab is connected and idle and every device has nothing
// left to send or to read; else what is not.
QString Run::whyNotQuiet()
{
    for (const auto& t : m_tabs) {
        SocketHandler* h = t->handler();
        if (t->getState() != QAbstractSocket::ConnectedState)
            return QStringLiteral("tab %1 is %2").arg(t->index).arg(stateName(t->getState()));
        if (h->queuedCount() || h->commandInFlight() || h->unsentBytes() || h->heldBytes() || h->streaming()
            || SocketHandlerTestAccess::unreadInKernel(*h) || SocketHandlerTestAccess::unacknowledged(*h))
            return QStringLiteral("tab %1 is busy").arg(t->index);
    }
    for (size_t d = 0; d < m_devices.size(); ++d) {
        bool idle = false;
        ScriptedThread& device = *m_devices[d];
        device.run([&] { idle = device.sim()->idle(); });
        if (!idle)
            return QStringLiteral("device %1 is busy").arg(d);
    }
    return QString();
}

qint64 Run::progress()
{
    qint64 sum = 0;
    for (auto& device : m_devices) {
        qint64 p = 0;
        device->run([&] { p = device->sim()->progress(); });
        sum += p;
    }
    for (const auto& t : m_tabs) {
        sum += qint64(t->commands.size());
        for (const Epoch& e : t->epochs)
            sum += e.handed.size();
    }
    return sum;
}

// Where every connection stands, for a run that never came to rest.
QString Run::diagnostics()
{
    QStringList lines;
    QList<QList<ConnectionRecord>> records;
    for (auto& device : m_devices) {
        QList<ConnectionRecord> r;
        device->run([&] { r = device->sim()->connectionRecords(); });
        records << r;
    }
    for (const auto& t : m_tabs) {
        SocketHandler* h = t->handler();
        const Epoch& e = t->epochs.last();
        QString line = QStringLiteral("  tab %1 (connection %2, device %3): %4%5, %6 queued, %7 in flight, %8 bytes "
                                      "unsent, %9 held, %10 unread in the kernel, %11 replies handed on")
                           .arg(t->index)
                           .arg(t->epochs.size() - 1)
                           .arg(e.device)
                           .arg(stateName(t->getState()))
                           .arg(h->streaming() ? QStringLiteral(" streaming") : QString())
                           .arg(h->queuedCount())
                           .arg(h->commandInFlight() ? 1 : 0)
                           .arg(h->unsentBytes())
                           .arg(h->heldBytes())
                           .arg(SocketHandlerTestAccess::unreadInKernel(*h))
                           .arg(e.handed.size())
            + QStringLiteral(" (%1 bytes of a payload gathered, %2 in the socket's buffer)")
                  .arg(h->heldBytes() - SocketHandlerTestAccess::socketBuffer(*h))
                  .arg(SocketHandlerTestAccess::socketBuffer(*h));
        // The device's side of the same connection.
        const QList<ConnectionRecord>& recs = records.at(e.device);
        for (const ConnectionRecord& rec : recs) {
            if (!rec.open || rec.peerPort != e.localPort || !e.connected)
                continue;
            int expected = 0;
            for (const ScriptedReply& reply : rec.replies)
                expected += (reply.errorStatus >= 0 || reply.size > 0) ? 1 : 0;
            line += QStringLiteral("; device: %1 replies to hand on, %2 bytes not yet written, "
                                   "%3 unacknowledged%4%5%7, %6 commands in")
                        .arg(expected)
                        .arg(rec.unsent)
                        .arg(rec.unacknowledged)
                        .arg(rec.paused ? QStringLiteral(", pausing") : QString())
                        .arg(rec.midCommand ? QStringLiteral(", mid-command") : QString())
                        .arg(rec.commands.size())
                        .arg(rec.readPaused ? QStringLiteral(", not reading") : QString());
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList Run::execute()
{
    QElapsedTimer clock;
    clock.start();
    m_files = std::make_unique<QTemporaryDir>();
    const int deviceCount = 2 + below(2);
    const int tabCount = 1 + below(8);
    const int activeMs = 250 + below(350);
    const quint32 window = quint32(SocketHandler::kReadWindow);
    const quint32 slice = quint32(SocketHandler::kBytesPerSlice);
    for (int d = 0; d < deviceCount; ++d) {
        mncpsim::ReplyScript script;
        script.seed = m_rng();
        script.unsolicitedProtocol = kUnsolicitedProtocol;
        script.huge = m_limits.hugeChance;
        script.hugeSize = MNCP_MAX_PAYLOAD_LENGTH;
        // Bursts of up to 40000 small replies: some fill the read window
        // while the reader waits for its turn.
        script.burst = 60;
        script.maxBurst = 40000;
        script.readPause = 150;
        script.readPauseInPayload = 40;
        script.maxReadPauseMs = 25;
        // Payloads that fill the read window exactly, with or without their
        // header, or miss it by a byte; and the same about a slice.
        script.edgeSizes = {window - 13, window - 12, window - 11, window - 1, window, window + 1,
                            slice - 1,   slice,       slice + 1};
        m_devices.push_back(std::make_unique<ScriptedThread>([script](mncpsim::ScriptedDevice& sim) { sim.setScript(script); }));
        if (!m_devices.back()->ok())
            return {QStringLiteral("test: no loopback address for a device")};
    }
    for (int i = 0; i < tabCount; ++i) {
        auto tab = std::make_unique<Tab>(this, i);
        Tab* t = tab.get();
        QObject::connect(t, &DeviceBase::protocolError, t,
                         [this, t](int protocol, int request, int status) { protocolError(*t, protocol, request, status); });
        QObject::connect(t, &DeviceBase::socketReadException, t, [this, t](const QString& text) {
            fault(QStringLiteral("read-failure"), QStringLiteral("tab %1: %2").arg(t->index).arg(text));
        });
        QObject::connect(t, &DeviceBase::socketWriteException, t, [this, t](const QString& text) {
            fault(QStringLiteral("write-failure"), QStringLiteral("tab %1: %2").arg(t->index).arg(text));
        });
        QObject::connect(t, &DeviceBase::commError, t, [this, t](int protocol, int request, int status) {
            fault(QStringLiteral("bad-header"), QStringLiteral("tab %1: reply header 0x%2-0x%3 refused (%4)")
                                                    .arg(t->index)
                                                    .arg(protocol, 0, 16)
                                                    .arg(request, 0, 16)
                                                    .arg(status));
        });
        m_tabs.push_back(std::move(tab));
    }
    g_dropWarnings = 0;
    g_previousHandler = qInstallMessageHandler(countDropWarnings);

    m_active = true;
    for (auto& t : m_tabs)
        connectTab(*t, below(deviceCount));
    QElapsedTimer active;
    active.start();
    while (active.elapsed() < activeMs) {
        pump(below(7));
        for (auto& t : m_tabs) {
            sync(*t);
            sample(*t);
        }
        act();
    }
    m_active = false;

    // Every tab connects once more and all is let come to rest. Nothing
    // moving for a while means a stall: the link has no timeouts, and every
    // device answers every command.
    QElapsedTimer settling;
    settling.start();
    QElapsedTimer still;
    still.start();
    qint64 lastProgress = -1;
    int quietPolls = 0;
    bool quiesced = false;
    QString why;
    for (;;) {
        pump(10);
        for (auto& t : m_tabs) {
            sync(*t);
            sample(*t);
            if (t->getState() == QAbstractSocket::UnconnectedState)
                connectTab(*t, below(deviceCount));
        }
        why = whyNotQuiet();
        quietPolls = why.isEmpty() ? quietPolls + 1 : 0;
        if (quietPolls >= 3) {
            quiesced = true;
            break;
        }
        const qint64 now = progress();
        if (now != lastProgress) {
            lastProgress = now;
            still.restart();
        }
        if (still.elapsed() > m_limits.stallMs || settling.elapsed() > m_limits.capMs) {
            fault(QStringLiteral("stall"),
                  QStringLiteral("not at rest after %1 ms (%2), nothing moved for %3 ms:\n%4")
                      .arg(settling.elapsed())
                      .arg(why)
                      .arg(still.elapsed())
                      .arg(diagnostics()));
            break;
        }
    }
    for (auto& t : m_tabs)
        sync(*t);
    for (auto& device : m_devices) {
        QList<ConnectionRecord> r;
        device->run([&] { r = device->sim()->connectionRecords(); });
        m_records << r;
    }
    checkReplies(quiesced);
    checkCommands(quiesced);
    if (g_dropWarnings != m_expectedDropWarnings)
        fault(QStringLiteral("drop-warning"), QStringLiteral("%1 warnings of a queue dropped for another device, %2 expected")
                                                  .arg(g_dropWarnings)
                                                  .arg(m_expectedDropWarnings));
    qInstallMessageHandler(g_previousHandler);

    int commands = 0;
    int handed = 0;
    qint64 mostHeld = 0;
    for (const auto& t : m_tabs) {
        commands += int(t->commands.size());
        for (const Epoch& e : t->epochs)
            handed += e.handed.size();
        mostHeld = qMax(mostHeld, t->mostHeld);
    }
    m_summary = QStringLiteral("%1 tabs, %2 devices: %3 commands (%4 MiB uploaded), %5 replies handed on, %6 "
                               "disconnects (%10 left closing, %11 commands queued meanwhile), %7 uploads cut by Disconnect before their answer, at most %8 KiB held; "
                               "%9 ms")
                    .arg(tabCount)
                    .arg(deviceCount)
                    .arg(commands)
                    .arg(m_uploaded / MiB)
                    .arg(handed)
                    .arg(m_disconnects)
                    .arg(m_abandonedUploads)
                    .arg(mostHeld / KiB)
                    .arg(clock.elapsed())
                    .arg(m_closing)
                    .arg(m_appendsClosing);
    QStringList out = m_faults;
    for (auto it = m_faultKinds.constBegin(); it != m_faultKinds.constEnd(); ++it) {
        if (it.value() > 5)
            out << QStringLiteral("%1: %2 more").arg(it.key()).arg(it.value() - 5);
    }
    // The tabs go before the devices, whose threads must outlive them.
    m_tabs.clear();
    m_devices.clear();
    return out;
}

// What each connection handed on is what its device wrote on it: all of it
// on a connection still open, the first of it on one the tab let go.
void Run::checkReplies(bool quiesced)
{
    QHash<QPair<int, int>, QList<int>> byPort; // (device, port) -> records in the order accepted
    for (int d = 0; d < m_records.size(); ++d) {
        for (int i = 0; i < m_records.at(d).size(); ++i)
            byPort[qMakePair(d, int(m_records.at(d).at(i).peerPort))].append(i);
    }
    for (auto& t : m_tabs) {
        for (int ei = 0; ei < t->epochs.size(); ++ei) {
            Epoch& e = t->epochs[ei];
            if (e.connected) {
                QList<int>& candidates = byPort[qMakePair(e.device, int(e.localPort))];
                if (!candidates.isEmpty())
                    e.record = candidates.takeFirst();
            }
            const QString where = QStringLiteral("tab %1 connection %2 (device %3)").arg(t->index).arg(ei).arg(e.device);
            if (e.record < 0) {
                if (!e.handed.isEmpty() || (e.connected && quiesced))
                    fault(QStringLiteral("test"), where + QStringLiteral(": the device has no record of it"));
                continue;
            }
            QList<ScriptedReply> sent;
            for (const ScriptedReply& r : m_records.at(e.device).at(e.record).replies) {
                if (!r.cut && (r.errorStatus >= 0 || r.size > 0))
                    sent << r;
            }
            const int n = qMin(sent.size(), e.handed.size());
            for (int i = 0; i < n; ++i) {
                const ScriptedReply& s = sent.at(i);
                const HandedOn& h = e.handed.at(i);
                const bool same = s.protocol == h.protocol && s.request == h.request && s.errorStatus == h.errorStatus
                    && (s.errorStatus >= 0
                        || (s.size == h.size
                            && (s.size >= 8 ? s.seed == h.seed : mncpsim::pattern::make(s.seed, s.size) == h.small)));
                if (!same) {
                    fault(QStringLiteral("reply-order"),
                          where + QStringLiteral(": reply %1 handed on is 0x%2-0x%3 (%4 bytes, status %5), the device "
                                                 "wrote 0x%6-0x%7 (%8 bytes, status %9)")
                                      .arg(i)
                                      .arg(h.protocol, 0, 16)
                                      .arg(h.request, 0, 16)
                                      .arg(h.size)
                                      .arg(h.errorStatus)
                                      .arg(s.protocol, 0, 16)
                                      .arg(s.request, 0, 16)
                                      .arg(s.size)
                                      .arg(s.errorStatus));
                    break;
                }
            }
            if (e.handed.size() > sent.size())
                fault(QStringLiteral("reply-extra"), where + QStringLiteral(": %1 replies handed on, the device wrote %2")
                                                         .arg(e.handed.size())
                                                         .arg(sent.size()));
            const bool open = ei == t->epochs.size() - 1 && !e.disconnected && !e.endedByPeer;
            if (quiesced && open && e.handed.size() < sent.size())
                fault(QStringLiteral("reply-lost"),
                      where + QStringLiteral(": %1 of %2 replies never handed on, the first 0x%3-0x%4 of %5 bytes")
                                  .arg(sent.size() - e.handed.size())
                                  .arg(sent.size())
                                  .arg(sent.at(e.handed.size()).protocol, 0, 16)
                                  .arg(sent.at(e.handed.size()).request, 0, 16)
                                  .arg(sent.at(e.handed.size()).size));
        }
    }
    QMutexLocker lock(&g_rejectionMutex);
    for (const QString& r : qAsConst(g_rejections))
        fault(QStringLiteral("cmd-framing"),
              QStringLiteral("a device refused a command header (%1): the stream lost its framing").arg(r));
    g_rejections.clear();
}

// Each command the devices took in, connection by connection in the order the
// tab made them, against what the test queued and when the handler let it go.
void Run::checkCommands(bool quiesced)
{
    for (auto& t : m_tabs) {
        int lastSeq = -1;
        for (int ei = 0; ei < t->epochs.size(); ++ei) {
            const Epoch& e = t->epochs.at(ei);
            if (e.record < 0)
                continue;
            const QString where = QStringLiteral("tab %1 connection %2 (device %3)").arg(t->index).arg(ei).arg(e.device);
            for (const ScriptedCommand& sc : m_records.at(e.device).at(e.record).commands) {
                const int seq = sc.request;
                if (sc.protocol != kCommandProtocol + t->index || seq >= int(t->commands.size())) {
                    fault(QStringLiteral("cmd-unknown"), where + QStringLiteral(": a command 0x%1-0x%2 never queued here")
                                                             .arg(sc.protocol, 0, 16)
                                                             .arg(sc.request, 0, 16));
                    continue;
                }
                Command& c = t->commands[size_t(seq)];
                const QString what = where + QStringLiteral(": command %1 (%2 bytes%3%4)")
                                                 .arg(seq)
                                                 .arg(c.size)
                                                 .arg(c.kind == Kind::File ? QStringLiteral(", from a file")
                                                      : c.kind == Kind::Memory ? QStringLiteral(", in memory")
                                                                               : QString())
                                                 .arg(c.appendedClosing ? QStringLiteral(", queued after Disconnect")
                                                                        : QString());
                if (++c.arrivals > 1)
                    fault(QStringLiteral("cmd-twice"), what + QStringLiteral(" written again"));
                if (c.droppedByReconnect)
                    fault(QStringLiteral("cmd-address"),
                          what + QStringLiteral(" was queued for device %1 and should have been dropped")
                                     .arg(t->epochs.at(c.appendEpoch).device));
                else if (t->epochs.at(c.appendEpoch).device != e.device)
                    fault(QStringLiteral("cmd-address"),
                          what + QStringLiteral(" was queued for device %1").arg(t->epochs.at(c.appendEpoch).device));
                if (c.leftEpoch == ei && c.leftAfterDisconnect)
                    fault(QStringLiteral("cmd-closing"), what + QStringLiteral(" written after Disconnect, into the "
                                                                               "closing connection"));
                else if (c.leftEpoch != ei)
                    fault(QStringLiteral("cmd-connection"),
                          what + QStringLiteral(" arrived here but left the queue on connection %1").arg(c.leftEpoch));
                if (seq <= lastSeq)
                    fault(QStringLiteral("cmd-order"), what + QStringLiteral(" came after command %1").arg(lastSeq));
                lastSeq = qMax(lastSeq, seq);
                if (sc.announced != c.size)
                    fault(QStringLiteral("cmd-corrupt"), what + QStringLiteral(" announced %1 bytes").arg(sc.announced));
                const bool contentOk = c.size >= 8
                    ? (sc.received < 8 || sc.seed == c.seed) && sc.mismatchAt < 0
                    : sc.smallPayload == c.small.left(int(sc.received));
                if (sc.headerInside)
                    fault(QStringLiteral("cmd-inside"),
                          what + QStringLiteral(": another command's header came %1 bytes into its payload").arg(sc.mismatchAt));
                else if (!contentOk)
                    fault(QStringLiteral("cmd-corrupt"),
                          what + QStringLiteral(": payload differs from byte %1 on").arg(sc.mismatchAt));
                if (!sc.whole) {
                    // Disconnect abandons the command in flight and what is
                    // left of its file; one the device has already answered
                    // is another matter: the link took it as done.
                    if (c.kind == Kind::File && e.disconnected && !sc.answeredAtHeader && ei == c.leftEpoch)
                        ++m_abandonedUploads;
                    else
                        fault(QStringLiteral("cmd-cut"),
                              what + QStringLiteral(" cut after %1 bytes%2%3%4")
                                         .arg(sc.received)
                                         .arg(sc.answeredAtHeader ? QStringLiteral(", answered at its header")
                                                                  : QString())
                                         .arg(e.disconnected ? QStringLiteral(", by Disconnect") : QString())
                                         .arg(closeNote(e)));
                }
            }
        }
        if (!quiesced)
            continue;
        for (const Command& c : t->commands) {
            if (c.arrivals == 0 && !c.droppedByReconnect)
                fault(QStringLiteral("cmd-lost"),
                      QStringLiteral("tab %1: command %2 (%3 bytes), queued on connection %4%5, never written%6")
                          .arg(t->index)
                          .arg(c.seq)
                          .arg(c.size)
                          .arg(c.appendEpoch)
                          .arg(c.appendedClosing ? QStringLiteral(" after Disconnect") : QString())
                          .arg(c.leftEpoch >= 0 ? QStringLiteral(" (it left the queue on connection %1%2%3)")
                                                      .arg(c.leftEpoch)
                                                      .arg(c.leftAfterDisconnect ? QStringLiteral(" after Disconnect")
                                                                                 : QString())
                                                      .arg(closeNote(t->epochs.at(c.leftEpoch)))
                                                : QString()));
        }
    }
}

quint64 envNumber(const char* name, quint64 fallback, bool* given = nullptr)
{
    bool ok = false;
    const quint64 v = qEnvironmentVariable(name).toULongLong(&ok);
    if (given)
        *given = ok;
    return ok ? v : fallback;
}

} // namespace

class TestLinkRandom : public QObject
{
    Q_OBJECT

private slots:
    void invariantsHoldUnderRandomTraffic();
};

void TestLinkRandom::invariantsHoldUnderRandomTraffic()
{
    bool seedGiven = false;
    const quint64 firstSeed =
        envNumber("TESSALINE_LINK_RANDOM_SEED", QRandomGenerator::global()->generate(), &seedGiven);
    const int seconds = int(envNumber("TESSALINE_LINK_RANDOM_SECONDS", 0));
    const int runs = int(envNumber("TESSALINE_LINK_RANDOM_RUNS", kSanitized ? 2 : 5));
    // Under the sanitizers every byte costs several times as much: fewer
    // and smaller uploads, no reply of the largest size, and longer before a
    // quiet link counts as stalled.
    const Limits limits{kSanitized ? 8 * MiB : 24 * MiB, kSanitized ? 0 : 6, kSanitized ? 5000 : 3000,
                        kSanitized ? 120000 : 60000};

    mncpsim::setRejectionHook([](const QByteArray& header, mncpsim::Rejection reason) {
        QMutexLocker lock(&g_rejectionMutex);
        g_rejections << QStringLiteral("%1: %2").arg(QLatin1String(mncpsim::rejectionText(reason)),
                                                    QString::fromLatin1(header.toHex(' ')));
    });
    QElapsedTimer total;
    total.start();
    QStringList failed;
    int done = 0;
    for (quint64 seed = firstSeed;; ++seed) {
        if (seconds > 0 ? total.elapsed() >= qint64(seconds) * 1000 : done >= runs)
            break;
        Run run(seed, limits);
        const QStringList faults = run.execute();
        ++done;
        qInfo("seed %llu: %s%s", seed, qPrintable(run.summary()), faults.isEmpty() ? "" : " - FAILED");
        if (!faults.isEmpty()) {
            for (const QString& f : faults)
                qWarning("seed %llu: %s", seed, qPrintable(f));
            failed << QString::number(seed);
        }
    }
    qInfo("%d runs from seed %llu%s, %d failed", done, firstSeed, seedGiven ? "" : " (chosen at random)",
          failed.size());
    QVERIFY2(failed.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 runs broke the link's rules, seeds %3; replay one with "
                                       "TESSALINE_LINK_RANDOM_SEED=<seed> TESSALINE_LINK_RANDOM_RUNS=1")
                            .arg(failed.size())
                            .arg(done)
                            .arg(failed.join(QLatin1Char(' ')))));
}

QTEST_GUILESS_MAIN(TestLinkRandom)
#include "tst_link_random.moc"
