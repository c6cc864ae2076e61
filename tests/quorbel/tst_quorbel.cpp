// The box model's state against the simulated box over loopback: what it
// asks on connection, how every reply is decoded, which setters compare and
// which always emit, the reset on disconnection, the replies it ignores, and
// the routing of frame, ANC and scope replies.
#include "boxrig.h"
#include "captureframe.h"
#include "logging.h"
#include "mncptypes.h"
#include "notifywatch.h"
#include "quorbelutils.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

using mncpsim::Reply;
using testsupport::waitUntil;

namespace {

// Records the names of the signals an object emits, in order.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    // Connects each signal the target declares beyond QObject's own to the single hit() slot, so
    // destroyed() and objectNameChanged() never show in the log, while signals inherited from
    // intermediate classes do.
    explicit SignalLog(QObject* target)
    {
        // The slot is looked up once by signature; because every signal shares it, hit() tells
        // them apart through sender() and senderSignalIndex() rather than through arguments.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("hit()"));
        const QMetaObject* mo = target->metaObject();
        // Index methodCount() of QObject's static meta-object is the first method past QObject's
        // own, so the loop covers only the target's added methods.
        for (int i = QObject::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
            if (mo->method(i).methodType() == QMetaMethod::Signal)
                QObject::connect(target, mo->method(i), this, slot);
        }
    }
    // Signal names in emission order; tests clear it between phases and compare it whole, so an
    // extra or reordered signal fails.
    QStringList names;
    // count() is how often a signal fired, and first() is its first position or -1 if it never
    // fired, both by plain name without parameters.
    int count(const char* name) const { return names.count(QLatin1String(name)); }
    int first(const char* name) const { return names.indexOf(QLatin1String(name)); }

public slots:
    // QMetaMethod::name() gives the bare name, so overloads of one signal would log identically.
    void hit() { names.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name())); }
};

// Every reply sent before this call has been decoded when it returns: the
// interpolation reply always signals and comes after them on the connection.
void sync(BoxRig& rig)
{
    // The spy exists before the query is sent, so the reply cannot arrive unobserved; waitUntil
    // then waits for the interpolation signal that follows every earlier reply.
    QSignalSpy spy(&rig.model, &Quorbel::boxLutInterpolationChanged);
    rig.model.queryBoxLutInterpolation();
    QVERIFY(waitUntil([&] { return spy.count() > 0; }));
}

// Builds the 56 per-mode property names. There are 3 modes x 5 LUT attributes = 15, plus 4 channel
// prefixes x 8 items less one = 31, plus 10 frame, signal and generator names.
QStringList perModeProperties()
{
    QStringList names;
    for (int m = 1; m <= 3; ++m) {
        for (const char* item : {"1dlut_inbit", "1dlut_outbit", "3dlut_inbit", "3dlut_outbit", "3dlut_size"})
            names << QStringLiteral("boxmode%1_%2").arg(m).arg(QLatin1String(item));
    }
    const QStringList eight{"1dlut1_state", "1dlut1_load", "1dlut2_state", "1dlut2_load",
                            "3dlut_state",  "3dlut_load",  "input",        "range"};
    for (const QString& prefix : {QStringLiteral("boxmode1_ch1_"), QStringLiteral("boxmode2_ch1_"),
                                  QStringLiteral("boxmode2_ch2_"), QStringLiteral("boxmode3_ch1_")}) {
        for (const QString& item : eight) {
            // The mode 3 channel has no input item, so boxmode3_ch1 contributes 7 names rather
            // than 8.
            if (!(prefix.startsWith(QLatin1String("boxmode3")) && item == QLatin1String("input")))
                names << prefix + item;
        }
    }
    for (const char* p : {"boxmode1_ch1_frm_state", "boxmode1_ch1_frm_load", "boxmode2_ch1_frm_state",
                          "boxmode2_ch1_frm_load", "boxmode3_ch1_frm_state", "boxmode3_ch1_frm_load",
                          "boxmode1_ch1_signal", "boxmode3_input_type", "boxmode3_output_type",
                          "boxmode3_output_form"})
        names << QLatin1String(p);
    return names;
}

// A 4 x 1 frame in big-endian YCbCr 4:4:4 words.
QByteArray smallFrame()
{
    // The first two header words give the 4 x 1 size that decoded() reads back as width and
    // height; four big-endian 32-bit words follow, one for each of the 4 pixels.
    QByteArray f = mncpsim::be16(4) + mncpsim::be16(1) + mncpsim::be16(16) + mncpsim::be16(0x0002)
                   + QByteArray::fromHex("01020304");
    for (quint32 w : {0x12345678u, 0x0ABCDEF0u, 0x20080200u, 0x30000C03u})
        f += mncpsim::be32(w);
    return f;
}

// Reference decoding through the same utilities the model uses, so frameRouting can compare the
// capture item's image with what a given range code alone produces.
QImage decoded(const QByteArray& frame, int range)
{
    QuorbelUtils::FrameHeader h;
    const auto* bytes = reinterpret_cast<const uchar*>(frame.constData());
    QuorbelUtils::readFrameHeader(bytes, frame.size(), &h);
    // decodeFrame writes into this image's bits using its bytesPerLine stride, so the buffer must
    // match the header's width and height.
    QImage image(h.width, h.height, QImage::Format_ARGB32_Premultiplied);
    QuorbelUtils::decodeFrame(h, bytes + QuorbelUtils::FRAME_HEADER_SIZE, range, image.bits(), image.bytesPerLine());
    return image;
}

} // namespace

// Each private slot is one test case run by QTest; a slot with a matching _data slot runs once per
// row that slot adds.
class TestQuorbel : public QObject
{
    Q_OBJECT

private slots:
    void propertiesAndSignals();
    void typesAsQmlSeesThem();
    void connectionAsksTheBurstInOrder();
    void everyRecordDecoded();
    void recordBytes_data();
    void recordBytes();
    void textsEndAtFirstNul_data();
    void textsEndAtFirstNul();
    void compareAndEmitVersusAlwaysEmit();
    void modeChangeSignalsThenClearsFrame();
    void disconnectionResetsInOrder();
    void ignoredReplies();
    void shortRepliesIgnored_data();
    void shortRepliesIgnored();
    void channelCountBounded();
    void frameRouting_data();
    void frameRouting();
    void frameAfterCaptureItemDestroyed();
    void registerFeature();
    void anciRouting();
    void scopeRouting();
    void protocolMessages_data();
    void protocolMessages();
};

