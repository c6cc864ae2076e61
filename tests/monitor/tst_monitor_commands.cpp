// What each Monitor command puts on the wire (protocol, request, payload),
// against the simulated monitor, and what the monitor then holds.
#include "logging.h"
#include "monitor.h"
#include "monitorrig.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using mncpsim::Command;
using testsupport::LogCapture;
using monitortest::logged;

namespace {

constexpr quint16 NONE = 0;

// Renders commands as "protocol/request/payload", with four hex digits for the first two fields
// and the payload as hex, joined by spaces, so one QCOMPARE prints the whole sequence. For
// example, protocol 0x0300 with request 0x0103 and no payload gives "0300/0103/". An empty list
// gives an empty string, which is how "nothing sent" is checked against QString().
QString commandsText(const QList<Command>& cmds)
{
    QStringList out;
    for (const Command& c : cmds)
        out << QStringLiteral("%1/%2/%3")
                   .arg(c.protocol, 4, 16, QLatin1Char('0'))
                   .arg(c.request, 4, 16, QLatin1Char('0'))
                   .arg(QString::fromLatin1(c.payload.toHex()));
    return out.join(QLatin1Char(' '));
}

// One expected command in the same text form.
QString cmd(quint16 protocol, quint16 request, const QByteArray& payload = QByteArray())
{
    Command c;
    c.protocol = protocol;
    c.request = request;
    c.payload = payload;
    // Goes through commandsText, so expected and recorded commands share one format, padding
    // included.
    return commandsText({c});
}

// Returns an empty path when the file cannot be opened or is written short; initTestCase checks
// for that, while other callers pass the result straight to QUrl.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

// Each test function, and each data row, gets a fresh rig from init, while the temporary folder
// and grey.cube are made once in initTestCase and shared by all of them.
class TestMonitorCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void everyKeyCode();
    void rotaryCodes();
    void tally_data();
    void tally();
    void umd();
    void queries_data();
    void queries();

    void lutTable_data();
    void lutTable();
    void saveWithoutFileSendsEmptySave();
    void lutTransfersReachDeviceSlots();
    void unreadableFilesSendNothing_data();
    void unreadableFilesSendNothing();
    void firmwareRequestByName_data();
    void firmwareRequestByName();
    void firmwareLargerThanAnyReply();

    void userIp();
    void userIpRefusesBadAddresses_data();
    void userIpRefusesBadAddresses();
    void wifi();

private:
    // Replaced before every row, so device state such as stored LUTs or the last firmware size
    // never carries from one row into the next.
    std::unique_ptr<MonitorRig> m_rig;
    QTemporaryDir m_dir;
    QString m_lutPath;
    // The exact bytes of grey.cube; send and save expect them unchanged as the payload.
    QByteArray m_lutBytes;
};

void TestMonitorCommands::initTestCase()
{
    // The LUT table's refusals are debug messages; the tests read them.
    const_cast<QLoggingCategory&>(lcDevice()).setEnabled(QtDebugMsg, true);
    QVERIFY(m_dir.isValid());
    // A tiny 3D cube whose text is compared byte for byte with payloads, so nothing between the
    // file and the wire may reformat it.
    m_lutBytes = "TITLE \"grey\"\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n";
    m_lutPath = writeFile(m_dir, "grey.cube", m_lutBytes);
    QVERIFY(!m_lutPath.isEmpty());
}

void TestMonitorCommands::init()
{
    m_rig = std::make_unique<MonitorRig>();
    // A failed connect fails the row here, before its test body runs.
    QVERIFY(m_rig->connect());
}

