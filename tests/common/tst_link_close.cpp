// Where a connection ends: what a device sent before it closed reaches the
// model whole and before the tab hears of the close, nothing of it comes
// after, and closing keeps its promises (a second press drops the connection
// at once, a closing connection reads on until the device lets go).
// Devices that flood other tabs run on threads of their own, as devices do.
#include "devicebase.h"
#include "drawn.h"
#include "mncp.h"
#include "mncpsim.h"
#include "simthread.h"
#include "sockethandlertestaccess.h"
#include "testsupport.h"

#include <QBuffer>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using mncpsim::Reply;
using mncpsim::SimThread;
using mncpsim::Simulator;
using testsupport::LogCapture;
using testsupport::RecordingDevice;
using testsupport::waitUntil;

namespace {

QByteArray replyBytes(const QByteArray& payload, quint16 request = 1)
{
    return mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, request, payload));
}

// A tab whose reader, driven without a network, spends the whole slice of a
// turn at once (a slice's worth of replies without payload), so that any
// other reader has to wait for its turn.
class SliceSpender
{
public:
    SliceSpender()
    {
        for (int i = 0; i < SocketHandler::kRepliesPerSlice; ++i)
            m_flood += replyBytes(QByteArray());
        m_input.setBuffer(&m_flood);
        m_input.open(QIODevice::ReadOnly);
        SocketHandlerTestAccess::feedFrom(*m_tab.handler(), &m_input);
    }
    void spend() { SocketHandlerTestAccess::readyRead(*m_tab.handler()); }

private:
    QByteArray m_flood;
    QBuffer m_input;
    RecordingDevice m_tab;
};

// A payload that names itself in its first bytes; the rest, read as a
// header, would name protocol and request 0x4141.
QByteArray named(const QByteArray& name, int size)
{
    return name + '.' + QByteArray(qMax(0, size - name.size() - 1), 'A');
}

QByteArray nameOf(const QByteArray& payload)
{
    return payload.left(payload.indexOf('.'));
}

// A tab whose device floods it: counts what it is handed and keeps none of
// it, so that a long flood costs nothing.
class FloodedTab : public DeviceBase
{
public:
    FloodedTab()
        : DeviceBase(nullptr, MNCP_TCP_PORT)
    {
    }
    void processData(const QByteArray&, const transport_header&) override { ++replies; }
    qint64 replies = 0;
};

// Tabs whose device floods them with replies (header-only by default), so
// that the slice every connection shares is spent at every turn and any
// other reader has to wait for its turn.
struct BusyNeighbours
{
    explicit BusyNeighbours(int tabCount, quint32 payloadSize = 0)
        : device([](Simulator& sim) { sim.setRecordCommands(false); })
    {
        for (int i = 0; i < tabCount; ++i) {
            tabs.push_back(std::make_unique<FloodedTab>());
            ok = ok && testsupport::connectDevice(*tabs.back(), device.addressText());
        }
        ok = ok && device.ok() && waitUntil([&] { return device.clientCount() == tabCount; });
        if (ok)
            device.run([&] { device.sim()->flood(MNCP_PROTOCOL_SYSTEM_EVENT, 2, payloadSize, 1000000000); });
        // The flood is under way once every tab is handed replies.
        ok = ok && waitUntil([&] {
                 for (const auto& tab : tabs) {
                     if (tab->replies == 0 && SocketHandlerTestAccess::heldBytes(*tab->handler()) == 0)
                         return false;
                 }
                 return true;
             });
    }
    ~BusyNeighbours()
    {
        device.run([&] { device.sim()->stopFlood(); });
        for (const auto& tab : tabs)
            tab->deviceCancelConnect();
    }
    SimThread device;
    std::vector<std::unique_ptr<FloodedTab>> tabs;
    bool ok = true;
};

// What a tab saw, in order: each reply's name and the moment it was told
// the connection had gone.
struct Witness
{
    explicit Witness(RecordingDevice& dev)
    {
        dev.onData = [this](const QByteArray& payload, const transport_header&) { events << nameOf(payload); };
        QObject::connect(&dev, &DeviceBase::stateChanged, &dev, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                events << QByteArray("closed");
        });
    }
    QList<QByteArray> events;
};

// Qt warns when a socket that is not open is read or written ("device not
// open"): whichever way a connection ends, the socket closing itself inside a
// write included, the link never touches a closed socket. Every test of
// this program fails on that warning.
QtMessageHandler g_chainedHandler = nullptr;
std::atomic<int> g_closedSocketTouched{0};

void watchForClosedSocket(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("device not open")))
        ++g_closedSocketTouched;
    g_chainedHandler(type, context, message);
}

} // namespace

class TestLinkClose : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        g_closedSocketTouched = 0;
        g_chainedHandler = qInstallMessageHandler(watchForClosedSocket);
    }
    void cleanup()
    {
        qInstallMessageHandler(g_chainedHandler);
        QCOMPARE(g_closedSocketTouched.load(), 0);
    }
    void endHandsOnWhatCameBeforeIt_data();
    void endHandsOnWhatCameBeforeIt();
    void lastRepliesBeforeACloseAreHandedOnWhileOthersFlood_data();
    void lastRepliesBeforeACloseAreHandedOnWhileOthersFlood();
    void reconnectAtOnceGetsNothingOfTheOldConnection_data();
    void reconnectAtOnceGetsNothingOfTheOldConnection();
    void pressedAgainWhileClosingDropsTheConnection_data();
    void pressedAgainWhileClosingDropsTheConnection();
    void disconnectUnderAFullReadWindowFinishes_data();
    void disconnectUnderAFullReadWindowFinishes();
    void resetAfterAnAnswerWhileTheNextCommandGoesOut();
    void callerReentersWhenTheConnectionEnds_data();
    void callerReentersWhenTheConnectionEnds();
    void disconnectBeforeTheConnectionIsUpWritesNothing_data();
    void disconnectBeforeTheConnectionIsUpWritesNothing();
    void reconnectFromAFailureSignalReadsTheNextConnection_data();
    void reconnectFromAFailureSignalReadsTheNextConnection();
    void modelQueriesOnceWhenAListenerLetsTheConnectionGoOnConnected();
    void modelLettingGoWhileTheEndIsToldHearsItOnce_data();
    void modelLettingGoWhileTheEndIsToldHearsItOnce();
    void nothingReachesTheModelAfterDisconnectFromTheFirmwareNotice();
    void disconnectAndConnectElsewhereInOneHandler();
    void deviceDeletedFromInsideWhatItIsTold_data();
    void deviceDeletedFromInsideWhatItIsTold();
    void connectionEndingInItsFirstWriteIsToldInOrder();
    void disconnectWithRepliesUnreadEndsCleanly();
    void lastReplyOutlivesAWriteThatFindsTheConnectionGone();
    void lastReplyTheKernelHeldOutlivesAWriteThatFindsTheConnectionGone();
};

// The reader, its input fed by the test, is at each point a connection can
// end: waiting for its turn with a reply whole in the socket or gathered, or
// in the middle of a reply. Every whole reply is handed on, in order, before
// Unconnected; a reply cut off is dropped without an error; nothing comes
// at a later turn.
void TestLinkClose::endHandsOnWhatCameBeforeIt_data()
{
    QTest::addColumn<QByteArray>("first");  // read before the slice is spent
    QTest::addColumn<QByteArray>("second"); // read after, then the end
    QTest::addColumn<QList<QByteArray>>("expected");
    const QByteArray one = replyBytes(named("one", 4000));
    const QByteArray two = replyBytes(named("two", 100));
    const QByteArray three = replyBytes(named("three", 12));
    QTest::newRow("whole in the socket, waiting for its turn") << QByteArray() << one << QList<QByteArray>{"one"};
    QTest::newRow("gathered whole, waiting for its turn")
        << one.left(40) << one.mid(40) << QList<QByteArray>{"one"};
    QTest::newRow("three whole, waiting for their turn")
        << QByteArray() << one + two + three << QList<QByteArray>{"one", "two", "three"};
    QTest::newRow("cut off in its payload") << QByteArray() << one.left(2000) << QList<QByteArray>{};
    QTest::newRow("cut off in its header") << QByteArray() << two.left(5) << QList<QByteArray>{};
    QTest::newRow("two whole, the third cut off")
        << one.left(40) << one.mid(40) + two + three.left(15) << QList<QByteArray>{"one", "two"};
}