// Checks the meta-object: the box-wide properties for writability and notify signal, then the
// per-mode properties for a name+"Changed" signal and a working write and read.
void TestQuorbel::propertiesAndSignals()
{
    Quorbel q;
    const QMetaObject* mo = q.metaObject();
    struct BoxWide
    {
        const char* name;
        // A null notify means the property must be declared CONSTANT, checked in place of a signal
        // name.
        const char* notify; // null: constant
        bool writable;
    };
    const BoxWide boxWide[] = {
        {"model", "modelChanged", true},
        {"serial", "serialChanged", true},
        {"version", "versionChanged", true},
        {"port_num", "portNumChanged", true},
        {"channel_num", "channelNumChanged", true},
        {"channels", "channelsChanged", false},
        {"state", "stateChanged", false},
        {"protocol_major", nullptr, false},
        {"protocol_minor", nullptr, false},
        {"cScopeStream", "cScopeStreamChanged", false},
        {"cCaptureFrame", "cCaptureFrameChanged", false},
        {"box_mode", "boxModeChanged", true},
        {"box_ch", "boxChChanged", true},
        {"box_anci", "boxAnciChanged", true},
        {"box_lut_interpolation", "boxLutInterpolationChanged", true},
        {"cube_bit_def", "cubeBitDefChanged", true},
    };
    int total = 0;
    for (const BoxWide& p : boxWide) {
        // indexOfProperty gives -1 for an unknown name, and property(-1) is invalid, which the
        // next check reports by name.
        const QMetaProperty prop = mo->property(mo->indexOfProperty(p.name));
        QVERIFY2(prop.isValid(), p.name);
        QCOMPARE(prop.isWritable(), p.writable);
        if (p.notify)
            QCOMPARE(prop.notifySignal().name(), QByteArray(p.notify));
        else
            QVERIFY(prop.isConstant());
        ++total;
    }
    for (const QString& name : perModeProperties()) {
        const QByteArray n = name.toLatin1();
        const QMetaProperty prop = mo->property(mo->indexOfProperty(n.constData()));
        QVERIFY2(prop.isValid(), n.constData());
        QVERIFY2(prop.isWritable(), n.constData());
        QCOMPARE(prop.notifySignal().name(), n + "Changed");
        // Writing 7 and reading it back proves that the setter stores into the same value the
        // getter returns, not only that both exist.
        QVERIFY2(prop.write(&q, 7), n.constData());
        QCOMPARE(prop.read(&q).toInt(), 7);
        ++total;
    }
    // 16 box-wide entries plus 56 per-mode names make 72; a property dropped from either table
    // changes the count.
    QCOMPARE(total, 72);
    QCOMPARE(q.protocol_major(), 1);
    QCOMPARE(q.protocol_minor(), 6);
    // The getter and the QML property must hand out one and the same stream object.
    QCOMPARE(q.getScopeStream(), q.property("cScopeStream").value<ScopeStream*>());
}

// Loads a QML component through the registered MNCP 1.0 module and reads enum values as QML sees
// them, plus the effect of a setCube call made from QML.
void TestQuorbel::typesAsQmlSeesThem()
{
    registerMncpTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // setCube(1) runs in Component.onCompleted, so its effects are visible once create() returns.
    component.setData("import QtQuick 2.0\nimport MNCP 1.0\nQuorbel {\n"
                      "  property var seen: [Quorbel.UnconnectedState, Quorbel.ConnectingState, "
                      "Quorbel.ConnectedState, Quorbel.LUT_TYPE_1D, Quorbel.LUT_TYPE_3D, "
                      "Quorbel.LUT_FUNC_CALIBRATION, Quorbel.LUT_FUNC_DIT, Quorbel.LUT_FUNC_BOX, "
                      "Quorbel.MNCP_KEY_MODE_1, Quorbel.MNCP_KEY_CH_2, Quorbel.MNCP_KEY_LUT_INTERPOLATION_2]\n"
                      "  Component.onCompleted: setCube(1)\n"
                      "}\n",
                      QUrl());
    QScopedPointer<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // The three states read 0, 2 and 3, the same numbering QAbstractSocket uses for unconnected,
    // connecting and connected.
    QCOMPARE(object->property("seen").toList(),
             (QVariantList{0, 2, 3, 0, 1, 0, 1, 2, 112, 129, 145}));
    // A single setCube(1) from QML leaves both the cube precision and the interpolation at 1.
    QCOMPARE(object->property("cube_bit_def").toInt(), 1);
    QCOMPARE(object->property("box_lut_interpolation").toInt(), 1);
}

// Connects, then checks the exact list of basic-info requests, so both the requests sent and their
// order must match.
void TestQuorbel::connectionAsksTheBurstInOrder()
{
    BoxRig rig;
    QVERIFY(rig.sim.listenOnFreeLoopback());
    rig.model.setAddress(rig.sim.addressText());
    rig.model.deviceConnect();
    // Request 3, the channel count that queryChannels asks, is absent from the burst; request 22
    // comes last and is the interpolation query that sync() also sends.
    const QList<Wire> burst = basics({0, 1, 2, 4, 5, 6, 7, 9, 10, 14, 15, 8, 17, 20, 11, 18, 12, 16, 19, 13, 21, 22});
    QCOMPARE(rig.wire(burst.size()), burst);
    QCOMPARE(rig.model.getState(), QAbstractSocket::ConnectedState);

    // Another connection asks again.
    rig.model.deviceDisconnect();
    QVERIFY(waitUntil([&] { return rig.model.getState() == QAbstractSocket::UnconnectedState; }));
    // Clearing the simulator's record lets the second comparison see only what the new connection
    // asked.
    rig.sim.clearCommands();
    rig.model.deviceConnect();
    QCOMPARE(rig.wire(burst.size()), burst);
}

