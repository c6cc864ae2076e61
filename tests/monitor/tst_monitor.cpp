// The Monitor model against the simulated monitor: the connection burst and
// channel queries, every reply record, what it ignores, its reset when the
// connection ends, the capture and scope routing, and what QML sees of it.
#include "captureframe.h"
#include "logging.h"
#include "mncptypes.h"
#include "monitor.h"
#include "monitorrig.h"
#include "notifywatch.h"
#include "scopestream.h"
#include "simcapture.h"
#include "testsupport.h"

#include <QMetaMethod>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using mncpsim::Command;
using mncpsim::Reply;
using testsupport::LogCapture;
using monitortest::logged;
using testsupport::waitUntil;

namespace {

// Every readable property of the monitor and of its channel records.
QVariantMap snapshot(const Monitor& m)
{
    QVariantMap out;
    // Reads every property the meta-object lists, inherited ones included, into `out` under
    // `prefix` plus the property name; names in `skip` are left out.
    const auto read = [&out](const QObject* o, const QString& prefix, const QStringList& skip) {
        const QMetaObject* mo = o->metaObject();
        for (int i = 0; i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            if (!skip.contains(p.name()))
                out.insert(prefix + p.name(), p.read(o));
        }
    };
    // The channel list goes in as its size and as each record's own properties below, so two
    // snapshots compare the values held and not the record objects. The capture and scope objects
    // and objectName are left out of the comparison.
    read(&m, QString(), {"channels", "cCaptureFrame", "cScopeStream", "objectName"});
    // Stored under a key no property can have, so adding or losing a record changes the snapshot
    // even when no record property differs.
    out.insert("channel count", m.channelList().size());
    for (int i = 0; i < m.channelList().size(); ++i)
        read(m.channelList().at(i), QStringLiteral("ch%1.").arg(i), {"objectName"});
    return out;
}

// Counts every signal of what the monitor holds: its own and those it shares
// with the box model, but not the link's (connection, address and errors).
class SignalCounter
{
public:
    // Starting the loop at QObject's method count skips destroyed and objectNameChanged. Each
    // remaining signal outside the link list gets its own spy.
    explicit SignalCounter(Monitor* m)
    {
        // Connection, address, error and firmware signals are not counted, so a test that changes
        // the link does not see them as model changes.
        static const QByteArrayList link{"addressChanged", "stateChanged", "commError", "protocolError",
                                         "updateFirmwareComplete", "socketReadException", "socketWriteException"};
        const QMetaObject* mo = m->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
            const QMetaMethod method = mo->method(i);
            if (method.methodType() == QMetaMethod::Signal && !link.contains(method.name()))
                m_spies.push_back(std::make_unique<QSignalSpy>(m, ("2" + method.methodSignature()).constData()));
        }
    }
    // Matches the name followed by '(', so "modelChanged" cannot match a longer signal that starts
    // with the same text.
    int count(const char* name) const
    {
        for (const auto& spy : m_spies)
            if (spy->signal().startsWith(QByteArray(name) + '('))
                return spy->count();
        // A name with no spy gives -1 rather than 0, so a misspelled signal fails a comparison
        // against 1 instead of passing silently.
        return -1;
    }
    // Full signatures of the signals that fired at least once; an empty list means nothing this
    // counter watches was emitted.
    QStringList fired() const
    {
        QStringList out;
        for (const auto& spy : m_spies)
            if (spy->count() > 0)
                out << QString::fromLatin1(spy->signal());
        return out;
    }

private:
    // Held through unique_ptr because a QSignalSpy cannot be copied into the vector.
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// Sends a reply nobody asked for and waits until the monitor has read it (the
// replies to a query queued afterwards come behind it on the same stream).
void inject(MonitorRig& rig, quint16 protocol, quint16 request, const QByteArray& payload)
{
    rig.sim.sendUnsolicited(Reply::ok(protocol, request, payload));
    // The empty action still queues the channel-255 marker query, and sent() waits for the monitor
    // to go idle. The unsolicited reply was sent first, so it has been handled by the time the
    // marker's reply is read.
    rig.sent([] {});
}

// Each command becomes protocol/request in four hex digits. For example, protocol 0x0101 with
// request 0x0110 gives "0101/0110"; an empty list gives an empty string.
QString requests(const QList<Command>& cmds)
{
    QStringList out;
    for (const Command& c : cmds)
        out << QStringLiteral("%1/%2").arg(c.protocol, 4, 16, QLatin1Char('0')).arg(c.request, 4, 16, QLatin1Char('0'));
    return out.join(' ');
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void connectionBurstAndChannels();
    void textReplies_data();
    void textReplies();
    void repeatedValuesEmitNothing();
    void lutAttributesAreLittleEndianAndAlwaysSignalled();
    void channelItems_data();
    void channelItems();
    void shortRepliesAreIgnored_data();
    void shortRepliesAreIgnored();
    void unhandledRepliesAreIgnored_data();
    void unhandledRepliesAreIgnored();
    void channelCountBounds_data();
    void channelCountBounds();
    void repeatedChannelCountsAddOnlyWhatIsMissing();
    void hugeTextsAreCut();
    void resetWhenConnectionEnds_data();
    void resetWhenConnectionEnds();
    void recordsLiveAsLongAsTheirConnection();
    void pageHoldingADroppedRecord();

    void captureItemRouting();
    void scopeRouting();
    void qmlSeesTheModel();
};

void TestMonitor::initTestCase()
{
    // Constructing a monitor makes the signal's argument type known by the
    // name the signal uses.
    Monitor m;
    // Checked here because the stateChanged spies and handlers below read the argument through
    // this registered name.
    QVERIFY(QMetaType::type("QTcpSocket::SocketState") != QMetaType::UnknownType);
    // The channel list is read as QML reads it.
    registerMncpTypes();
}

void TestMonitor::connectionBurstAndChannels()
{
    // Two channels, so the burst ends with exactly two channel-query pairs.
    MonitorRig rig(2);
    rig.sim.setOption("model", "WZ784V");
    rig.sim.setOption("version", "2.3.1");
    rig.sim.setOption("serial", "wz123456");
    rig.device->setPortCount(6);
    QSignalSpy state(&rig.monitor, &Monitor::stateChanged);
    QSignalSpy channels(&rig.monitor, &Monitor::channelsChanged);
    QVERIFY(rig.connect());

    // Five basic-info requests (0 to 4), then a name and a mode request per channel. The high byte
    // of a channel request is the channel and the low byte is the item: 0x0010 is channel 0's
    // name, and 0x0101 is channel 1's mode.
    QCOMPARE(requests(rig.sim.commands()), QString("0100/0000 0100/0001 0100/0002 0100/0003 0100/0004 "
                                                   "0101/0010 0101/0001 0101/0110 0101/0101"));
    // Every request in the burst is a bare query with no payload.
    for (const Command& c : rig.sim.commands())
        QVERIFY(c.payload.isEmpty());
    QCOMPARE(rig.monitor.model(), QString("WZ784V"));
    QCOMPARE(rig.monitor.version(), QString("2.3.1"));
    QCOMPARE(rig.monitor.serial(), QString("wz123456"));
    QCOMPARE(rig.monitor.portNum(), 6);
    QCOMPARE(rig.monitor.channelNum(), 2);
    // The whole record list is announced once, not once per record.
    QCOMPARE(channels.count(), 1);
    QCOMPARE(rig.monitor.channelList().size(), 2);
    for (int i = 0; i < 2; ++i) {
        const ChannelInfo* c = rig.monitor.channelList().at(i);
        QCOMPARE(c->id(), i);
        QCOMPARE(c->parent(), &rig.monitor);
        QCOMPARE(c->name(), rig.device->channel(i).name);
        QCOMPARE(c->mode(), rig.device->channel(i).mode);
        QCOMPARE(c->bright(), 0); // only name and mode are asked for
    }
    QVERIFY(!state.isEmpty());
    QCOMPARE(state.last().at(0).value<QTcpSocket::SocketState>(), QAbstractSocket::ConnectedState);
    QCOMPARE(rig.monitor.property("protocol_major").toInt(), 1);
    QCOMPARE(rig.monitor.property("protocol_minor").toInt(), 6);
}

void TestMonitor::textReplies_data()
{
    // The request column is also the index into the property names in textReplies: 0 is model, 1
    // version, 2 serial.
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    // Text ends at the first NUL; the bytes after it are ignored.
    QTest::newRow("model up to NUL") << 0 << QByteArray("ABC\0more", 8) << "ABC";
    QTest::newRow("model without NUL") << 0 << QByteArray("ABCDEF") << "ABCDEF";
    // The two bytes c3 a9 decode as one UTF-8 character, so the text has four characters although
    // the payload has five non-NUL bytes.
    QTest::newRow("model UTF-8") << 0 << QByteArray("Mon\xc3\xa9\0\0\0", 8) << QString::fromUtf8("Moné");
    // The bytes after the NUL are not valid UTF-8 but are never decoded.
    QTest::newRow("version") << 1 << QByteArray("1.2\0\xff\xff", 6) << "1.2";
    // A payload of only NULs gives an empty text.
    QTest::newRow("serial only NULs") << 2 << QByteArray(16, '\0') << "";
}

void TestMonitor::textReplies()
{
    QFETCH(int, request);
    QFETCH(QByteArray, payload);
    QFETCH(QString, text);
    MonitorRig rig;
    // Set before connecting, so the connection burst itself reads this payload.
    rig.sim.setReply(MNCP_PROTOCOL_BASIC_INFO, quint16(request), payload);
    QVERIFY(rig.connect());
    const char* property[] = {"model", "version", "serial"};
    QCOMPARE(rig.monitor.property(property[request]).toString(), text);
}

void TestMonitor::repeatedValuesEmitNothing()
{
    MonitorRig rig;
    QVERIFY(rig.connect());
    // Created after connect, so signals from the burst are not counted.
    SignalCounter emitted(&rig.monitor);
    // Asks again for values the burst already read. Identical answers must emit nothing, and all
    // six requests arrive before the marker.
    const auto cmds = rig.sent([&] {
        rig.monitor.queryModel();
        rig.monitor.queryVersion();
        rig.monitor.querySerial();
        rig.monitor.queryPorts();
        rig.monitor.queryChannelName(0);
        rig.monitor.queryChannelMode(1);
    });
    QCOMPARE(cmds.size(), 6);
    QCOMPARE(emitted.fired(), QStringList());

    // Only model, port count and channel 0's name change on the device; version, serial and
    // channel 1's mode stay the same.
    rig.sim.setOption("model", "TQ293");
    rig.device->setPortCount(9);
    rig.device->channel(0).name = "Cam A";
    const QList<ChannelInfo*> records = rig.monitor.channelList();
    // Record signals are spied separately, because SignalCounter watches only the monitor.
    QSignalSpy nameChanged(records.at(0), &ChannelInfo::nameChanged);
    rig.sent([&] {
        rig.monitor.queryModel();
        rig.monitor.queryPorts();
        rig.monitor.queryChannelName(0);
    });
    QCOMPARE(emitted.count("modelChanged"), 1);
    QCOMPARE(emitted.count("portNumChanged"), 1);
    QCOMPARE(nameChanged.count(), 1);
    // Only modelChanged and portNumChanged fire on the monitor; the name change is on the record.
    QCOMPARE(emitted.fired().size(), 2);
    QCOMPARE(rig.monitor.model(), QString("TQ293"));
    QCOMPARE(rig.monitor.portNum(), 9);
    QCOMPARE(records.at(0)->name(), QString("Cam A"));
}

void TestMonitor::lutAttributesAreLittleEndianAndAlwaysSignalled()
{
    MonitorRig rig;
    QVERIFY(rig.connect());
    // These defaults hold after connecting because the burst never asks for LUT attributes.
    QCOMPARE(rig.monitor.dit1dlut_inbit(), 10);
    QCOMPARE(rig.monitor.dit3dlut_size(), 17);
    SignalCounter emitted(&rig.monitor);

    // Two little-endian 32-bit words: 0a000000 is 10 (input bits) and 0c000000 is 12 (output
    // bits).
    rig.sim.setReply(MNCP_PROTOCOL_DIT_1DLUT, MNCP_LUT_OP_ATTR, QByteArray::fromHex("0a0000000c000000"));
    rig.sent([&] {
        rig.monitor.query1dlutAttr();
        rig.monitor.query1dlutAttr(); // the same values again
    });
    QCOMPARE(rig.monitor.dit1dlut_inbit(), 10);
    QCOMPARE(rig.monitor.dit1dlut_outbit(), 12);
    // Two emissions each, even though the input bits stayed at 10 and the second reply repeats the
    // first. These attributes signal on every reply, unlike the text and count properties.
    QCOMPARE(emitted.count("dit1dlut_inbitChanged"), 2);
    QCOMPARE(emitted.count("dit1dlut_outbitChanged"), 2);

    // Any payload on the back 1D LUT protocol carries the same record.
    inject(rig, MNCP_PROTOCOL_BOX_1DLUT, 0x0000, QByteArray::fromHex("0800000010000000"));
    // 08000000 gives 8 and 10000000 gives 16, which would read as 134217728 and 268435456 if taken
    // big-endian.
    QCOMPARE(rig.monitor.dit1dlut_inbit(), 8);
    QCOMPARE(rig.monitor.dit1dlut_outbit(), 16);

    // Input bits, output bits and cube size, in the order the getters are checked below.
    rig.device->setLut3dAttributes(12, 10, 65);
    rig.sent([&] { rig.monitor.query3dlutAttr(); });
    QCOMPARE(rig.monitor.dit3dlut_inbit(), 12);
    QCOMPARE(rig.monitor.dit3dlut_outbit(), 10);
    QCOMPARE(rig.monitor.dit3dlut_size(), 65);
    QCOMPARE(emitted.count("dit3dlut_inbitChanged"), 1);
    QCOMPARE(emitted.count("dit3dlut_outbitChanged"), 1);
    QCOMPARE(emitted.count("dit3dlut_sizeChanged"), 1);
    // A negative little-endian word stays negative.
    inject(rig, MNCP_PROTOCOL_DIT_3DLUT, MNCP_LUT_OP_ATTR, QByteArray::fromHex("ffffffff0a00000011000000"));
    // ffffffff is read as a signed word, -1, not 4294967295; the next words, 0a and 11, are 10 and
    // 17.
    QCOMPARE(rig.monitor.dit3dlut_inbit(), -1);
}

void TestMonitor::channelItems_data()
{
    // The item is the low byte of the channel request word, and the channel is the high byte.
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("port") << 0 << "port" << QVariant(7);
    QTest::newRow("mode") << 1 << "mode" << QVariant("1080p25");
    QTest::newRow("bright") << 2 << "bright" << QVariant(80);
    QTest::newRow("contrast") << 3 << "contrast" << QVariant(60);
    QTest::newRow("chroma") << 4 << "chroma" << QVariant(40);
    // The device stores 0xFFFFFFFE, which must come out as -2.
    QTest::newRow("hue") << 5 << "hue" << QVariant(-2);
    // Four different bytes, so any reversed or partly read word gives a different value.
    QTest::newRow("volume") << 6 << "volume" << QVariant(0x01020304);
    QTest::newRow("name") << 0x10 << "name" << QVariant("Cam B");
}

void TestMonitor::channelItems()
{
    QFETCH(int, item);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    // Three channels with the values set on the middle one, so a reply applied to the wrong record
    // changes ch0 or ch2 and fails the snapshot comparison.
    MonitorRig rig(3);
    mncpsim::SimMonitor::Channel& c = rig.device->channel(1);
    c.port = 7;
    c.mode = "1080p25";
    c.bright = 80;
    c.contrast = 60;
    c.chroma = 40;
    c.hue = 0xFFFFFFFEu;
    c.volume = 0x01020304;
    c.name = "Cam B";
    QVERIFY(rig.connect());
    // The burst has already read ch1's name and mode, so for those two rows the expected snapshot
    // equals this one.
    const QVariantMap before = snapshot(rig.monitor);

    rig.sent([&] {
        // Maps each item number from the data rows to its query, so one test body covers every
        // item.
        const QMap<int, std::function<void(quint8)>> query{
            {0, [&](quint8 ch) { rig.monitor.queryChannelPort(ch); }},
            {1, [&](quint8 ch) { rig.monitor.queryChannelMode(ch); }},
            {2, [&](quint8 ch) { rig.monitor.queryChannelBright(ch); }},
            {3, [&](quint8 ch) { rig.monitor.queryChannelContrast(ch); }},
            {4, [&](quint8 ch) { rig.monitor.queryChannelChroma(ch); }},
            {5, [&](quint8 ch) { rig.monitor.queryChannelHue(ch); }},
            {6, [&](quint8 ch) { rig.monitor.queryChannelVolume(ch); }},
            {0x10, [&](quint8 ch) { rig.monitor.queryChannelName(ch); }},
        };
        // Queries channel 1, whose values were set above.
        query.value(item)(1);
    });
    // Exactly one key may differ: the chosen property of record 1.
    QVariantMap expected = before;
    expected.insert("ch1." + property, value);
    QCOMPARE(snapshot(rig.monitor), expected);
}

// A reply shorter than its record changes nothing and is logged; nothing is
// read past its end.
void TestMonitor::shortRepliesAreIgnored_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("payload");
    // Port and channel counts are 4-byte words. This payload has 3 bytes, and the channel count
    // payload below has 2.
    QTest::newRow("port count") << 0x0100 << 4 << QByteArray::fromHex("000009");
    QTest::newRow("channel count") << 0x0100 << 3 << QByteArray::fromHex("0005");
    // Request 0x0100 is channel 1's port, with 3 of its 4 bytes.
    QTest::newRow("channel port") << 0x0101 << 0x0100 << QByteArray::fromHex("000007");
    QTest::newRow("channel volume") << 0x0101 << 0x0006 << QByteArray::fromHex("01");
    // Attribute records are two 32-bit words for the 1D LUT and three for the 3D LUT: 7 of 8 bytes
    // here, 4 of 8 for the back 1D, and 11 of 12 for the 3D.
    QTest::newRow("1D attributes") << 0x0301 << 0x1000 << QByteArray::fromHex("0c0000000c0000");
    QTest::newRow("back 1D attributes") << 0x0302 << 0x0000 << QByteArray::fromHex("0c000000");
    QTest::newRow("3D attributes") << 0x0311 << 0x1000 << QByteArray::fromHex("0c0000000c000000410000");
}