void TestMonitorCommands::everyKeyCode()
{
    const QMetaEnum keys = QMetaEnum::fromType<DeviceBase::mncp_key_code>();
    // Pins the key enum at 55 entries, so adding or removing a key code fails here instead of
    // quietly changing what the loop covers.
    QCOMPARE(keys.keyCount(), 55);
    QStringList expected;
    // Only commands caused by the calls inside the lambda come back, so the expectation is built
    // alongside each send.
    const auto cmds = m_rig->sent([&] {
        for (int i = 0; i < keys.keyCount(); ++i) {
            m_rig->monitor.sendKey(DeviceBase::mncp_key_code(keys.value(i)));
            // The request is the key's enum value, with an empty payload.
            expected << cmd(MNCP_PROTOCOL_KEY, quint16(keys.value(i)));
        }
    });
    QCOMPARE(commandsText(cmds), expected.join(' '));
    // One key per send reached the simulated monitor, none merged or dropped.
    QCOMPARE(m_rig->device->keys().size(), 55);
}

void TestMonitorCommands::rotaryCodes()
{
    const QMetaEnum keys = QMetaEnum::fromType<DeviceBase::mncp_key_code>();
    // The three enum name families, indexed by type 0, 1 and 2.
    const char* families[] = {"PB", "CW", "CCW"};
    QStringList expected;
    const auto cmds = m_rig->sent([&] {
        for (int type = 0; type < 3; ++type) {
            for (int knob = 0; knob < 8; ++knob) {
                m_rig->monitor.sendRotary(type, knob);
                // For example, type 1 with knob 3 looks up MNCP_KEY_ROTARY_CW3; the code comes
                // from the enum by name, not from arithmetic on type and knob.
                const QByteArray name = QByteArray("MNCP_KEY_ROTARY_") + families[type] + QByteArray::number(knob);
                bool ok = false;
                expected << cmd(MNCP_PROTOCOL_KEY, quint16(keys.keyToValue(name.constData(), &ok)));
                QVERIFY2(ok, name.constData());
            }
        }
        // Types are compared unsigned: negative ones are as unknown as 3.
        for (int type : {3, 4, -1, -16, 1000})
            m_rig->monitor.sendRotary(type, 0);
        // A knob beyond the eight would land in another key's code (push 16
        // is clockwise 0) or in none.
        for (int knob : {8, 15, 16, -1, 1000})
            m_rig->monitor.sendRotary(0, knob);
    });
    // Only the 24 in-range calls are in the expectation, so any command from the out-of-range
    // calls fails this comparison.
    QCOMPARE(commandsText(cmds), expected.join(' '));
    // The 8 codes of family 0 come first, so 8 + 3 lands on clockwise knob 3; the out-of-range
    // calls come after it.
    QCOMPARE(int(m_rig->device->keys().at(8 + 3)), 83); // clockwise knob 3
}

void TestMonitorCommands::tally_data()
{
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("green");
    QTest::addColumn<int>("request");
    // The request is 0x100 with red as bit 0 and green as bit 1: red alone gives 0x101, green
    // alone 0x102, and both 0x103.
    QTest::newRow("off") << false << false << 0x100;
    QTest::newRow("red") << true << false << 0x101;
    QTest::newRow("green") << false << true << 0x102;
    QTest::newRow("both") << true << true << 0x103;
}

void TestMonitorCommands::tally()
{
    QFETCH(bool, red);
    QFETCH(bool, green);
    QFETCH(int, request);
    // One call sends exactly one command, and both lamps on the device follow it.
    const auto cmds = m_rig->sent([&] { m_rig->monitor.setTally(red, green); });
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_TALLY, quint16(request)));
    QCOMPARE(m_rig->device->tallyRed(), red);
    QCOMPARE(m_rig->device->tallyGreen(), green);
}

void TestMonitorCommands::umd()
{
    // 'é' fits in Latin-1, so the expected payload holds it as the single byte 0xE9 rather than
    // two UTF-8 bytes; the device still reads back the same QString.
    const QString text = QString::fromUtf8("Caméra 1");
    auto cmds = m_rig->sent([&] { m_rig->monitor.setUMD(true, text); });
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_UMD, MNCP_UMD_ON, QByteArray("Cam\xe9ra 1")));
    QVERIFY(m_rig->device->umdOn());
    QCOMPARE(m_rig->device->umdText(), text);

    cmds = m_rig->sent([&] { m_rig->monitor.setUMD(false, text); });
    // Turning the display off sends no text, even though text is passed.
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_UMD, MNCP_UMD_OFF));
    QVERIFY(!m_rig->device->umdOn());
}

