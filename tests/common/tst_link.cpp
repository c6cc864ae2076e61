// The MNCP link over real loopback TCP against the simulator: header and CRC,
// the one-in-flight queue, the reader's framing, and every failure signal.
#include "channelinfo.h"
#include "devicebase.h"
#include "drawn.h"
#include "logging.h"
#include "mncp.h"
#include "mncpsim.h"
#include "payload.h"
#include "simthread.h"
#include "sockethandlertestaccess.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <QMetaEnum>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

using mncpsim::Fault;
using mncpsim::Reply;
using mncpsim::Simulator;
using testsupport::RecordingDevice;
using testsupport::waitUntil;

namespace {

QByteArray headerBytes(quint16 protocol, quint16 request, quint32 length, quint16 version = MNCP_PROTOCOL_VERSION)
{
    transport_header h;
    h.version = version;
    h.protocol = protocol;
    h.request = request;
    h.length = length;
    h.calcCRC();
    return QByteArray(h.bytes(), MNCP_HEADER_SIZE);
}

transport_header fromBytes(const QByteArray& bytes)
{
    transport_header h;
    memcpy(h.bytes(), bytes.constData(), MNCP_HEADER_SIZE);
    return h;
}

// For when the queue is held by a command in flight, so that no later command
// of the link's can close what it sent: true once the calls the link has
// posted have run and every byte it has written is in the simulator's record.
bool simulatorHasAllSent(RecordingDevice& dev, Simulator& sim)
{
    return testsupport::deliverPostedEvents()
        && waitUntil([&] { return SocketHandlerTestAccess::allAcknowledged(*dev.handler()); })
        && sim.waitUntilRead();
}

// Sends a reply nobody asked for, with a payload the device records, and
// waits until the link has handed it on: the link reads in order, so every
// reply the simulator sent before it has been read. A call posted while one
// of them was read may still wait behind the socket's events, so the posted
// calls are let run too.
bool markerHandedOn(Simulator& sim, RecordingDevice& dev)
{
    const QByteArray marker("marker");
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_ALARM_EVENT, 0x7F, marker));
    return waitUntil([&] { return !dev.received.isEmpty() && dev.received.last().payload == marker; })
        && testsupport::deliverPostedEvents();
}

// Waits until this command has reached the simulator. The link sends one
// command at a time, in the order queued: every command it sent before this
// one has arrived too.
bool arrived(const Simulator& sim, quint16 protocol, quint16 request)
{
    return waitUntil([&] {
        const auto cmds = sim.commands();
        return std::any_of(cmds.cbegin(), cmds.cend(), [&](const mncpsim::Command& c) {
            return c.protocol == protocol && c.request == request;
        });
    });
}

QList<QPair<int, int>> wire(const QList<mncpsim::Command>& cmds)
{
    QList<QPair<int, int>> out;
    for (const mncpsim::Command& c : cmds)
        out << qMakePair(int(c.protocol), int(c.request));
    return out;
}

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    // ---- header and CRC -------------------------------------------------
    void crcCheckValue();
    void workedHeaders_data();
    void workedHeaders();
    void everySingleBitFlipIsCaught();
    void versionCheckAfterCrc();
    void errorStatusLengthPassesCheck();
    void printAndSendLogLines();

    // ---- queue and reader over TCP ----------------------------------------
    void threeAppendsPutOneCommandOnTheWire();
    void replyInThreeSegmentsGivesOneProcessData();
    void twoRepliesInOneSegment();
    void repeatedAnswerEndsOnlyItsOwnCommand();
    void nonMatchingReplyLeavesQueueWaiting();
    void emptyMatchingReplyReleasesWithoutProcessData();
    void errorStatusReleasesWhateverItNames();
    void unsolicitedReplyReachesModelOnly();
    void firmwareReplySignalsCompletion();
    void firmwareNoticeOnlyAnswersAnUploadInFlight();
    void floodIsHandledInSlices_data();
    void floodIsHandledInSlices();
    void replyCompletedOnceTheSliceIsSpentIsHandedOn();
    void waitingConnectionsTakeTurnsInOrder();
    void firmwareAnsweredAtItsHeader_data();
    void firmwareAnsweredAtItsHeader();
    void largeFileIsStreamedWhole();
    void fileShrinkingMidStreamDropsTheConnection();
    void badHeaderClosesAndNothingFollows_data();
    void badHeaderClosesAndNothingFollows();
    void oversizeLengthIsRefusedBeforeBuffering();
    void queueSurvivesDisconnectInFlightNeverResent();
    void nothingIsWrittenIntoAClosingConnection_data();
    void nothingIsWrittenIntoAClosingConnection();
    void uploadLetGoReachesTheDeviceWholeOnDisconnect();
    void queueIsNotSentToAnotherAddress();
    void droppedConnectionDoesNotStallQueue_data();
    void droppedConnectionDoesNotStallQueue();
    void modelDisconnectingInsideProcessData();
    void writeFailureText();

    // ---- device base and channel record -----------------------------------
    void keyCodeTable();
    void keyCodesGoOutAsProtocolOneRequests();
    void addressAndStateSignals();
    void channelRecord();
};

void TestLink::crcCheckValue()
{
    const QByteArray digits("123456789");
    QCOMPARE(mncp_crc16_x25(reinterpret_cast<const uchar*>(digits.constData()), digits.size()), quint16(0x906E));
}

void TestLink::workedHeaders_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("basic info model") << 0x0100 << 0 << QByteArray::fromHex("010691430100000000000000");
    QTest::newRow("key menu") << 0x0001 << 0x0020 << QByteArray::fromHex("0106efb80001002000000000");
}

void TestLink::workedHeaders()
{
    QFETCH(int, protocol);
    QFETCH(int, request);
    QFETCH(QByteArray, wire);
    const QByteArray bytes = headerBytes(quint16(protocol), quint16(request), 0);
    QCOMPARE(bytes.toHex(), wire.toHex());

    transport_header h = fromBytes(bytes);
    QCOMPARE(h.mncp_check_header(), MNCP_STATUS_OK);
    QCOMPARE(int(h.protocol), protocol);
    QCOMPARE(int(h.request), request);
    QCOMPARE(int(h.version), int(MNCP_PROTOCOL_VERSION));
    QCOMPARE(h.length, 0u);
    QCOMPARE(int(h.crc), 0);
}