void TestMonitor::shortRepliesAreIgnored()
{
    QFETCH(int, protocol);
    QFETCH(int, request);
    QFETCH(QByteArray, payload);
    MonitorRig rig;
    QVERIFY(rig.connect());
    const QVariantMap before = snapshot(rig.monitor);
    SignalCounter emitted(&rig.monitor);
    LogCapture log;
    inject(rig, quint16(protocol), quint16(request), payload);
    QCOMPARE(snapshot(rig.monitor), before);
    QCOMPARE(emitted.fired(), QStringList());
    // On failure, the captured log is printed so the missing message can be seen.
    QVERIFY2(logged(log, "too short"), qPrintable(log.messages().join('\n')));
}

void TestMonitor::unhandledRepliesAreIgnored_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("payload");
    // A full big-endian word, 99, so these rows are ignored for their protocol or request, not for
    // their length.
    const QByteArray word = QByteArray::fromHex("00000063");
    QTest::newRow("unknown protocol") << 0x0200 << 0 << word;
    QTest::newRow("post-calibration 1D LUT") << 0x0303 << 0x1000 << QByteArray(12, '\x01');
    QTest::newRow("calibration 3D LUT") << 0x0310 << 0x1000 << QByteArray(12, '\x01');
    QTest::newRow("box basic info request") << 0x0100 << 5 << word;
    // With two channels (0 and 1), request 0x0210 names channel 2, which has no record.
    QTest::newRow("channel beyond list") << 0x0101 << 0x0210 << QByteArray("Ghost");
    QTest::newRow("last channel + 1") << 0x0101 << 0x0202 << word;
    QTest::newRow("channel 255") << 0x0101 << 0xFF00 << word;
    // Item 7 is one past volume (6), and items 15 and 17 sit on either side of the name item
    // (0x10).
    QTest::newRow("item 7") << 0x0101 << 0x0007 << word;
    QTest::newRow("item 15") << 0x0101 << 0x010F << word;
    QTest::newRow("item 17") << 0x0101 << 0x0011 << QByteArray("Ghost");
    QTest::newRow("event") << 0x0801 << 0x0001 << word;
}