void TestLinkClose::endHandsOnWhatCameBeforeIt()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QList<QByteArray>, expected);

    SliceSpender busy;

    QByteArray arrived = first;
    QBuffer input(&arrived);
    QVERIFY(input.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    SocketHandlerTestAccess::feedFrom(*dev.handler(), &input);
    QVERIFY(SocketHandlerTestAccess::connectNow(*dev.handler(), sim.addressText(), MNCP_TCP_PORT));
    Witness witness(dev);
    QSignalSpy commErrors(&dev, &DeviceBase::commError);
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    // Whatever an earlier test left of a slice is renewed by now.
    QCoreApplication::sendPostedEvents();

    SocketHandlerTestAccess::readyRead(*dev.handler());
    busy.spend();
    arrived += second;
    SocketHandlerTestAccess::readyRead(*dev.handler());
    QCOMPARE(witness.events, QList<QByteArray>{});

    SocketHandlerTestAccess::endConnection(*dev.handler());
    QCOMPARE(witness.events, expected + QList<QByteArray>{"closed"});
    QVERIFY(!SocketHandlerTestAccess::waitingForTurn(*dev.handler()));
    QCOMPARE(SocketHandlerTestAccess::heldBytes(*dev.handler()), qint64(0));
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(witness.events, expected + QList<QByteArray>{"closed"});
    QCOMPARE(commErrors.size(), 0);
    QCOMPARE(readErrors.size(), 0);
}

// Over real connections: a device sends its last replies and closes while
// other tabs are flooded, so that its reader waits for its turn when the
// close comes. Every reply arrives once, whole, before the close; none is
// read as a header (a communication error after a clean close).
void TestLinkClose::lastRepliesBeforeACloseAreHandedOnWhileOthersFlood_data()
{
    QTest::addColumn<int>("neighbours");
    QTest::addColumn<quint32>("neighbourPayload");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("splitAfterMs"); // the header alone first, the rest this much later
    QTest::addColumn<int>("rounds");
    QTest::newRow("one reply, header then payload, then the close") << 1 << 0u << 1 << 4000 << 50 << 30;
    QTest::newRow("100 replies of 20,000 bytes, then the close") << 4 << 20000u << 100 << 20000 << 0 << 5;
}

void TestLinkClose::lastRepliesBeforeACloseAreHandedOnWhileOthersFlood()
{
    QFETCH(int, neighbours);
    QFETCH(quint32, neighbourPayload);
    QFETCH(int, replies);
    QFETCH(int, payloadSize);
    QFETCH(int, splitAfterMs);
    QFETCH(int, rounds);

    BusyNeighbours busy(neighbours, neighbourPayload);
    QVERIFY(busy.ok);
    SimThread closing;
    QVERIFY(closing.ok());
    QList<QByteArray> expected;
    QByteArray stream;
    for (int i = 0; i < replies; ++i) {
        const QByteArray name = "r" + QByteArray::number(i);
        expected << name;
        stream += replyBytes(named(name, payloadSize));
    }
    expected << "closed";

    for (int round = 0; round < rounds; ++round) {
        RecordingDevice dev;
        Witness witness(dev);
        QSignalSpy commErrors(&dev, &DeviceBase::commError);
        QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
        QVERIFY(testsupport::connectDevice(dev, closing.addressText()));
        QVERIFY(waitUntil([&] { return closing.clientCount() == 1; }));
        if (splitAfterMs > 0) {
            closing.run([&] { closing.sim()->sendRaw(stream.left(MNCP_HEADER_SIZE)); });
            QTest::qWait(splitAfterMs);
            closing.run([&] {
                closing.sim()->sendRaw(stream.mid(MNCP_HEADER_SIZE));
                closing.sim()->closeClientsWhenSent();
            });
        } else {
            closing.run([&] {
                closing.sim()->sendRaw(stream);
                closing.sim()->closeClientsWhenSent();
            });
        }
        QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(testsupport::deliverPostedEvents());
        QVERIFY2(witness.events == expected,
                 qPrintable(QStringLiteral("round %1: %2 of %3 replies before the close; seen: %4")
                                .arg(round)
                                .arg(witness.events.indexOf("closed"))
                                .arg(replies)
                                .arg(QString::fromLatin1(witness.events.mid(0, 6).join(' ')))));
        QCOMPARE(commErrors.size(), 0);
        QCOMPARE(readErrors.size(), 0);
        QVERIFY(waitUntil([&] { return closing.clientCount() == 0; }));
    }
}

// The tab reconnects the moment it hears of the close, to the same device
// or another, while the old connection's last replies (and a cut-off
// header after them) may still be buffered. They are handed on before the
// close or not at all; the new connection brings only its own.
void TestLinkClose::reconnectAtOnceGetsNothingOfTheOldConnection_data()
{
    QTest::addColumn<bool>("sameDevice");
    QTest::newRow("to the same device") << true;
    QTest::newRow("to another device") << false;
}

void TestLinkClose::reconnectAtOnceGetsNothingOfTheOldConnection()
{
    QFETCH(bool, sameDevice);
    BusyNeighbours busy(1);
    QVERIFY(busy.ok);
    SimThread first;
    SimThread second;
    QVERIFY(first.ok() && second.ok());
    SimThread& next = sameDevice ? first : second;

    RecordingDevice dev;
    Witness witness(dev);
    QSignalSpy commErrors(&dev, &DeviceBase::commError);
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    QVERIFY(testsupport::connectDevice(dev, first.addressText()));
    QVERIFY(waitUntil([&] { return first.clientCount() == 1; }));
    bool reconnecting = false;
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev, [&](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::UnconnectedState || reconnecting)
            return;
        reconnecting = true;
        dev.setAddress(next.addressText());
        dev.deviceConnect();
    });

    const QByteArray old = replyBytes(named("old1", 3000)) + replyBytes(named("old2", 12)) + replyBytes(named("old3", 900))
        + QByteArray(7, 'A');
    first.run([&] {
        first.sim()->sendRaw(old);
        first.sim()->closeClientsWhenSent();
    });
    QVERIFY(waitUntil([&] { return reconnecting && dev.getState() == QAbstractSocket::ConnectedState; }));
    QVERIFY(waitUntil([&] { return next.clientCount() == 1; }));
    next.run([&] { next.sim()->sendRaw(replyBytes(named("new", 64))); });
    QVERIFY(waitUntil([&] { return witness.events.contains("new"); }));
    QVERIFY(testsupport::deliverPostedEvents());

    QCOMPARE(witness.events, (QList<QByteArray>{"old1", "old2", "old3", "closed", "new"}));
    QCOMPARE(commErrors.size(), 0);
    QCOMPARE(readErrors.size(), 0);
    QCOMPARE(dev.getState(), QAbstractSocket::ConnectedState);
    dev.deviceCancelConnect();
}

