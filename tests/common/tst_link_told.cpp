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

// A device object that counts the replies it is handed and keeps none, so
// that a long flood costs nothing. On the first it starts the flood and runs
// an event loop of its own for a while, as a handler that opens a dialog or
// waits does, and writes down how long the line of what it still has to be
// told grew.
class WaitingDevice : public DeviceBase
{
public:
    WaitingDevice()
        : DeviceBase(nullptr, MNCP_TCP_PORT)
    {
    }
    void processData(const QByteArray&, const transport_header&) override
    {
        ++replies;
        longestLine = qMax(longestLine, SocketHandlerTestAccess::lineLength(*handler()));
        if (replies != 1)
            return;
        startFlood();
        QEventLoop loop;
        QTimer sampling;
        QObject::connect(&sampling, &QTimer::timeout, &loop, [this] {
            longestLine = qMax(longestLine, SocketHandlerTestAccess::lineLength(*handler()));
        });
        sampling.start(1);
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        repliesInsideTheLoop = replies - 1;
    }
    std::function<void()> startFlood;
    qint64 replies = 0;
    qint64 repliesInsideTheLoop = 0;
    int longestLine = 0;
};

enum Case {
    ConnectAndDisconnectFromTheEnd,
    ConnectAndCancelFromTheEnd,
    DisconnectAsItComesUp,
    CancelAsItComesUp,
    FirmwareAnsweredTwice,
    OwnEventLoopInAFlood,
    UploadStreamedFromInsideBytesWritten,
};

} // namespace

class TestLinkTold : public QObject
{
    Q_OBJECT

private slots:
    void toldOnlyWhatIsTrue_data();
    void toldOnlyWhatIsTrue();
};

// Each row: what the caller does, or the device, and what the caller is told
// from the moment the connection it acts on is up (or, before it is up, from
// the Connect).
void TestLinkTold::toldOnlyWhatIsTrue_data()
{
    QTest::addColumn<int>("what");
    QTest::addColumn<QList<QByteArray>>("expected");
    // An attempt let go before the caller heard that it had started is told
    // neither its start nor its end.
    QTest::newRow("the device answers and closes; from that end Connect and Disconnect")
        << int(ConnectAndDisconnectFromTheEnd) << QList<QByteArray>{"last", "Closing", "Unconnected"};
    QTest::newRow("the device answers and closes; from that end Connect and Cancel")
        << int(ConnectAndCancelFromTheEnd) << QList<QByteArray>{"last", "Closing", "Unconnected"};
    // A connection let go before the caller heard that it was up is told no
    // Closing, and nothing queued goes into it or leaves the queue.
    QTest::newRow("Disconnect in the pass the connection comes up")
        << int(DisconnectAsItComesUp) << QList<QByteArray>{"HostLookup", "Connecting", "Unconnected"};
    QTest::newRow("Cancel in the pass the connection comes up")
        << int(CancelAsItComesUp) << QList<QByteArray>{"HostLookup", "Connecting", "Unconnected"};
    // The user is told once to restart the device.
    QTest::newRow("a firmware upload answered twice in one write")
        << int(FirmwareAnsweredTwice) << QList<QByteArray>{"notice", "model"};
    // Every reply is handed on, those that came while the handler waited
    // included, and the line stays short.
    QTest::newRow("a handler runs its own event loop while the device floods")
        << int(OwnEventLoopInAFlood) << QList<QByteArray>{"all handed on", "nothing told inside the loop", "line short"};
    // An upload answered at its header, whose last bytes leave in the
    // socket's bytesWritten: the next upload goes out from there, and the
    // kernel takes all the socket holds at once.
    QTest::newRow("an upload that follows one answered early goes out whole")
        << int(UploadStreamedFromInsideBytesWritten) << QList<QByteArray>{"both uploads whole", "early", "model"};
}