void TestMonitorCommands::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");
    const quint16 ch = MNCP_PROTOCOL_CHANNEL_INFO;
    // Every channel query is made for channel 2, yet no payload is expected, so the channel shows
    // nowhere in these commands.
    QTest::newRow("port") << "port" << cmd(ch, 0x0200);
    QTest::newRow("mode") << "mode" << cmd(ch, 0x0201);
    QTest::newRow("bright") << "bright" << cmd(ch, 0x0202);
    QTest::newRow("contrast") << "contrast" << cmd(ch, 0x0203);
    QTest::newRow("chroma") << "chroma" << cmd(ch, 0x0204);
    QTest::newRow("hue") << "hue" << cmd(ch, 0x0205);
    QTest::newRow("volume") << "volume" << cmd(ch, 0x0206);
    QTest::newRow("name") << "name" << cmd(ch, 0x0210);
    // The info query is two commands, name before mode, and that order is part of the expectation.
    QTest::newRow("info") << "info" << cmd(ch, 0x0210) + ' ' + cmd(ch, 0x0201);
    QTest::newRow("1d attributes") << "1d" << cmd(MNCP_PROTOCOL_DIT_1DLUT, 0x1000);
    QTest::newRow("3d attributes") << "3d" << cmd(MNCP_PROTOCOL_DIT_3DLUT, 0x1000);
    QStringList burst;
    // Monitor info is a burst of basic-info requests 0 through 4: five commands, in that order.
    for (quint16 r = 0; r <= 4; ++r)
        burst << cmd(MNCP_PROTOCOL_BASIC_INFO, r);
    QTest::newRow("monitor info") << "monitor" << burst.join(' ');
}

void TestMonitorCommands::queries()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    Monitor& m = m_rig->monitor;
    // Maps each data tag to the call it names, so one test body covers every row.
    const QMap<QString, std::function<void()>> calls{
        {"port", [&] { m.queryChannelPort(2); }},       {"mode", [&] { m.queryChannelMode(2); }},
        {"bright", [&] { m.queryChannelBright(2); }},   {"contrast", [&] { m.queryChannelContrast(2); }},
        {"chroma", [&] { m.queryChannelChroma(2); }},   {"hue", [&] { m.queryChannelHue(2); }},
        {"volume", [&] { m.queryChannelVolume(2); }},   {"name", [&] { m.queryChannelName(2); }},
        {"info", [&] { m.queryChannelInfo(2); }},       {"1d", [&] { m.query1dlutAttr(); }},
        {"3d", [&] { m.query3dlutAttr(); }},            {"monitor", [&] { m.queryMonitorInfo(); }},
    };
    // Guards against a tag missing from the map, which would otherwise hand sent an empty
    // function.
    QVERIFY(calls.contains(query));
    QCOMPARE(commandsText(m_rig->sent(calls.value(query))), expected);
}