void TestMonitor::unhandledRepliesAreIgnored()
{
    QFETCH(int, protocol);
    QFETCH(int, request);
    QFETCH(QByteArray, payload);
    // Two channels, so channel 2 is the first one past the list.
    MonitorRig rig(2);
    QVERIFY(rig.connect());
    const QVariantMap before = snapshot(rig.monitor);
    SignalCounter emitted(&rig.monitor);
    inject(rig, quint16(protocol), quint16(request), payload);
    QCOMPARE(snapshot(rig.monitor), before);
    QCOMPARE(emitted.fired(), QStringList());
}

// Channel numbers travel in one byte: a count beyond 256 is refused whole.
void TestMonitor::channelCountBounds_data()
{
    // 256 is accepted because channels 0 to 255 fit in the one-byte channel field of a request.
    QTest::addColumn<uint>("count");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("none") << 0u << true;
    QTest::newRow("three") << 3u << true;
    QTest::newRow("256") << 256u << true;
    QTest::newRow("257") << 257u << false;
    QTest::newRow("0x7fffffff") << 0x7FFFFFFFu << false;
    QTest::newRow("0xffffffff") << 0xFFFFFFFFu << false;
}

void TestMonitor::channelCountBounds()
{
    QFETCH(uint, count);
    QFETCH(bool, accepted);
    MonitorRig rig(count);
    QSignalSpy channels(&rig.monitor, &Monitor::channelsChanged);
    QSignalSpy channelNum(&rig.monitor, &Monitor::channelNumChanged);
    LogCapture log;
    QVERIFY(rig.connect());
    const int records = accepted ? int(count) : 0;
    QCOMPARE(rig.monitor.channelList().size(), records);
    QCOMPARE(rig.monitor.channelNum(), records);
    // Five basic-info queries, plus a name and a mode query per record; a refused count asks
    // nothing per channel.
    QCOMPARE(rig.sim.commandCount(), 5 + 2 * records);
    QCOMPARE(channels.count(), accepted ? 1 : 0);
    // channelNum starts at 0, so a count of zero, or a refused count, emits no change.
    QCOMPARE(channelNum.count(), records > 0 ? 1 : 0);
    // A log line about the channel count is written exactly when the count is refused.
    QCOMPARE(logged(log, "channel count"), !accepted);
    if (records > 0) {
        const ChannelInfo* last = rig.monitor.channelList().last();
        QCOMPARE(last->id(), records - 1);
        QCOMPARE(last->name(), rig.device->channel(records - 1).name);
    }
}