// Gives each field of the simulated box a distinct value, connects, and checks that every decoded
// property landed in the right place.
void TestQuorbel::everyRecordDecoded()
{
    BoxRig rig;
    rig.sim.setOption(QStringLiteral("model"), QStringLiteral("Quorbel Nano SDI"));
    rig.sim.setOption(QStringLiteral("version"), QStringLiteral("1.5.6"));
    rig.sim.setOption(QStringLiteral("serial"), QStringLiteral("QN-0042"));
    rig.sim.setOption(QStringLiteral("anci_count"), 7);
    auto& s = rig.box->state();
    s.mode = 2;
    s.channel = 2;
    s.ports = 4;
    // Distinct values everywhere; some need more than a byte, one is negative,
    // so that a field read at the wrong place or in the wrong order shows.
    s.lut1d[0] = {8, 10, 0};
    s.lut3d[0] = {10, 12, 33};
    s.lut1d[1] = {11, 0x0D0C, 0};
    s.lut3d[1] = {14, 15, 17};
    s.lut1d[2] = {16, 18, 0};
    s.lut3d[2] = {19, 20, -5};
    // The eight values appear in record order, front 1D, then 3D, then back 1D, then input and
    // range; so 3 here becomes 3dlut_state, not 1dlut2_state.
    s.mode1Ch1 = {1, 2, 3, 4, 5, 6, 2, 3};
    s.mode2Ch1 = {7, 8, 9, 10, 11, 12, 3, 4};
    s.mode2Ch2 = {13, 14, 15, 16, 17, 0x8001, 1, 2};
    // A range of 0x0103 needs both bytes of its word.
    s.mode3Ch1 = {19, 20, 21, 22, 23, 24, 2, 0x0103};
    s.frame[0] = {1, 5};
    s.frame[1] = {0, 6};
    // With its top bit set, 0x8002 must come back as a positive 32770, so frame loads are read
    // unsigned.
    s.frame[2] = {1, 0x8002};
    // A default input of -2 must come back as -2, so this word is read signed.
    s.defaultInput = -2;
    s.sgInputType = 2;
    s.sgOutputType = 17;
    s.sgOutputForm = 3;
    s.anciOn = 1;
    s.interpolation = 0;
    // Every value below arrives through the connection burst that connect() starts and waits for.
    QVERIFY(rig.connect());

    const Quorbel& q = rig.model;
    QCOMPARE(q.model(), QStringLiteral("Quorbel Nano SDI"));
    QCOMPARE(q.version(), QStringLiteral("1.5.6"));
    QCOMPARE(q.serial(), QStringLiteral("QN-0042"));
    QCOMPARE(q.portNum(), 4);
    QCOMPARE(q.boxMode(), 2);
    QCOMPARE(q.boxCh(), 2);
    QCOMPARE(q.boxAnci(), 1);
    QCOMPARE(q.box_lut_interpolation(), 0);
    // The burst never asks request 3, so no channel count is known after connecting.
    QCOMPARE(q.channelNum(), 0); // the box lists no channels

    const QList<QPair<const char*, int>> expected = {
        {"boxmode1_1dlut_inbit", 8},      {"boxmode1_1dlut_outbit", 10},   {"boxmode1_3dlut_inbit", 10},
        {"boxmode1_3dlut_outbit", 12},    {"boxmode1_3dlut_size", 33},     {"boxmode2_1dlut_inbit", 11},
        {"boxmode2_1dlut_outbit", 0x0D0C}, {"boxmode2_3dlut_inbit", 14},   {"boxmode2_3dlut_outbit", 15},
        {"boxmode2_3dlut_size", 17},      {"boxmode3_1dlut_inbit", 16},    {"boxmode3_1dlut_outbit", 18},
        {"boxmode3_3dlut_inbit", 19},     {"boxmode3_3dlut_outbit", 20},   {"boxmode3_3dlut_size", -5},
        // The record holds the 3D LUT between the front and the back 1D LUT.
        {"boxmode1_ch1_1dlut1_state", 1}, {"boxmode1_ch1_1dlut1_load", 2}, {"boxmode1_ch1_3dlut_state", 3},
        {"boxmode1_ch1_3dlut_load", 4},   {"boxmode1_ch1_1dlut2_state", 5}, {"boxmode1_ch1_1dlut2_load", 6},
        {"boxmode1_ch1_input", 2},        {"boxmode1_ch1_range", 3},
        {"boxmode2_ch1_1dlut1_state", 7}, {"boxmode2_ch1_1dlut1_load", 8}, {"boxmode2_ch1_3dlut_state", 9},
        {"boxmode2_ch1_3dlut_load", 10},  {"boxmode2_ch1_1dlut2_state", 11}, {"boxmode2_ch1_1dlut2_load", 12},
        {"boxmode2_ch1_input", 3},        {"boxmode2_ch1_range", 4},
        {"boxmode2_ch2_1dlut1_state", 13}, {"boxmode2_ch2_1dlut1_load", 14}, {"boxmode2_ch2_3dlut_state", 15},
        {"boxmode2_ch2_3dlut_load", 16},  {"boxmode2_ch2_1dlut2_state", 17}, {"boxmode2_ch2_1dlut2_load", 0x8001},
        {"boxmode2_ch2_input", 1},        {"boxmode2_ch2_range", 2},
        {"boxmode3_ch1_1dlut1_state", 19}, {"boxmode3_ch1_1dlut1_load", 20}, {"boxmode3_ch1_3dlut_state", 21},
        {"boxmode3_ch1_3dlut_load", 22},  {"boxmode3_ch1_1dlut2_state", 23}, {"boxmode3_ch1_1dlut2_load", 24},
        {"boxmode3_ch1_range", 0x0103},
        {"boxmode1_ch1_frm_state", 1},    {"boxmode1_ch1_frm_load", 5},    {"boxmode2_ch1_frm_state", 0},
        {"boxmode2_ch1_frm_load", 6},     {"boxmode3_ch1_frm_state", 1},   {"boxmode3_ch1_frm_load", 0x8002},
        {"boxmode1_ch1_signal", -2},      {"boxmode3_input_type", 2},      {"boxmode3_output_type", 17},
        {"boxmode3_output_form", 3},
    };
    // Ties this table to perModeProperties(), so a property added there without an expected value
    // fails here.
    QCOMPARE(expected.size(), perModeProperties().size());
    for (const auto& e : expected) {
        // A misspelt name would read as an invalid QVariant, which is 0, so the message shows the
        // name to tell that case apart.
        const int actual = q.property(e.first).toInt();
        QVERIFY2(actual == e.second,
                 qPrintable(QStringLiteral("%1 is %2, expected %3").arg(e.first).arg(actual).arg(e.second)));
    }
}