// The whole LutType x LutFunc table, for every LUT operation.
void TestMonitorCommands::lutTable_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("func");
    QTest::addColumn<int>("protocol"); // NONE: nothing sent
    QTest::addColumn<QString>("message");

    // One table row: the protocol expected for send, the one shared by save, on and off, and the
    // one for load.
    struct Row
    {
        int type, func, send, saveSet, load;
    };
    // type 0 = 1D, 1 = 3D; funcs 0..4 = calibration, DIT, box, post-calibration, post-DIT
    const Row rows[] = {
        {0, 0, 0x0300, 0x0300, 0x0300}, {0, 1, 0x0301, 0x0301, 0x0301}, {0, 2, 0x0302, 0x0302, 0x0302},
        {0, 3, 0x0303, 0x0303, 0x0303}, {0, 4, NONE, 0x0302, 0x0302},   {0, 5, NONE, 0x0300, NONE},
        {0, -1, NONE, 0x0300, NONE},    {1, 0, 0x0310, 0x0310, 0x0310}, {1, 1, 0x0311, 0x0311, 0x0311},
        {1, 2, NONE, NONE, 0x0311},     {1, 3, NONE, NONE, NONE},       {1, 4, NONE, NONE, NONE},
        {1, 9, NONE, NONE, NONE},       {2, 1, NONE, NONE, NONE},       {-1, 0, NONE, NONE, NONE},
    };
    const QString unknownFunc = "Unknown lut func: ";
    // Reading the rows: 1D func 4 cannot be sent, but saves, switches and loads on 0x0302 like 1D
    // func 2. 1D funcs 5 and -1 save and switch on 0x0300. 3D func 2 only loads, on 0x0311 like 3D
    // func 1. 3D funcs 3, 4 and 9, and types 2 and -1, send nothing.
    for (const Row& r : rows) {
        const bool knownType = r.type == 0 || r.type == 1;
        // When a command goes out, no text is expected. For an unknown type the wording depends on
        // the op: "Unknown lut type: " for send, "Unknown type: " otherwise. For a known type with
        // an unknown func, "Unknown lut func: " is expected unless the refusal is silent.
        auto message = [&](int protocol, bool sendOp, bool silentOther) {
            if (protocol != NONE)
                return QString();
            if (!knownType)
                return QString(sendOp ? "Unknown lut type: " : "Unknown type: ");
            return silentOther ? QString() : unknownFunc;
        };
        // The tag holds type, func and op, so each of the 75 rows (15 rows times 5 ops) is unique.
        const QString tag = QStringLiteral("type %1 func %2 ").arg(r.type).arg(r.func);
        QTest::newRow(qPrintable(tag + "send")) << "send" << r.type << r.func << r.send << message(r.send, true, false);
        QTest::newRow(qPrintable(tag + "save")) << "save" << r.type << r.func << r.saveSet
                                                << message(r.saveSet, false, false);
        QTest::newRow(qPrintable(tag + "on")) << "on" << r.type << r.func << r.saveSet << message(r.saveSet, false, false);
        QTest::newRow(qPrintable(tag + "off")) << "off" << r.type << r.func << r.saveSet
                                               << message(r.saveSet, false, false);
        // A 1D recall with an unknown function is refused without a word.
        const bool silentLoad = r.type == 0 && r.func > 4;
        // Negative 1D funcs are also refused without a message on load, so type 0 func -1 expects
        // nothing; type 1 func 9 on load still expects "Unknown lut func: ".
        QTest::newRow(qPrintable(tag + "load")) << "load" << r.type << r.func << r.load
                                                << message(r.load, false, silentLoad || (r.type == 0 && r.func < 0));
    }
}

