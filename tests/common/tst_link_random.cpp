// The link shaken at random: one to eight connections to devices that answer
// every command with replies of any size, written in fragments and pauses,
// with error statuses and replies nobody asked for mixed in, uploads
// sometimes answered at their header, and now and then end their side of the
// connection (closing after a reply or in the middle of one, resetting it,
// or shutting their sending side and reading on) or keep it open after the
// program has closed its own; while commands and uploads (held in memory or
// streamed from files) are queued and connections are dropped and made again
// to the same device or another. The tabs, as device models and pages do,
// also act from inside what the link tells them: they connect again, cancel,
// disconnect or queue a command from their handler of a connection's end,
// of its lookup or of a reply, and press Connect while a connection closes;
// and from inside what the link tells them of a connection they started
// from such a handler, they act again (two levels deep).
// Once all is quiet, every rule in kRules is checked on its own, and a
// failure names the rule it broke.
//
// Seeded, and replayable: what the test does is a fixed number of steps, each
// taking the same draws whatever it then does, and what a command carries
// and what a device answers to it are functions of the seed and the command
// alone. So a seed queues the same commands, in the same order, and every
// command that reaches a device gets the same replies; what timing still
// changes is in the README. TESSALINE_LINK_RANDOM_SEED=N replays from run N
// on (each run's seed is printed), TESSALINE_LINK_RANDOM_RUNS sets how many
// runs and TESSALINE_LINK_RANDOM_SECONDS runs on for that long instead.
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
#include <QSet>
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
using testsupport::stateName;

constexpr bool kSanitized = testsupport::kAddressSanitizer;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;
// Each command names itself on the wire: the protocol says its tab and
// whether a step queued it (kCommandProtocol + tab) or the model did, on a
// connection or a reply (kQueryProtocol + tab), and the request is its number
// among those. Steps' commands are then numbered alike in every replay,
// however many queries timing brought in between.
constexpr quint16 kCommandProtocol = 0x7000;
constexpr quint16 kQueryProtocol = 0x7100;
constexpr quint16 kUnsolicitedProtocol = 0x7F00;
constexpr int kMaxCommandsPerTab = 60000;
// A connection may hold the largest legal reply gathered whole and a full
// read window behind it.
constexpr qint64 kHeldBound = qint64(MNCP_MAX_PAYLOAD_LENGTH) + SocketHandler::kReadWindow;

// What every connection keeps to, however the bytes fell.
enum class Rule {
    RepliesAsWritten,
    RepliesNotExtra,
    RepliesAllHandedOn,
    RepliesBeforeDeviceClose,
    NothingAfterDisconnect,
    ReplyHeadersTaken,
    NoSocketFailure,
    CommandsKnown,
    CommandsOnce,
    CommandsToTheirDevice,
    CommandsOnTheirConnection,
    CommandsNotIntoClosing,
    CommandsInOrder,
    CommandsIntact,
    CommandsNotInside,
    CommandsWhole,
    CommandsWritten,
    CommandHeadersTaken,
    QueueAsExpected,
    MemoryBounded,
    ComesToRest,
    DropsWarned,
    EndsOnce,
    EndAfterStart,
    ClosingAfterConnected,
    Test, // the test itself could not do what it meant to
};

struct RuleText
{
    Rule rule;
    const char* name;
    const char* text;
};

const RuleText kRules[] = {
    {Rule::RepliesAsWritten, "replies-as-written",
     "a connection hands on the replies its device wrote, each whole, in the order written"},
    {Rule::RepliesNotExtra, "replies-not-extra", "a connection hands on no more replies than its device wrote"},
    {Rule::RepliesAllHandedOn, "replies-all-handed-on",
     "a connection open at rest has handed on every reply its device wrote"},
    {Rule::RepliesBeforeDeviceClose, "replies-before-device-close",
     "every reply a device wrote whole before it closed its end is handed on"},
    {Rule::NothingAfterDisconnect, "nothing-after-disconnect", "nothing is handed on or signalled after Disconnect"},
    {Rule::ReplyHeadersTaken, "reply-headers-taken", "no reply header a device wrote is refused"},
    {Rule::NoSocketFailure, "no-socket-failure", "no read or write of the link fails or touches a closed socket"},
    {Rule::CommandsKnown, "commands-known", "a device receives only commands queued on that tab"},
    {Rule::CommandsOnce, "commands-once", "a command is written at most once"},
    {Rule::CommandsToTheirDevice, "commands-to-their-device",
     "a command reaches only the device it was queued for, and none dropped by going to another"},
    {Rule::CommandsOnTheirConnection, "commands-on-their-connection",
     "a command arrives on the connection on which it left the queue"},
    {Rule::CommandsNotIntoClosing, "commands-not-into-closing",
     "no command leaves the queue into a connection after Disconnect"},
    {Rule::CommandsInOrder, "commands-in-order", "a tab's commands arrive in the order queued"},
    {Rule::CommandsIntact, "commands-intact", "a command arrives with the length and the bytes queued"},
    {Rule::CommandsNotInside, "commands-not-inside", "no command's bytes are written inside another's"},
    {Rule::CommandsWhole, "commands-whole",
     "a command is cut short only by Disconnect (a file upload not yet answered), by Disconnect pressed again, "
     "or by the device ending the connection"},
    {Rule::CommandsWritten, "commands-written", "at rest, every command still meant for a device has been written"},
    {Rule::CommandHeadersTaken, "command-headers-taken", "no device refuses a command header"},
    {Rule::QueueAsExpected, "queue-as-expected", "the link's queue holds what was queued and not yet written"},
    {Rule::MemoryBounded, "memory-bounded", "no connection holds more than the largest reply and its read window"},
    {Rule::ComesToRest, "comes-to-rest", "once every tab is connected again, every connection comes to rest"},
    {Rule::DropsWarned, "drops-warned", "a queue dropped for another device is warned about, once"},
    {Rule::EndsOnce, "ends-once",
     "each connection ends once and nothing of it comes after its end; the next begins after it"},
    {Rule::EndAfterStart, "end-after-start", "an end is told only of a connection whose start was told"},
    {Rule::ClosingAfterConnected, "closing-after-connected",
     "Closing is told only of a connection that was told Connected"},
    {Rule::Test, "test", "the test could do what it meant to"},
};

const RuleText& ruleText(Rule rule)
{
    for (const RuleText& r : kRules) {
        if (r.rule == rule)
            return r;
    }
    return kRules[0];
}

// Request headers the devices refused.
QMutex g_rejectionMutex;
QStringList g_rejections;

// The warning the link gives when it drops a queue meant for another device,
// and Qt's when a socket that is not open is read or written.
int g_dropWarnings = 0;
int g_closedSocketTouched = 0;
QtMessageHandler g_previousHandler = nullptr;

void countDropWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("queued command(s) for"))) {
        ++g_dropWarnings;
        return;
    }
    if (message.contains(QLatin1String("device not open")))
        ++g_closedSocketTouched;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

enum class Kind { Small, Memory, File };

struct Command
{
    int seq = 0; // in the order queued on the tab
    quint16 protocol = 0;
    quint16 request = 0;
    Kind kind = Kind::Small;
    quint32 size = 0;
    quint64 seed = 0;
    QByteArray small; // the payload when under 8 bytes
    int appendEpoch = 0;
    // The device it goes to: that of the last Connect the link took on (not
    // one it ignored because a connection was under way), made or still
    // waiting for the end before it to be told.
    int meantFor = 0;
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
    // Cancel, Disconnect pressed again while it closed, or Connect while it
    // closed: dropped at once, with whatever it was still sending.
    bool droppedAtOnce = false;
    bool endedByPeer = false;
    // At Disconnect: command bytes not yet taken by the device; from then
    // on: reply bytes the kernel held unread, at most (see closeNote).
    qint64 untakenAtDisconnect = 0;
    qint64 unreadClosing = 0;
    QList<HandedOn> handed;
    int record = -1; // the device's record of it
    int ends = 0; // how often the tab was told it ended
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

// What a device model does on the next reply or error status a tab hands on,
// when armed: a query of its own, the user's Disconnect, or Cancel and a
// connection to another device.
enum class Reaction { None, Query, Disconnect, Reconnect };

// What a tab does from inside the link's stateChanged, when armed: on the
// next end of its connection, connect again (to the same device or another)
// or queue a command, or connect and let that attempt go at once (Disconnect
// or Cancel in the same handler); on the next Closing, Cancel or connect to
// another device; on the next lookup or connecting, Disconnect before the
// connection is up, queue a command, or Cancel and connect to another
// device. A tab that connects from inside a handler may be armed again, for
// the connection it started: it then acts from inside what it is told of it.
enum class OnState {
    None,
    ReconnectSame,
    ReconnectOther,
    ReconnectAndLetGo,
    Append,
    DisconnectWhileConnecting,
    AppendWhileConnecting,
    CancelAndConnectWhileConnecting,
    CancelWhileClosing,
    ReconnectWhileClosing
};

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
    QHash<quint32, int> byWire; // (protocol << 16 | request) -> seq
    int stepCommands = 0;
    int queries = 0;
    qint64 mostHeld = 0;
    bool mirrorLost = false;
    Reaction reaction = Reaction::None;
    int reactionDevice = 0;
    OnState onState = OnState::None;
    int onStateDevice = 0;
    // Armed once a handler of this tab connects: what it then does from
    // inside what it is told of that connection (the second level).
    OnState thenOnState = OnState::None;
    bool onStateNested = false; // onState is such a second level
    bool onStateCancels = false; // ReconnectAndLetGo lets go with Cancel, else Disconnect
    // The state the tab was told last.
    QAbstractSocket::SocketState lastTold = QAbstractSocket::UnconnectedState;
    // The device the queue is meant for, as the link's rule has it.
    int queuePeer = -1;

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

// A command as a device took it in, with where it came and what the test
// queued (nullptr: nothing the tab queued).
struct Arrival
{
    Tab* tab = nullptr;
    int epoch = 0;
    const ScriptedCommand* taken = nullptr;
    Command* queued = nullptr;
    QString what;
};

class Run
{
public:
    Run(quint64 seed, const Limits& limits)
        : m_seed(seed)
        , m_rng(seed)
        , m_limits(limits)
    {
    }

    // Returns each rule broken, with what broke it.
    QStringList execute();
    QString summary() const { return m_summary; }

    void handedOn(Tab& tab, const QByteArray& data, const transport_header& header);
    void protocolError(Tab& tab, int protocol, int request, int status);
    void stateChanged(Tab& tab, QAbstractSocket::SocketState state);

private:
    int below(int n) { return int(m_rng() % quint64(n)); }
    bool chance(int perMille) { return below(1000) < perMille; }
    void broke(Rule rule, const QString& text);
    void sync(Tab& tab);
    void sample(Tab& tab);
    void append(Tab& tab, Kind kind, bool byStep = false);
    void disconnectTab(Tab& tab, bool queryWhileClosing);
    void dropAtOnce(Tab& tab, bool cancel);
    void letGoUnheard(Tab& tab, bool cancel);
    void letGoAsItComesUp(Tab& tab, bool cancel);
    void connectTab(Tab& tab, int device, bool fromHandler = false);
    void attemptBegins(Tab& tab);
    void dropForOtherDevice(Tab& tab, int device);
    void checkEndsOnce();
    void react(Tab& tab);
    void reactToState(Tab& tab, QAbstractSocket::SocketState state);
    void step();
    void pump(int ms);
    QString whyNotQuiet();
    qint64 progress();
    QString diagnostics();
    bool keptOpen(const Tab& tab);
    void matchRecords(bool quiesced);
    QList<ScriptedReply> wholeReplies(const Epoch& e) const;
    const ConnectionRecord& record(const Epoch& e) const { return m_records.at(e.device).at(e.record); }
    // The checks made once all is quiet, one per rule.
    void checkRepliesAsWritten();
    void checkRepliesNotExtra();
    void checkRepliesAllHandedOn(bool quiesced);
    void checkRepliesBeforeDeviceClose();
    void checkCommandsKnown();
    void checkCommandsOnce();
    void checkCommandsToTheirDevice();
    void checkCommandsOnTheirConnection();
    void checkCommandsNotIntoClosing();
    void checkCommandsInOrder();
    void checkCommandsIntact();
    void checkCommandsNotInside();
    void checkCommandsWhole();
    void checkCommandsWritten(bool quiesced);
    void checkCommandHeadersTaken();
    void checkDropsWarned();