void TestLink::everySingleBitFlipIsCaught()
{
    const QByteArray good = headerBytes(0x0311, 0x1000, 0x1234);
    for (int bit = 0; bit < MNCP_HEADER_SIZE * 8; ++bit) {
        QByteArray bad = good;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        transport_header h = fromBytes(bad);
        QVERIFY2(h.mncp_check_header() == MNCP_STATUS_CRC_ERROR, qPrintable(QString::number(bit)));
    }
}

void TestLink::versionCheckAfterCrc()
{
    transport_header h = fromBytes(headerBytes(0x0100, 2, 7, 0x0105));
    QCOMPARE(h.mncp_check_header(), MNCP_STATUS_VERSION_ERROR);
    QCOMPARE(int(h.version), 0x0105);
    QCOMPARE(int(h.protocol), 0x0100);
    QCOMPARE(int(h.request), 2);
    QCOMPARE(h.length, 7u);

    // CRC is checked first: wrong version and wrong CRC report the CRC.
    QByteArray both = headerBytes(0x0100, 2, 7, 0x0105);
    both[2] = char(both[2] ^ 1);
    transport_header h2 = fromBytes(both);
    QCOMPARE(h2.mncp_check_header(), MNCP_STATUS_CRC_ERROR);
}

void TestLink::errorStatusLengthPassesCheck()
{
    transport_header h = fromBytes(headerBytes(0x0304, 1, 0xFFFF0003u));
    QCOMPARE(h.mncp_check_header(), MNCP_STATUS_OK);
    QCOMPARE(h.length, 0xFFFF0003u);
}

void TestLink::printAndSendLogLines()
{
    const bool wasEnabled = lcLink().isDebugEnabled();
    const_cast<QLoggingCategory&>(lcLink()).setEnabled(QtDebugMsg, true);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    {
        testsupport::LogCapture log;
        dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
        const QStringList expected{
            "mncp_print_protocol_header: version - 0x0106",
            "mncp_print_protocol_header: crc - 0x0000",
            "mncp_print_protocol_header: protocol - 0x0100",
            "mncp_print_protocol_header: request - 0x0002",
            "mncp_print_protocol_header: length - 0x00000000",
            "processCmd: send command: 0x100 - 0x2",
            "appendCmd: add cmd: 0x0100 - 0x0002",
        };
        QCOMPARE(log.messages(), expected);
    }
    const_cast<QLoggingCategory&>(lcLink()).setEnabled(QtDebugMsg, wasEnabled);
}

void TestLink::threeAppendsPutOneCommandOnTheWire()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL));
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));

    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    QVERIFY(sim.waitForCommands(1));
    QVERIFY(simulatorHasAllSent(dev, sim));
    QCOMPARE(sim.commandCount(), 1);
    QCOMPARE(dev.handler()->queuedCount(), 2);

    sim.releaseWithheld();
    QVERIFY(sim.waitForCommands(3));
    const auto cmds = sim.commands();
    QCOMPARE(cmds.at(0).request, MNCP_BASIC_MODEL);
    QCOMPARE(cmds.at(1).request, MNCP_BASIC_VERSION);
    QCOMPARE(cmds.at(2).protocol, MNCP_PROTOCOL_KEY);
    QCOMPARE(int(cmds.at(2).request), 32);
    // The header on the wire is exactly the worked example.
    QCOMPARE(cmds.at(2).header.toHex(), QByteArray("0106efb80001002000000000"));
}

void TestLink::replyInThreeSegmentsGivesOneProcessData()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    QByteArray payload(4000, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, payload);
    Fault split = Fault::of(Fault::Split);
    split.segments = {5, 7 + payload.size() / 2};
    split.pauseMs = 60;
    sim.injectFault(split);

    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    QVERIFY(sim.waitForCommands(2));
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight(); }));
    QCOMPARE(dev.received.size(), 1);
    QCOMPARE(dev.received.at(0).payload, payload);
    QCOMPARE(int(dev.received.at(0).header.protocol), int(MNCP_PROTOCOL_BASIC_INFO));
    QCOMPARE(dev.received.at(0).header.length, quint32(payload.size()));
    QCOMPARE(int(dev.received.at(0).header.crc), 0);
    // The second command went out only after the third segment released the first.
    QCOMPARE(sim.commands().at(1).request, MNCP_BASIC_SERIAL);
}

void TestLink::twoRepliesInOneSegment()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    // The model reply is held back and goes out in one write with a second,
    // unsolicited serial reply carrying a payload.
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "TQ293");
    sim.injectFault(Fault::of(Fault::Coalesce, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL));

    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    QList<int> inFlightAtSecond;
    dev.onData = [&](const QByteArray&, const transport_header& h) {
        if (h.request == MNCP_BASIC_SERIAL)
            inFlightAtSecond.append(dev.handler()->commandInFlight() ? 1 : 0);
    };
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(sim.waitForCommands(1));
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, "SN-1"));
    QVERIFY(waitUntil([&] { return dev.received.size() == 2; }));
    QCOMPARE(dev.received.at(0).payload, QByteArray("TQ293"));
    QCOMPARE(dev.received.at(1).payload, QByteArray("SN-1"));
    // The second was read after the first had released the queue.
    QCOMPARE(inFlightAtSecond, QList<int>{0});
    QVERIFY(!dev.handler()->commandInFlight());
}

// The device answers one command twice, in one segment, while the next
// command is queued: the first answer sends the next command, and the
// second, read before that, ends nothing more; the next command waits for
// its own answer.
void TestLink::repeatedAnswerEndsOnlyItsOwnCommand()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReplies(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL,
                   {Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "M-1"),
                    Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "M-2")});
    sim.injectFault(Fault::of(Fault::Coalesce, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL));
    sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_KEY));
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    QVERIFY(waitUntil([&] { return dev.received.size() == 2; }));
    QVERIFY(sim.waitForCommands(2));
    QVERIFY(testsupport::deliverPostedEvents());
    QVERIFY(dev.handler()->commandInFlight());
    QCOMPARE(dev.handler()->queuedCount(), 0);
    sim.releaseWithheld();
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight(); }));
}

void TestLink::nonMatchingReplyLeavesQueueWaiting()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    // The device answers the model query with a reply for another request.
    sim.setReplies(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL,
                   {Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION, "1.2")});
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_KEY, 1);
    QVERIFY(waitUntil([&] { return dev.received.size() == 1; }));
    QCOMPARE(dev.received.at(0).payload, QByteArray("1.2"));
    QVERIFY(dev.handler()->commandInFlight());
    QCOMPARE(dev.handler()->queuedCount(), 1);
    QVERIFY(simulatorHasAllSent(dev, sim));
    QCOMPARE(sim.commandCount(), 1);
}