// A device that reads nothing more holds a closing connection for good,
// since what was written must reach it first. Disconnect pressed again, or
// Connect, drops that connection at once; Connect then connects.
void TestLinkClose::pressedAgainWhileClosingDropsTheConnection_data()
{
    QTest::addColumn<bool>("connectAgain");
    QTest::newRow("Disconnect again") << false;
    QTest::newRow("Connect") << true;
}

void TestLinkClose::pressedAgainWhileClosingDropsTheConnection()
{
    QFETCH(bool, connectAgain);
    Simulator sim;
    sim.setHeldPayloadLimit(1024 * 1024);
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy writeErrors(&dev, &DeviceBase::socketWriteException);
    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForClients(1));
    sim.holdReading(); // from now on the device reads nothing

    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(32 * 1024 * 1024, 'f'));
    testsupport::settle(200);
    dev.deviceDisconnect();
    QCOMPARE(dev.getState(), QAbstractSocket::ClosingState);
    testsupport::settle(200);
    QCOMPARE(dev.getState(), QAbstractSocket::ClosingState);

    if (connectAgain) {
        dev.deviceConnect();
    } else {
        dev.deviceDisconnect();
        QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
        QCOMPARE(SocketHandlerTestAccess::unsentBytes(*dev.handler()), qint64(0));
        dev.deviceConnect();
    }
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState; }));
    QCOMPARE(writeErrors.size(), 0);
    dev.deviceCancelConnect();
}

// Disconnect while the socket's read window is full of a flooding device's
// replies, pressed from the model's handler of a reply or while the reader
// waits for its turn: the closing connection must read and drop all it
// holds, and go on reading what comes, or the socket never reads again (a
// full window stops it until a read empties it), never sees the device
// close, and the tab stays Closing.
void TestLinkClose::disconnectUnderAFullReadWindowFinishes_data()
{
    QTest::addColumn<bool>("waitingForTurn");
    QTest::newRow("from the model's handler of a reply") << false;
    QTest::newRow("while the reader waits for its turn") << true;
}

void TestLinkClose::disconnectUnderAFullReadWindowFinishes()
{
    QFETCH(bool, waitingForTurn);
    SliceSpender busy;
    SimThread device([](Simulator& sim) { sim.setRecordCommands(false); });
    QVERIFY(device.ok());
    RecordingDevice dev;
    qint64 heldAtDisconnect = -1;
    dev.onData = [&](const QByteArray&, const transport_header&) {
        dev.received.clear();
        if (!waitingForTurn && heldAtDisconnect < 0 && SocketHandlerTestAccess::heldBytes(*dev.handler()) >= SocketHandler::kReadWindow / 2) {
            heldAtDisconnect = SocketHandlerTestAccess::heldBytes(*dev.handler());
            dev.deviceDisconnect();
        }
    };
    QVERIFY(testsupport::connectDevice(dev, device.addressText()));
    QVERIFY(waitUntil([&] { return device.clientCount() == 1; }));
    device.run([&] { device.sim()->flood(MNCP_PROTOCOL_SYSTEM_EVENT, 1, 64 * 1024, 1000000000); });

    if (waitingForTurn) {
        // The reader parks with the slice spent, and without a turn of the
        // event loop the socket takes in what comes until its window is full.
        QCoreApplication::sendPostedEvents();
        busy.spend();
        QDeadlineTimer filled(testsupport::kWaitMs);
        while (SocketHandlerTestAccess::socketBuffer(*dev.handler()) < SocketHandler::kReadWindow
               && !filled.hasExpired())
            SocketHandlerTestAccess::takeInArrived(*dev.handler(), 100);
        QCOMPARE(SocketHandlerTestAccess::socketBuffer(*dev.handler()), SocketHandler::kReadWindow);
        // Once more: the socket finds its window full and stops watching for
        // input until a read empties it.
        SocketHandlerTestAccess::takeInArrived(*dev.handler(), 100);
        QVERIFY(SocketHandlerTestAccess::waitingForTurn(*dev.handler()));
        heldAtDisconnect = SocketHandlerTestAccess::heldBytes(*dev.handler());
        dev.deviceDisconnect();
    }
    QVERIFY2(waitUntil([&] { return heldAtDisconnect >= 0; }), "the read window never filled");
    QVERIFY2(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }),
             qPrintable(QStringLiteral("still %1 with %2 bytes held, %3 in the kernel")
                            .arg(dev.getState())
                            .arg(SocketHandlerTestAccess::heldBytes(*dev.handler()))
                            .arg(SocketHandlerTestAccess::unreadInKernel(*dev.handler()))));
    QVERIFY(waitUntil([&] { return device.clientCount() == 0; }));
}

// A device answers and resets the connection at once. The answer releases
// the next command, whose write then fails on the reset connection, and the
// socket drops the connection in the middle of that write: the link must
// come out of it Unconnected, with the command given up, not crash.
void TestLinkClose::resetAfterAnAnswerWhileTheNextCommandGoesOut()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "M-1");
    sim.injectFault(mncpsim::Fault::of(mncpsim::Fault::ResetAfter, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL));
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(dev.received.size(), 1);
    QVERIFY(dev.connectTo(sim));
}

namespace {

// How a connection ends.
enum Ending { Cancel, Disconnect, DisconnectAgain, ConnectSame, ConnectOther, DeviceCloses, DeviceResets };

QByteArray nameOfDevice(const Simulator& sim, const Simulator& a)
{
    return &sim == &a ? "A" : "B";
}

bool sentTo(const Simulator& sim, quint16 request)
{
    for (const auto& command : sim.commands()) {
        if (command.protocol == MNCP_PROTOCOL_BASIC_INFO && command.request == request)
            return true;
    }
    return false;
}

// What the caller does from inside what the link tells it: steps, each
// taken on the first notice of its kind after the step before, written
// "closing: cancel | closed: queue, connect B | lookup: disconnect". The
// notices are "closing", "closed", "lookup" and "connecting"; the acts
// "cancel", "disconnect", "connect A", "connect B" and "queue" (a serial
// query).
struct Step
{
    QByteArray on;
    QList<QByteArray> acts;
};

QList<Step> parseSteps(const QByteArray& script)
{
    QList<Step> steps;
    for (const QByteArray& part : script.split('|')) {
        const int colon = part.indexOf(':');
        if (colon < 0)
            continue;
        Step step;
        step.on = part.left(colon).trimmed();
        for (const QByteArray& act : part.mid(colon + 1).split(','))
            step.acts << act.trimmed();
        steps << step;
    }
    return steps;
}

QByteArray stateNotice(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::HostLookupState:
        return "lookup";
    case QAbstractSocket::ConnectingState:
        return "connecting";
    case QAbstractSocket::ConnectedState:
        return "connected";
    case QAbstractSocket::ClosingState:
        return "closing";
    case QAbstractSocket::UnconnectedState:
        return "closed";
    default:
        return "?";
    }
}

} // namespace