void TestMonitorCommands::lutTable()
{
    QFETCH(QString, op);
    QFETCH(int, type);
    QFETCH(int, func);
    QFETCH(int, protocol);
    QFETCH(QString, message);
    // Plain ints are cast to the enums, so values such as 9 or -1 reach Monitor as they are.
    const auto t = Monitor::LutType(type);
    const auto f = Monitor::LutFunc(func);
    // The slot is OR-ed into the request below; saveWithoutFileSendsEmptySave's request 0x303 is
    // likewise a save to slot 3.
    const int slot = 3;
    const QUrl url = QUrl::fromLocalFile(m_lutPath);

    LogCapture log;
    // Starts true, so a refused send or save must report false itself; on, off and load return
    // nothing to check.
    bool queued = true;
    const auto cmds = m_rig->sent([&] {
        Monitor& m = m_rig->monitor;
        if (op == "send")
            queued = m.sendLutFile(t, f, slot, url);
        else if (op == "save")
            queued = m.saveLutFile(t, f, slot, url);
        else if (op == "on")
            m.setLut(t, f, slot, true);
        else if (op == "off")
            m.setLut(t, f, slot, false);
        else
            m.loadLut(t, f, slot);
    });

    const QMap<QString, quint16> opCode{
        {"send", MNCP_LUT_OP_SEND}, {"save", MNCP_LUT_OP_SAVE}, {"on", MNCP_LUT_OP_ON},
        {"off", MNCP_LUT_OP_OFF},   {"load", MNCP_LUT_OP_LOAD},
    };
    const bool carriesFile = op == "send" || op == "save";
    // Only send and save carry the file; on, off and load go out with an empty payload.
    const QString expected = protocol == NONE ? QString()
                                              : cmd(quint16(protocol), quint16(opCode.value(op) | slot),
                                                    carriesFile ? m_lutBytes : QByteArray());
    QCOMPARE(commandsText(cmds), expected);
    // For send and save, the return value must match whether a command went out.
    if (carriesFile)
        QCOMPARE(queued, protocol != NONE);
    // With no message expected, the log must hold no "Unknown" at all; this covers both accepted
    // rows and silent refusals.
    if (!message.isEmpty())
        QVERIFY2(logged(log, message), qPrintable(log.messages().join('\n')));
    else
        QVERIFY(!logged(log, "Unknown"));
}

void TestMonitorCommands::saveWithoutFileSendsEmptySave()
{
    bool queued = false;
    const auto cmds = m_rig->sent([&] {
        // Without a url the save still goes out, with an empty payload, and reports true; that is
        // why the unreadable-file table has no "no url" row for saveLutFile.
        queued = m_rig->monitor.saveLutFile(Monitor::LUT_TYPE_1D, Monitor::LUT_FUNC_POST_DIT, 3);
    });
    QVERIFY(queued);
    // A 1D func 4 save lands on MNCP_PROTOCOL_BOX_1DLUT, the table's 0x0302.
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_BOX_1DLUT, 0x303));
}

// Uploads, stores, recalls and switches show in the simulated monitor's state.
void TestMonitorCommands::lutTransfersReachDeviceSlots()
{
    Monitor& m = m_rig->monitor;
    mncpsim::SimMonitor& dev = *m_rig->device;
    const QUrl url = QUrl::fromLocalFile(m_lutPath);
    const QByteArray other = "LUT_1D_SIZE 2\n0\n1\n";
    // A second, 1D file, so stored and active contents can be told apart from grey.cube.
    const QUrl otherUrl = QUrl::fromLocalFile(writeFile(m_dir, "ramp.cube", other));

    // The four calls are issued without waiting; waitIdle below lets them all finish before any
    // device state is read.
    QVERIFY(m.saveLutFile(Monitor::LUT_TYPE_3D, Monitor::LUT_FUNC_DIT, 15, url));
    QVERIFY(m.saveLutFile(Monitor::LUT_TYPE_1D, Monitor::LUT_FUNC_POST_DIT, 2, otherUrl));
    QVERIFY(m.sendLutFile(Monitor::LUT_TYPE_1D, Monitor::LUT_FUNC_DIT, 0, otherUrl));
    m.setLut(Monitor::LUT_TYPE_3D, Monitor::LUT_FUNC_DIT, 0, true);
    QVERIFY(m_rig->waitIdle());
    // Slot 15 of the 3D DIT store is compared by size only.
    QCOMPARE(dev.storedLutSize(MNCP_PROTOCOL_DIT_3DLUT, 15), m_lutBytes.size());
    QCOMPARE(dev.storedLut(MNCP_PROTOCOL_BOX_1DLUT, 2), other);
    // The sent 1D file becomes the active LUT of that protocol without being stored in a slot.
    QCOMPARE(dev.activeLut(MNCP_PROTOCOL_DIT_1DLUT), other);
    QVERIFY(dev.lutOn(MNCP_PROTOCOL_DIT_3DLUT));

    m.loadLut(Monitor::LUT_TYPE_3D, Monitor::LUT_FUNC_BOX, 15); // recalled through the DIT 3D LUT
    m.setLut(Monitor::LUT_TYPE_3D, Monitor::LUT_FUNC_DIT, 0, false);
    QVERIFY(m_rig->waitIdle());
    // The recall copies slot 15 into the active 3D DIT LUT and records 15 as its slot; switching
    // off afterwards leaves that content in place.
    QCOMPARE(dev.activeLut(MNCP_PROTOCOL_DIT_3DLUT), m_lutBytes);
    QCOMPARE(dev.activeLutSlot(MNCP_PROTOCOL_DIT_3DLUT), 15);
    QVERIFY(!dev.lutOn(MNCP_PROTOCOL_DIT_3DLUT));
}