// However often a device repeats its channel count, there is one record per
// channel and each is asked for once.
void TestMonitor::repeatedChannelCountsAddOnlyWhatIsMissing()
{
    // Zero channels, so connecting creates no records and every record here comes from the
    // unsolicited replies.
    MonitorRig rig(0);
    QVERIFY(rig.connect());
    QSignalSpy channels(&rig.monitor, &Monitor::channelsChanged);
    rig.sim.clearCommands();
    for (int i = 0; i < 10; ++i)
        rig.sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_CHANNELS, mncpsim::be32(256)));
    // A smaller count later keeps the records it already has.
    rig.sim.sendUnsolicited(Reply::ok(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_CHANNELS, mncpsim::be32(3)));
    // The last count, 3, is what channelNum shows, while the list keeps all 256 records.
    QVERIFY(waitUntil([&] { return rig.monitor.channelNum() == 3 && rig.idle(); }));
    QCOMPARE(rig.monitor.channelList().size(), 256);
    // Counting the children also catches records that were made by the repeats and left out of the
    // list.
    QCOMPARE(rig.monitor.findChildren<ChannelInfo*>().size(), 256);
    QCOMPARE(rig.monitor.channelList().last()->id(), 255);
    int channelQueries = 0;
    QSet<int> asked;
    for (const Command& c : rig.sim.commands()) {
        if (c.protocol == MNCP_PROTOCOL_CHANNEL_INFO) {
            ++channelQueries;
            asked.insert(c.request);
        }
    }
    // 256 channels times two queries (name and mode) is 512, and 512 distinct request words means
    // no channel was asked twice.
    QCOMPARE(channelQueries, 512);
    QCOMPARE(asked.size(), 512);
    // channelsChanged fired once, for the count that added the records; the repeats changed
    // nothing.
    QCOMPARE(channels.count(), 1); // the count that added the records; the repeats changed nothing
}