void TestLinkTold::toldOnlyWhatIsTrue()
{
    QFETCH(int, what);
    QFETCH(QList<QByteArray>, expected);

    if (what == OwnEventLoopInAFlood) {
        const qint64 flood = 200000;
        SimThread device([](Simulator& sim) { sim.setRecordCommands(false); });
        QVERIFY(device.ok());
        WaitingDevice dev;
        QVERIFY(testsupport::connectDevice(dev, device.addressText()));
        QVERIFY(waitUntil([&] { return device.clientCount() == 1; }));
        // The handler's loop begins on a reply that comes alone, with the
        // slice of its turn far from spent.
        dev.startFlood = [&] { device.run([&] { device.sim()->flood(MNCP_PROTOCOL_SYSTEM_EVENT, 1, 16, flood); }); };
        device.run([&] { device.sim()->sendRaw(mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, 2, "alone"))); });
        QVERIFY2(testsupport::waitWhileProgressing([&] { return dev.replies == flood + 1; },
                                                  [&] { return dev.replies; }),
                 qPrintable(QStringLiteral("%1 of %2 replies handed on, %3 held; %4")
                                .arg(dev.replies)
                                .arg(flood + 1)
                                .arg(dev.handler()->heldBytes())
                                .arg(testsupport::describeLink(dev))));
        QList<QByteArray> seen{"all handed on"};
        if (dev.repliesInsideTheLoop == 0)
            seen << "nothing told inside the loop";
        // A slice of replies and the steps that end them, at most.
        if (dev.longestLine <= 2 * SocketHandler::kRepliesPerSlice + 2)
            seen << "line short";
        QVERIFY2(seen == expected, qPrintable(QStringLiteral("%1 replies inside the loop, the line at most %2 long")
                                                   .arg(dev.repliesInsideTheLoop)
                                                   .arg(dev.longestLine)));
        dev.deviceCancelConnect();
        return;
    }

    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "model");
    TellingDevice dev;

    switch (what) {
    case ConnectAndDisconnectFromTheEnd:
    case ConnectAndCancelFromTheEnd: {
        QVERIFY(dev.connectTo(sim));
        QVERIFY(sim.waitForClients(1));
        bool acted = false;
        QObject acting; // the handler goes before what it refers to
        QObject::connect(&dev, &DeviceBase::stateChanged, &acting, [&](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState || acted)
                return;
            acted = true;
            dev.deviceConnect();
            if (what == ConnectAndCancelFromTheEnd)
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
        QVERIFY2(dev.events == expected, qPrintable(dev.told()));
        QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
        // The link is whole: the next Connect is told from its start.
        dev.events.clear();
        QVERIFY(dev.connectTo(sim));
        QVERIFY2(dev.events == (QList<QByteArray>{"HostLookup", "Connecting", "Connected"}), qPrintable(dev.told()));
        break;
    }
    case DisconnectAsItComesUp:
    case CancelAsItComesUp: {
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
        dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
        dev.setAddress(sim.addressText());
        dev.deviceConnect();
        QVERIFY(SocketHandlerTestAccess::comeUp(*dev.handler(), testsupport::kWaitMs));
        QCOMPARE(dev.getState(), QAbstractSocket::ConnectingState);
        if (what == CancelAsItComesUp)
            dev.deviceCancelConnect();
        else
            dev.deviceDisconnect();
        QVERIFY(testsupport::deliverPostedEvents());
        QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
        QVERIFY2(dev.events == expected, qPrintable(dev.told()));
        QCOMPARE(sim.commandCount(), 0);
        QCOMPARE(dev.handler()->queuedCount(), 2);
        // What was queued goes out, in order, on the next connection.
        QVERIFY(dev.connectTo(sim));
        QVERIFY(sim.waitForCommands(2));
        QCOMPARE(sim.commands().at(0).protocol, MNCP_PROTOCOL_BASIC_INFO);
        QCOMPARE(sim.commands().at(1).protocol, MNCP_PROTOCOL_KEY);
        break;
    }
    case FirmwareAnsweredTwice: {
        sim.setReplies(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN,
                       {Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN),
                        Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN)});
        sim.injectFault(Fault::of(Fault::Coalesce, MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN));
        QVERIFY(dev.connectTo(sim));
        dev.events.clear();
        dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, QByteArray(1000, 'f'));
        // The model's reply comes after both answers: all of them are in.
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
        QVERIFY(waitUntil([&] { return dev.events.contains("model"); }));
        QVERIFY(testsupport::deliverPostedEvents());
        QVERIFY2(dev.events == expected, qPrintable(dev.told()));
        break;
    }
    case UploadStreamedFromInsideBytesWritten: {
        const int early = 0x7A01;
        // The kernel takes all the socket holds of the second upload in one
        // write: a send buffer larger than what the link keeps buffered.
        const int sendBuffer = 64 * 1024 * 1024;
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("upload.bin")));
        const qint64 size = 24 * 1024 * 1024;
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        // The first upload is answered at its header, while the device
        // reads nothing more: it is ended before its last bytes have left.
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
        QVERIFY(waitUntil([&] { return dev.events.contains("early") && dev.handler()->queuedCount() == 2; },
                          [&] { return testsupport::describeLink(dev); }));
        QVERIFY(testsupport::deliverPostedEvents());
        QVERIFY(waitUntil([&] { return sim.commandCount() == 0 && dev.handler()->queuedCount() == 2
                                    && !dev.handler()->streaming() && dev.handler()->unsentBytes() > 0; },
                          [&] { return testsupport::describeLink(dev); }));
        const int fd = int(SocketHandlerTestAccess::socket(*dev.handler())->socketDescriptor());
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer) != 0)
            QSKIP("the send buffer cannot be enlarged here (needs CAP_NET_ADMIN)");
        // From here on the device reads all it is sent.
        sim.setAnswerAtHeader(early);
        sim.resumeReading();
        QVERIFY2(testsupport::waitWhileProgressing([&] { return dev.events.contains("model"); },
                                                  [&] { return sim.commandCount() * 1000000000LL
                                                            - dev.handler()->unsentBytes(); }),
                 qPrintable(QStringLiteral("%1; streaming %2, %3 bytes unsent, %4 commands in")
                                .arg(testsupport::describeLink(dev))
                                .arg(dev.handler()->streaming())
                                .arg(dev.handler()->unsentBytes())
                                .arg(sim.commandCount())));
        QList<QByteArray> seen;
        if (sim.commandCount() == 3 && sim.commands().at(0).payloadSize == 24u * 1024 * 1024
            && sim.commands().at(1).payloadSize == quint32(size))
            seen << "both uploads whole";
        seen += dev.events;
        QVERIFY2(seen == expected, qPrintable(dev.told()));
        break;
    }
    }
    dev.deviceCancelConnect();
}

QTEST_GUILESS_MAIN(TestLinkTold)
#include "tst_link_told.moc"