// A file that cannot be sent whole sends nothing at all: an empty payload
// would wipe the slot or flash nothing. The page hears false.
void TestMonitorCommands::unreadableFilesSendNothing_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("file");
    // Three senders times five kinds of bad file, plus the two no-url rows.
    for (const char* sender : {"sendLutFile", "saveLutFile", "updateFirmware"}) {
        for (const char* file : {"missing", "empty", "directory", "too large", "remote"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(sender, file))) << sender << file;
    }
    QTest::newRow("sendLutFile no url") << "sendLutFile" << "none";
    QTest::newRow("updateFirmware no url") << "updateFirmware" << "none";
}

void TestMonitorCommands::unreadableFilesSendNothing()
{
    QFETCH(QString, sender);
    QFETCH(QString, file);
    QUrl url;
    // Each kind fails at a different point: no file, a file with no bytes, a folder, a size over
    // MNCP_MAX_SEND_LENGTH, and a url that is not local.
    if (file == "missing") {
        url = QUrl::fromLocalFile(m_dir.filePath("no-such.cube"));
    } else if (file == "empty") {
        url = QUrl::fromLocalFile(writeFile(m_dir, "empty.cube", QByteArray()));
    } else if (file == "directory") {
        url = QUrl::fromLocalFile(m_dir.path());
    } else if (file == "too large") {
        // Sparse: the size is refused before a byte is read.
        const QString path = m_dir.filePath("huge.brec");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over MNCP_MAX_SEND_LENGTH is the smallest size that must be refused.
        QVERIFY(f.resize(qint64(MNCP_MAX_SEND_LENGTH) + 1));
        url = QUrl::fromLocalFile(path);
    } else if (file == "remote") {
        url = QUrl("http://127.0.0.1/lut.cube");
    }

    LogCapture log;
    // Starts true, so only an explicit false from the sender passes.
    bool queued = true;
    const auto cmds = m_rig->sent([&] {
        Monitor& m = m_rig->monitor;
        if (sender == "sendLutFile")
            queued = m.sendLutFile(Monitor::LUT_TYPE_3D, Monitor::LUT_FUNC_DIT, 0, url);
        else if (sender == "saveLutFile")
            queued = m.saveLutFile(Monitor::LUT_TYPE_3D, Monitor::LUT_FUNC_DIT, 4, url);
        else
            queued = m.updateFirmware(url);
    });
    QVERIFY(!queued);
    QCOMPARE(commandsText(cmds), QString());
    // Each sender logs its own name followed by ": nothing sent".
    QVERIFY2(logged(log, sender + ": nothing sent"), qPrintable(log.messages().join('\n')));
    // Slot 4 is where the save rows would have stored. The rig is fresh per row, so a last
    // firmware size of -1 means no image reached the device in this row.
    QVERIFY(!m_rig->device->hasStoredLut(MNCP_PROTOCOL_DIT_3DLUT, 4));
    QCOMPARE(m_rig->device->lastFirmwareSize(), -1);
}