void TestLink::emptyMatchingReplyReleasesWithoutProcessData()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU_UP);
    QVERIFY(sim.waitForCommands(2));
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight(); }));
    QCOMPARE(dev.received.size(), 0);
}

void TestLink::errorStatusReleasesWhateverItNames()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    // The answer to a range command is an error status naming another command.
    sim.setReplies(MNCP_PROTOCOL_INPUT_RANGE, MNCP_RANGE_VIDEO, {Reply::error(MNCP_PROTOCOL_TPG, 3, 5)});
    RecordingDevice dev;
    QSignalSpy protocolErrors(&dev, &DeviceBase::protocolError);
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_INPUT_RANGE, MNCP_RANGE_VIDEO);
    dev.appendCmd(MNCP_PROTOCOL_KEY, 17);
    QVERIFY(sim.waitForCommands(2));
    QCOMPARE(protocolErrors.size(), 1);
    QCOMPARE(protocolErrors.at(0), (QVariantList{int(MNCP_PROTOCOL_TPG), 3, 5}));
    QCOMPARE(sim.commands().at(1).protocol, MNCP_PROTOCOL_KEY);
    QCOMPARE(dev.received.size(), 0);
    QCOMPARE(dev.getState(), QAbstractSocket::ConnectedState);
}

void TestLink::unsolicitedReplyReachesModelOnly()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.injectFault(Fault::of(Fault::Withhold));
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(sim.waitForCommands(1));
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_SCOPE_STREAM, 1, QByteArray(100, 'w')));
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_KEY, 5)); // no payload: reaches no one
    QVERIFY(markerHandedOn(sim, dev));
    QCOMPARE(dev.received.size(), 2);
    QCOMPARE(int(dev.received.at(0).header.protocol), int(MNCP_PROTOCOL_SCOPE_STREAM));
    QVERIFY(dev.handler()->commandInFlight());
}

void TestLink::firmwareReplySignalsCompletion()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy done(&dev, &DeviceBase::updateFirmwareComplete);
    QSignalSpy protocolErrors(&dev, &DeviceBase::protocolError);
    QVERIFY(dev.connectTo(sim));
    const QByteArray image(300000, '\x42');
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_BREC, image);
    QVERIFY(done.wait(testsupport::kWaitMs));
    QCOMPARE(sim.commands().at(0).payload, image);

    // An error status is a protocol error, not a completion.
    sim.setErrorStatus(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, 2);
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, image);
    QVERIFY(protocolErrors.wait(testsupport::kWaitMs));
    QCOMPARE(done.size(), 1);
}

// A device can send a firmware reply at any time; only the answer to the
// upload in flight may tell the user that an image was taken.
void TestLink::firmwareNoticeOnlyAnswersAnUploadInFlight()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION));
    RecordingDevice dev;
    QSignalSpy done(&dev, &DeviceBase::updateFirmwareComplete);
    QVERIFY(dev.connectTo(sim));
    testsupport::LogCapture log;

    // Nothing in flight; then another command in flight, whose request code
    // (1) is that of the stray firmware reply; then an upload in flight
    // answered with the other firmware request.
    static_assert(MNCP_BASIC_VERSION == MNCP_FIRMWARE_PLAIN, "the stray reply shares the query's request code");
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN));
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_BREC, "done"));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION);
    QVERIFY(sim.waitForCommands(1));
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN));
    QVERIFY(waitUntil([&] { return dev.received.size() == 1; }));
    sim.clearFaults();
    sim.releaseWithheld();
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight(); }));

    sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_FIRMWARE));
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_BREC, QByteArray(1000, 'f'));
    QVERIFY(sim.waitForCommands(2));
    sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN));
    QVERIFY(markerHandedOn(sim, dev));
    QCOMPARE(done.size(), 0);
    QVERIFY(dev.handler()->commandInFlight()); // the upload still awaits its answer
    QCOMPARE(log.messages().filter(QStringLiteral("answers no firmware upload: ignored")).size(), 4);
    // The payload of a stray firmware reply still reaches the model, as any reply's does.
    QCOMPARE(dev.received.at(0).payload, QByteArray("done"));

    sim.releaseWithheld();
    QVERIFY(done.wait(testsupport::kWaitMs));
    QVERIFY(!dev.handler()->commandInFlight());
    QVERIFY(markerHandedOn(sim, dev));
    QCOMPARE(done.size(), 1);
}

namespace {
// A sparse file of `size` bytes with a few marked places, and its SHA-1.
QByteArray sparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        return QByteArray();
    for (qint64 at : {qint64(0), size / 3, size - 8}) {
        f.seek(at);
        f.write("MARKED!!", 8);
    }
    f.close();
    f.open(QIODevice::ReadOnly);
    QCryptographicHash sha(QCryptographicHash::Sha1);
    sha.addData(&f);
    return sha.result();
}

// Such a file opened as the link sends one past what it reads whole: streamed
// from disk. Its SHA-1; empty when it could not be made or opened so.
QByteArray streamedImage(const QString& path, qint64 size, mncp::Payload* image)
{
    const QByteArray sha = sparseFile(path, size);
    QString error;
    if (sha.isEmpty() || !mncp::readPayloadFile(path, image, &error) || !image->file()) {
        qWarning("%s not streamed: %s", qPrintable(path), qPrintable(error));
        return QByteArray();
    }
    return sha;
}
} // namespace

// A device that floods replies gets them handled a slice at a time: with a
// whole flood in front of the reader, one pass hands on exactly one slice
// (the reply bound or the byte bound, whichever comes first), and the rest
// follows, in order, once the event loop has run.
void TestLink::floodIsHandledInSlices_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("perSlice");
    QTest::newRow("small replies") << 4 << 40 << SocketHandler::kRepliesPerSlice;
    QTest::newRow("64 KiB replies") << 64 * 1024 << 20 << int(SocketHandler::kBytesPerSlice / (64 * 1024));
}