// Whatever the caller does from its handler of a connection's Closing or
// end (reconnect to the same device or another, cancel, disconnect, queue a
// command), and again from inside what it is then told of the connection it
// started, the link's own work touches only the connection it belongs to:
// the last connection reads its replies, nothing of the old one reaches the
// model after the close, each connection's end is told once and the next
// begins after it, and a command the caller queued goes out to the device
// the link meant it for (that of the last Connect it took on when the
// command was queued), or is dropped with a warning when the caller then
// connects elsewhere; nothing reaches the other device.
void TestLinkClose::callerReentersWhenTheConnectionEnds_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("target");   // the device the last connection goes to
    QTest::addColumn<QByteArray>("queuedTo"); // the device the queued query reaches; "" dropped, with a warning
    const QList<QPair<const char*, Ending>> endings = {
        {"Cancel", Cancel},
        {"Disconnect", Disconnect},
        {"Disconnect again while closing", DisconnectAgain},
        {"Connect to the same device while closing", ConnectSame},
        {"Connect to another device while closing", ConnectOther},
        {"the device closes", DeviceCloses},
        {"the device resets", DeviceResets},
    };
    // Where an ending with no reconnection of the caller's own ends up.
    const auto endsAt = [](Ending ending) -> QByteArray { return ending == ConnectOther ? "B" : "A"; };
    for (const auto& ending : endings) {
        const QByteArray at = endsAt(ending.second);
        QTest::addRow("%s, then nothing", ending.first) << int(ending.second) << QByteArray() << at << QByteArray("-");
        QTest::addRow("%s, then reconnect to the same device", ending.first)
            << int(ending.second) << QByteArray("closed: connect A") << QByteArray("A") << QByteArray("-");
        QTest::addRow("%s, then reconnect to another device", ending.first)
            << int(ending.second) << QByteArray("closed: connect B") << QByteArray("B") << QByteArray("-");
        QTest::addRow("%s, then queue a command", ending.first)
            << int(ending.second) << QByteArray("closed: queue") << at << at;
    }
    // From the handler of the Closing that an idle Disconnect or the
    // device's close passes on, from inside the socket's own close.
    for (const auto& ending : {endings.at(1), endings.at(5)}) {
        QTest::addRow("%s, then from Closing cancel", ending.first)
            << int(ending.second) << QByteArray("closing: cancel") << QByteArray("A") << QByteArray("-");
        QTest::addRow("%s, then from Closing disconnect", ending.first)
            << int(ending.second) << QByteArray("closing: disconnect") << QByteArray("A") << QByteArray("-");
        QTest::addRow("%s, then from Closing reconnect to another device", ending.first)
            << int(ending.second) << QByteArray("closing: connect B") << QByteArray("B") << QByteArray("-");
        QTest::addRow("%s, then from Closing cancel and reconnect", ending.first)
            << int(ending.second) << QByteArray("closing: cancel, connect B") << QByteArray("B") << QByteArray("-");
        QTest::addRow("%s, then from Closing queue a command", ending.first)
            << int(ending.second) << QByteArray("closing: queue") << QByteArray("A") << QByteArray("A");
    }
    // A Connect to another device while closing: what the caller queues
    // from the handler of the end it causes is meant for that device.
    QTest::newRow("Connect to another device while closing, then queue and connect back")
        << int(ConnectOther) << QByteArray("closed: queue, connect A") << QByteArray("A") << QByteArray();
    QTest::newRow("Connect to another device while closing, then connect back and queue")
        << int(ConnectOther) << QByteArray("closed: connect A, queue") << QByteArray("A") << QByteArray("A");
    QTest::newRow("Connect to another device while closing, then queue and connect to it")
        << int(ConnectOther) << QByteArray("closed: queue, connect B") << QByteArray("B") << QByteArray("B");
    // A second level: from inside what the caller is told of the
    // connection it started from a handler, it acts again.
    QTest::newRow("Disconnect, then reconnect elsewhere, and from its lookup cancel and connect back")
        << int(Disconnect) << QByteArray("closed: connect B | lookup: cancel, connect A") << QByteArray("A")
        << QByteArray("-");
    QTest::newRow("Disconnect, then reconnect elsewhere, and from its lookup disconnect")
        << int(Disconnect) << QByteArray("closed: connect B | lookup: disconnect") << QByteArray("A")
        << QByteArray("-");
    QTest::newRow("Disconnect, then reconnect elsewhere, and from its lookup queue a command")
        << int(Disconnect) << QByteArray("closed: connect B | lookup: queue") << QByteArray("B") << QByteArray("B");
    QTest::newRow("the device closes, then from Closing reconnect, and from that end cancel and connect back")
        << int(DeviceCloses) << QByteArray("closing: connect B | closed: queue | lookup: cancel, connect A")
        << QByteArray("A") << QByteArray();
    QTest::newRow("three levels: reconnect, cancel and connect back from its connecting, queue from that lookup")
        << int(Disconnect) << QByteArray("closed: connect B | connecting: cancel, connect A | lookup: queue")
        << QByteArray("A") << QByteArray("A");
    QTest::newRow("Connect to another device while closing, then queue, connect back, and from that lookup go "
                  "there again")
        << int(ConnectOther) << QByteArray("closed: queue, connect A | lookup: cancel, connect B") << QByteArray("B")
        << QByteArray();
}

void TestLinkClose::callerReentersWhenTheConnectionEnds()
{
    QFETCH(int, ending);
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, queuedTo);
    Simulator a;
    Simulator b;
    QVERIFY(a.listenOnFreeLoopback() && b.listenOnFreeLoopback());
    a.setHeldPayloadLimit(1024 * 1024);
    for (Simulator* sim : {&a, &b}) {
        const QByteArray name = nameOfDevice(*sim, a);
        sim->setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, named("model" + name, 40));
        sim->setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, named("serial" + name, 40));
    }
    a.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION, named("old2", 40));
    Simulator* const deviceNamed[] = {&a, &b};
    const auto device = [&](const QByteArray& name) { return deviceNamed[name == "B" ? 1 : 0]; };

    RecordingDevice dev;
    QList<QByteArray> events;
    dev.onData = [&](const QByteArray& payload, const transport_header&) { events << nameOf(payload); };
    QSignalSpy commErrors(&dev, &DeviceBase::commError);
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    QVERIFY(dev.connectTo(a));
    QVERIFY(a.waitForClients(1));
    a.sendRaw(replyBytes(named("old1", 3000)));
    QVERIFY(waitUntil([&] { return events.contains("old1"); }));
    LogCapture log;

    QList<Step> steps = parseSteps(script);
    bool armed = false; // the steps wait for the ending to begin
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev, [&](QAbstractSocket::SocketState state) {
        events << stateNotice(state);
        if (!armed || steps.isEmpty() || steps.first().on != stateNotice(state))
            return;
        const Step step = steps.takeFirst();
        for (const QByteArray& act : step.acts) {
            if (act == "cancel") {
                dev.deviceCancelConnect();
            } else if (act == "disconnect") {
                dev.deviceDisconnect();
            } else if (act.startsWith("connect ")) {
                dev.setAddress(device(act.mid(8))->addressText());
                dev.deviceConnect();
            } else if (act == "queue") {
                dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
            } else {
                QFAIL(act.constData());
            }
        }
    });

    armed = true;
    switch (ending) {
    case Cancel:
        dev.deviceCancelConnect();
        break;
    case Disconnect:
        dev.deviceDisconnect();
        break;
    case DisconnectAgain:
    case ConnectSame:
    case ConnectOther:
        // A device that reads nothing more keeps the connection closing.
        a.holdReading();
        dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(32 * 1024 * 1024, 'f'));
        testsupport::settle(100);
        armed = false;
        dev.deviceDisconnect();
        QCOMPARE(dev.getState(), QAbstractSocket::ClosingState);
        armed = true;
        if (ending == DisconnectAgain) {
            dev.deviceDisconnect();
        } else {
            dev.setAddress(device(ending == ConnectSame ? "A" : "B")->addressText());
            dev.deviceConnect();
        }
        break;
    case DeviceCloses:
        a.sendRaw(replyBytes(named("old2", 500)));
        a.closeClientsWhenSent();
        break;
    case DeviceResets:
        a.injectFault(mncpsim::Fault::of(mncpsim::Fault::ResetAfter, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION));
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION);
        break;
    }
    QVERIFY2(waitUntil([&] { return events.contains("closed") && steps.isEmpty(); }),
             qPrintable(QString::fromLatin1(events.join(' '))));
    // Whatever the caller left, it settles: connected, or (after a Cancel or
    // Disconnect of its own) unconnected, and then the caller connects.
    QVERIFY2(waitUntil([&] {
                 return dev.getState() == QAbstractSocket::ConnectedState
                     || dev.getState() == QAbstractSocket::UnconnectedState;
             }),
             qPrintable(QStringLiteral("state %1").arg(dev.getState())));
    if (dev.getState() == QAbstractSocket::UnconnectedState) {
        dev.setAddress(device(target)->addressText());
        dev.deviceConnect();
    }
    QVERIFY2(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState; }),
             qPrintable(QStringLiteral("state %1").arg(dev.getState())));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY2(waitUntil([&] { return events.contains("model" + target); }), qPrintable(QString::fromLatin1(events.join(' '))));
    QVERIFY(testsupport::deliverPostedEvents());
    const QString told = QString::fromLatin1(events.join(' '));

    // Nothing new before the old connection's end, nothing old after it.
    const int firstEnd = events.indexOf("closed");
    for (int i = 0; i < events.size(); ++i) {
        const bool old = events.at(i).startsWith("old");
        QVERIFY2(i < firstEnd ? !events.at(i).startsWith("model") && !events.at(i).startsWith("serial") : !old,
                 qPrintable(told));
    }
    // Each connection's end is told once, and the next begins after it;
    // the last one is up and reads.
    bool open = true;
    for (const QByteArray& event : qAsConst(events)) {
        if (event == "closed") {
            QVERIFY2(open, qPrintable(told));
            open = false;
        } else if (event == "lookup") {
            QVERIFY2(!open, qPrintable(told));
            open = true;
        } else if (!open) {
            QVERIFY2(event != "connecting" && event != "connected" && event != "closing", qPrintable(told));
        }
    }
    QVERIFY2(open && events.lastIndexOf("connected") > events.lastIndexOf("lookup"), qPrintable(told));
    QCOMPARE(commErrors.size(), 0);
    QCOMPARE(readErrors.size(), 0);

    // The queued query reached the device it was meant for, or none (with
    // a warning); nothing of the last connection's went to the other.
    const int warnings = int(log.messages().filter(QStringLiteral("queued command(s) for")).size());
    Simulator& other = target == "A" ? b : a;
    QVERIFY(!sentTo(other, MNCP_BASIC_MODEL));
    if (queuedTo == "-") {
        QVERIFY(!sentTo(a, MNCP_BASIC_SERIAL) && !sentTo(b, MNCP_BASIC_SERIAL));
        QCOMPARE(warnings, 0);
    } else if (queuedTo.isEmpty()) {
        QVERIFY2(!sentTo(a, MNCP_BASIC_SERIAL) && !sentTo(b, MNCP_BASIC_SERIAL), qPrintable(told));
        QCOMPARE(warnings, 1);
    } else {
        QVERIFY2(waitUntil([&] { return events.contains("serial" + queuedTo); }), qPrintable(told));
        QVERIFY(!sentTo(queuedTo == "A" ? b : a, MNCP_BASIC_SERIAL));
        QCOMPARE(warnings, 0);
    }
    dev.deviceCancelConnect();
}