void TestMonitorCommands::firmwareRequestByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("request");
    // The request is 2 when the name ends in ".brec" in any case, and 1 otherwise:
    // "update.brec.img" has ".brec" only inside it, and "brec" has no dot at all.
    QTest::newRow("brec") << "update.brec" << 2;
    QTest::newRow("BREC") << "update.BREC" << 2;
    QTest::newRow("mixed case") << "update.bReC" << 2;
    QTest::newRow("brec inside") << "update.brec.img" << 1;
    QTest::newRow("plain") << "update.bin" << 1;
    QTest::newRow("no extension") << "brec" << 1;
}

void TestMonitorCommands::firmwareRequestByName()
{
    QFETCH(QString, name);
    QFETCH(int, request);
    // 3003 bytes with "end" at the tail, compared whole against the payload.
    const QByteArray image = QByteArray(3000, '\x5a') + "end";
    const QUrl url = QUrl::fromLocalFile(writeFile(m_dir, name, image));
    // Counted after the upload, to show completion fires exactly once per image.
    QSignalSpy complete(&m_rig->monitor, &DeviceBase::updateFirmwareComplete);
    bool queued = false;
    const auto cmds = m_rig->sent([&] { queued = m_rig->monitor.updateFirmware(url); });
    QVERIFY(queued);
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_FIRMWARE, quint16(request), image));
    QCOMPARE(m_rig->device->lastFirmwareSize(), image.size());
    // The last recorded upload must carry the request chosen from the name.
    QCOMPARE(int(m_rig->device->firmwareUploads().last().request), request);
    QCOMPARE(complete.count(), 1);
}

// A user's firmware image may be far larger than any reply a device sends:
// it goes out whole, sent from the file.
void TestMonitorCommands::firmwareLargerThanAnyReply()
{
    const QString path = m_dir.filePath("large.brec");
    // The image exceeds MNCP_MAX_PAYLOAD_LENGTH by 4097 bytes.
    const qint64 size = qint64(MNCP_MAX_PAYLOAD_LENGTH) + 4097;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size)); // sparse
        // Writing "end" at size - 3 fills the last three bytes without growing the file, so an
        // upload cut short changes the hash.
        f.seek(size - 3);
        f.write("end");
    }
    // The writing QFile above was closed at the end of its block, so this reads the finished file.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCryptographicHash sha(QCryptographicHash::Sha1);
    // Hashes the whole file before the upload; addData returns false if reading fails.
    QVERIFY(sha.addData(&f));

    m_rig->sim.setHeldPayloadLimit(1024 * 1024); // hashed as it arrives
    QSignalSpy complete(&m_rig->monitor, &DeviceBase::updateFirmwareComplete);
    bool queued = false;
    const auto cmds = m_rig->sent([&] { queued = m_rig->monitor.updateFirmware(QUrl::fromLocalFile(path)); });
    QVERIFY(queued);
    // A single command rather than a series: the whole image goes out under one protocol and
    // request.
    QCOMPARE(cmds.size(), 1);
    QCOMPARE(cmds.at(0).protocol, MNCP_PROTOCOL_FIRMWARE);
    QCOMPARE(int(cmds.at(0).request), int(MNCP_FIRMWARE_BREC));
    // The record keeps the size and SHA-1 instead of the bytes, and both are checked against the
    // file.
    QCOMPARE(qint64(cmds.at(0).payloadSize), size);
    QCOMPARE(cmds.at(0).payloadSha1.toHex(), sha.result().toHex());
    QCOMPARE(complete.count(), 1);
}

void TestMonitorCommands::userIp()
{
    LogCapture log;
    const auto cmds =
        m_rig->sent([&] { m_rig->monitor.setUserIP("192.168.1.10", "255.255.255.0", "192.168.1.1"); });
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_IP, QByteArray::fromHex("c0a8010affffff00c0a80101")));
    // The device reads each field big-endian and gets back the same numbers.
    QCOMPARE(m_rig->device->userIp(), 0xC0A8010Au);
    QCOMPARE(m_rig->device->userMask(), 0xFFFFFF00u);
    QCOMPARE(m_rig->device->userGate(), 0xC0A80101u);
    QVERIFY(logged(log, "SetUserIP: addr:"));
    QVERIFY(logged(log, "addr 0xa01a8c0")); // the payload bytes read little-endian
}