void TestLink::floodIsHandledInSlices()
{
    QFETCH(int, payloadSize);
    QFETCH(int, replies);
    QFETCH(int, perSlice);
    QByteArray flood;
    for (int i = 0; i < replies; ++i) {
        QByteArray payload(payloadSize, 'p');
        payload.replace(0, 4, mncpsim::be32(quint32(i)));
        flood += mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, 1, payload));
    }
    QBuffer input(&flood);
    QVERIFY(input.open(QIODevice::ReadOnly));
    RecordingDevice dev;
    SocketHandlerTestAccess::feedFrom(*dev.handler(), &input);
    // Whatever an earlier test left of a slice is renewed by now.
    QCoreApplication::sendPostedEvents();

    SocketHandlerTestAccess::readyRead(*dev.handler());
    QCOMPARE(dev.received.size(), perSlice);
    QVERIFY(waitUntil([&] { return dev.received.size() == replies; }));
    for (int i = 0; i < replies; ++i)
        QCOMPARE(dev.received.at(i).payload.left(4), mncpsim::be32(quint32(i)));
}

// One connection's reply is whole only once its last piece has come, in a turn
// whose slice another connection has already spent: it waits for the next
// turn, when nothing more arrives for it. It must be handed on then, and the
// command queued behind the one it answers must go out; otherwise the tab
// waits for good, its device waiting for the next command.
void TestLink::replyCompletedOnceTheSliceIsSpentIsHandedOn()
{
    QByteArray busyFlood;
    for (int i = 0; i < SocketHandler::kRepliesPerSlice; ++i)
        busyFlood += mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, 1, mncpsim::be32(quint32(i))));
    QBuffer busyInput(&busyFlood);
    QVERIFY(busyInput.open(QIODevice::ReadOnly));
    RecordingDevice busy;
    SocketHandlerTestAccess::feedFrom(*busy.handler(), &busyInput);

    const QByteArray model(100, 'm');
    const QByteArray reply = mncpsim::encode(Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, model));
    QByteArray arrived = reply.left(40);
    QBuffer input(&arrived);
    QVERIFY(input.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray written;
    QBuffer output(&written);
    QVERIFY(output.open(QIODevice::WriteOnly));
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    SocketHandlerTestAccess::feedFrom(*dev.handler(), &input);
    SocketHandlerTestAccess::writeTo(*dev.handler(), &output);
    QVERIFY(SocketHandlerTestAccess::connectNow(*dev.handler(), sim.addressText(), MNCP_TCP_PORT));
    // Whatever an earlier test left of a slice is renewed by now.
    QCoreApplication::sendPostedEvents();

    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    QCOMPARE(written.size(), MNCP_HEADER_SIZE);
    SocketHandlerTestAccess::readyRead(*dev.handler()); // the header and part of the payload
    SocketHandlerTestAccess::readyRead(*busy.handler()); // spends the slice
    QCOMPARE(busy.received.size(), SocketHandler::kRepliesPerSlice);
    arrived += reply.mid(40);
    SocketHandlerTestAccess::readyRead(*dev.handler()); // the rest, in the same turn
    QVERIFY(dev.received.isEmpty());

    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(dev.received.size(), 1);
    QCOMPARE(dev.received.at(0).payload, model);
    QCOMPARE(written.size(), 2 * MNCP_HEADER_SIZE);
    QCOMPARE(fromBytes(written.mid(MNCP_HEADER_SIZE)).request, quint16(qToBigEndian<quint16>(DeviceBase::MNCP_KEY_MENU)));
}

// Connections that wait for a turn get it first come, first served, and one
// passed over in a turn keeps its place ahead of those that just had theirs:
// however much one of them sends, the others are not starved.
void TestLink::waitingConnectionsTakeTurnsInOrder()
{
    constexpr int kConnections = 3;
    constexpr int kReplies = 6 * SocketHandler::kRepliesPerSlice + 4;
    QByteArray flood;
    for (int i = 0; i < kReplies; ++i)
        flood += mncpsim::encode(Reply::ok(MNCP_PROTOCOL_SYSTEM_EVENT, 1, mncpsim::be32(quint32(i))));
    QList<int> order;
    std::vector<std::unique_ptr<QBuffer>> inputs;
    std::vector<std::unique_ptr<RecordingDevice>> tabs;
    for (int c = 0; c < kConnections; ++c) {
        inputs.push_back(std::make_unique<QBuffer>());
        inputs.back()->setData(flood);
        QVERIFY(inputs.back()->open(QIODevice::ReadOnly));
        tabs.push_back(std::make_unique<RecordingDevice>());
        SocketHandlerTestAccess::feedFrom(*tabs.back()->handler(), inputs.back().get());
        tabs.back()->onData = [&order, c](const QByteArray&, const transport_header&) { order << c; };
    }
    QCoreApplication::sendPostedEvents();
    // Input comes to each connection in turn, as on readyRead.
    for (const auto& tab : tabs)
        SocketHandlerTestAccess::readyRead(*tab->handler());
    QVERIFY(waitUntil([&] { return order.size() == kConnections * kReplies; }));
    for (const auto& tab : tabs)
        QCOMPARE(tab->received.size(), kReplies);

    // The first one read had a slice before the others came to wait, and its
    // turn first; from then on each in turn, so that while two of them still
    // have replies, neither is ever more than those two slices ahead.
    QVector<int> handedOn(kConnections, 0);
    for (int i = 0; i < order.size(); ++i) {
        ++handedOn[order.at(i)];
        for (int a = 0; a < kConnections; ++a) {
            for (int b = 0; b < kConnections; ++b) {
                if (handedOn[a] < kReplies && handedOn[b] < kReplies)
                    QVERIFY2(handedOn[a] - handedOn[b] <= 2 * SocketHandler::kRepliesPerSlice,
                             qPrintable(QStringLiteral("after %1 replies: connection %2 has handed on %3, "
                                                       "connection %4 %5")
                                            .arg(i + 1)
                                            .arg(a)
                                            .arg(handedOn[a])
                                            .arg(b)
                                            .arg(handedOn[b])));
            }
        }
    }
}

// A device that answers an upload as soon as its header arrives has taken it
// on but does not have the image yet: the notice tells the user only once
// every byte has gone (never before, and not never), and nothing may overtake
// the image's bytes. Streamed from a file or written from memory, accepted or
// refused, the command stays in flight until every byte has gone.
void TestLink::firmwareAnsweredAtItsHeader_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("refused");
    QTest::newRow("streamed from its file") << true << false;
    QTest::newRow("read whole") << false << false;
    QTest::newRow("refused, streamed") << true << true;
}