    quint64 m_seed;
    std::mt19937_64 m_rng; // the steps' draws, and nothing else
    Limits m_limits;
    std::vector<std::unique_ptr<ScriptedThread>> m_devices;
    std::vector<std::unique_ptr<Tab>> m_tabs;
    QList<QList<ConnectionRecord>> m_records; // per device, once fetched
    QList<Arrival> m_arrivals;
    std::unique_ptr<QTemporaryDir> m_files;
    bool m_active = false;
    qint64 m_uploaded = 0;
    int m_fileCount = 0;
    int m_expectedDropWarnings = 0;
    int m_disconnects = 0;
    int m_closing = 0; // disconnects that left the connection closing
    int m_pressedAgain = 0;
    int m_connectsClosing = 0;
    int m_reentries = 0; // acts from inside the link's signals
    int m_nested = 0; // of those, acts from inside a connection started from inside one
    QHash<QString, int> m_deviceOf; // address -> device
    int m_appendsClosing = 0;
    int m_abandonedUploads = 0;
    QStringList m_faults;
    QMap<Rule, int> m_broken;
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

void Run::broke(Rule rule, const QString& text)
{
    // A rule broken again and again is shown a few times, then only counted.
    if (++m_broken[rule] <= 5) {
        const RuleText& r = ruleText(rule);
        m_faults << QStringLiteral("%1 (%2): %3").arg(QLatin1String(r.name), QLatin1String(r.text), text);
    }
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
        broke(Rule::QueueAsExpected, QStringLiteral("tab %1 holds %2 queued commands, %3 expected")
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
    const qint64 held = SocketHandlerTestAccess::heldBytes(*tab.handler());
    if (held > tab.mostHeld) {
        if (held > kHeldBound && tab.mostHeld <= kHeldBound)
            broke(Rule::MemoryBounded,
                  QStringLiteral("tab %1 holds %2 bytes of replies (bound %3)").arg(tab.index).arg(held).arg(kHeldBound));
        tab.mostHeld = held;
    }
}

void Run::handedOn(Tab& tab, const QByteArray& data, const transport_header& header)
{
    sync(tab);
    sample(tab);
    Epoch& epoch = tab.epochs.last();
    if (epoch.ends > 0)
        broke(Rule::EndsOnce, QStringLiteral("tab %1 connection %2 handed on a reply 0x%3-0x%4 after its end")
                                  .arg(tab.index)
                                  .arg(tab.epochs.size() - 1)
                                  .arg(header.protocol, 0, 16)
                                  .arg(header.request, 0, 16));
    if (epoch.disconnected)
        broke(Rule::NothingAfterDisconnect, QStringLiteral("tab %1 handed on a reply 0x%2-0x%3 after Disconnect")
                                                .arg(tab.index)
                                                .arg(header.protocol, 0, 16)
                                                .arg(header.request, 0, 16));
    HandedOn h;
    h.protocol = header.protocol;
    h.request = header.request;
    h.size = quint32(data.size());
    if (header.length != quint32(data.size()))
        broke(Rule::RepliesAsWritten, QStringLiteral("tab %1: header announces %2 bytes, %3 handed on")
                                          .arg(tab.index)
                                          .arg(header.length)
                                          .arg(data.size()));
    if (data.size() >= 8) {
        h.seed = mncpsim::pattern::seedOf(data.constData());
        const qint64 off = mncpsim::pattern::firstMismatch(h.seed, 0, data.constData(), data.size());
        if (off >= 0)
            broke(Rule::RepliesAsWritten,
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
    react(tab);
}

// As a device model does now and then while it decodes a reply or hears of
// an error status: a query of its own, or, rarely, the user's Disconnect, or
// Cancel and Connect. Connected, or Closing while the last replies of a
// connection its device ended are handed on (a closing connection the tab
// let go hands on none).
void Run::react(Tab& tab)
{
    const QAbstractSocket::SocketState state = tab.getState();
    if (!m_active || tab.reaction == Reaction::None
        || (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::ClosingState))
        return;
    const Reaction reaction = tab.reaction;
    tab.reaction = Reaction::None;
    ++m_reentries;
    switch (reaction) {
    case Reaction::Query:
        append(tab, Kind::Small);
        break;
    case Reaction::Disconnect:
        if (state == QAbstractSocket::ClosingState)
            dropAtOnce(tab, false);
        else
            disconnectTab(tab, false);
        break;
    case Reaction::Reconnect:
        if (state == QAbstractSocket::ConnectedState)
            dropAtOnce(tab, true);
        connectTab(tab, tab.reactionDevice, true);
        break;
    case Reaction::None:
        break;
    }
}

void Run::protocolError(Tab& tab, int protocol, int request, int status)
{
    Epoch& epoch = tab.epochs.last();
    if (epoch.ends > 0)
        broke(Rule::EndsOnce, QStringLiteral("tab %1 connection %2 signalled an error status after its end")
                                  .arg(tab.index)
                                  .arg(tab.epochs.size() - 1));
    if (epoch.disconnected)
        broke(Rule::NothingAfterDisconnect,
              QStringLiteral("tab %1 signalled an error status after Disconnect").arg(tab.index));
    HandedOn h;
    h.protocol = quint16(protocol);
    h.request = quint16(request);
    h.errorStatus = status;
    epoch.handed.append(h);
    react(tab);
}

void Run::stateChanged(Tab& tab, QAbstractSocket::SocketState state)
{
    const QAbstractSocket::SocketState before = tab.lastTold;
    tab.lastTold = state;
    if (state == QAbstractSocket::UnconnectedState && before == QAbstractSocket::UnconnectedState) {
        broke(Rule::EndAfterStart, QStringLiteral("tab %1 was told an end after the end of connection %2, with no "
                                                  "start between")
                                       .arg(tab.index)
                                       .arg(tab.epochs.size() - 1));
        return;
    }
    if (state == QAbstractSocket::ClosingState && (tab.epochs.isEmpty() || !tab.epochs.last().connected))
        broke(Rule::ClosingAfterConnected, QStringLiteral("tab %1 connection %2 was told Closing, never Connected")
                                               .arg(tab.index)
                                               .arg(tab.epochs.size() - 1));
    if (state == QAbstractSocket::HostLookupState)
        attemptBegins(tab);
    if (tab.epochs.isEmpty())
        return;
    Epoch& epoch = tab.epochs.last();
    if (epoch.ends > 0 && state != QAbstractSocket::HostLookupState)
        broke(Rule::EndsOnce, QStringLiteral("tab %1 connection %2 was told %3 after its end")
                                  .arg(tab.index)
                                  .arg(tab.epochs.size() - 1)
                                  .arg(stateName(state)));
    if (state == QAbstractSocket::UnconnectedState)
        ++epoch.ends;
    if (state == QAbstractSocket::ConnectedState && !epoch.connected) {
        epoch.connected = true;
        epoch.localPort = SocketHandlerTestAccess::localPort(*tab.handler());
        // A device model's first query, which also sends what was left queued.
        sync(tab);
        append(tab, Kind::Small);
    } else if (state == QAbstractSocket::UnconnectedState && !epoch.disconnected) {
        epoch.endedByPeer = true;
    }
    reactToState(tab, state);
}

// A connection begins where the link starts it (a Connect may go nowhere: a
// connection is under way already, or the caller connected elsewhere from
// its handler of the old one's end), to the address the socket looks up.
// It begins only once the tab has been told of the end of the one before.
void Run::attemptBegins(Tab& tab)
{
    if (!tab.epochs.isEmpty() && tab.epochs.last().ends == 0)
        broke(Rule::EndsOnce, QStringLiteral("tab %1 connection %2 began before the end of connection %3 was told")
                                  .arg(tab.index)
                                  .arg(tab.epochs.size())
                                  .arg(tab.epochs.size() - 1));
    Epoch epoch;
    const QString peer = SocketHandlerTestAccess::peerName(*tab.handler());
    epoch.device = m_deviceOf.value(peer, -1);
    if (epoch.device < 0) {
        broke(Rule::Test, QStringLiteral("tab %1 began a connection to %2, no device of the run").arg(tab.index).arg(peer));
        epoch.device = 0;
    }
    tab.epochs.append(epoch);
    dropForOtherDevice(tab, epoch.device);
    // Nothing has been written since the Connect (nothing is, unconnected):
    // what the queue lost is what was dropped.
    sync(tab);
}

// The link's rule: a Connect it takes on to another device than the queue
// was meant for drops the queue, with one warning.
void Run::dropForOtherDevice(Tab& tab, int device)
{
    if (tab.queuePeer >= 0 && tab.queuePeer != device) {
        bool dropped = false;
        for (int seq : qAsConst(tab.unwritten)) {
            tab.commands[size_t(seq)].droppedByReconnect = true;
            dropped = true;
        }
        tab.unwritten.clear();
        m_expectedDropWarnings += dropped ? 1 : 0;
    }
    tab.queuePeer = device;
}

// What a tab armed to act from inside the link's stateChanged does. Having
// connected from there, it may act again from inside what it is then told.
void Run::reactToState(Tab& tab, QAbstractSocket::SocketState state)
{
    if (!m_active || tab.onState == OnState::None)
        return;
    const OnState on = tab.onState;
    const bool whileConnecting = on == OnState::DisconnectWhileConnecting || on == OnState::AppendWhileConnecting
        || on == OnState::CancelAndConnectWhileConnecting;
    const bool whileClosing = on == OnState::CancelWhileClosing || on == OnState::ReconnectWhileClosing;
    const QAbstractSocket::SocketState when = whileClosing ? QAbstractSocket::ClosingState
                                                           : QAbstractSocket::UnconnectedState;
    if (whileConnecting ? state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState
                        : state != when)
        return;
    tab.onState = OnState::None;
    ++m_reentries;
    m_nested += tab.onStateNested ? 1 : 0;
    tab.onStateNested = false;
    switch (on) {
    case OnState::DisconnectWhileConnecting:
        disconnectTab(tab, false);
        return;
    case OnState::AppendWhileConnecting:
    case OnState::Append:
        append(tab, Kind::Small);
        return;
    case OnState::CancelAndConnectWhileConnecting:
        dropAtOnce(tab, true);
        connectTab(tab, tab.onStateDevice, true);
        return;
    case OnState::CancelWhileClosing:
        dropAtOnce(tab, true);
        return;
    case OnState::ReconnectWhileClosing:
        connectTab(tab, tab.onStateDevice, true);
        return;
    case OnState::ReconnectSame:
    case OnState::ReconnectOther:
        connectTab(tab, on == OnState::ReconnectSame ? tab.epochs.last().device : tab.onStateDevice, true);
        return;
    case OnState::ReconnectAndLetGo:
        connectTab(tab, tab.onStateDevice);
        letGoUnheard(tab, tab.onStateCancels);
        return;
    case OnState::None:
        return;
    }
}

// What a command carries is a function of the run's seed and its name on the
// wire alone.
void Run::append(Tab& tab, Kind kind, bool byStep)
{
    int& count = byStep ? tab.stepCommands : tab.queries;
    if (count >= kMaxCommandsPerTab)
        return;
    sync(tab);
    Command cmd;
    cmd.seq = int(tab.commands.size());
    cmd.protocol = quint16((byStep ? kCommandProtocol : kQueryProtocol) + tab.index);
    cmd.request = quint16(count++);
    const quint32 wire = (quint32(cmd.protocol) << 16) | cmd.request;
    std::mt19937_64 rng(mncpsim::pattern::mix(m_seed ^ mncpsim::pattern::mix(wire)));
    const auto logUniform = [&rng](qint64 low, qint64 high) {
        std::uniform_real_distribution<double> f(0.0, 1.0);
        return qint64(double(low) * std::pow(double(high) / double(low), f(rng)));
    };
    cmd.kind = kind;
    cmd.seed = rng();
    cmd.appendEpoch = tab.epochs.size() - 1;
    cmd.meantFor = tab.queuePeer;
    cmd.appendedClosing = tab.epochs.last().disconnected;
    m_appendsClosing += cmd.appendedClosing ? 1 : 0;
    mncp::Payload payload;
    switch (kind) {
    case Kind::Small:
        cmd.size = rng() % 1000 < 400 ? 0 : quint32(1 + rng() % 64);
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
            broke(Rule::Test, QStringLiteral("cannot write %1").arg(file->fileName()));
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
    tab.byWire.insert(wire, cmd.seq);
    tab.commands.push_back(cmd);
    tab.appendCmd(cmd.protocol, cmd.request, payload);
    sync(tab);
}

void Run::disconnectTab(Tab& tab, bool queryWhileClosing)
{
    sync(tab);
    tab.epochs.last().disconnected = true;
    tab.epochs.last().untakenAtDisconnect =
        SocketHandlerTestAccess::unsentBytes(*tab.handler()) + SocketHandlerTestAccess::unacknowledged(*tab.handler());
    tab.epochs.last().unreadClosing = SocketHandlerTestAccess::unreadInKernel(*tab.handler());
    ++m_disconnects;
    tab.deviceDisconnect();
    sync(tab);
    sample(tab);
    if (tab.getState() == QAbstractSocket::ClosingState)
        ++m_closing;
    // A timer of the model's that fires while the connection still closes.
    if (tab.getState() == QAbstractSocket::ClosingState && queryWhileClosing)
        append(tab, Kind::Small);
}

// The user presses Disconnect again while the connection closes, or a model
// or page cancels before connecting elsewhere: the connection is dropped at
// once, with whatever it was still sending.
void Run::dropAtOnce(Tab& tab, bool cancel)
{
    sync(tab);
    tab.epochs.last().disconnected = true;
    tab.epochs.last().droppedAtOnce = true;
    if (cancel) {
        ++m_disconnects;
        tab.deviceCancelConnect();
    } else {
        ++m_pressedAgain;
        tab.deviceDisconnect();
    }
    sync(tab);
    sample(tab);
}

// The tab connected from inside its handler of an end, and lets that
// attempt go in the same handler, before it has been told anything of it:
// it is to hear nothing of it, and nothing of the queue is written.
void Run::letGoUnheard(Tab& tab, bool cancel)
{
    ++m_disconnects;
    if (cancel)
        tab.deviceCancelConnect();
    else
        tab.deviceDisconnect();
    sync(tab);
}

// The connection comes up, and in that same pass of the event loop, before
// the tab has been told so, the user lets it go: an attempt that ends, with
// nothing written.
void Run::letGoAsItComesUp(Tab& tab, bool cancel)
{
    SocketHandlerTestAccess::comeUp(*tab.handler(), 1000);
    if (cancel)
        dropAtOnce(tab, true);
    else
        disconnectTab(tab, false);
}

// Connect. The link takes it on unless a connection is under way or up;
// while one closes (or once the tab has been told Closing), it drops that
// one at once first. The queue is then meant for the new device, and what
// was queued for another is dropped. From inside a handler (`fromHandler`),
// the tab may be armed to act again from inside what it is told of the
// connection it starts.
void Run::connectTab(Tab& tab, int device, bool fromHandler)
{
    sync(tab);
    const QAbstractSocket::SocketState now = SocketHandlerTestAccess::stateNow(*tab.handler());
    const bool takenOn = now == QAbstractSocket::UnconnectedState || now == QAbstractSocket::ClosingState;
    const bool elsewhere = tab.queuePeer != device;
    if (takenOn) {
        if (!tab.epochs.isEmpty()
            && (now == QAbstractSocket::ClosingState || tab.getState() == QAbstractSocket::ClosingState)) {
            tab.epochs.last().disconnected = true;
            tab.epochs.last().droppedAtOnce = true;
            ++m_connectsClosing;
        }
        dropForOtherDevice(tab, device);
        if (fromHandler && tab.thenOnState != OnState::None) {
            tab.onState = tab.thenOnState;
            tab.thenOnState = OnState::None;
            tab.onStateNested = true;
        }
    }
    tab.setAddress(m_devices[size_t(device)]->addressText());
    tab.deviceConnect();
    if (tab.handler()->queuedCount() != tab.unwritten.size() && !tab.mirrorLost) {
        tab.mirrorLost = true;
        broke(Rule::QueueAsExpected, QStringLiteral("tab %1 going %2 device %3 kept %4 queued commands, %5 expected")
                                         .arg(tab.index)
                                         .arg(elsewhere ? QStringLiteral("to another") : QStringLiteral("back to"))
                                         .arg(device)
                                         .arg(tab.handler()->queuedCount())
                                         .arg(tab.unwritten.size()));
    }
}

// What a tab that connects from inside a handler then does from inside what
// it is told of that connection: now and then nothing, else one of the
// reactions, by the step's draw.
OnState thenOnState(int draw)
{
    const OnState then[] = {OnState::None,
                            OnState::None,
                            OnState::DisconnectWhileConnecting,
                            OnState::AppendWhileConnecting,
                            OnState::CancelAndConnectWhileConnecting,
                            OnState::ReconnectSame,
                            OnState::ReconnectOther,
                            OnState::Append};
    return then[draw & 7];
}

// One step of the script: a pause, then one action on one tab. Every step
// takes the same draws whatever the tab's state lets it do, so that the
// script stays the seed's alone.
void Run::step()
{
    const int pauseMs = below(7);
    Tab& tab = *m_tabs[size_t(below(int(m_tabs.size())))];
    const int r = below(100);
    const int device = below(int(m_devices.size()));
    const bool sameDevice = chance(500);
    const bool rarely = chance(100);
    const bool queryWhileClosing = chance(500);
    const int kind = below(4);
    const int then = below(8);
    const int armedDraw = below(7);

    pump(pauseMs);
    for (auto& t : m_tabs) {
        sync(*t);
        sample(*t);
    }
    const QAbstractSocket::SocketState state = tab.getState();
    if (r < 43) {
        append(tab, Kind::Small, true);
    } else if (r < 60) {
        if (m_uploaded >= m_limits.uploadBudget)
            return;
        append(tab, r < 52 ? Kind::Memory : Kind::File, true);
        // The user lets the device go while it is still taking the upload.
        if (state == QAbstractSocket::ConnectedState && rarely)
            disconnectTab(tab, queryWhileClosing);
    } else if (r < 67) {
        if (state == QAbstractSocket::ConnectedState) {
            disconnectTab(tab, queryWhileClosing);
        } else if (state == QAbstractSocket::ClosingState && rarely) {
            dropAtOnce(tab, false);
        } else if (state == QAbstractSocket::ConnectingState) {
            letGoAsItComesUp(tab, kind & 1);
        }
    } else if (r < 90) {
        // Connect while the connection closes now and then, as any caller
        // of the device's deviceConnect may.
        if (state == QAbstractSocket::UnconnectedState || (state == QAbstractSocket::ClosingState && kind == 0)) {
            connectTab(tab, sameDevice ? tab.epochs.last().device : device);
            if (rarely && queryWhileClosing && tab.getState() == QAbstractSocket::ConnectingState)
                letGoAsItComesUp(tab, kind & 1);
        }
    } else if (r < 95) {
        tab.reaction = rarely ? Reaction::Disconnect : kind == 0 ? Reaction::Reconnect : Reaction::Query;
        tab.reactionDevice = device;
        tab.thenOnState = thenOnState(then);
    } else {
        const OnState armed[] = {OnState::ReconnectSame,          OnState::ReconnectOther,
                                 OnState::Append,                 OnState::DisconnectWhileConnecting,
                                 OnState::CancelWhileClosing,     OnState::ReconnectWhileClosing,
                                 OnState::ReconnectAndLetGo};
        tab.onState = armed[armedDraw];
        tab.onStateNested = false;
        tab.onStateCancels = kind & 1;
        tab.onStateDevice = device;
        tab.thenOnState = thenOnState(then);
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
        if (h->queuedCount() || h->commandInFlight() || SocketHandlerTestAccess::unsentBytes(*h) || SocketHandlerTestAccess::heldBytes(*h) || SocketHandlerTestAccess::streaming(*h)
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

bool Run::keptOpen(const Tab& tab)
{
    const Epoch& e = tab.epochs.last();
    bool kept = false;
    ScriptedThread& device = *m_devices[size_t(e.device)];
    device.run([&] { kept = e.connected && device.sim()->keptOpen(e.localPort); });
    return kept;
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
                           .arg(SocketHandlerTestAccess::streaming(*h) ? QStringLiteral(" streaming") : QString())
                           .arg(h->queuedCount())
                           .arg(h->commandInFlight() ? 1 : 0)
                           .arg(SocketHandlerTestAccess::unsentBytes(*h))
                           .arg(SocketHandlerTestAccess::heldBytes(*h))
                           .arg(SocketHandlerTestAccess::unreadInKernel(*h))
                           .arg(e.handed.size())
            + QStringLiteral(" (%1 bytes of a payload gathered, %2 in the socket's buffer)")
                  .arg(SocketHandlerTestAccess::heldBytes(*h) - SocketHandlerTestAccess::socketBuffer(*h))
                  .arg(SocketHandlerTestAccess::socketBuffer(*h));
        // The device's side of the same connection.
        const QList<ConnectionRecord>& recs = records.at(e.device);
        for (const ConnectionRecord& rec : recs) {
            if (!rec.open || rec.peerPort != e.localPort || !e.connected)
                continue;
            QList<ScriptedReply> expected;
            for (const ScriptedReply& reply : rec.replies) {
                if (!reply.cut && (reply.errorStatus >= 0 || reply.size > 0))
                    expected << reply;
            }
            const QString next = expected.size() > e.handed.size()
                ? QStringLiteral(" (the next 0x%1-0x%2 of %3 bytes)")
                      .arg(expected.at(e.handed.size()).protocol, 0, 16)
                      .arg(expected.at(e.handed.size()).request, 0, 16)
                      .arg(expected.at(e.handed.size()).size)
                : QString();
            line += QStringLiteral("; device: %1 replies to hand on%9, %2 bytes not yet written, "
                                   "%3 unacknowledged%4%5%7%8, %6 commands in")
                        .arg(expected.size())
                        .arg(rec.unsent)
                        .arg(rec.unacknowledged)
                        .arg(rec.paused ? QStringLiteral(", pausing") : QString())
                        .arg(rec.midCommand ? QStringLiteral(", mid-command") : QString())
                        .arg(rec.commands.size())
                        .arg(rec.readPaused ? QStringLiteral(", not reading") : QString())
                        .arg(rec.endedByDevice ? QStringLiteral(", ended its side") : QString())
                        .arg(next);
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
    const int steps = 80 + below(120);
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
        script.endAfterAnswer = 15;
        script.endMidAnswer = 8;
        script.keepOpen = 150;
        // Payloads that fill the read window exactly, with or without their
        // header, or miss it by a byte; and the same about a slice.
        script.edgeSizes = {window - 13, window - 12, window - 11, window - 1, window, window + 1,
                            slice - 1,   slice,       slice + 1};
        m_devices.push_back(
            std::make_unique<ScriptedThread>([script](mncpsim::ScriptedDevice& sim) { sim.setScript(script); }));
        if (!m_devices.back()->ok())
            return {QStringLiteral("test: no loopback address for a device")};
        m_deviceOf.insert(m_devices.back()->addressText(), d);
    }
    for (int i = 0; i < tabCount; ++i) {
        auto tab = std::make_unique<Tab>(this, i);
        Tab* t = tab.get();
        QObject::connect(t, &DeviceBase::protocolError, t,
                         [this, t](int protocol, int request, int status) { protocolError(*t, protocol, request, status); });
        QObject::connect(t, &DeviceBase::socketReadException, t, [this, t](const QString& text) {
            broke(Rule::NoSocketFailure, QStringLiteral("tab %1 could not read: %2").arg(t->index).arg(text));
        });
        QObject::connect(t, &DeviceBase::socketWriteException, t, [this, t](const QString& text) {
            broke(Rule::NoSocketFailure, QStringLiteral("tab %1 could not write: %2").arg(t->index).arg(text));
        });
        QObject::connect(t, &DeviceBase::commError, t, [this, t](int protocol, int request, int status) {
            broke(Rule::ReplyHeadersTaken, QStringLiteral("tab %1: reply header 0x%2-0x%3 refused (%4)%5")
                                               .arg(t->index)
                                               .arg(protocol, 0, 16)
                                               .arg(request, 0, 16)
                                               .arg(status)
                                               .arg(t->epochs.last().endedByPeer
                                                        ? QStringLiteral(", after the device ended the connection")
                                                        : QString()));
        });
        m_tabs.push_back(std::move(tab));
    }
    std::vector<int> settleDevice;
    for (int i = 0; i < tabCount; ++i)
        settleDevice.push_back(below(deviceCount));
    g_dropWarnings = 0;
    g_closedSocketTouched = 0;
    g_previousHandler = qInstallMessageHandler(countDropWarnings);

    m_active = true;
    for (int i = 0; i < tabCount; ++i)
        connectTab(*m_tabs[size_t(i)], below(deviceCount));
    for (int i = 0; i < steps; ++i)
        step();
    m_active = false;

    // Every tab connects once more and all is let come to rest. Nothing
    // moving for a while means a stall: the link has no timeouts, and every
    // device answers every command. A connection whose device keeps its end
    // open after the link closed its own closes only when Disconnect is
    // pressed again, which is what the user then does.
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
        for (size_t i = 0; i < m_tabs.size(); ++i) {
            Tab& t = *m_tabs[i];
            sync(t);
            sample(t);
            if (t.getState() == QAbstractSocket::UnconnectedState)
                connectTab(t, settleDevice[i]);
            else if (t.getState() == QAbstractSocket::ClosingState && keptOpen(t))
                dropAtOnce(t, false);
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
            broke(Rule::ComesToRest, QStringLiteral("not at rest after %1 ms (%2), nothing moved for %3 ms:\n%4")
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
    matchRecords(quiesced);
    checkRepliesAsWritten();
    checkRepliesNotExtra();
    checkRepliesAllHandedOn(quiesced);
    checkRepliesBeforeDeviceClose();
    checkCommandsKnown();
    checkCommandsOnce();
    checkCommandsToTheirDevice();
    checkCommandsOnTheirConnection();
    checkCommandsNotIntoClosing();
    checkCommandsInOrder();
    checkCommandsIntact();
    checkCommandsNotInside();
    checkCommandsWhole();
    checkCommandsWritten(quiesced);
    checkCommandHeadersTaken();
    checkDropsWarned();
    checkEndsOnce();
    qInstallMessageHandler(g_previousHandler);
    if (g_closedSocketTouched > 0)
        broke(Rule::NoSocketFailure,
              QStringLiteral("Qt warned %1 time(s) that a socket not open was read or written").arg(g_closedSocketTouched));

    int commands = 0;
    int handed = 0;
    int deviceEnds = 0;
    qint64 mostHeld = 0;
    for (const auto& t : m_tabs) {
        commands += int(t->commands.size());
        for (const Epoch& e : t->epochs)
            handed += e.handed.size();
        mostHeld = qMax(mostHeld, t->mostHeld);
    }
    for (const QList<ConnectionRecord>& records : qAsConst(m_records)) {
        for (const ConnectionRecord& rec : records)
            deviceEnds += rec.endedByDevice ? 1 : 0;
    }
    int byModel = 0;
    for (const auto& t : m_tabs)
        byModel += t->queries;
    m_summary = QStringLiteral("%1 tabs, %2 devices, %3 steps: %4 commands (%12 of the model's; %5 MiB uploaded), "
                               "%6 replies handed on, %7 disconnects (%8 left closing, %9 commands queued meanwhile, "
                               "%10 pressed again), %11 connections ended by their device, %13 connects while closing, "
                               "%14 acts from inside the link's signals (%15 from inside a connection started so), ")
                    .arg(tabCount)
                    .arg(deviceCount)
                    .arg(steps)
                    .arg(commands)
                    .arg(m_uploaded / MiB)
                    .arg(handed)
                    .arg(m_disconnects)
                    .arg(m_closing)
                    .arg(m_appendsClosing)
                    .arg(m_pressedAgain)
                    .arg(deviceEnds)
                    .arg(byModel)
                    .arg(m_connectsClosing)
                    .arg(m_reentries)
                    .arg(m_nested)
        + QStringLiteral("%1 uploads cut by Disconnect before their answer, at most %2 KiB held; %3 ms")
              .arg(m_abandonedUploads)
              .arg(mostHeld / KiB)
              .arg(clock.elapsed());
    QStringList out = m_faults;
    for (auto it = m_broken.constBegin(); it != m_broken.constEnd(); ++it) {
        if (it.value() > 5)
            out << QStringLiteral("%1: broken %2 more times").arg(QLatin1String(ruleText(it.key()).name)).arg(it.value() - 5);
    }
    // The tabs go before the devices, whose threads must outlive them.
    m_tabs.clear();
    m_devices.clear();
    return out;
}

// Finds each connection's record on its device (by the tab's port, in the
// order accepted), and lists every command the devices took in.
void Run::matchRecords(bool quiesced)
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
            if (e.record < 0) {
                // A connection its device ended at once may be gone before
                // the tab learns its port.
                if (!e.handed.isEmpty() || (quiesced && ei == t->epochs.size() - 1))
                    broke(Rule::Test, QStringLiteral("tab %1 connection %2 (device %3): the device has no record of it")
                                          .arg(t->index)
                                          .arg(ei)
                                          .arg(e.device));
                continue;
            }
            const QString where = QStringLiteral("tab %1 connection %2 (device %3)").arg(t->index).arg(ei).arg(e.device);
            for (const ScriptedCommand& sc : record(e).commands) {
                Arrival a;
                a.tab = t.get();
                a.epoch = ei;
                a.taken = &sc;
                const int seq = t->byWire.value((quint32(sc.protocol) << 16) | sc.request, -1);
                if (seq >= 0) {
                    Command& c = t->commands[size_t(seq)];
                    ++c.arrivals;
                    a.queued = &c;
                    a.what = where + QStringLiteral(": command %1 (%2 bytes%3%4)")
                                         .arg(seq)
                                         .arg(c.size)
                                         .arg(c.kind == Kind::File     ? QStringLiteral(", from a file")
                                              : c.kind == Kind::Memory ? QStringLiteral(", in memory")
                                                                       : QString())
                                         .arg(c.appendedClosing ? QStringLiteral(", queued after Disconnect") : QString());
                } else {
                    a.what = where + QStringLiteral(": a command 0x%1-0x%2").arg(sc.protocol, 0, 16).arg(sc.request, 0, 16);
                }
                m_arrivals << a;
            }
        }
    }
}

// The replies a device wrote whole on a connection, that the link hands on
// (an empty reply is not).
QList<ScriptedReply> Run::wholeReplies(const Epoch& e) const
{
    QList<ScriptedReply> sent;
    for (const ScriptedReply& r : record(e).replies) {
        if (!r.cut && (r.errorStatus >= 0 || r.size > 0))
            sent << r;
    }
    return sent;
}

void Run::checkRepliesAsWritten()
{
    for (auto& t : m_tabs) {
        for (int ei = 0; ei < t->epochs.size(); ++ei) {
            const Epoch& e = t->epochs.at(ei);
            if (e.record < 0)
                continue;
            const QList<ScriptedReply> sent = wholeReplies(e);
            const int n = qMin(sent.size(), e.handed.size());
            for (int i = 0; i < n; ++i) {
                const ScriptedReply& s = sent.at(i);
                const HandedOn& h = e.handed.at(i);
                const bool same = s.protocol == h.protocol && s.request == h.request && s.errorStatus == h.errorStatus
                    && (s.errorStatus >= 0
                        || (s.size == h.size
                            && (s.size >= 8 ? s.seed == h.seed : mncpsim::pattern::make(s.seed, s.size) == h.small)));
                if (!same) {
                    broke(Rule::RepliesAsWritten,
                          QStringLiteral("tab %1 connection %2 (device %3): reply %4 handed on is 0x%5-0x%6 (%7 bytes, "
                                         "status %8), the device wrote 0x%9-0x%10 (%11 bytes, status %12)")
                              .arg(t->index)
                              .arg(ei)
                              .arg(e.device)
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
        }
    }
}

void Run::checkRepliesNotExtra()
{
    for (auto& t : m_tabs) {
        for (int ei = 0; ei < t->epochs.size(); ++ei) {
            const Epoch& e = t->epochs.at(ei);
            if (e.record >= 0 && e.handed.size() > wholeReplies(e).size())
                broke(Rule::RepliesNotExtra, QStringLiteral("tab %1 connection %2 (device %3): %4 replies handed on, "
                                                            "the device wrote %5")
                                                 .arg(t->index)
                                                 .arg(ei)
                                                 .arg(e.device)
                                                 .arg(e.handed.size())
                                                 .arg(wholeReplies(e).size()));
        }
    }
}

// How many of the replies a device wrote whole were not handed on (the
// first `handed` were), and the first of them.
QString notHandedOn(const QList<ScriptedReply>& sent, int handed)
{
    const ScriptedReply& first = sent.at(handed);
    return QStringLiteral("%1 of %2 replies never handed on, the first 0x%3-0x%4 of %5 bytes")
        .arg(sent.size() - handed)
        .arg(sent.size())
        .arg(first.protocol, 0, 16)
        .arg(first.request, 0, 16)
        .arg(first.size);
}

void Run::checkRepliesAllHandedOn(bool quiesced)
{
    if (!quiesced)
        return;
    for (auto& t : m_tabs) {
        const int ei = t->epochs.size() - 1;
        const Epoch& e = t->epochs.at(ei);
        if (e.record < 0 || e.disconnected || e.endedByPeer)
            continue;
        const QList<ScriptedReply> sent = wholeReplies(e);
        if (e.handed.size() < sent.size())
            broke(Rule::RepliesAllHandedOn, QStringLiteral("tab %1 connection %2 (device %3): %4")
                                                .arg(t->index)
                                                .arg(ei)
                                                .arg(e.device)
                                                .arg(notHandedOn(sent, e.handed.size())));
    }
}

// A device that closed its end (not resetting it) while the tab still held
// the connection: what it wrote whole before is handed on.
void Run::checkRepliesBeforeDeviceClose()
{
    for (auto& t : m_tabs) {
        for (int ei = 0; ei < t->epochs.size(); ++ei) {
            const Epoch& e = t->epochs.at(ei);
            if (e.record < 0 || e.disconnected || !record(e).endedByDevice || record(e).ending == mncpsim::Ending::Reset)
                continue;
            const QList<ScriptedReply> sent = wholeReplies(e);
            if (e.handed.size() < sent.size())
                broke(Rule::RepliesBeforeDeviceClose,
                      QStringLiteral("tab %1 connection %2 (device %3, which %4): %5")
                          .arg(t->index)
                          .arg(ei)
                          .arg(e.device)
                          .arg(record(e).ending == mncpsim::Ending::Close ? QStringLiteral("closed its end")
                                                                          : QStringLiteral("shut its sending side"))
                          .arg(notHandedOn(sent, e.handed.size())));
        }
    }
}

void Run::checkCommandsKnown()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (!a.queued)
            broke(Rule::CommandsKnown, a.what + QStringLiteral(" never queued here"));
    }
}

void Run::checkCommandsOnce()
{
    QSet<const Command*> seen;
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (a.queued && !seen.contains(a.queued))
            seen.insert(a.queued);
        else if (a.queued)
            broke(Rule::CommandsOnce, a.what + QStringLiteral(" written again"));
    }
}

void Run::checkCommandsToTheirDevice()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (!a.queued)
            continue;
        const int queuedFor = a.queued->meantFor;
        if (a.queued->droppedByReconnect)
            broke(Rule::CommandsToTheirDevice,
                  a.what + QStringLiteral(" was queued for device %1 and should have been dropped").arg(queuedFor));
        else if (queuedFor != a.tab->epochs.at(a.epoch).device)
            broke(Rule::CommandsToTheirDevice, a.what + QStringLiteral(" was queued for device %1").arg(queuedFor));
    }
}

void Run::checkCommandsOnTheirConnection()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (a.queued && a.queued->leftEpoch != a.epoch)
            broke(Rule::CommandsOnTheirConnection,
                  a.what + QStringLiteral(" arrived here but left the queue on connection %1").arg(a.queued->leftEpoch));
    }
}

void Run::checkCommandsNotIntoClosing()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (a.queued && a.queued->leftEpoch == a.epoch && a.queued->leftAfterDisconnect)
            broke(Rule::CommandsNotIntoClosing, a.what + QStringLiteral(" written after Disconnect, into the closing "
                                                                        "connection"));
    }
}

void Run::checkCommandsInOrder()
{
    QHash<const Tab*, int> last;
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (!a.queued)
            continue;
        const int before = last.value(a.tab, -1);
        if (a.queued->seq <= before)
            broke(Rule::CommandsInOrder, a.what + QStringLiteral(" came after command %1").arg(before));
        last[a.tab] = qMax(before, a.queued->seq);
    }
}

void Run::checkCommandsIntact()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (!a.queued || a.taken->headerInside)
            continue;
        const Command& c = *a.queued;
        const ScriptedCommand& sc = *a.taken;
        if (sc.announced != c.size) {
            broke(Rule::CommandsIntact, a.what + QStringLiteral(" announced %1 bytes").arg(sc.announced));
            continue;
        }
        const bool contentOk = c.size >= 8 ? (sc.received < 8 || sc.seed == c.seed) && sc.mismatchAt < 0
                                           : sc.smallPayload == c.small.left(int(sc.received));
        if (!contentOk)
            broke(Rule::CommandsIntact, a.what + QStringLiteral(": payload differs from byte %1 on").arg(sc.mismatchAt));
    }
}