// Disconnect before the connection is up (here from the caller's handler of
// that state) ends the attempt: nothing is written, Connected is never
// passed on, the device is left with no connection, and the commands queued
// meanwhile wait for the next connection to the same device, in order.
void TestLinkClose::disconnectBeforeTheConnectionIsUpWritesNothing_data()
{
    QTest::addColumn<QAbstractSocket::SocketState>("when");
    QTest::newRow("while looking up") << QAbstractSocket::HostLookupState;
    QTest::newRow("while connecting") << QAbstractSocket::ConnectingState;
}

void TestLinkClose::disconnectBeforeTheConnectionIsUpWritesNothing()
{
    QFETCH(QAbstractSocket::SocketState, when);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QList<QAbstractSocket::SocketState> states;
    bool disconnected = false;
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev, [&](QAbstractSocket::SocketState state) {
        states << state;
        if (state == when && !disconnected) {
            disconnected = true;
            dev.deviceDisconnect();
        }
    });
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    dev.setAddress(sim.addressText());
    dev.deviceConnect();
    // The attempt ends at once: the caller is told so before its Connect
    // returns, never of a close.
    QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
    testsupport::settle(300);
    QList<QAbstractSocket::SocketState> expected{QAbstractSocket::HostLookupState};
    if (when == QAbstractSocket::ConnectingState)
        expected << QAbstractSocket::ConnectingState;
    expected << QAbstractSocket::UnconnectedState;
    QCOMPARE(states, expected);
    QCOMPARE(sim.commandCount(), 0);
    QCOMPARE(dev.handler()->queuedCount(), 2);
    // No attempt goes on behind the link's back: the device is left with no
    // connection.
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));

    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForCommands(2));
    QCOMPARE(sim.commands().at(0).protocol, MNCP_PROTOCOL_BASIC_INFO);
    QCOMPARE(sim.commands().at(1).protocol, MNCP_PROTOCOL_KEY);
    dev.deviceCancelConnect();
}

// A model that acts from its handler of a refused reply header, or of a read
// failure (here from a reply nobody asked for, with nothing in flight),
// meets a connection let go already: one that cancels and connects again
// gets a connection that reads (the link does not close the new attempt
// after the signal returns), and a command it queues waits for the next
// connection instead of going into the failing one.
void TestLinkClose::reconnectFromAFailureSignalReadsTheNextConnection_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<bool>("queue"); // else cancel and connect again
    QByteArray badCrc = replyBytes(named("bad", 40));
    badCrc[2] = char(badCrc[2] ^ 0x5A);
    const QByteArray oversize = mncpsim::encodeHeader(MNCP_PROTOCOL_SYSTEM_EVENT, 1, MNCP_MAX_PAYLOAD_LENGTH + 1);
    const QList<QPair<const char*, QByteArray>> faults = {
        {"a reply header with a bad CRC (commError)", badCrc},
        {"a reply longer than any device sends (socketReadException)", oversize},
    };
    for (const auto& fault : faults) {
        QTest::addRow("%s, then cancel and connect", fault.first) << fault.second << false;
        QTest::addRow("%s, then queue a command", fault.first) << fault.second << true;
    }
}