// A device text of 16 MiB is cut to the bound before any page sees it.
void TestMonitor::hugeTextsAreCut()
{
    MonitorRig rig(1);
    const QByteArray huge(16 * 1024 * 1024, 'W');
    rig.sim.setReply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, huge);
    rig.sim.setReply(MNCP_PROTOCOL_CHANNEL_INFO, MNCP_CHANNEL_NAME, huge);
    LogCapture log;
    QVERIFY(rig.connect());
    // Both texts stop at MNCP_MAX_TEXT_LENGTH characters, and the connection stays up.
    QCOMPARE(rig.monitor.model(), QString(MNCP_MAX_TEXT_LENGTH, 'W'));
    QCOMPARE(rig.monitor.channelList().at(0)->name(), QString(MNCP_MAX_TEXT_LENGTH, 'W'));
    // Each cut is logged once, even though the model was read in the burst and the name in a
    // channel query.
    QCOMPARE(log.messages().filter("device model longer than 256 characters").size(), 1);
    QCOMPARE(log.messages().filter("device channel name longer than 256 characters").size(), 1);
    QCOMPARE(rig.monitor.getState(), QAbstractSocket::ConnectedState);
}

void TestMonitor::resetWhenConnectionEnds_data()
{
    QTest::addColumn<bool>("byDevice");
    QTest::newRow("device drops the connection") << true;
    QTest::newRow("user disconnects") << false;
}