void TestLink::firmwareAnsweredAtItsHeader()
{
    QFETCH(bool, fromFile);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    mncp::Payload image;
    if (fromFile) {
        const QString path = dir.filePath(QStringLiteral("firmware.img"));
        QVERIFY(!streamedImage(path, mncp::kPayloadReadWholeLimit + 3 * SocketHandler::kStreamChunk + 5, &image)
                     .isEmpty());
    } else {
        // Large enough that much of it still waits in the socket when the
        // early answer comes back.
        image = QByteArray(24 * 1024 * 1024, 'f');
    }

    Simulator sim;
    sim.setHeldPayloadLimit(1024 * 1024);
    sim.setAnswerAtHeader(MNCP_PROTOCOL_FIRMWARE);
    if (refused)
        sim.setErrorStatus(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, 3);
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy done(&dev, &DeviceBase::updateFirmwareComplete);
    QSignalSpy protocolErrors(&dev, &DeviceBase::protocolError);
    QVERIFY(dev.connectTo(sim));
    qint64 unsentAtNotice = -1;
    connect(&dev, &DeviceBase::updateFirmwareComplete, this,
            [&] { unsentAtNotice = SocketHandlerTestAccess::unsentBytes(*dev.handler()); });

    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, image);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    // Until the device has the whole image, a command is in flight, and the
    // key is not written while any byte of the image is still here.
    int releasedEarly = 0;
    QVERIFY(waitUntil(
        [&] {
            SocketHandler* link = dev.handler();
            if (sim.commandCount() == 0
                && (!link->commandInFlight() || (link->queuedCount() == 0 && SocketHandlerTestAccess::unsentBytes(*link) > MNCP_HEADER_SIZE)))
                ++releasedEarly;
            return sim.commandCount() == 2;
        },
        testsupport::kWaitMs));
    QCOMPARE(releasedEarly, 0);
    const auto cmds = sim.commands();
    QCOMPARE(cmds.at(0).protocol, MNCP_PROTOCOL_FIRMWARE);
    QCOMPARE(qint64(cmds.at(0).payloadSize), qint64(image.size()));
    QCOMPARE(cmds.at(1).protocol, MNCP_PROTOCOL_KEY);
    // The key's answer, the last thing the device sends, has been read once
    // the key is no longer in flight; with the calls posted meanwhile run,
    // whatever the image's answer brought has been dealt with.
    QVERIFY(waitUntil([&] { return !dev.handler()->commandInFlight(); }));
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(done.size(), refused ? 0 : 1);
    if (!refused)
        QCOMPARE(unsentAtNotice, qint64(0));
    QCOMPARE(protocolErrors.size(), refused ? 1 : 0);
}


// A file past what is read whole goes out from disk: the header announces its
// size, the device gets every byte, and the next command follows it.
void TestLink::largeFileIsStreamedWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.img"));
    const qint64 size = mncp::kPayloadReadWholeLimit + 3 * SocketHandler::kStreamChunk + 5;
    mncp::Payload payload;
    const QByteArray sha = streamedImage(path, size, &payload);
    QVERIFY(!sha.isEmpty());

    Simulator sim;
    sim.setHeldPayloadLimit(1024 * 1024); // hashed as it arrives, not held
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy done(&dev, &DeviceBase::updateFirmwareComplete);
    QSignalSpy writeErrors(&dev, &DeviceBase::socketWriteException);
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, payload);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    QVERIFY(SocketHandlerTestAccess::streaming(*dev.handler()));
    QVERIFY(sim.waitForCommands(2));
    QVERIFY(waitUntil([&] { return done.size() == 1; }));
    const auto cmds = sim.commands();
    QCOMPARE(cmds.at(0).protocol, MNCP_PROTOCOL_FIRMWARE);
    QCOMPARE(qint64(cmds.at(0).payloadSize), size);
    QCOMPARE(cmds.at(0).payloadSha1.toHex(), sha.toHex());
    QCOMPARE(cmds.at(1).protocol, MNCP_PROTOCOL_KEY);
    QCOMPARE(writeErrors.size(), 0);
    QVERIFY(!SocketHandlerTestAccess::streaming(*dev.handler()));
    QCOMPARE(dev.getState(), QAbstractSocket::ConnectedState);
}

// The header promised the file's size when it was opened; a file cut short
// meanwhile cannot be finished, and the device must not take it as whole.
void TestLink::fileShrinkingMidStreamDropsTheConnection()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.img"));
    const qint64 size = mncp::kPayloadReadWholeLimit + 5 * SocketHandler::kStreamBuffered;
    mncp::Payload payload;
    QVERIFY(!streamedImage(path, size, &payload).isEmpty());

    Simulator sim;
    sim.setHeldPayloadLimit(1024 * 1024);
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy writeErrors(&dev, &DeviceBase::socketWriteException);
    QVERIFY(dev.connectTo(sim));
    QVERIFY(QFile::resize(path, 2 * SocketHandler::kStreamBuffered));
    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_BREC, payload);
    QVERIFY(writeErrors.wait(10000) || writeErrors.size() == 1);
    const QString text = writeErrors.at(0).at(0).toString();
    QVERIFY2(text.contains(QLatin1String("Not enough data sent")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Expected Data Length: %1").arg(size)), qPrintable(text));
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(!SocketHandlerTestAccess::streaming(*dev.handler()));
    QCOMPARE(sim.commandCount(), 0); // the device never took it as a command
}

// A reply header that cannot be taken (a bad CRC or version: commError; a
// length beyond any reply: a read failure) ends the connection: the caller is
// told of the failure first, then of the end, and nothing of what followed
// it on that connection, not even a good reply that came in the same segment.
void TestLink::badHeaderClosesAndNothingFollows_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status"); // commError's; 0 for a read failure
    QTest::newRow("bad crc") << int(Fault::BadCrc) << MNCP_STATUS_CRC_ERROR;
    QTest::newRow("wrong version") << int(Fault::WrongVersion) << MNCP_STATUS_VERSION_ERROR;
    QTest::newRow("a length beyond any reply") << int(Fault::OversizeLength) << 0;
}

