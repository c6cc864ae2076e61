// What the link tells its caller is true of what it has told it before: an
// end only of a connection whose start it was told, Closing only of one it
// was told is up, one firmware notice per upload, and a handler that runs an
// event loop of its own neither stalls the link nor piles up what it has to
// tell.
#include "devicebase.h"
#include "drawn.h"
#include "mncp.h"
#include "mncpsim.h"
#include "payload.h"
#include "simthread.h"
#include "sockethandlertestaccess.h"
#include "testsupport.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sys/socket.h>

using mncpsim::Fault;
using mncpsim::Reply;
using mncpsim::SimThread;
using mncpsim::Simulator;
using testsupport::RecordingDevice;
using testsupport::waitUntil;

namespace {

// A device object that writes down what it is told: each state, each reply
// (by the payload's text) and each firmware notice.
class TellingDevice : public RecordingDevice
{
public:
    TellingDevice()
    {
        onData = [this](const QByteArray& payload, const transport_header&) { events << payload; };
        QObject::connect(this, &DeviceBase::stateChanged, this,
                         [this](QAbstractSocket::SocketState state) { events << testsupport::stateName(state).toLatin1(); });
        QObject::connect(this, &DeviceBase::updateFirmwareComplete, this, [this] { events << "notice"; });
    }
    QString told() const { return QString::fromLatin1(events.join(' ')); }
    QList<QByteArray> events;
};

// Where a handler runs an event loop of its own.
enum class LoopOn { AReply, Connected };

// A device object that counts the replies it is handed and keeps none, so
// that a long flood costs nothing. On the notice the test names it starts
// the flood and runs an event loop of its own for a while, as a handler that
// opens a dialog or waits does. It writes down how long the line of what it
// still has to be told grew, before and while its loop ran, and whether it
// was told from inside the socket's readyRead (where the socket signals
// nothing more until it returns).
class WaitingDevice : public DeviceBase
{
public:
    WaitingDevice(LoopOn on, qint64 onReply)
        : DeviceBase(nullptr, MNCP_TCP_PORT)
        , m_on(on)
        , m_onReply(onReply)
    {
        QObject::connect(this, &DeviceBase::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (m_on == LoopOn::Connected && state == QAbstractSocket::ConnectedState)
                waitInALoopOfItsOwn();
        });
    }
    void processData(const QByteArray&, const transport_header&) override
    {
        ++replies;
        noteTheLine();
        if (m_on == LoopOn::AReply && replies == m_onReply)
            waitInALoopOfItsOwn();
    }
    std::function<void()> startFlood;
    qint64 replies = 0;
    qint64 repliesInsideTheLoop = -1;
    int longestLine = 0;
    int lineAsTheLoopBegan = -1;
    int longestLineInsideTheLoop = -1;
    bool toldInReadyRead = false;

private:
    void noteTheLine() { longestLine = qMax(longestLine, SocketHandlerTestAccess::lineLength(*handler())); }
    void waitInALoopOfItsOwn()
    {
        toldInReadyRead = SocketHandlerTestAccess::insideReadyRead(*handler());
        lineAsTheLoopBegan = longestLineInsideTheLoop = SocketHandlerTestAccess::lineLength(*handler());
        startFlood();
        const qint64 before = replies;
        QEventLoop loop;
        QTimer sampling;
        QObject::connect(&sampling, &QTimer::timeout, &loop, [this] {
            noteTheLine();
            longestLineInsideTheLoop =
                qMax(longestLineInsideTheLoop, SocketHandlerTestAccess::lineLength(*handler()));
        });
        sampling.start(1);
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        repliesInsideTheLoop = replies - before;
    }
    LoopOn m_on;
    qint64 m_onReply;
};

} // namespace

class TestLinkTold : public QObject
{
    Q_OBJECT

private slots:
    void attemptLetGoFromTheEndsHandlerIsNotTold_data();
    void attemptLetGoFromTheEndsHandlerIsNotTold();
    void letGoAsItComesUpLeavesTheQueueWhole_data();
    void letGoAsItComesUpLeavesTheQueueWhole();
    void firmwareAnsweredTwiceIsOneNotice();
    void handlersOwnEventLoopPausesTheReader_data();
    void handlersOwnEventLoopPausesTheReader();
    void uploadFollowingOneAnsweredEarlyGoesOutWhole();
};