// Each row is one raw payload for a basic request and the property it must set. For example,
// 0a000000 0c000000 read as little-endian 32-bit words gives 10 and 12.
void TestQuorbel::recordBytes_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("expected");
    QTest::newRow("1D attributes little-endian, input") << 6 << QByteArray::fromHex("0a0000000c000000")
                                                        << "boxmode1_1dlut_inbit" << 10;
    QTest::newRow("1D attributes little-endian, output") << 6 << QByteArray::fromHex("0a0000000c000000")
                                                         << "boxmode1_1dlut_outbit" << 12;
    // The third little-endian word, feffffff, is -2.
    QTest::newRow("3D cube size little-endian, signed") << 15 << QByteArray::fromHex("0c0000000a000000feffffff")
                                                        << "boxmode3_3dlut_size" << -2;
    // A big-endian 16-bit fffe sign-extends to -2, while 0102 gives 258.
    QTest::newRow("default input sign-extended") << 20 << QByteArray::fromHex("fffe") << "boxmode1_ch1_signal" << -2;
    QTest::newRow("default input positive") << 20 << QByteArray::fromHex("0102") << "boxmode1_ch1_signal" << 0x0102;
    // The words are 0x0001, an ignored 0xffff, then 0x0011 = 17 and 0x0003 = 3 for the output type
    // and form.
    QTest::newRow("generator ignores bytes 2 and 3, input")
        << 13 << QByteArray::fromHex("0001ffff00110003") << "boxmode3_input_type" << 1;
    QTest::newRow("generator output type") << 13 << QByteArray::fromHex("0001ffff00110003") << "boxmode3_output_type"
                                           << 17;
    QTest::newRow("generator output form") << 13 << QByteArray::fromHex("0001ffff00110003") << "boxmode3_output_form"
                                           << 3;
    // 0xffff sits in word 5, the back 1D load, and must give 65535 rather than -1.
    QTest::newRow("state words zero-extended") << 12 << QByteArray::fromHex("00000000000000000000ffff00010002")
                                               << "boxmode2_ch2_1dlut2_load" << 0xFFFF;
    // Big-endian 00000102 is 258.
    QTest::newRow("port count big-endian") << 4 << QByteArray::fromHex("00000102") << "port_num" << 0x0102;
    // 00030002 is mode word 3 followed by channel word 2.
    QTest::newRow("mode word") << 5 << QByteArray::fromHex("00030002") << "box_mode" << 3;
    QTest::newRow("channel word") << 5 << QByteArray::fromHex("00030002") << "box_ch" << 2;
    QTest::newRow("frame load of mode 2") << 18 << QByteArray::fromHex("00010009") << "boxmode2_ch1_frm_load" << 9;
    // The reply carries 8 bytes but only the first 4 form the record: state 1 and load 4, with the
    // trailing ffffff ignored.
    QTest::newRow("longer reply: the record's bytes count")
        << 17 << QByteArray::fromHex("0001000400ffffff") << "boxmode1_ch1_frm_load" << 4;
}

// Injects one reply after connecting, waits for it through sync(), then reads the property by
// name.
void TestQuorbel::recordBytes()
{
    QFETCH(int, request);
    QFETCH(QByteArray, payload);
    QFETCH(QString, property);
    QFETCH(int, expected);
    BoxRig rig;
    QVERIFY(rig.connect());
    // rig.reply sends an unasked reply from the simulator, overwriting whatever the connection
    // burst set.
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, quint16(request), payload);
    sync(rig);
    QCOMPARE(rig.model.property(property.toLatin1().constData()).toInt(), expected);
}

// Text records keep only the bytes before the first NUL and decode them as UTF-8.
void TestQuorbel::textsEndAtFirstNul_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("expected");
    // The explicit size keeps the embedded NUL and the trailing xyz in the payload; without it the
    // constructor would stop at the NUL.
    QTest::newRow("model cut at NUL") << 0 << QByteArray("ABC\0xyz", 7) << "model" << "ABC";
    QTest::newRow("model without NUL") << 0 << QByteArray("ABCxyz") << "model" << "ABCxyz";
    // Nine bytes: the text, a two-byte UTF-8 sequence, a NUL, and the literal's own terminator.
    QTest::newRow("version UTF-8") << 1 << QByteArray("v1.6 \xc3\xa9\0", 9) << "version" << QString::fromUtf8("v1.6 \xc3\xa9");
    // A NUL in first place leaves an empty serial even though bytes follow it.
    QTest::newRow("serial leading NUL") << 2 << QByteArray("\0SN", 3) << "serial" << "";
}

void TestQuorbel::textsEndAtFirstNul()
{
    QFETCH(int, request);
    QFETCH(QByteArray, payload);
    QFETCH(QString, property);
    QFETCH(QString, expected);
    BoxRig rig;
    QVERIFY(rig.connect());
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, quint16(request), payload);
    sync(rig);
    QCOMPARE(rig.model.property(property.toLatin1().constData()).toString(), expected);
}

// Sends records once to settle their values, then again with the log attached, to see which
// decoders compare before emitting and which always emit.
void TestQuorbel::compareAndEmitVersusAlwaysEmit()
{
    BoxRig rig;
    QVERIFY(rig.connect());
    // Eight big-endian words: 1, 2, 3, 4, 5, 6, then input 1 and range 2.
    const QByteArray state = QByteArray::fromHex("00010002000300040005000600010002");
    const QByteArray attributes = QByteArray::fromHex("0a0000000c00000021000000");
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE2_CH1_STATE, state);
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE1_LUT3D_ATTR, attributes);
    // The first round sets the values, so the repeated round below starts from equal ones.
    sync(rig);

    SignalLog log(&rig.model);
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE2_CH1_STATE, state);
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE1_LUT3D_ATTR, attributes);
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL, rig.model.model().toUtf8());
    sync(rig); // one interpolation reply of its own
    // A repeated state record wakes nobody; repeated attributes and the
    // interpolation signal every time.
    QCOMPARE(log.names, (QStringList{"boxmode1_3dlut_inbitChanged", "boxmode1_3dlut_outbitChanged",
                                     "boxmode1_3dlut_sizeChanged", "boxLutInterpolationChanged"}));

    // A changed state word signals only itself, in the record's signal order.
    log.names.clear();
    // Words 2, 5 and 7 change (3 to 9, 6 to 7, 2 to 4). Signals come in the order back 1D load, 3D
    // state, range, which is not the order of the bytes.
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE2_CH1_STATE,
              QByteArray::fromHex("00010002000900040005000700010004"));
    sync(rig);
    QCOMPARE(log.names, (QStringList{"boxmode2_ch1_1dlut2_loadChanged", "boxmode2_ch1_3dlut_stateChanged",
                                     "boxmode2_ch1_rangeChanged", "boxLutInterpolationChanged"}));

    // The QML-side setters: cube precision always, the others on change.
    log.names.clear();
    // Six setters; the last three write back current values and must stay silent, while the cube
    // precision signals twice though it was set to 3 both times.
    rig.model.setCube(3);
    rig.model.setCubeBitDef(3);
    rig.model.setBox_lut_interpolation(1);
    rig.model.setBoxAnci(rig.model.boxAnci());
    rig.model.setBoxmode1_ch1_frm_state(rig.model.boxmode1_ch1_frm_state());
    rig.model.setPortNum(rig.model.portNum());
    QCOMPARE(log.names, (QStringList{"cubeBitDefChanged", "cubeBitDefChanged", "boxLutInterpolationChanged"}));
}