void TestMonitor::resetWhenConnectionEnds()
{
    QFETCH(bool, byDevice);
    MonitorRig rig(2);
    // Values away from the defaults, so the reset back to 10/10/10/10/17 can be seen.
    rig.device->setLut1dAttributes(12, 14);
    rig.device->setLut3dAttributes(12, 12, 33);
    QVERIFY(rig.connect());
    // Asked for explicitly, because the burst does not read LUT attributes.
    rig.sent([&] {
        rig.monitor.query1dlutAttr();
        rig.monitor.query3dlutAttr();
    });
    QCOMPARE(rig.monitor.dit3dlut_size(), 33);
    // QPointer becomes null when its record is deleted, which is checked after reconnecting.
    QList<QPointer<ChannelInfo>> oldRecords;
    for (ChannelInfo* record : rig.monitor.channelList())
        oldRecords << record;

    SignalCounter emitted(&rig.monitor);
    testsupport::NotifyWatch watch(&rig.monitor);
    // Records the list size seen by a destroyChannel handler, to check that the signal comes
    // before the list is cleared.
    int recordsWhenDestroyAnnounced = -1;
    connect(&rig.monitor, &Monitor::destroyChannel, this,
            [&] { recordsWhenDestroyAnnounced = rig.monitor.channelList().size(); });
    QList<int> statesAtEmission;
    // Each emission must already agree with getState(), so a handler that reads the state sees the
    // new one.
    connect(&rig.monitor, &Monitor::stateChanged, this, [&](QTcpSocket::SocketState s) {
        QCOMPARE(s, rig.monitor.getState());
        statesAtEmission << int(s);
    });

    // The device closing the socket and the user disconnecting must end in the same reset.
    if (byDevice)
        rig.sim.closeClients();
    else
        rig.monitor.deviceDisconnect();
    QVERIFY(waitUntil([&] { return rig.monitor.getState() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(!statesAtEmission.isEmpty());
    QCOMPARE(statesAtEmission.last(), int(QAbstractSocket::UnconnectedState));

    QCOMPARE(rig.monitor.model(), QString());
    QCOMPARE(rig.monitor.version(), QString());
    QCOMPARE(rig.monitor.serial(), QString());
    QCOMPARE(rig.monitor.portNum(), 0);
    QCOMPARE(rig.monitor.channelNum(), 0);
    QCOMPARE(rig.monitor.channelList().size(), 0);
    // Whatever the reset changed, the pages are told, each once; the LUT
    // attributes go back to their defaults too.
    QVERIFY2(watch.size() > 10, "nothing watched");
    QVERIFY2(watch.silentChanges().isEmpty(), qPrintable(watch.silentChanges().join(", ")));
    for (const char* s : {"modelChanged", "versionChanged", "serialChanged", "portNumChanged", "channelNumChanged",
                          "destroyChannel", "channelsChanged", "dit1dlut_inbitChanged", "dit1dlut_outbitChanged",
                          "dit3dlut_inbitChanged", "dit3dlut_outbitChanged", "dit3dlut_sizeChanged"})
        QVERIFY2(emitted.count(s) == 1, s);
    // Both records were still listed when destroyChannel was emitted.
    QCOMPARE(recordsWhenDestroyAnnounced, 2);
    QCOMPARE(rig.monitor.dit1dlut_inbit(), 10);
    QCOMPARE(rig.monitor.dit1dlut_outbit(), 10);
    QCOMPARE(rig.monitor.dit3dlut_inbit(), 10);
    QCOMPARE(rig.monitor.dit3dlut_outbit(), 10);
    QCOMPARE(rig.monitor.dit3dlut_size(), 17);

    // Reconnecting makes new records; the old ones are gone.
    rig.sim.clearCommands();
    QVERIFY(rig.connect());
    QCOMPARE(rig.monitor.channelList().size(), 2);
    // Polled rather than checked once, since the old records may be deleted only after the event
    // loop runs.
    TRY_VERIFY(std::all_of(oldRecords.cbegin(), oldRecords.cend(), [](const QPointer<ChannelInfo>& r) { return r.isNull(); }));
    // The new connection reads the simulator's own default model again.
    QCOMPARE(rig.monitor.model(), QString(mncpsim::SimMonitor::DefaultModel));
}

// Each connection makes the records of the channels it reports, and a
// connection that ends takes its records with it: however often a tab
// reconnects, the device holds one record per channel.
void TestMonitor::recordsLiveAsLongAsTheirConnection()
{
    MonitorRig rig(2);
    // Three connect and disconnect rounds; leftover records would add up across rounds.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(rig.connect());
        QCOMPARE(rig.monitor.channelList().size(), 2);
        // findChildren counts every record parented to the monitor, so a record surviving from an
        // earlier round would make this more than 2.
        TRY_COMPARE(rig.monitor.findChildren<ChannelInfo*>().size(), 2);
        rig.monitor.deviceDisconnect();
        QVERIFY(waitUntil([&] { return rig.monitor.getState() == QAbstractSocket::UnconnectedState; }));
    }
    // After the last disconnect, no record remains as a child.
    TRY_COMPARE(rig.monitor.findChildren<ChannelInfo*>().size(), 0);
}

// A page that holds a record when its connection ends: its handler of
// destroyChannel still reads the record, and afterwards it reads null, not
// freed memory; the channel count it shows follows the list.
void TestMonitor::pageHoldingADroppedRecord()
{
    MonitorRig rig(2);
    QVERIFY(rig.connect());
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("loadedHardware", &rig.monitor);
    QQmlComponent component(&engine);
    // held is typed Channel, so it becomes null when its record is deleted. shown falls back to
    // "gone" in that case, and onDestroyChannel copies the name while the record still exists.
    component.setData(R"(
        import QtQml 2.15
        import MNCP 1.0
        QtObject {
            property Channel held
            property string shown: held ? held.name : "gone"
            property int count: loadedHardware.channels.length
            property string seenAtReset
            property Connections watcher: Connections {
                target: loadedHardware
                function onDestroyChannel() { seenAtReset = held.name }
            }
            function take() { held = loadedHardware.channels[1] }
        })",
                      QUrl());
    QScopedPointer<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));
    // The page holds record 1 before the connection ends.
    QVERIFY(QMetaObject::invokeMethod(page.data(), "take"));
    const QString name = rig.device->channel(1).name;
    QCOMPARE(page->property("shown").toString(), name);
    QCOMPARE(page->property("count").toInt(), 2);

    rig.monitor.deviceDisconnect();
    QVERIFY(waitUntil([&] { return rig.monitor.getState() == QAbstractSocket::UnconnectedState; }));
    // The handler read the record's name during destroyChannel, so it was still alive then.
    QCOMPARE(page->property("seenAtReset").toString(), name);
    // The bound count follows the emptied list.
    QCOMPARE(page->property("count").toInt(), 0);
    TRY_COMPARE(page->property("shown").toString(), QStringLiteral("gone"));
    // The page now holds null, not a pointer to the deleted record.
    QVERIFY(page->property("held").value<QObject*>() == nullptr);
}