// The device answers and closes; from its handler of that end the caller
// connects and lets the attempt go at once. An attempt let go before the
// caller heard that it had started is told neither its start nor its end.
void TestLinkTold::attemptLetGoFromTheEndsHandlerIsNotTold_data()
{
    QTest::addColumn<bool>("cancel"); // else Disconnect
    QTest::newRow("Connect and Disconnect") << false;
    QTest::newRow("Connect and Cancel") << true;
}

void TestLinkTold::attemptLetGoFromTheEndsHandlerIsNotTold()
{
    QFETCH(bool, cancel);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    TellingDevice dev;
    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForClients(1));
    bool acted = false;
    QObject acting; // the handler goes before what it refers to
    QObject::connect(&dev, &DeviceBase::stateChanged, &acting, [&](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::UnconnectedState || acted)
            return;
        acted = true;
        dev.deviceConnect();
        if (cancel)
            dev.deviceCancelConnect();
        else
            dev.deviceDisconnect();
    });
    dev.events.clear();
    sim.sendRaw(mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, 1, "last")));
    sim.closeClientsWhenSent();
    QVERIFY(waitUntil([&] { return acted; }));
    QVERIFY(testsupport::deliverPostedEvents());
    testsupport::settle(100);
    QVERIFY2(dev.events == (QList<QByteArray>{"last", "Closing", "Unconnected"}), qPrintable(dev.told()));
    QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
    // The link is whole: the next Connect is told from its start.
    dev.events.clear();
    QVERIFY(dev.connectTo(sim));
    QVERIFY2(dev.events == (QList<QByteArray>{"HostLookup", "Connecting", "Connected"}), qPrintable(dev.told()));
    dev.deviceCancelConnect();
}

// The connection comes up, and in the same pass of the event loop (before
// the caller has been told) the caller queues another command and lets the
// connection go: it is dropped as an attempt. The caller is told no Closing,
// nothing reaches the device, the queue is left whole, and every command in
// it goes out once, in order, on the next connection.
void TestLinkTold::letGoAsItComesUpLeavesTheQueueWhole_data()
{
    QTest::addColumn<bool>("cancel");         // else Disconnect
    QTest::addColumn<bool>("appendedWhenUp"); // a command queued after the connection came up
    QTest::newRow("Disconnect") << false << false;
    QTest::newRow("Cancel") << true << false;
    QTest::newRow("a command queued once it is up, then Disconnect") << false << true;
    QTest::newRow("a command queued once it is up, then Cancel") << true << true;
}

void TestLinkTold::letGoAsItComesUpLeavesTheQueueWhole()
{
    QFETCH(bool, cancel);
    QFETCH(bool, appendedWhenUp);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "model");
    TellingDevice dev;
    QList<quint16> queued{MNCP_BASIC_MODEL, MNCP_BASIC_VERSION};
    for (quint16 request : queued)
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, request);
    dev.setAddress(sim.addressText());
    dev.deviceConnect();
    QVERIFY(SocketHandlerTestAccess::comeUp(*dev.handler(), testsupport::kWaitMs));
    QCOMPARE(dev.getState(), QAbstractSocket::ConnectingState);
    if (appendedWhenUp) {
        queued << MNCP_BASIC_SERIAL;
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    }
    if (cancel)
        dev.deviceCancelConnect();
    else
        dev.deviceDisconnect();
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
    QVERIFY2(dev.events == (QList<QByteArray>{"HostLookup", "Connecting", "Unconnected"}), qPrintable(dev.told()));
    QCOMPARE(sim.commandCount(), 0);
    QCOMPARE(dev.handler()->queuedCount(), queued.size());

    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForCommands(queued.size()));
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight() && dev.handler()->queuedCount() == 0; }));
    testsupport::settle(50);
    QList<quint16> sent;
    for (const auto& command : sim.commands())
        sent << command.request;
    QCOMPARE(sent, queued);
    dev.deviceCancelConnect();
}