void TestLink::badHeaderClosesAndNothingFollows()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL));
    RecordingDevice dev;
    QSignalSpy commErrors(&dev, &DeviceBase::commError);
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    QVERIFY(dev.connectTo(sim));
    QStringList told;
    const auto failed = [&] { told << QStringLiteral("failure"); };
    QObject::connect(&dev, &DeviceBase::commError, &dev, failed);
    QObject::connect(&dev, &DeviceBase::socketReadException, &dev, failed);
    QObject::connect(&dev, &DeviceBase::stateChanged, &dev,
                     [&](QAbstractSocket::SocketState state) { told << testsupport::stateName(state); });
    dev.onData = [&](const QByteArray& payload, const transport_header&) { told << QString::fromLatin1(payload); };
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
    QVERIFY(sim.waitForCommands(1));

    // A bad reply and a good one behind it arrive in one segment.
    const Reply answer = Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, "BAD");
    QByteArray bad = mncpsim::encode(answer, kind == Fault::WrongVersion ? 0x0105 : MNCP_PROTOCOL_VERSION);
    if (kind == Fault::BadCrc)
        bad[3] = char(bad[3] ^ 0x10);
    if (kind == Fault::OversizeLength)
        bad = mncpsim::encodeHeader(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL, MNCP_MAX_PAYLOAD_LENGTH + 1);
    const QByteArray good = mncpsim::encode(Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "AFTER"));
    sim.sendRaw(bad + good);

    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(commErrors.size(), status != 0 ? 1 : 0);
    QCOMPARE(readErrors.size(), status != 0 ? 0 : 1);
    // Our rule: the numbers are passed as they were sent, whichever check failed.
    if (status != 0)
        QCOMPARE(commErrors.at(0), (QVariantList{int(MNCP_PROTOCOL_BASIC_INFO), int(MNCP_BASIC_SERIAL), status}));
    // Closed, the socket gets nothing more; a read of what it still holds
    // could come only from a reader's turn already posted.
    QVERIFY(testsupport::deliverPostedEvents());
    QCOMPARE(told, (QStringList{QStringLiteral("failure"), testsupport::stateName(QAbstractSocket::ClosingState),
                                testsupport::stateName(QAbstractSocket::UnconnectedState)}));
    QCOMPARE(dev.received.size(), 0);

    // The next connection starts clean.
    sim.clearFaults();
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "NEXT");
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(waitUntil([&] { return dev.received.size() == 1; }));
    QCOMPARE(dev.received.at(0).payload, QByteArray("NEXT"));
}

void TestLink::oversizeLengthIsRefusedBeforeBuffering()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    Fault oversize = Fault::of(Fault::OversizeLength, MNCP_PROTOCOL_FRAME_CAPTURE);
    oversize.value = 0xFFFEFFFFu;
    oversize.bytes = 64 * 1024;
    sim.injectFault(oversize);
    RecordingDevice dev;
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_AFTER_LUTS);
    QVERIFY(readErrors.wait(testsupport::kWaitMs));
    const QString text = readErrors.at(0).at(0).toString();
    QVERIFY2(text.contains(QLatin1String("Expected Data: 4294901759")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("67108864")), qPrintable(text));
    QCOMPARE(readErrors.at(0).at(1).toString(), QStringLiteral("\tDisconnecting Device!"));
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(dev.received.size(), 0);
    QVERIFY(!dev.handler()->commandInFlight());

    // Exactly at the bound is accepted: the reader waits for the payload.
    transport_header h = fromBytes(headerBytes(MNCP_PROTOCOL_FRAME_CAPTURE, 0, MNCP_MAX_PAYLOAD_LENGTH));
    QCOMPARE(h.mncp_check_header(), MNCP_STATUS_OK);
}

void TestLink::queueSurvivesDisconnectInFlightNeverResent()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL));
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);   // in flight, never answered
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION); // queued
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);  // queued
    QVERIFY(sim.waitForCommands(1));
    dev.deviceDisconnect();
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(dev.handler()->queuedCount(), 2);
    sim.clearCommands();
    sim.clearFaults();

    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS);
    QVERIFY(arrived(sim, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS));
    const QList<QPair<int, int>> expected{{MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION},
                                          {MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL},
                                          {MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS}};
    QCOMPARE(wire(sim.commands()), expected);
}

// After Disconnect the socket is still sending what is left of an upload;
// anything written behind it, a key pressed or a query of the model's own,
// would reach the device inside the payload its header announced. The upload
// goes out whole and nothing follows it until the next connection; then
// everything queued does, in order: the key pressed during the upload, the
// one pressed while closing and the one pressed once closed.
void TestLink::nothingIsWrittenIntoAClosingConnection_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("streamed from its file") << true;
    QTest::newRow("held in memory") << false;
}

void TestLink::nothingIsWrittenIntoAClosingConnection()
{
    QFETCH(bool, fromFile);
    QTemporaryDir dir;
    mncp::Payload image;
    if (fromFile) {
        QVERIFY(!streamedImage(dir.filePath(QStringLiteral("firmware.img")),
                               mncp::kPayloadReadWholeLimit + 3 * SocketHandler::kStreamChunk + 5, &image)
                     .isEmpty());
    } else {
        image = QByteArray(24 * 1024 * 1024, 'f');
    }
    Simulator sim;
    sim.setHeldPayloadLimit(1024 * 1024);
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy writeErrors(&dev, &DeviceBase::socketWriteException);
    QVERIFY(dev.connectTo(sim));

    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, image);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F1);
    QVERIFY(waitUntil([&] { return sim.bytesReceived() >= 4u * 1024 * 1024; }));
    dev.deviceDisconnect();
    QVERIFY(dev.getState() != QAbstractSocket::ConnectedState);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F2);
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState && sim.clientCount() == 0; },
                      testsupport::kWaitMs));
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F3); // and while unconnected
    QCOMPARE(writeErrors.size(), 0);
    QCOMPARE(dev.handler()->queuedCount(), 3);
    QCOMPARE(wire(sim.commands()), (QList<QPair<int, int>>{{MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN}}));
    QCOMPARE(sim.commands().at(0).payloadSize, image.size());
    QCOMPARE(sim.bytesReceived(), quint64(MNCP_HEADER_SIZE) + image.size());

    sim.clearCommands();
    QVERIFY(dev.connectTo(sim));
    QVERIFY(arrived(sim, MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F3));
    QCOMPARE(wire(sim.commands()), (QList<QPair<int, int>>{{MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F1},
                                                          {MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F2},
                                                          {MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_F3}}));
}