void TestMonitor::captureItemRouting()
{
    MonitorRig rig;
    // Small 8x4 frames keep the capture replies short.
    rig.sim.setOption("content", "random");
    rig.sim.setOption("frame_width", 8);
    rig.sim.setOption("frame_height", 4);
    rig.sim.setOption("frame_format", 0x0103);
    QVERIFY(rig.connect());
    const QByteArray frame = mncpsim::makeFrame(0x0103, 8, 4, 7);

    // Before any item is registered a frame is dropped.
    inject(rig, MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_AFTER_LUTS, frame);
    QCOMPARE(rig.monitor.getCaptureFrame(), nullptr);

    auto* item = new CaptureFrame;
    QSignalSpy changed(&rig.monitor, &Monitor::cCaptureFrameChanged);
    // Registering with 1 leaves the capture frame unset; only registration with 2 sets it, and
    // neither emits cCaptureFrameChanged.
    rig.monitor.registerFeature(item, 1);
    QCOMPARE(rig.monitor.getCaptureFrame(), nullptr);
    rig.monitor.registerFeature(item, 2);
    QCOMPARE(rig.monitor.property("cCaptureFrame").value<CaptureFrame*>(), item);
    QCOMPARE(changed.count(), 0);

    // The item sends through the link it was lent and gets the frame back.
    const auto cmds = rig.sent([&] { item->captureFrame(MNCP_CAPTURE_AFTER_LUTS); });
    // The item's capture call puts exactly one request on the wire: protocol 0400, request 0001.
    QCOMPARE(requests(cmds), QString("0400/0001"));
    // The capture reply arrives after the marker was seen, so the test waits for it before reading
    // the image.
    QVERIFY(rig.waitIdle());
    QCOMPARE(item->image().size(), QSize(8, 4));

    // The capture window goes; frames still arriving must not reach it.
    delete item;
    // Deleting the item clears the monitor's capture frame without any call from the test.
    QCOMPARE(rig.monitor.getCaptureFrame(), nullptr);
    // This frame arrives with no item registered; the connection still being up at the end shows
    // it was dropped.
    inject(rig, MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_BEFORE_LUTS, frame);

    CaptureFrame second;
    rig.monitor.registerFeature(&second, 2);
    // A new registration receives frames again.
    inject(rig, MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_BEFORE_LUTS, frame);
    QCOMPARE(second.image().size(), QSize(8, 4));
    QCOMPARE(rig.monitor.getState(), QAbstractSocket::ConnectedState);
}