// The device answers a firmware upload twice in one write: the user is told
// once to restart it.
void TestLinkTold::firmwareAnsweredTwiceIsOneNotice()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "model");
    sim.setReplies(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN,
                   {Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN),
                    Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN)});
    sim.injectFault(Fault::of(Fault::Coalesce, MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN));
    TellingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.events.clear();
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(1000, 'f'));
    // The model's reply comes after both answers: all of them are in.
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(waitUntil([&] { return dev.events.contains("model"); }));
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY2(dev.events == (QList<QByteArray>{"notice", "model"}), qPrintable(dev.told()));
    dev.deviceCancelConnect();
}

// A handler runs an event loop of its own while the device floods. Nothing
// more is told until it returns (it is never re-entered), and nothing is
// read meanwhile, so the line of what it has still to be told stays short;
// once it returns every reply is handed on. Told from inside the socket's
// readyRead, the handler's loop hears nothing more of the socket anyway; told
// from the event loop (Connected, or a reply whose turn came after a spent
// slice), it hears the socket signal input all along.
void TestLinkTold::handlersOwnEventLoopPausesTheReader_data()
{
    QTest::addColumn<int>("on");
    QTest::addColumn<qint64>("onReply"); // the reply it waits in, of those sent before the flood
    QTest::addColumn<QByteArray>("toldFrom");
    QTest::newRow("a reply told on readyRead") << int(LoopOn::AReply) << qint64(1) << QByteArray("readyRead");
    QTest::newRow("Connected") << int(LoopOn::Connected) << qint64(0) << QByteArray("the event loop");
    QTest::newRow("a reply in its turn after a spent slice")
        << int(LoopOn::AReply) << qint64(SocketHandler::kRepliesPerSlice + 1) << QByteArray("the event loop");
}

void TestLinkTold::handlersOwnEventLoopPausesTheReader()
{
    QFETCH(int, on);
    QFETCH(qint64, onReply);
    QFETCH(QByteArray, toldFrom);
    const qint64 flood = 200000;
    SimThread device([](Simulator& sim) { sim.setRecordCommands(false); });
    QVERIFY(device.ok());
    WaitingDevice dev(LoopOn(on), onReply);
    dev.startFlood = [&] {
        // Told Connected, the device may not have taken the connection yet.
        while (device.clientCount() == 0)
            QThread::msleep(1);
        device.run([&] { device.sim()->flood(MNCP_PROTOCOL_SYSTEM_EVENT, 1, 16, flood); });
    };
    dev.setAddress(device.addressText());
    dev.deviceConnect();
    if (LoopOn(on) == LoopOn::AReply) {
        QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState && device.clientCount() == 1; }));
        // The replies before the flood come in one write: the first slice
        // hands on what it can on readyRead, the rest wait for their turn.
        QByteArray before;
        for (qint64 i = 0; i < onReply; ++i)
            before += mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, 2, "before"));
        device.run([&] { device.sim()->sendRaw(before); });
    }
    const qint64 all = flood + onReply;
    QVERIFY2(testsupport::waitWhileProgressing([&] { return dev.replies == all; }, [&] { return dev.replies; }),
             qPrintable(QStringLiteral("%1 of %2 replies handed on, %3 held; %4")
                            .arg(dev.replies)
                            .arg(all)
                            .arg(SocketHandlerTestAccess::heldBytes(*dev.handler()))
                            .arg(testsupport::describeLink(dev))));
    QList<QByteArray> seen{"told from " + QByteArray(dev.toldInReadyRead ? "readyRead" : "the event loop"),
                           "all handed on"};
    if (dev.repliesInsideTheLoop == 0)
        seen << "nothing told inside the loop";
    // Nothing was read meanwhile: the line did not grow.
    if (dev.longestLineInsideTheLoop == dev.lineAsTheLoopBegan)
        seen << "nothing read inside the loop";
    // A slice of replies and the steps that end them, at most.
    if (dev.longestLine <= 2 * SocketHandler::kRepliesPerSlice + 2)
        seen << "line short";
    const QList<QByteArray> expected{"told from " + toldFrom, "all handed on", "nothing told inside the loop",
                                     "nothing read inside the loop", "line short"};
    QVERIFY2(seen == expected,
             qPrintable(QStringLiteral("%1 replies inside the loop, the line %2 long as it began, at most %3 inside it, "
                                       "at most %4 in all")
                            .arg(dev.repliesInsideTheLoop)
                            .arg(dev.lineAsTheLoopBegan)
                            .arg(dev.longestLineInsideTheLoop)
                            .arg(dev.longestLine)));
    dev.deviceCancelConnect();
}