// An upload the device answered at its header is let go once its last byte
// has reached the kernel, which may still hold megabytes of it. Disconnecting
// then, while the device sends replies we have not read, must not make the
// kernel reset the connection and throw those megabytes away.
void TestLink::uploadLetGoReachesTheDeviceWholeOnDisconnect()
{
    QByteArray image(6 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 4099);
    mncpsim::SimThread device([&](Simulator& sim) {
        // Once it has answered, the device is busy with other work: it takes
        // in all but the last 128 KiB of the image and reads none of it yet,
        // so that the rest is still in our kernel when the link lets the
        // upload go.
        sim.setAnswerAtHeader(MNCP_PROTOCOL_FIRMWARE, image.size() - 128 * 1024);
        sim.setHeldPayloadLimit(1024 * 1024); // hashed as it arrives
        sim.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_KEY)); // the next command stays in flight
    });
    QVERIFY(device.ok());
    Simulator* sim = device.sim();
    RecordingDevice dev;
    SocketHandler* link = dev.handler();
    // The user disconnects as soon as the next command is on its way, while
    // the device's replies keep coming and wait unread; then the device gets
    // round to reading.
    dev.onData = [&](const QByteArray&, const transport_header&) {
        dev.received.clear();
        if (dev.getState() == QAbstractSocket::ConnectedState && !link->hasPending(MNCP_PROTOCOL_FIRMWARE)
            && link->commandInFlight()) {
            dev.deviceDisconnect();
            device.run([&] {
                sim->stopFlood();
                sim->resumeReading();
            });
        }
    };
    QVERIFY(testsupport::connectDevice(dev, device.addressText()));
    QVERIFY(waitUntil([&] { return device.clientCount() == 1; }));
    device.run([&] { sim->flood(MNCP_PROTOCOL_SYSTEM_EVENT, 1, 32 * 1024, 1000000); });

    dev.appendCmd(MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN, image);
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    QVERIFY2(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }),
             qPrintable(QStringLiteral("state %1, queued %2, in flight %3, unsent %4, upload pending %5")
                            .arg(dev.getState())
                            .arg(link->queuedCount())
                            .arg(link->commandInFlight())
                            .arg(SocketHandlerTestAccess::unsentBytes(*link))
                            .arg(link->hasPending(MNCP_PROTOCOL_FIRMWARE))));
    QVERIFY(waitUntil([&] { return device.clientCount() == 0; }));

    QList<mncpsim::Command> cmds;
    device.run([&] { cmds = sim->commands(); });
    QCOMPARE(wire(cmds), (QList<QPair<int, int>>{{MNCP_PROTOCOL_FIRMWARE, MNCP_FIRMWARE_PLAIN},
                                                {MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU}}));
    QCOMPARE(qint64(cmds.at(0).payloadSize), qint64(image.size()));
    QCOMPARE(cmds.at(0).payloadSha1, QCryptographicHash::hash(image, QCryptographicHash::Sha1));
}

// Commands queued for a device that stopped answering were meant for it: a
// connection to another address must not deliver them there.
void TestLink::queueIsNotSentToAnotherAddress()
{
    Simulator first;
    QVERIFY(first.listenOnFreeLoopback());
    first.injectFault(Fault::of(Fault::Withhold, MNCP_PROTOCOL_KEY));
    Simulator second;
    QVERIFY(second.listenOnFreeLoopback());
    QVERIFY(first.address() != second.address());
    RecordingDevice dev;
    QVERIFY(dev.connectTo(first));
    for (int key : {DeviceBase::MNCP_KEY_MENU_UP, DeviceBase::MNCP_KEY_MENU_ENTER, DeviceBase::MNCP_KEY_F0,
                    DeviceBase::MNCP_KEY_INPUT0, DeviceBase::MNCP_KEY_MENU})
        dev.appendCmd(MNCP_PROTOCOL_KEY, ushort(key));
    QVERIFY(first.waitForCommands(1));
    dev.deviceDisconnect();
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(dev.handler()->queuedCount(), 4);

    testsupport::LogCapture log;
    QVERIFY(dev.connectTo(second));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(arrived(second, MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL));
    QCOMPARE(wire(second.commands()), (QList<QPair<int, int>>{{MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL}}));
    const QStringList dropped = log.messages().filter(QStringLiteral("queued command(s)"));
    QCOMPARE(dropped.size(), 1);
    QVERIFY2(dropped.at(0).contains(QLatin1String(" 4 queued command(s) for ") + first.addressText()),
             qPrintable(dropped.at(0)));
}

void TestLink::droppedConnectionDoesNotStallQueue_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("bytes");
    QTest::newRow("no reply") << int(Fault::Drop) << 0;
    QTest::newRow("closed mid-header") << int(Fault::CloseMidHeader) << 5;
    QTest::newRow("closed mid-payload") << int(Fault::CloseMidPayload) << 3;
}

// The device goes away with a command in flight. Without reset, that command
// would hold the queue on the next connection forever.
void TestLink::droppedConnectionDoesNotStallQueue()
{
    QFETCH(int, kind);
    QFETCH(int, bytes);
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "PARTIAL-MODEL");
    Fault f = Fault::of(Fault::Kind(kind), MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    f.bytes = bytes;
    sim.injectFault(f);
    RecordingDevice dev;
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(sim.waitForCommands(1));
    if (kind == Fault::Drop)
        sim.closeClients();
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(dev.received.size(), 0);
    QCOMPARE(readErrors.size(), 0);

    sim.clearCommands();
    QVERIFY(dev.connectTo(sim));
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    QVERIFY(waitUntil([&] { return dev.received.size() == 1; }));
    QCOMPARE(dev.received.at(0).payload, QByteArray("PARTIAL-MODEL"));
    QCOMPARE(sim.commandCount(), 1);
}

void TestLink::modelDisconnectingInsideProcessData()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, "X");
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    dev.onData = [&](const QByteArray&, const transport_header&) { dev.deviceDisconnect(); };
    dev.appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
    dev.appendCmd(MNCP_PROTOCOL_KEY, 1);
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    // The connection's end comes after every byte the link wrote: once the
    // simulator has seen it, it has read them all.
    QVERIFY(waitUntil([&] { return sim.clientCount() == 0; }));
    QCOMPARE(sim.commandCount(), 1); // the queued key was not sent on a closing link
    QCOMPARE(dev.handler()->queuedCount(), 1);
}