void TestLinkClose::reconnectFromAFailureSignalReadsTheNextConnection()
{
    QFETCH(QByteArray, bad);
    QFETCH(bool, queue);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, named("model", 40));

    RecordingDevice dev;
    Witness witness(dev);
    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForClients(1));
    int failures = 0;
    const auto act = [&] {
        if (++failures > 1)
            return;
        if (queue) {
            dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
            return;
        }
        dev.deviceCancelConnect();
        dev.deviceConnect();
    };
    QObject::connect(&dev, &DeviceBase::commError, &dev, act);
    QObject::connect(&dev, &DeviceBase::socketReadException, &dev, act);
    sim.sendRaw(bad);
    if (queue) {
        QVERIFY(waitUntil([&] { return failures > 0 && dev.getState() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
        // Nothing went into the failing connection after the failure.
        QCOMPARE(sim.commandCount(), 0);
        QCOMPARE(dev.handler()->queuedCount(), 1);
        dev.deviceConnect();
    }
    QVERIFY(waitUntil([&] { return failures > 0 && dev.getState() == QAbstractSocket::ConnectedState; }));
    if (!queue)
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY2(waitUntil([&] { return witness.events.contains("model"); }),
             qPrintable(QString::fromLatin1(witness.events.join(' '))));
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(witness.events, (QList<QByteArray>{"closed", "model"}));
    QCOMPARE(failures, 1);
    QCOMPARE(sim.commandCount(), 1);
    dev.deviceCancelConnect();
}

namespace {

// A model that asks its first queries when it hears that the connection is
// up, as both device models do.
class QueryingDevice : public RecordingDevice
{
public:
    using RecordingDevice::RecordingDevice;

protected:
    void socketConnected() override { appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL); }
};

// Takes what the writer writes, and ends the connection while the first
// command goes out, as the socket does when that write finds it reset.
class EndingOutput : public QIODevice
{
public:
    explicit EndingOutput(SocketHandler& handler)
        : m_handler(handler)
    {
    }

protected:
    qint64 writeData(const char*, qint64 size) override
    {
        if (!m_ended) {
            m_ended = true;
            SocketHandlerTestAccess::endConnection(m_handler);
        }
        return size;
    }
    qint64 readData(char*, qint64) override { return -1; }

private:
    SocketHandler& m_handler;
    bool m_ended = false;
};

} // namespace

// A connection that ends inside the first write made on it (the commands
// queued while the link was down go out the moment it is up; on loopback the
// device can answer the first and close before the write returns): the model
// hears that it came up, then the reply the device sent, then its end, in
// that order, and the commands not yet written wait for the next one. The
// model asks no first queries of a connection gone: they would wait for the
// next one, and go out twice on it.
void TestLinkClose::connectionEndingInItsFirstWriteIsToldInOrder()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    QueryingDevice dev;
    QByteArray held = mncpsim::encode(Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, QByteArrayLiteral("M1")));
    QBuffer input(&held);
    QVERIFY(input.open(QIODevice::ReadOnly));
    EndingOutput output(*dev.handler());
    QVERIFY(output.open(QIODevice::WriteOnly));
    SocketHandlerTestAccess::feedFrom(*dev.handler(), &input);
    SocketHandlerTestAccess::writeTo(*dev.handler(), &output);
    QStringList told;
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev,
                     [&](QAbstractSocket::SocketState state) { told << QStringLiteral("state %1").arg(int(state)); });
    dev.onData = [&](const QByteArray& data, const transport_header& header) {
        told << QStringLiteral("reply 0x%1 %2").arg(header.request, 0, 16).arg(QString::fromLatin1(data));
    };
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);

    QVERIFY(SocketHandlerTestAccess::connectNow(*dev.handler(), sim.addressText(), MNCP_TCP_PORT));
    const QStringList expected{QStringLiteral("state %1").arg(int(QAbstractSocket::HostLookupState)),
                               QStringLiteral("state %1").arg(int(QAbstractSocket::ConnectingState)),
                               QStringLiteral("state %1").arg(int(QAbstractSocket::ConnectedState)),
                               QStringLiteral("reply 0x%1 M1").arg(MNCP_BASIC_MODEL, 0, 16),
                               QStringLiteral("state %1").arg(int(QAbstractSocket::UnconnectedState))};
    QVERIFY2(told == expected, qPrintable(told.join(", ")));
    QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
    QVERIFY(!dev.handler()->commandInFlight());
    QCOMPARE(dev.handler()->queuedCount(), 1);
}

namespace {

// A device on a plain socket of the test's own, on 127.0.0.1 and a port of
// the system's choice: it does what the test says, when it says it, and
// nothing in between (no reading, no answering).
class PlainDevice
{
public:
    PlainDevice()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(m_listener, 1) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~PlainDevice()
    {
        closeNow();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    PlainDevice(const PlainDevice&) = delete;
    PlainDevice& operator=(const PlainDevice&) = delete;

    int port() const { return m_port; }
    // Takes the program's connection, with reads that give up after the
    // tests' limit.
    bool accept()
    {
        m_fd = ::accept(m_listener, nullptr, nullptr);
        const timeval limit = {testsupport::kWaitMs / 1000, 0};
        return m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
    }
    bool send(const QByteArray& bytes) { return ::send(m_fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size(); }
    // Reads to the end of the program's input: 0 at a clean end, -1 (errno
    // set) at a reset.
    ssize_t readToTheEnd()
    {
        char sink[4096];
        ssize_t got = 0;
        do {
            got = ::recv(m_fd, sink, sizeof sink, 0);
        } while (got > 0);
        return got;
    }
    void shutSendingSide() { ::shutdown(m_fd, SHUT_WR); }
    void closeNow()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_listener = -1;
    int m_fd = -1;
    int m_port = 0;
};

// Connects the device to the plain device and takes its connection.
bool connectPlain(RecordingDevice& dev, PlainDevice& device)
{
    dev.setAddress(QStringLiteral("127.0.0.1"));
    dev.deviceConnect();
    return waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState; }) && device.accept();
}

// Waits, without a turn of the event loop (so that the socket reads
// nothing), until the kernel holds this many reply bytes unread.
bool unreadInKernel(RecordingDevice& dev, qint64 bytes)
{
    QDeadlineTimer arrived(testsupport::kWaitMs);
    while (SocketHandlerTestAccess::unreadInKernel(*dev.handler()) < bytes && !arrived.hasExpired())
        QThread::msleep(1);
    return SocketHandlerTestAccess::unreadInKernel(*dev.handler()) == bytes;
}

// Waits, without a turn of the event loop, until the device's close has
// reached this end of the connection.
bool closeReached(RecordingDevice& dev)
{
    QDeadlineTimer reached(testsupport::kWaitMs);
    while (!SocketHandlerTestAccess::closedByPeer(*dev.handler()) && !reached.hasExpired())
        QThread::msleep(1);
    return SocketHandlerTestAccess::closedByPeer(*dev.handler());
}

} // namespace

// Disconnect while a reply the device sent waits unread in the kernel:
// closing the socket then would make the kernel reset the connection, and a
// device whose own write fails that way may drop what it had not yet read.
// The link shuts its sending side instead, and the device reads to a clean
// end of input.
void TestLinkClose::disconnectWithRepliesUnreadEndsCleanly()
{
    PlainDevice device;
    QVERIFY(device.port() > 0);
    RecordingDevice dev(nullptr, device.port());
    QVERIFY(connectPlain(dev, device));
    const QByteArray reply = replyBytes(named("late", 100));
    QVERIFY(device.send(reply));
    QVERIFY(unreadInKernel(dev, reply.size()));

    dev.deviceDisconnect();
    const ssize_t end = device.readToTheEnd();
    QVERIFY2(end == 0, end < 0 ? strerror(errno) : "");
    device.shutSendingSide();
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
}

// A device sends its last reply and closes while the program is still
// writing an upload, and the reply waits in the socket for its turn (other
// tabs are busy): the write finds the connection gone and the socket closes
// itself, which would throw away the reply it holds. The reply is handed on
// all the same, before the close, as after any close of the device's.
void TestLinkClose::lastReplyOutlivesAWriteThatFindsTheConnectionGone()
{
    SliceSpender busy;

    PlainDevice device;
    QVERIFY(device.port() > 0);
    RecordingDevice dev(nullptr, device.port());
    Witness witness(dev);
    QVERIFY(connectPlain(dev, device));
    const QByteArray reply = replyBytes(named("last", 209));
    QVERIFY(device.send(reply));
    QVERIFY(unreadInKernel(dev, reply.size()));
    device.closeNow();

    // From here on no turn of the event loop until the end: the reply waits
    // in the socket's buffer for a turn that does not come before the write.
    QCoreApplication::sendPostedEvents();
    busy.spend();
    QVERIFY(SocketHandlerTestAccess::takeInArrived(*dev.handler(), testsupport::kWaitMs));
    QVERIFY(SocketHandlerTestAccess::waitingForTurn(*dev.handler()));
    // Its header taken, its payload waits whole in the socket's buffer.
    QCOMPARE(SocketHandlerTestAccess::socketBuffer(*dev.handler()), qint64(reply.size() - MNCP_HEADER_SIZE));
    QVERIFY(closeReached(dev));

    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(16 * 1024 * 1024, 'f'));
    QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
    QCOMPARE(witness.events, (QList<QByteArray>{"last", "closed"}));
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(witness.events, (QList<QByteArray>{"last", "closed"}));
}