// A mode reply equal to the current mode emits neither boxModeChanged nor frameClear; a different
// mode emits boxModeChanged first and frameClear right after.
void TestQuorbel::modeChangeSignalsThenClearsFrame()
{
    BoxRig rig;
    rig.box->state().mode = 1;
    QVERIFY(rig.connect());
    SignalLog log(&rig.model);
    // 00010001 repeats mode 1, the mode the simulated box connected in.
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE_CH_STATE, QByteArray::fromHex("00010001"));
    sync(rig);
    QCOMPARE(log.count("boxModeChanged"), 0);
    QCOMPARE(log.count("frameClear"), 0);

    log.names.clear();
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOXMODE_CH_STATE, QByteArray::fromHex("00030001"));
    sync(rig);
    // Only the first two signals are checked, so others that follow the mode change may come after
    // them.
    QCOMPARE(log.names.mid(0, 2), (QStringList{"boxModeChanged", "frameClear"}));
    QCOMPARE(rig.model.boxMode(), 3);
}

// Fills many values, lists two channels, disconnects, and checks the reset: notify order, which
// values stay, and that every per-mode property returns to 0.
void TestQuorbel::disconnectionResetsInOrder()
{
    BoxRig rig;
    auto& s = rig.box->state();
    s.mode = 2;
    s.channel = 2;
    s.anciOn = 1;
    s.interpolation = 1;
    s.mode1Ch1 = {1, 2, 3, 4, 5, 6, 2, 3};
    s.mode3Ch1 = {1, 1, 1, 1, 1, 1, 0, 4};
    s.frame[0] = {1, 5};
    s.sgOutputType = 5;
    rig.sim.setOption(QStringLiteral("channels"), 2);
    QVERIFY(rig.connect());
    QCOMPARE(rig.model.cubeBitDef(), 3);
    // The box does not list its channels unasked; a page may ask.
    rig.model.queryChannels();
    sync(rig);
    QCOMPARE(rig.model.channelList().size(), 2);

    SignalLog log(&rig.model);
    registerMncpTypes(); // the channel list is read as QML reads it
    // Requiring more than 70 watched properties keeps an empty silentChanges list from passing
    // because nothing was watched.
    testsupport::NotifyWatch watch(&rig.model);
    rig.model.deviceDisconnect();
    QVERIFY(waitUntil([&] { return rig.model.getState() == QAbstractSocket::UnconnectedState; }));
    QVERIFY2(watch.size() > 70, "nothing watched");
    QVERIFY2(watch.silentChanges().isEmpty(), qPrintable(watch.silentChanges().join(", ")));

    // The order is a subsequence of the log; other signals may come between these names, but not
    // ahead of an earlier one.
    const QStringList order = {"versionChanged", "serialChanged", "modelChanged", "portNumChanged",
                               "channelNumChanged", "destroyChannel", "channelsChanged",
                               "boxModeChanged", "frameClear", "boxChChanged",
                               "cubeBitDefChanged", "boxmode1_1dlut_inbitChanged", "boxmode1_ch1_1dlut1_stateChanged",
                               "boxmode1_ch1_frm_stateChanged", "boxLutInterpolationChanged",
                               "boxmode3_ch1_1dlut1_stateChanged", "boxmode3_output_typeChanged", "stateChanged"};
    int previous = -1;
    for (const QString& name : order) {
        // The search starts just past the last match; a missing name gives -1, which fails against
        // previous even on the first pass, where previous is -1.
        const int at = log.names.indexOf(name, previous + 1);
        QVERIFY2(at > previous, qPrintable(name + QStringLiteral(" out of order in ") + log.names.join(u',')));
        previous = at;
    }
    // The two that always signal did so though their values stood.
    QCOMPARE(log.count("cubeBitDefChanged"), 1);
    QCOMPARE(log.count("boxLutInterpolationChanged"), 1);
    QCOMPARE(log.count("boxAnciChanged"), 0);

    const Quorbel& q = rig.model;
    QVERIFY(q.model().isEmpty() && q.version().isEmpty() && q.serial().isEmpty());
    QCOMPARE(q.portNum(), 0);
    QCOMPARE(q.boxMode(), 0);
    QCOMPARE(q.boxCh(), 0);
    QCOMPARE(q.cubeBitDef(), 3);
    QCOMPARE(q.box_lut_interpolation(), 1);
    QCOMPARE(q.boxAnci(), 1); // kept
    // Every one of the 56 per-mode properties reads 0 after the reset, whatever value it held.
    for (const QString& name : perModeProperties())
        QVERIFY2(q.property(name.toLatin1().constData()).toInt() == 0, qPrintable(name));
    // The records of the connection went with it.
    QCOMPARE(q.channelList().size(), 0);
    // Checked with TRY_COMPARE rather than QCOMPARE, which gives the event loop time for the
    // channel records to go.
    TRY_COMPARE(rig.model.findChildren<ChannelInfo*>().size(), 0);
}