void TestMonitorCommands::userIpRefusesBadAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gate");
    // One bad field refuses the whole set: an empty field, an octet above 255, a word, a
    // three-part mask or a non-numeric octet all send nothing.
    QTest::newRow("empty address") << "" << "255.255.255.0" << "192.168.1.1";
    QTest::newRow("empty gateway") << "192.168.1.10" << "255.255.255.0" << "";
    QTest::newRow("octet too big") << "192.168.1.300" << "255.255.255.0" << "192.168.1.1";
    QTest::newRow("not an address") << "monitor" << "255.255.255.0" << "192.168.1.1";
    QTest::newRow("short mask") << "192.168.1.10" << "255.255.255" << "192.168.1.1";
    QTest::newRow("bad gateway") << "192.168.1.10" << "255.255.255.0" << "192.168.1.x";
}

void TestMonitorCommands::userIpRefusesBadAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, gate);
    LogCapture log;
    const auto cmds = m_rig->sent([&] { m_rig->monitor.setUserIP(address, mask, gate); });
    QCOMPARE(commandsText(cmds), QString());
    QVERIFY(logged(log, "invalid user ip set"));
    // The fresh rig's address is 0, so 0 shows nothing was applied.
    QCOMPARE(m_rig->device->userIp(), 0u);
}

void TestMonitorCommands::wifi()
{
    // Switching Wi-Fi on and off are two requests on the user IP protocol, each with no payload.
    auto cmds = m_rig->sent([&] { m_rig->monitor.setWiFi(true); });
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_USER_IP, MNCP_WIFI_ON));
    QVERIFY(m_rig->device->wifiOn());
    cmds = m_rig->sent([&] { m_rig->monitor.setWiFi(false); });
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_USER_IP, MNCP_WIFI_OFF));
    QVERIFY(!m_rig->device->wifiOn());

    LogCapture log;
    const QString password = "h0rse:battery";
    cmds = m_rig->sent([&] { m_rig->monitor.setUserWIFI(QString::fromUtf8("Plató B"), password); });
    // The payload is the UTF-8 name, a ':', then the password. The password keeps its own ':', and
    // the device gives the whole password back.
    QCOMPARE(commandsText(cmds), cmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_WIFI, QByteArray("Plat\xc3\xb3 B:h0rse:battery")));
    QCOMPARE(m_rig->device->wifiSsid(), QString::fromUtf8("Plató B"));
    QCOMPARE(m_rig->device->wifiPassword(), password);
    // The name may appear in the log, but the password's text may not; the loop below checks each
    // captured line for either half.
    QVERIFY(logged(log, "SetUserWIFI: ssid: Plat"));
    QVERIFY(logged(log, "SetUserWIFI: password:"));
    for (const QString& line : log.messages())
        QVERIFY2(!line.contains("h0rse") && !line.contains("battery"), qPrintable(line));

    // A ':' in the name would cut it short on the device: nothing goes out,
    // the caller hears so, and the log says it as the box model does.
    bool queued = true;
    // Only the name changes, and it holds ':'.
    cmds = m_rig->sent([&] { queued = m_rig->monitor.setUserWIFI(QStringLiteral("Stage:2"), password); });
    QCOMPARE(commandsText(cmds), QString());
    QVERIFY(!queued);
    // The name from the earlier successful set stays on the device.
    QCOMPARE(m_rig->device->wifiSsid(), QString::fromUtf8("Plató B"));
    QVERIFY(logged(log, "invalid user wifi set: the network name holds ':'"));
}

QTEST_MAIN(TestMonitorCommands)
#include "tst_monitor_commands.moc"