void TestLink::writeFailureText()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    // A device that takes no bytes: the header write returns -1.
    QBuffer refusing;
    QVERIFY(refusing.open(QIODevice::ReadOnly));
    SocketHandlerTestAccess::writeTo(*dev.handler(), &refusing);
    QVERIFY(SocketHandlerTestAccess::connectNow(*dev.handler(), sim.addressText(), MNCP_TCP_PORT));
    QSignalSpy writeErrors(&dev, &DeviceBase::socketWriteException);
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    dev.appendCmd(MNCP_PROTOCOL_KEY, DeviceBase::MNCP_KEY_MENU);
    QCOMPARE(writeErrors.size(), 1);
    const QString expected = QStringLiteral("Occured at: \n") + "processCmd" + ", (" + "186" + "), "
        + "  Expected Data Length: " + "12" + "  Sent Data Length: " + "-1"
        + "Failed to write 'Header' info. Unknown data transfer error. ";
    QCOMPARE(writeErrors.at(0).at(0).toString(), expected);
    QCOMPARE(writeErrors.at(0).at(1).toString(), QStringLiteral("\tDisconnecting Device!"));
    // The failed command is dropped, not left in flight.
    QVERIFY(!dev.handler()->commandInFlight());
    QCOMPARE(dev.handler()->queuedCount(), 0);

    SocketRead_Error r(SocketRead_Error::DataLess, 100, 40);
    QCOMPARE(QString::fromLatin1(r.what()),
             QStringLiteral("Occured at: \nsocketDataLoop, (97),   Expected Data: 100  Received Data: 40"
                            "Failed to read 'Data' info. Not enough data received. "));
    QCOMPARE(std::string(static_cast<const std::runtime_error&>(r).std::runtime_error::what()),
             std::string("qtTcpSocketError: Failed to read 'Header or Data Info'."));
}

void TestLink::keyCodeTable()
{
    const QMetaEnum e = QMetaEnum::fromType<DeviceBase::mncp_key_code>();
    QCOMPARE(e.keyCount(), 55);
    QCOMPARE(e.keyToValue("MNCP_KEY_POWER_OFF"), 0);
    QCOMPARE(e.keyToValue("MNCP_KEY_MENU_ENTER"), 37);
    QCOMPARE(e.keyToValue("MNCP_KEY_LUT_INTERPOLATION_2"), 145);
    QCOMPARE(e.keyToValue("MNCP_KEY_CH_2"), 129);
    QCOMPARE(e.keyToValue("MNCP_KEY_MODE_3"), 114);
    for (int n = 0; n < 8; ++n) {
        QCOMPARE(e.keyToValue(QByteArray("MNCP_KEY_INPUT" + QByteArray::number(n)).constData()), 16 + n);
        QCOMPARE(e.keyToValue(QByteArray("MNCP_KEY_F" + QByteArray::number(n)).constData()), 48 + n);
        const char* kinds[] = {"PB", "CW", "CCW"};
        for (int action = 0; action < 3; ++action) {
            const QByteArray name = QByteArray("MNCP_KEY_ROTARY_") + kinds[action] + QByteArray::number(n);
            QCOMPARE(e.keyToValue(name.constData()), DeviceBase::rotaryKeyCode(action, n));
        }
    }
    QCOMPARE(DeviceBase::rotaryKeyCode(2, 3), 99);
}

void TestLink::keyCodesGoOutAsProtocolOneRequests()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QVERIFY(dev.connectTo(sim));
    const QMetaEnum e = QMetaEnum::fromType<DeviceBase::mncp_key_code>();
    for (int i = 0; i < e.keyCount(); ++i)
        dev.appendCmd(MNCP_PROTOCOL_KEY, ushort(e.value(i)));
    QVERIFY(sim.waitForCommands(e.keyCount()));
    const auto cmds = sim.commands();
    for (int i = 0; i < e.keyCount(); ++i) {
        QCOMPARE(cmds.at(i).protocol, MNCP_PROTOCOL_KEY);
        QCOMPARE(int(cmds.at(i).request), e.value(i));
        QVERIFY(cmds.at(i).payload.isEmpty());
    }
}

void TestLink::addressAndStateSignals()
{
    Simulator sim;
    QVERIFY(sim.listenOnFreeLoopback());
    RecordingDevice dev;
    QSignalSpy addressChanges(&dev, &DeviceBase::addressChanged);
    dev.setAddress(sim.addressText());
    dev.setAddress(sim.addressText());
    QCOMPARE(addressChanges.size(), 1);

    QSignalSpy commErrors(&dev, &DeviceBase::commError);
    QSignalSpy readErrors(&dev, &DeviceBase::socketReadException);
    QSignalSpy writeErrors(&dev, &DeviceBase::socketWriteException);
    QList<int> carried;
    QList<int> atEmission;
    QObject::connect(&dev, &DeviceBase::stateChanged, [&](QTcpSocket::SocketState s) {
        carried.append(int(s));
        atEmission.append(int(dev.getState()));
    });

    dev.deviceDisconnect(); // unconnected: no error
    dev.deviceConnect();
    dev.deviceConnect(); // while the attempt is under way: no error
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::ConnectedState; }));
    dev.deviceDisconnect();
    QVERIFY(waitUntil([&] { return dev.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(commErrors.size() + readErrors.size() + writeErrors.size(), 0);
    QCOMPARE(carried, atEmission);
    QVERIFY(carried.contains(int(QAbstractSocket::ConnectedState)));
    QCOMPARE(carried.last(), int(QAbstractSocket::UnconnectedState));

    // Cancel drops an attempt at once.
    dev.deviceConnect();
    dev.deviceCancelConnect();
    QCOMPARE(dev.getState(), QAbstractSocket::UnconnectedState);
}

void TestLink::channelRecord()
{
    auto* parent = new QObject;
    auto* ch = new ChannelInfo(parent);
    QCOMPARE(ch->name(), QStringLiteral("UNKNOWN CHANNEL"));
    QCOMPARE(ch->mode(), QStringLiteral("NULL"));
    QCOMPARE(ch->id() + ch->port() + ch->bright() + ch->contrast() + ch->chroma() + ch->hue() + ch->volume(), 0);

    QSignalSpy hue(ch, &ChannelInfo::hueChanged);
    QSignalSpy name(ch, &ChannelInfo::nameChanged);
    ch->setHue(0);
    ch->setHue(12);
    ch->setHue(12);
    ch->setName(QStringLiteral("SDI 1"));
    ch->setName(QStringLiteral("SDI 1"));
    QCOMPARE(hue.size(), 1);
    QCOMPARE(name.size(), 1);
    QCOMPARE(ch->property("hue").toInt(), 12);

    QPointer<ChannelInfo> guard(ch);
    delete parent;
    QVERIFY(guard.isNull());
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