// A device sends its last replies and closes while no turn of the event loop
// comes (the reader waits for its turn), and the write of an upload finds the
// connection gone: the socket closes its descriptor inside that write, with
// what the kernel still held and the socket had not read. That reply is
// handed on all the same, before the close.
void TestLinkClose::lastReplyTheKernelHeldOutlivesAWriteThatFindsTheConnectionGone()
{
    PlainDevice device;
    QVERIFY(device.port() > 0);
    RecordingDevice dev(nullptr, device.port());
    Witness witness(dev);
    QVERIFY(connectPlain(dev, device));
    const QByteArray reply = replyBytes(named("last", 15236));
    QVERIFY(device.send(reply));
    QVERIFY(unreadInKernel(dev, reply.size()));
    device.closeNow();
    QVERIFY(closeReached(dev));

    // No turn of the event loop until the write: the socket has read nothing.
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(16 * 1024 * 1024, 'f'));
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(witness.events, (QList<QByteArray>{"last", "closed"}));
}

// A listener (a page) lets the connection go on hearing that it is up: the
// model, which hears of it after that listener, asks nothing then. Its
// queries would wait for the next connection and go out twice on it.
void TestLinkClose::modelQueriesOnceWhenAListenerLetsTheConnectionGoOnConnected()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    QueryingDevice dev;
    bool letGo = false;
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev, [&](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectedState && !letGo) {
            letGo = true;
            dev.deviceDisconnect();
        }
    });
    dev.setAddress(sim.addressText());
    dev.deviceConnect();
    QVERIFY(waitUntil([&] { return letGo && dev.getState() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
    QCOMPARE(sim.commandCount(), 0);
    QCOMPARE(dev.handler()->queuedCount(), 0);

    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForCommands(1));
    testsupport::settle(100);
    QCOMPARE(sim.commandCount(), 1);
    dev.deviceCancelConnect();
}

// A device sends three last replies and closes while the reader waits for
// its turn, so they are handed on at the end, after Closing. From its handler
// of the first, the model lets the connection go (Cancel, Disconnect again,
// Connect while it closes) or cancels and connects again: the rest is
// dropped, the end is told once, and a new connection reads.
void TestLinkClose::modelLettingGoWhileTheEndIsToldHearsItOnce_data()
{
    QTest::addColumn<QByteArray>("acts");
    QTest::addColumn<QList<QByteArray>>("told"); // to the end
    const QList<QByteArray> all{"closing", "r1", "r2", "r3", "closed"};
    const QList<QByteArray> dropped{"closing", "r1", "closed"};
    QTest::newRow("nothing") << QByteArray() << all;
    QTest::newRow("cancel") << QByteArray("cancel") << dropped;
    QTest::newRow("disconnect") << QByteArray("disconnect") << dropped;
    QTest::newRow("connect") << QByteArray("connect") << dropped;
    QTest::newRow("cancel and connect") << QByteArray("cancel, connect") << dropped;
}

void TestLinkClose::modelLettingGoWhileTheEndIsToldHearsItOnce()
{
    QFETCH(QByteArray, acts);
    QFETCH(QList<QByteArray>, told);
    QList<QByteArray> steps;
    for (const QByteArray& act : acts.split(','))
        steps << act.trimmed();
    SliceSpender busy;
    PlainDevice device;
    QVERIFY(device.port() > 0);
    RecordingDevice dev(nullptr, device.port());
    QList<QByteArray> events;
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev,
                     [&](QAbstractSocket::SocketState state) { events << stateNotice(state); });
    dev.onData = [&](const QByteArray& payload, const transport_header&) {
        events << nameOf(payload);
        if (events.last() != "r1")
            return;
        for (const QByteArray& act : qAsConst(steps)) {
            if (act == "cancel")
                dev.deviceCancelConnect();
            else if (act == "disconnect")
                dev.deviceDisconnect();
            else if (act == "connect")
                dev.deviceConnect();
        }
    };
    QVERIFY(connectPlain(dev, device));
    events.clear();
    const QByteArray replies = replyBytes(named("r1", 100)) + replyBytes(named("r2", 100)) + replyBytes(named("r3", 100));
    QVERIFY(device.send(replies));
    QVERIFY(unreadInKernel(dev, replies.size()));
    device.closeNow();

    // The replies come in while the reader waits for its turn, then the close.
    QCoreApplication::sendPostedEvents();
    busy.spend();
    QVERIFY(SocketHandlerTestAccess::takeInArrived(*dev.handler(), testsupport::kWaitMs));
    QVERIFY(SocketHandlerTestAccess::waitingForTurn(*dev.handler()));
    QVERIFY(events.isEmpty());
    // The socket takes in the device's close once it has reached this end.
    QVERIFY(closeReached(dev));
    SocketHandlerTestAccess::takeInArrived(*dev.handler(), testsupport::kWaitMs);
    QVERIFY(testsupport::deliverPostedEvents());
    const QString seen = QString::fromLatin1(events.join(' '));
    QVERIFY2(events.mid(0, told.size()) == told, qPrintable(seen));

    // A Connect of the model's comes up after the end; else the user connects.
    if (!steps.contains("connect")) {
        QCOMPARE(events, told);
        dev.deviceConnect();
    }
    QVERIFY2(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState; }), qPrintable(seen));
    QVERIFY(device.accept());
    QVERIFY(device.send(replyBytes(named("again", 100))));
    QVERIFY2(waitUntil([&] { return events.contains("again"); }), qPrintable(QString::fromLatin1(events.join(' '))));
    QCOMPARE(events, told + QList<QByteArray>({"lookup", "connecting", "connected", "again"}));
    dev.deviceCancelConnect();
}

// The device answers a firmware upload with a reply that carries a payload,
// while it floods replies of its own, so that the connection is still busy
// when the model's handler of the firmware notice presses Disconnect (the
// link drains it): nothing of the connection, that reply's payload
// included, reaches the model after that.
void TestLinkClose::nothingReachesTheModelAfterDisconnectFromTheFirmwareNotice()
{
    SimThread device([](Simulator& sim) {
        sim.setRecordCommands(false);
        sim.setReply(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, named("firmware", 2000));
    });
    QVERIFY(device.ok());
    RecordingDevice dev;
    Witness witness(dev);
    int notices = 0;
    QObject::connect(&dev, &DeviceBase::updateFirmwareComplete, &dev, [&] {
        ++notices;
        witness.events << "notice";
        dev.deviceDisconnect();
    });
    dev.onData = [&](const QByteArray& payload, const transport_header&) {
        if (nameOf(payload) == "firmware" || notices > 0)
            witness.events << nameOf(payload);
    };
    QVERIFY(testsupport::connectDevice(dev, device.addressText()));
    QVERIFY(waitUntil([&] { return device.clientCount() == 1; }));
    device.run([&] { device.sim()->flood(MNCP_PROTOCOL_SYSTEM_EVENT, 1, 1024, 1000000000); });
    QVERIFY(waitUntil([&] { return SocketHandlerTestAccess::heldBytes(*dev.handler()) > 0 || !dev.received.isEmpty(); }));
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(1000, 'f'));
    QVERIFY(waitUntil([&] { return notices > 0; }));
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(notices, 1);
    QCOMPARE(witness.events, (QList<QByteArray>{"notice", "closed"}));
}