void Run::checkCommandsNotInside()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (a.queued && a.taken->headerInside)
            broke(Rule::CommandsNotInside,
                  a.what + QStringLiteral(": another command's header came %1 bytes into its payload").arg(a.taken->mismatchAt));
    }
}

// Disconnect abandons the command in flight and what is left of its file;
// one the device has already answered is another matter: the link took it
// as done. Cancel, Disconnect pressed again and Connect while it closes drop
// the connection with whatever it was sending, and a device that ends the
// connection takes no more.
void Run::checkCommandsWhole()
{
    for (const Arrival& a : qAsConst(m_arrivals)) {
        if (!a.queued || a.taken->whole)
            continue;
        const Epoch& e = a.tab->epochs.at(a.epoch);
        if (e.droppedAtOnce || (e.record >= 0 && record(e).endedByDevice))
            continue;
        if (a.queued->kind == Kind::File && e.disconnected && !a.taken->answeredAtHeader && a.epoch == a.queued->leftEpoch)
            ++m_abandonedUploads;
        else
            broke(Rule::CommandsWhole, a.what + QStringLiteral(" cut after %1 bytes%2%3%4")
                                                    .arg(a.taken->received)
                                                    .arg(a.taken->answeredAtHeader ? QStringLiteral(", answered at its header")
                                                                                   : QString())
                                                    .arg(e.disconnected ? QStringLiteral(", by Disconnect") : QString())
                                                    .arg(closeNote(e)));
    }
}