// Lists two channels, then sends replies the model must drop without a signal: an unknown
// protocol, an unknown request, a channel out of range, and unknown channel items.
void TestQuorbel::ignoredReplies()
{
    BoxRig rig;
    rig.sim.setOption(QStringLiteral("channels"), 2);
    QVERIFY(rig.connect());
    QSignalSpy listed(&rig.model, &Quorbel::channelsChanged);
    rig.model.queryChannels();
    QVERIFY(waitUntil([&] { return listed.count() == 1; }));
    sync(rig); // names and modes of both channels answered

    // The QML list property is read through its count and at function pointers, the same way QML
    // reads it.
    QQmlListProperty<ChannelInfo> channels = rig.model.channels();
    QCOMPARE(channels.count(&channels), 2);
    ChannelInfo* second = channels.at(&channels, 1);
    QCOMPARE(second->name(), QStringLiteral("Channel 2"));
    QCOMPARE(second->mode(), QStringLiteral("SDI"));

    SignalLog log(&rig.model);
    QSignalSpy renamed(second, &ChannelInfo::nameChanged);
    // A channel-info request keeps the channel index in its high byte and the item in its low
    // byte, so 0x0210 addresses index 2, a third channel where only two exist.
    rig.reply(0x0200, 0, QByteArray("\x00\x01", 2));                            // unknown protocol
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, 23, QByteArray::fromHex("00000001"));  // unknown request
    rig.reply(MNCP_PROTOCOL_CHANNEL_INFO, 0x0210, QByteArray("Ghost"));        // channel 3 of 2
    rig.reply(MNCP_PROTOCOL_CHANNEL_INFO, 0x0111, QByteArray("Odd item"));     // item beyond the name
    rig.reply(MNCP_PROTOCOL_CHANNEL_INFO, 0x0107, QByteArray::fromHex("00000009")); // item 7: none
    sync(rig);
    // Only sync()'s own interpolation signal appears, so none of the five replies changed
    // anything.
    QCOMPARE(log.names, QStringList{"boxLutInterpolationChanged"});
    QCOMPARE(renamed.count(), 0);

    // A channel item that exists is decoded.
    rig.reply(MNCP_PROTOCOL_CHANNEL_INFO, 0x0110, QByteArray("Camera B\0junk", 13));
    // Channel 1, item 5 is the hue; fffffffe read big-endian and signed is -2.
    rig.reply(MNCP_PROTOCOL_CHANNEL_INFO, 0x0105, QByteArray::fromHex("fffffffe"));
    sync(rig);
    QCOMPARE(second->name(), QStringLiteral("Camera B"));
    QCOMPARE(second->hue(), -2);
}

// For each record, a reply one byte shorter than the record, so 3 bytes where 4 are needed. The
// last row sends 3 bytes of a channel's hue, which has no property to compare.
void TestQuorbel::shortRepliesIgnored_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("property");
    const struct
    {
        int request;
        int record;
        const char* property;
    } rows[] = {
        {MNCP_BASIC_CHANNELS, 4, "channel_num"},
        {MNCP_BASIC_PORTS, 4, "port_num"},
        {MNCP_BASIC_BOXMODE_CH_STATE, 4, "box_ch"},
        {MNCP_BASIC_BOXMODE1_LUT1D_ATTR, 8, "boxmode1_1dlut_outbit"},
        {MNCP_BASIC_BOXMODE2_LUT3D_ATTR, 12, "boxmode2_3dlut_size"},
        {MNCP_BASIC_BOXMODE1_CH1_STATE, 16, "boxmode1_ch1_1dlut1_state"},
        {MNCP_BASIC_BOXMODE3_CH1_STATE, 16, "boxmode3_ch1_1dlut1_state"},
        {MNCP_BASIC_BOXMODE3_SG_STATE, 8, "boxmode3_input_type"},
        {MNCP_BASIC_BOXMODE1_CH1_FRM_STATE, 4, "boxmode1_ch1_frm_state"},
        {MNCP_BASIC_BOXMODE1_CH1_DEFAULT_INPUT, 2, "boxmode1_ch1_signal"},
        {MNCP_BASIC_BOX_ANCI, 4, "box_anci"},
        {MNCP_BASIC_BOX_LUT_INTERPOLATION, 4, "box_lut_interpolation"},
    };
    for (const auto& r : rows) {
        // The row name gives the request, the size sent and the record size.
        QTest::addRow("basic %d, %d of %d bytes", r.request, r.record - 1, r.record)
            << int(MNCP_PROTOCOL_BASIC_INFO) << r.request << r.record - 1 << QString::fromLatin1(r.property);
    }
    QTest::newRow("channel hue, 3 of 4 bytes") << int(MNCP_PROTOCOL_CHANNEL_INFO) << 0x0005 << 3 << "";
}

// Sends the short reply filled with 0x7f, then a full interpolation reply as a marker. It expects
// only the marker's signal, an unchanged property, and one log line naming the short reply.
void TestQuorbel::shortRepliesIgnored()
{
    QFETCH(int, protocol);
    QFETCH(int, request);
    QFETCH(int, size);
    QFETCH(QString, property);
    BoxRig rig;
    rig.sim.setOption(QStringLiteral("channels"), 1);
    QVERIFY(rig.connect());
    // A channel must exist before its hue can be addressed, so the channel list is asked first.
    if (protocol == MNCP_PROTOCOL_CHANNEL_INFO) {
        QSignalSpy listed(&rig.model, &Quorbel::channelsChanged);
        rig.model.queryChannels();
        QVERIFY(waitUntil([&] { return listed.count() == 1; }));
    }
    sync(rig);

    const QByteArray name = property.toLatin1();
    // The hue row has no property, so there is nothing to read before or after.
    const int before = name.isEmpty() ? 0 : rig.model.property(name.constData()).toInt();
    DeviceLogOn on;
    testsupport::LogCapture logs;
    SignalLog log(&rig.model);
    // Bytes that would change the value if they were read.
    rig.reply(quint16(protocol), quint16(request), QByteArray(size, '\x7f'));
    // This full reply comes after the short one on the same connection, so once its signal is
    // seen, the short reply has been handled.
    rig.reply(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_BOX_LUT_INTERPOLATION, mncpsim::be32(1));
    QVERIFY(waitUntil([&] { return log.count("boxLutInterpolationChanged") > 0; }));
    QCOMPARE(log.names, QStringList{"boxLutInterpolationChanged"});
    if (!name.isEmpty())
        QCOMPARE(rig.model.property(name.constData()).toInt(), before);
    // The log line shows protocol and request as zero-padded four-digit hex: protocol 5 with
    // request 0x12 would read "reply 0x0005 - 0x0012 too short (3 bytes". filter() matches
    // substrings, so the rest of the line may vary.
    const QString line = QStringLiteral("reply 0x%1 - 0x%2 too short (%3 bytes")
                             .arg(protocol, 4, 16, QLatin1Char('0'))
                             .arg(request, 4, 16, QLatin1Char('0'))
                             .arg(size);
    QVERIFY2(logs.messages().filter(line).size() == 1, qPrintable(logs.messages().join(u'\n')));
}