void TestMonitor::scopeRouting()
{
    MonitorRig rig;
    QVERIFY(rig.connect());
    // The scope stream exists as soon as the monitor is connected, with no registration.
    ScopeStream* stream = rig.monitor.getScopeStream();
    QVERIFY(stream);
    QCOMPARE(rig.monitor.property("cScopeStream").value<ScopeStream*>(), stream);

    // A reply with request 0 is only logged: nothing drawn, nothing asked.
    LogCapture log;
    // Debug output of the device category is switched on only around this reply, so the log line
    // can be captured.
    const_cast<QLoggingCategory&>(lcDevice()).setEnabled(QtDebugMsg, true);
    // One waveform frame of bytes under request 0, which the monitor only logs.
    inject(rig, MNCP_PROTOCOL_SCOPE_STREAM, 0, QByteArray(ScopeStream::kWaveformFrameBytes, '\x10'));
    const_cast<QLoggingCategory&>(lcDevice()).setEnabled(QtDebugMsg, false);
    QVERIFY(logged(log, "Monitor received ScopeStream frame data, len ="));
    for (const Command& c : rig.sim.commands())
        QVERIFY(c.protocol != MNCP_PROTOCOL_SCOPE_STREAM);

    // While the waveform plays, each frame the monitor routes asks for the next.
    rig.sim.setReply(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM, QByteArray(ScopeStream::kWaveformFrameBytes, '\x20'));
    rig.sim.clearCommands();
    stream->startStopPlayback(MNCP_SCOPE_WAVEFORM, true);
    // Four requests show that each routed frame asked for the next, not that only the first was
    // sent.
    QVERIFY(rig.sim.waitForCommands(4));
    stream->stopPlayback(MNCP_SCOPE_WAVEFORM);
    QVERIFY(rig.waitIdle());
    // Every request during playback is the waveform request 0403/0001.
    for (const Command& c : rig.sim.commands())
        QCOMPARE(requests({c}), QString("0403/0001"));
    // Stopped, the stream asks for nothing more.
    QCOMPARE(requests(rig.sent([] {})), QString());
}

// What the pages rely on: the type, its enumerations and the invokables.
void TestMonitor::qmlSeesTheModel()
{
    MonitorRig rig(2);
    QVERIFY(rig.connect());
    registerMncpTypes();
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("loadedHardware", &rig.monitor);
    QQmlComponent component(&engine);
    // The script collects enum values and properties, then calls each invokable. The expected list
    // and the commands below follow this call order.
    component.setData(R"(
        import QtQml 2.2
        import MNCP 1.0
        QtObject {
            function run() {
                var dev = loadedHardware;
                var r = [Monitor.UnconnectedState, Monitor.ConnectingState, Monitor.ConnectedState,
                         Monitor.MNCP_KEY_MENU, Monitor.MNCP_KEY_ROTARY_CCW3, Monitor.LUT_TYPE_3D,
                         Monitor.LUT_FUNC_POST_DIT, dev.state === Monitor.ConnectedState,
                         dev.protocol_major, dev.protocol_minor, dev.dit3dlut_size,
                         dev.channels.length, dev.channels[1].id, dev.channels[1].name, dev.model];
                dev.sendKey(Monitor.MNCP_KEY_MENU_ENTER);
                dev.sendRotary(2, 5);
                dev.setLut(Monitor.LUT_TYPE_1D, Monitor.LUT_FUNC_POST_DIT, 2, true);
                dev.loadLut(Monitor.LUT_TYPE_3D, Monitor.LUT_FUNC_BOX, 0);
                r.push(dev.saveLutFile(Monitor.LUT_TYPE_1D, Monitor.LUT_FUNC_DIT, 4));
                r.push(dev.updateFirmware("file:///no/such/update.brec"));
                return r;
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));

    QVariant result;
    const auto cmds = rig.sent([&] {
        QVERIFY(QMetaObject::invokeMethod(object.get(), "run", Q_RETURN_ARG(QVariant, result)));
    });
    const QVariantList r = result.toList();
    // In order: the three socket states, the key, rotary and LUT enums, the connected test,
    // protocol 1.6, the default 3D size of 17, two channels, record 1's id and name, and the
    // model. The last two are saveLutFile returning true and updateFirmware returning false for a
    // file that does not exist.
    const QVariantList expected{0, 2, 3, 32, 99, 1, 4, true, 1, 6, 17, 2, 1, rig.device->channel(1).name,
                                QString(mncpsim::SimMonitor::DefaultModel), true, false};
    QCOMPARE(r.size(), expected.size());
    // Compared as strings, so QML numbers coming back as doubles still match the ints expected.
    for (int i = 0; i < r.size(); ++i)
        QVERIFY2(r.at(i).toString() == expected.at(i).toString(),
                 qPrintable(QStringLiteral("%1: %2 != %3").arg(i).arg(r.at(i).toString(), expected.at(i).toString())));
    // One request each for the key, the rotary, setLut, loadLut and saveLutFile, in call order;
    // the firmware update of a missing file sends nothing.
    QCOMPARE(requests(cmds), QString("0001/0025 0001/0065 0302/0102 0311/0400 0301/0304"));
}

QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