// From one handler the model presses Disconnect, which leaves the connection
// closing (the device reads nothing more of an upload), and connects to
// another device before anyone has been told it closes: the closing
// connection is dropped at once and the new one comes up and reads.
void TestLinkClose::disconnectAndConnectElsewhereInOneHandler()
{
    Simulator a;
    Simulator b;
    QVERIFY(a.listenOnFreeLoopback() && b.listenOnFreeLoopback());
    b.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, named("modelB", 40));
    RecordingDevice dev;
    QList<QByteArray> events;
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev,
                     [&](QAbstractSocket::SocketState state) { events << stateNotice(state); });
    dev.onData = [&](const QByteArray& payload, const transport_header&) {
        events << nameOf(payload);
        if (events.last() != "nudge")
            return;
        dev.deviceDisconnect();
        dev.setAddress(b.addressText());
        dev.deviceConnect();
    };
    QVERIFY(dev.connectTo(a));
    QVERIFY(a.waitForClients(1));
    events.clear();
    a.holdReading();
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(32 * 1024 * 1024, 'f'));
    testsupport::settle(100);
    a.sendRaw(replyBytes(named("nudge", 40)));
    QVERIFY2(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState && events.contains("connected"); }),
             qPrintable(QString::fromLatin1(events.join(' '))));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(waitUntil([&] { return events.contains("modelB"); }));
    QCOMPARE(events, (QList<QByteArray>{"nudge", "closed", "lookup", "connecting", "connected", "modelB"}));
    dev.deviceCancelConnect();
}

namespace {

// Takes nothing the writer writes: every write fails.
class RefusingOutput : public QIODevice
{
protected:
    qint64 writeData(const char*, qint64) override { return -1; }
    qint64 readData(char*, qint64) override { return -1; }
};

// The socket of the device being deleted, and whether it was still there
// right after the device went: the caller may be inside the socket's own
// readyRead, which goes on once the handler returns.
QPointer<QTcpSocket> g_socket;
bool g_socketOutlivedDevice = false;

void deviceGone()
{
    g_socketOutlivedDevice = !g_socket.isNull();
}

// A device object whose model deletes it from inside a reply, as a caller
// may from inside anything the link tells it.
class DeletableDevice : public DeviceBase
{
public:
    explicit DeletableDevice(bool deleteOnReply)
        : DeviceBase(nullptr, MNCP_TCP_PORT)
        , m_deleteOnReply(deleteOnReply)
    {
    }
    void processData(const QByteArray&, const transport_header&) override
    {
        if (!m_deleteOnReply)
            return;
        delete this;
        deviceGone();
    }

private:
    bool m_deleteOnReply;
};

} // namespace

// From inside whatever the link tells it (each state, a reply, an error
// status, a refused header, a read or a write failure, the firmware notice,
// a last reply at the end of a connection), the caller deletes the device:
// nothing of the link is touched after that (the sanitizer build would say),
// the socket stays until the event loop runs (the socket's own code, which
// the sanitizer does not see, may still be under way), nothing more is told,
// and the device's connection goes.
void TestLinkClose::deviceDeletedFromInsideWhatItIsTold_data()
{
    QTest::addColumn<QByteArray>("on");
    // Told from inside the socket's readyRead (1), from elsewhere (0), or
    // either, as the close comes (-1).
    QTest::addColumn<int>("inReadyRead");
    for (const char* on : {"lookup", "connecting", "connected", "closing after Disconnect",
                           "closing after the device's close", "closed", "a write failure"})
        QTest::newRow(on) << QByteArray(on) << 0;
    for (const char* on : {"a reply", "an error status", "a refused header", "a read failure", "the firmware notice"})
        QTest::newRow(on) << QByteArray(on) << 1;
    QTest::newRow("a last reply") << QByteArray("a last reply") << -1;
}

void TestLinkClose::deviceDeletedFromInsideWhatItIsTold()
{
    QFETCH(QByteArray, on);
    QFETCH(int, inReadyRead);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, named("model", 40));
    sim.setErrorStatus(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, 5);
    sim.setReply(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, named("firmware", 40));
    const bool onReply = on == "a reply" || on == "a last reply";
    QPointer<DeviceBase> dev = new DeletableDevice(onReply);
    g_socket = SocketHandlerTestAccess::socket(*dev->handler());
    g_socketOutlivedDevice = false;
    int toldAfter = 0;
    QObject context;
    const auto deleteIt = [&] {
        if (!dev) {
            ++toldAfter;
            return;
        }
        delete dev.data();
        deviceGone();
    };
    const auto state = [&](QAbstractSocket::SocketState s) {
        const QByteArray notice = stateNotice(s);
        if ((on == notice || on.startsWith(notice + " ")) && dev)
            deleteIt();
    };
    QObject::connect(dev, &DeviceBase::stateChanged, &context, state);
    QObject::connect(dev, &DeviceBase::protocolError, &context, deleteIt);
    QObject::connect(dev, &DeviceBase::commError, &context, deleteIt);
    QObject::connect(dev, &DeviceBase::socketReadException, &context, deleteIt);
    QObject::connect(dev, &DeviceBase::socketWriteException, &context, deleteIt);
    QObject::connect(dev, &DeviceBase::updateFirmwareComplete, &context, deleteIt);

    QByteArray none;
    QBuffer input(&none);
    RefusingOutput refusing;
    if (on == "a write failure") {
        // The write fails at once.
        QVERIFY(input.open(QIODevice::ReadOnly) && refusing.open(QIODevice::WriteOnly));
        SocketHandlerTestAccess::feedFrom(*dev->handler(), &input);
        SocketHandlerTestAccess::writeTo(*dev->handler(), &refusing);
        QVERIFY(SocketHandlerTestAccess::connectNow(*dev->handler(), sim.addressText(), MNCP_TCP_PORT));
        dev->appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
        QVERIFY(!dev);
        QVERIFY(testsupport::deliverPostedEvents());
        QVERIFY(!g_socket);
        QCOMPARE(toldAfter, 0);
        return;
    }
    dev->setAddress(sim.addressText());
    dev->deviceConnect();
    if (dev && on != "lookup" && on != "connecting") {
        QVERIFY(waitUntil([&] { return !dev || dev->getState() == QAbstractSocket::ConnectedState; }));
        QVERIFY(!dev || sim.waitForClients(1));
    }
    if (on == "closing after Disconnect" || on == "closed") {
        dev->deviceDisconnect();
    } else if (on == "closing after the device's close") {
        sim.closeClients();
    } else if (on == "a reply") {
        dev->appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    } else if (on == "a last reply") {
        sim.sendRaw(replyBytes(named("last", 40)));
        sim.closeClientsWhenSent();
    } else if (on == "an error status") {
        dev->appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    } else if (on == "a refused header" || on == "a read failure") {
        auto fault = mncpsim::Fault::of(on == "a refused header" ? mncpsim::Fault::BadCrc
                                                                 : mncpsim::Fault::OversizeLength,
                                        MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
        fault.value = MNCP_MAX_PAYLOAD_LENGTH + 1;
        sim.injectFault(fault);
        dev->appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    } else if (on == "the firmware notice") {
        dev->appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(1000, 'f'));
    }
    QVERIFY2(waitUntil([&] { return !dev; }), "never deleted");
    if (inReadyRead >= 0)
        QCOMPARE(g_socketOutlivedDevice, inReadyRead == 1);
    QVERIFY(testsupport::deliverPostedEvents());
    testsupport::settle(50);
    QVERIFY(!g_socket);
    QCOMPARE(toldAfter, 0);
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
}

QTEST_GUILESS_MAIN(TestLinkClose)
#include "tst_link_close.moc"