// An upload answered at its header, whose last bytes leave in the socket's
// bytesWritten: the next upload goes out from there, and the kernel takes
// all the socket holds at once. It goes out whole, and so does what follows.
void TestLinkTold::uploadFollowingOneAnsweredEarlyGoesOutWhole()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "model");
    TellingDevice dev;
    const int early = 0x7A01;
    // The kernel takes all the socket holds of the second upload in one
    // write: a send buffer larger than what the link keeps buffered.
    const int sendBuffer = 64 * 1024 * 1024;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("upload.bin")));
    const qint64 size = 24 * 1024 * 1024;
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    file.close();
    // The first upload is answered at its header, while the device reads
    // nothing more: it is ended before its last bytes have left.
    sim.setAnswerAtHeader(early, 1);
    sim.setHeldPayloadLimit(1024);
    sim.setReply(early, 1, "early");
    QVERIFY(dev.connectTo(sim));
    QVERIFY(sim.waitForClients(1));
    dev.events.clear();
    dev.appendCmd(early, 1, QByteArray(24 * 1024 * 1024, 'a'));
    auto upload = std::make_shared<QFile>(file.fileName());
    QVERIFY(upload->open(QIODevice::ReadOnly));
    dev.appendCmd(early, 2, mncp::Payload::fromFile(upload, quint32(size)));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    SocketHandler& link = *dev.handler();
    QVERIFY(waitUntil([&] { return dev.events.contains("early") && link.queuedCount() == 2; },
                      [&] { return testsupport::describeLink(dev); }));
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(waitUntil([&] { return sim.commandCount() == 0 && link.queuedCount() == 2
                                && !SocketHandlerTestAccess::streaming(link)
                                && SocketHandlerTestAccess::unsentBytes(link) > 0; },
                      [&] { return testsupport::describeLink(dev); }));
    const int fd = int(SocketHandlerTestAccess::socket(link)->socketDescriptor());
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer) != 0)
        QSKIP("the send buffer cannot be enlarged here (needs CAP_NET_ADMIN)");
    // From here on the device reads all it is sent.
    sim.setAnswerAtHeader(early);
    sim.resumeReading();
    QVERIFY2(testsupport::waitWhileProgressing([&] { return dev.events.contains("model"); },
                                              [&] { return sim.commandCount() * 1000000000LL
                                                        - SocketHandlerTestAccess::unsentBytes(link); }),
             qPrintable(QStringLiteral("%1; streaming %2, %3 bytes unsent, %4 commands in")
                            .arg(testsupport::describeLink(dev))
                            .arg(SocketHandlerTestAccess::streaming(link))
                            .arg(SocketHandlerTestAccess::unsentBytes(link))
                            .arg(sim.commandCount())));
    QCOMPARE(sim.commandCount(), 3);
    QCOMPARE(sim.commands().at(0).payloadSize, 24u * 1024 * 1024);
    QCOMPARE(sim.commands().at(1).payloadSize, quint32(size));
    QVERIFY2(dev.events == (QList<QByteArray>{"early", "model"}), qPrintable(dev.told()));
    dev.deviceCancelConnect();
}

QTEST_GUILESS_MAIN(TestLinkTold)
#include "tst_link_told.moc"