// Refused counts must create no records, emit nothing and log once; an accepted count asks each
// channel's items in turn and is not recounted when repeated.
void TestQuorbel::channelCountBounded()
{
    // A count beyond what a request can address creates and asks nothing.
    for (const quint32 count : {0x7FFFFFFFu, 257u, 0xFFFFFFFFu}) {
        BoxRig rig;
        rig.sim.setOption(QStringLiteral("channels"), count);
        QVERIFY(rig.connect());
        DeviceLogOn on;
        testsupport::LogCapture logs;
        QSignalSpy listed(&rig.model, &Quorbel::channelsChanged);
        QSignalSpy counted(&rig.model, &Quorbel::channelNumChanged);
        rig.model.queryChannels();
        sync(rig);
        // Only the count request and sync()'s interpolation request went out; no channel was
        // asked.
        QCOMPARE(rig.wire(2), basics({3, 22}));
        QCOMPARE(listed.count(), 0);
        QCOMPARE(counted.count(), 0);
        QCOMPARE(rig.model.channelNum(), 0);
        QCOMPARE(rig.model.findChildren<ChannelInfo*>().size(), 0);
        // The count is printed unsigned in decimal, so 0xFFFFFFFF must appear as 4294967295.
        QCOMPARE(logs.messages().filter(QStringLiteral("refused a channel count of %1").arg(count)).size(), 1);
    }

    // Within bounds: one record per channel, named and described in turn; a
    // repeated count adds none and, changing nothing, tells no one.
    BoxRig rig;
    rig.sim.setOption(QStringLiteral("channels"), 2);
    QVERIFY(rig.connect());
    QSignalSpy listed(&rig.model, &Quorbel::channelsChanged);
    rig.model.queryChannels();
    // Two channels give four channel requests, items 0x10 and 0x01 for index 0 and then for index
    // 1, after the count request.
    QCOMPARE(rig.wire(5),
             (QList<Wire>{basic(3), {MNCP_PROTOCOL_CHANNEL_INFO, 0x0010, {}}, {MNCP_PROTOCOL_CHANNEL_INFO, 0x0001, {}},
                          {MNCP_PROTOCOL_CHANNEL_INFO, 0x0110, {}}, {MNCP_PROTOCOL_CHANNEL_INFO, 0x0101, {}}}));
    QCOMPARE(rig.model.channelNum(), 2);
    rig.sim.clearCommands();
    // The same count again sends only the count request, adds no record, and leaves
    // channelsChanged at 1.
    rig.model.queryChannels();
    QCOMPARE(rig.wire(1), basics({3}));
    QCOMPARE(listed.count(), 1);
    QQmlListProperty<ChannelInfo> channels = rig.model.channels();
    QCOMPARE(channels.count(&channels), 2);
    QCOMPARE(channels.at(&channels, 0)->id(), 0);
    QCOMPARE(channels.at(&channels, 1)->id(), 1);
}

// Which mode and channel deliver a frame, and which range code decodes it; rows that do not
// deliver carry range 0, which is never used.
void TestQuorbel::frameRouting_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<int>("range");
    // The range words carry bits above the range code.
    QTest::newRow("mode 1") << 1 << 1 << true << 2;
    QTest::newRow("mode 2 channel 1") << 2 << 1 << true << 3;
    QTest::newRow("mode 2 channel 2") << 2 << 2 << true << 2;
    QTest::newRow("mode 2 channel 3") << 2 << 3 << false << 0;
    QTest::newRow("mode 3") << 3 << 1 << false << 0;
    QTest::newRow("mode 0") << 0 << 0 << false << 0;
}

void TestQuorbel::frameRouting()
{
    QFETCH(int, mode);
    QFETCH(int, channel);
    QFETCH(bool, delivered);
    QFETCH(int, range);
    BoxRig rig;
    QVERIFY(rig.connect());
    // The expected range 3 for mode 2 channel 1 comes from 0x0110 | 3 = 0x0113, so both the 0x0100
    // and 0x0010 bits must be dropped before decoding.
    rig.model.setBoxmode1_ch1_range(0x0100 | 2);
    rig.model.setBoxmode2_ch1_range(0x0110 | 3);
    rig.model.setBoxmode2_ch2_range(0x0F00 | 2);
    // Mode 3 gets a range too, yet its row expects no delivery.
    rig.model.setBoxmode3_ch1_range(1);
    rig.model.setBoxMode(mode);
    rig.model.setBoxCh(channel);

    CaptureFrame capture;
    // Kind 2 registers the item as the frame receiver; registerFeature in a later test shows kind
    // 1 does not.
    rig.model.registerFeature(&capture, 2);
    const QByteArray frame = smallFrame();
    rig.reply(MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_AFTER_LUTS, frame);
    sync(rig);
    // A null image means the frame never reached the item.
    QCOMPARE(!capture.image().isNull(), delivered);
    if (delivered) {
        QCOMPARE(capture.image(), decoded(frame, range));
        // What the whole range word would have chosen differs, so the test
        // would see it.
        QVERIFY(decoded(frame, range | 0x100) != decoded(frame, range));
    }
}

// Frames arrive both before any item is registered and after the registered item is deleted; the
// model must drop both and stay connected.
void TestQuorbel::frameAfterCaptureItemDestroyed()
{
    BoxRig rig;
    rig.box->state().mode = 1;
    QVERIFY(rig.connect());
    // Before any registration the frame is dropped.
    rig.reply(MNCP_PROTOCOL_FRAME_CAPTURE, 0, smallFrame());
    sync(rig);

    auto* capture = new CaptureFrame;
    rig.model.registerFeature(capture, 2);
    QCOMPARE(rig.model.getCaptureFrame(), capture);
    delete capture; // the window closed for good, frames still on the way
    // Deleting the item clears the model's reference without any call, so a later frame finds no
    // receiver.
    QCOMPARE(rig.model.getCaptureFrame(), static_cast<CaptureFrame*>(nullptr));
    rig.reply(MNCP_PROTOCOL_FRAME_CAPTURE, 0, smallFrame());
    sync(rig);
    QCOMPARE(rig.model.getState(), QAbstractSocket::ConnectedState);
}