// A command may be lost with the connection it left the queue on when the
// device ended that connection or the tab dropped it at once.
void Run::checkCommandsWritten(bool quiesced)
{
    if (!quiesced)
        return;
    for (auto& t : m_tabs) {
        for (const Command& c : t->commands) {
            if (c.arrivals > 0 || c.droppedByReconnect)
                continue;
            if (c.leftEpoch >= 0) {
                const Epoch& left = t->epochs.at(c.leftEpoch);
                if (left.droppedAtOnce || left.endedByPeer || (left.record >= 0 && record(left).endedByDevice))
                    continue;
            }
            broke(Rule::CommandsWritten,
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

void Run::checkCommandHeadersTaken()
{
    QMutexLocker lock(&g_rejectionMutex);
    for (const QString& r : qAsConst(g_rejections))
        broke(Rule::CommandHeadersTaken, QStringLiteral("a device refused a command header (%1): the stream lost its "
                                                        "framing")
                                             .arg(r));
    g_rejections.clear();
}

// Every connection but a tab's last was told its end once; the last, at
// rest, not at all.
void Run::checkEndsOnce()
{
    for (auto& t : m_tabs) {
        for (int ei = 0; ei < t->epochs.size(); ++ei) {
            const Epoch& e = t->epochs.at(ei);
            const bool last = ei == t->epochs.size() - 1;
            if ((!last && e.ends != 1) || (last && e.ends > 1))
                broke(Rule::EndsOnce, QStringLiteral("tab %1 connection %2 (device %3) was told its end %4 times")
                                          .arg(t->index)
                                          .arg(ei)
                                          .arg(e.device)
                                          .arg(e.ends));
        }
    }
}

void Run::checkDropsWarned()
{
    if (g_dropWarnings != m_expectedDropWarnings)
        broke(Rule::DropsWarned, QStringLiteral("%1 warnings of a queue dropped for another device, %2 expected")
                                     .arg(g_dropWarnings)
                                     .arg(m_expectedDropWarnings));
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

int main(int argc, char** argv)
{
    // A run made longer on purpose must not end at QtTest's five minutes per
    // test function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")
        && (qEnvironmentVariableIsSet("TESSALINE_LINK_RANDOM_RUNS")
            || qEnvironmentVariableIsSet("TESSALINE_LINK_RANDOM_SECONDS")))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(24 * 3600 * 1000));
    QCoreApplication app(argc, argv);
    TestLinkRandom test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_link_random.moc"