// The simulator answers capture requests with an empty payload, so the item's request shows on the
// wire without a frame coming back.
void TestQuorbel::registerFeature()
{
    BoxRig rig;
    rig.sim.setReply(MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_AFTER_LUTS, QByteArray());
    QVERIFY(rig.connect());
    QSignalSpy changed(&rig.model, &Quorbel::cCaptureFrameChanged);
    CaptureFrame other;
    rig.model.registerFeature(&other, 1);
    // Registering with kind 1 leaves the capture receiver unset.
    QCOMPARE(rig.model.getCaptureFrame(), static_cast<CaptureFrame*>(nullptr));

    CaptureFrame capture;
    rig.model.registerFeature(&capture, 2);
    QCOMPARE(rig.model.property("cCaptureFrame").value<CaptureFrame*>(), &capture);
    // Registering sets the receiver without emitting cCaptureFrameChanged.
    QCOMPARE(changed.count(), 0);
    // The item was lent the model's link: its own request goes out on it.
    capture.captureFrame(MNCP_CAPTURE_AFTER_LUTS);
    QCOMPARE(rig.wire(1), (QList<Wire>{{MNCP_PROTOCOL_FRAME_CAPTURE, MNCP_CAPTURE_AFTER_LUTS, {}}}));

    // The registration outlives the connection.
    rig.model.deviceDisconnect();
    QVERIFY(waitUntil([&] { return rig.model.getState() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(rig.model.getCaptureFrame(), &capture);
}

// Sends ANC replies for requests 0 to 5, each with 3 + request bytes of one letter; only requests
// 2, 3 and 4 must come out, in order, as data and request. Request 2, for example, carries 5 bytes
// of 'c'.
void TestQuorbel::anciRouting()
{
    BoxRig rig;
    QVERIFY(rig.connect());
    QSignalSpy anci(&rig.model, &Quorbel::anciCaptured);
    for (int request = 0; request <= 5; ++request)
        rig.reply(MNCP_PROTOCOL_ANCI_CAPTURE, quint16(request), QByteArray(3 + request, char('a' + request)));
    sync(rig);
    // Three of the six replies are routed; requests 0, 1 and 5 are dropped.
    QCOMPARE(anci.count(), 3);
    for (int i = 0; i < 3; ++i) {
        const int request = 2 + i;
        QCOMPARE(anci.at(i).at(1).toInt(), request);
        QCOMPARE(anci.at(i).at(0).toByteArray(), QByteArray(3 + request, char('a' + request)));
    }
}

// Starts waveform playback, sends unasked frames under other request numbers, and checks that none
// reaches the stream; then sends a waveform frame, which the stream answers with its next request.
void TestQuorbel::scopeRouting()
{
    BoxRig rig;
    // Each scope request is answered without a frame; the frames below come
    // unasked, so that each one routed to the stream shows as its next request.
    rig.sim.setReply(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM, QByteArray());
    QVERIFY(rig.connect());
    ScopeStream* stream = rig.model.getScopeStream();
    stream->startStopPlayback(MNCP_SCOPE_WAVEFORM);
    QCOMPARE(rig.wire(1), (QList<Wire>{{MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM, {}}}));

    // Each frame has the size the stream expects for a waveform.
    const QByteArray frame(ScopeStream::kWaveformFrameBytes, '\x20');
    for (int request : {0, 4, 0x0101})
        rig.reply(MNCP_PROTOCOL_SCOPE_STREAM, quint16(request), frame);
    sync(rig);
    // drain() returns only sync()'s interpolation request, so none of the three frames made the
    // stream ask again.
    QCOMPARE(rig.drain(), basics({22}));

    // A frame under the waveform request reaches the stream, which then sends exactly one new
    // waveform request.
    rig.reply(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM, frame);
    QCOMPARE(rig.wire(1), (QList<Wire>{{MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_WAVEFORM, {}}}));
    stream->stopPlayback(MNCP_SCOPE_WAVEFORM_VECTOR);
}

// Maps protocol numbers to the text shown to users. Unlisted numbers, zero among them, get the
// generic text, and only the ANC message lacks a final line break.
void TestQuorbel::protocolMessages_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("text");
    const QString unknown = QStringLiteral("unknown protocol error\n");
    QTest::newRow("post-calibration 1D LUT") << 0x0303 << unknown;
    QTest::newRow("input signal") << 0x0006 << unknown;
    QTest::newRow("zero") << 0 << unknown;
    QTest::newRow("input range") << 0x0304 << "Protocol Input Range Error\n";
    QTest::newRow("key") << 0x0001 << "Protocol Key Error\n";
    QTest::newRow("front 1D LUT") << 0x0301 << "Protocol DIT(Front) 1DLUT Error\n";
    QTest::newRow("back 1D LUT") << 0x0302 << "Protocol BOX(Back) 1DLUT Error\n";
    QTest::newRow("alarm event") << 0x0803 << "Protocol Alarm event Error\n";
    QTest::newRow("ANC, no line break") << 0x0402 << "Protocol ANCI Capture Error";
    QTest::newRow("basic info")
        << 0x0100
        << "Protocol Basic info Error\n\nPossible Causes:\n   1. Connection Mismatch: You have connected a Quorbel "
           "tab to a Monitor!   (disconnect now!)\n   2. Firmware out of date: Please ensure you have the most "
           "recent firmware installed on your device.";
    QTest::newRow("frame capture") << 0x0400
                                   << "Frame Capture Protocol Error\nPossible Causes:\n   1. This feature is not "
                                      "supported in 'Test Pattern Generator' mode";
    QTest::newRow("scope") << 0x0403
                           << "ScopeStream Protocol Error\nPossible Causes:\n   1. This feature is not supported "
                              "via Channel 2.\n   2. This feature is not supported in 'Test Pattern Generator' mode";
}

void TestQuorbel::protocolMessages()
{
    QFETCH(int, protocol);
    QFETCH(QString, text);
    // getProtocolMessage needs no connection, so a bare model is enough.
    Quorbel q;
    QCOMPARE(q.getProtocolMessage(protocol), text);
}

// QTEST_MAIN supplies main(), creating the application and running every test slot; the moc
// include is needed because the Q_OBJECT classes live in this .cpp file.
QTEST_MAIN(TestQuorbel)
#include "tst_quorbel.moc"
