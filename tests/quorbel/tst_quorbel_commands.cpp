// The box model's commands against the simulated box over loopback: each
// command's wire form and the follow-up queries the active mode and channel
// call for, the delayed re-read after mode keys, the file transfers and what
// they refuse, and the network settings.
#include "boxrig.h"
#include "logging.h"
#include "mncptypes.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <sys/stat.h>

using testsupport::waitUntil;

namespace {

using Call = std::function<void(Quorbel&)>;

// One row of the wire-form table. The box is put into mode and channel, call runs on the model,
// and everything the simulated box then receives must equal expected, in order. A follow-up query
// therefore counts as much as the command itself.
struct Case
{
    // Used as the QTest data tag of the row, so a failing case is reported under this text.
    const char* name;
    // Mode selected before the call. The rows with mode 0 and channel 0 expect no follow-up query
    // after their command.
    int mode;
    // Channel within that mode, because the follow-up depends on it. For example, setLut in mode 2
    // is followed by query 11 on channel 1, 12 on channel 2 and none on channel 3.
    int channel;
    // Runs against the model of the shared rig. It is a std::function so that each row can bake in
    // its own arguments, including casts of out-of-range enum values.
    Call call;
    // Wires in the order the box receives them. An empty list means the model refuses the call and
    // sends nothing, not even a query.
    QList<Wire> expected;
};

// Re-read delays for the tests: one short enough that Qt keeps the model's
// timer precise (it does for 20 ms and less), and one that no test outlasts.
constexpr int kShortDelayMs = 10;
// 3,600,000 ms, one hour. While this delay is armed a re-read cannot fire during the test, so
// anything drained must have come from the key alone.
constexpr int kLongerThanAnyTestMs = 3600 * 1000;

// Builds an expected command, with an empty payload by default. In the LUT rows the protocol is
// 0x03 followed by a type nibble (0 for 1D, 1 for 3D) and a function nibble (0 calibration, 1 DIT,
// 2 box), so 3D DIT is 0x0311. The request's high byte is the action: 0x01 on, 0x00 off, 0x02
// send, 0x03 save, 0x04 recall. The slot goes below it, so recalling slot 3 is 0x0403. Frames use
// the same actions on 0x0401.
Wire cmd(int protocol, int request, const QByteArray& payload = QByteArray())
{
    return {protocol, request, payload};
}

// Turns hex text into raw payload bytes. The pattern colours pack three 10-bit values big-endian
// into one 32-bit word. For 1023, 0, 512 this gives 0x3FF<<20 | 0<<10 | 0x200 = 3ff00200. For
// 2047, -1, 1024, masking to 10 bits gives 1023, 1023, 0, so the word is 3ffffc00.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Short names keep the table rows on one line. Elsewhere the tests pass the types as 0 for 1D and
// 1 for 3D, and the functions as 0, 1, 2 for calibration, DIT and box. Both callFileMethod's casts
// and the QML page's loadLut(0, 2, 4) depend on that numbering.
const auto T1 = Quorbel::LUT_TYPE_1D;
const auto T3 = Quorbel::LUT_TYPE_3D;
const auto CAL = Quorbel::LUT_FUNC_CALIBRATION;
const auto DIT = Quorbel::LUT_FUNC_DIT;
const auto BOX = Quorbel::LUT_FUNC_BOX;

// Type 2 lies outside the two types in use. Every call given it must send nothing, not even the
// follow-up query.
Quorbel::LutType badType()
{
    return static_cast<Quorbel::LutType>(2);
}

// Function 3 lies past calibration, DIT and box, so loadLut given it must send nothing.
Quorbel::LutFunc badFunc()
{
    return static_cast<Quorbel::LutFunc>(3);
}

// Casts a raw code so a row can give the number that appears on the wire. The rotary rows show how
// sendRotary(type, step) forms its code: 0x40, plus 0x10 per type (push 0, clockwise 1,
// anticlockwise 2), plus the step. Clockwise 2 is 0x52 = 82 and push 7 is 0x47 = 71. A push of 16
// would reach 0x50, which is the code for clockwise 0.
DeviceBase::mncp_key_code k(int code)
{
    return static_cast<DeviceBase::mncp_key_code>(code);
}

// Built once, on the first call, as a function-local static. wireForm_data and wireForm therefore
// index the same vector, and the index stored in a data row always names the same case.
const std::vector<Case>& cases()
{
    // The follow-up depends on where the model stands. The active channel is re-read with query 8
    // in mode 1, with 11 or 12 on the two channels of mode 2, and with 16 in mode 3, although the
    // input keys send no query in mode 3. Frames are re-read with 17, 18 and 19 for mode 1, mode 2
    // channel 1 and mode 3. Channel keys ask 5, the pattern generator 13, the input signal 20 and
    // the ANC switches 21. Network, display and lamp commands ask nothing back.
    static const std::vector<Case> all = {
        // Keys: the input keys re-read the active channel.
        {"key input 0, mode 1", 1, 1, [](Quorbel& q) { q.sendKey(k(16)); }, {key(16), basic(8)}},
        {"key input 2, mode 2 ch 1", 2, 1, [](Quorbel& q) { q.sendKey(k(18)); }, {key(18), basic(11)}},
        {"key input 1, mode 2 ch 2", 2, 2, [](Quorbel& q) { q.sendKey(k(17)); }, {key(17), basic(12)}},
        {"key input 1, mode 3", 3, 1, [](Quorbel& q) { q.sendKey(k(17)); }, {key(17)}},
        {"key channel 2", 2, 1, [](Quorbel& q) { q.sendKey(k(129)); }, {key(129), basic(5)}},
        {"key channel 1", 2, 2, [](Quorbel& q) { q.sendKey(k(128)); }, {key(128), basic(5)}},
        {"key menu", 1, 1, [](Quorbel& q) { q.sendKey(k(32)); }, {key(32)}},
        {"rotary clockwise 2", 1, 1, [](Quorbel& q) { q.sendRotary(1, 2); }, {key(82)}},
        {"rotary push 7", 1, 1, [](Quorbel& q) { q.sendRotary(0, 7); }, {key(71)}},
        {"rotary anticlockwise 3", 1, 1, [](Quorbel& q) { q.sendRotary(2, 3); }, {key(99)}},
        {"rotary type 3", 1, 1, [](Quorbel& q) { q.sendRotary(3, 0); }, {}},
        {"rotary type -1", 1, 1, [](Quorbel& q) { q.sendRotary(-1, 0); }, {}},
        // Push 16 would be clockwise 0; 8 to 15 are no key at all.
        {"rotary knob 16", 1, 1, [](Quorbel& q) { q.sendRotary(0, 16); }, {}},
        {"rotary knob 8", 1, 1, [](Quorbel& q) { q.sendRotary(1, 8); }, {}},
        {"rotary knob -1", 1, 1, [](Quorbel& q) { q.sendRotary(2, -1); }, {}},

        // LUT switches: the state query of the active channel follows, even
        // for a function the type lacks.
        {"setLut 1D box on, mode 2 ch 1", 2, 1, [](Quorbel& q) { q.setLut(T1, BOX, 0, true); },
         {cmd(0x0302, 0x0100), basic(11)}},
        {"setLut 1D DIT off, mode 1", 1, 1, [](Quorbel& q) { q.setLut(T1, DIT, 0, false); },
         {cmd(0x0301, 0x0000), basic(8)}},
        {"setLut 1D calibration on, mode 3", 3, 1, [](Quorbel& q) { q.setLut(T1, CAL, 0, true); },
         {cmd(0x0300, 0x0100), basic(16)}},
        {"setLut 3D DIT on, mode 2 ch 2", 2, 2, [](Quorbel& q) { q.setLut(T3, DIT, 0, true); },
         {cmd(0x0311, 0x0100), basic(12)}},
        {"setLut 3D calibration off, mode 1", 1, 1, [](Quorbel& q) { q.setLut(T3, CAL, 0, false); },
         {cmd(0x0310, 0x0000), basic(8)}},
        {"setLut 3D box refused, query follows", 1, 1, [](Quorbel& q) { q.setLut(T3, BOX, 0, true); }, {basic(8)}},
        {"setLut mode 2 ch 3: no query", 2, 3, [](Quorbel& q) { q.setLut(T1, BOX, 0, true); },
         {cmd(0x0302, 0x0100)}},
        {"setLut mode 0: no query", 0, 0, [](Quorbel& q) { q.setLut(T1, BOX, 0, true); }, {cmd(0x0302, 0x0100)}},
        {"setLut unknown type", 1, 1, [](Quorbel& q) { q.setLut(badType(), DIT, 0, true); }, {}},

        // LUT recall: DIT and box re-read the channel and, in mode 2, mode 3.
        {"loadLut 3D box 3, mode 2 ch 1", 2, 1, [](Quorbel& q) { q.loadLut(T3, BOX, 3); },
         {cmd(0x0311, 0x0403), basic(11), basic(16)}},
        {"loadLut 3D calibration 3: nothing follows", 2, 1, [](Quorbel& q) { q.loadLut(T3, CAL, 3); },
         {cmd(0x0310, 0x0403)}},
        {"loadLut 1D DIT 5, mode 1", 1, 1, [](Quorbel& q) { q.loadLut(T1, DIT, 5); },
         {cmd(0x0301, 0x0405), basic(8)}},
        {"loadLut 1D box 0, mode 3", 3, 1, [](Quorbel& q) { q.loadLut(T1, BOX, 0); },
         {cmd(0x0302, 0x0400), basic(16)}},
        {"loadLut 1D DIT 15, mode 2 ch 2", 2, 2, [](Quorbel& q) { q.loadLut(T1, DIT, 15); },
         {cmd(0x0301, 0x040F), basic(12), basic(16)}},
        {"loadLut 1D DIT 1, mode 2 ch 3", 2, 3, [](Quorbel& q) { q.loadLut(T1, DIT, 1); },
         {cmd(0x0301, 0x0401), basic(16)}},
        {"loadLut 1D calibration, mode 1", 1, 1, [](Quorbel& q) { q.loadLut(T1, CAL, 2); }, {cmd(0x0300, 0x0402)}},
        {"loadLut unknown func", 1, 1, [](Quorbel& q) { q.loadLut(T1, badFunc(), 2); }, {}},
        {"loadLut unknown type", 1, 1, [](Quorbel& q) { q.loadLut(badType(), DIT, 2); }, {}},

        // LUT texts: the cube precision in bits 4..7 of 3D sends and saves only.
        {"saveLutArray 3D DIT slot 5, 10 bit", 1, 1, [](Quorbel& q) { q.saveLutArray(T3, DIT, 5, "0 0 0\n", 2); },
         {cmd(0x0311, 0x0325, "0 0 0\n")}},
        {"saveLutArray 3D calibration slot 15, 8 bit", 1, 1,
         [](Quorbel& q) { q.saveLutArray(T3, CAL, 15, "x", 1); }, {cmd(0x0310, 0x031F, "x")}},
        {"sendLutArray 1D box, bit size ignored", 1, 1, [](Quorbel& q) { q.sendLutArray(T1, BOX, 0, "1\n2", 3); },
         {cmd(0x0302, 0x0200, "1\n2")}},
        {"sendLutArray 3D DIT, 12 bit", 1, 1, [](Quorbel& q) { q.sendLutArray(T3, DIT, 0, "y", 3); },
         {cmd(0x0311, 0x0230, "y")}},
        {"saveLutArray UTF-8", 1, 1, [](Quorbel& q) { q.saveLutArray(T1, DIT, 1, QString::fromUtf8("\xc3\xa9"), 0); },
         {cmd(0x0301, 0x0301, "\xc3\xa9")}},
        {"sendLutArray 3D box refused", 1, 1, [](Quorbel& q) { q.sendLutArray(T3, BOX, 0, "y", 3); }, {}},
        {"saveLutArray unknown type", 1, 1, [](Quorbel& q) { q.saveLutArray(badType(), DIT, 0, "y", 3); }, {}},

        // Frames: a frame state query by mode, none for channel 2.
        {"setFrame on, mode 2 ch 2: no query", 2, 2, [](Quorbel& q) { q.setFrame(0, true); }, {cmd(0x0401, 0x0100)}},
        {"setFrame on, mode 1", 1, 1, [](Quorbel& q) { q.setFrame(0, true); }, {cmd(0x0401, 0x0100), basic(17)}},
        {"setFrame off, mode 2 ch 1", 2, 1, [](Quorbel& q) { q.setFrame(0, false); },
         {cmd(0x0401, 0x0000), basic(18)}},
        {"setFrame off, mode 3", 3, 1, [](Quorbel& q) { q.setFrame(0, false); }, {cmd(0x0401, 0x0000), basic(19)}},
        {"loadFrame 4, mode 1", 1, 1, [](Quorbel& q) { q.loadFrame(4); }, {cmd(0x0401, 0x0404), basic(17)}},
        {"loadFrame 2, mode 0", 0, 0, [](Quorbel& q) { q.loadFrame(2); }, {cmd(0x0401, 0x0402)}},

        // Input range: the channel, then in mode 2 the mode-3 state.
        {"setRange 4, mode 1", 1, 1, [](Quorbel& q) { q.setRange(4); }, {cmd(0x0304, 4), basic(8)}},
        {"setRange 2, mode 2 ch 2", 2, 2, [](Quorbel& q) { q.setRange(2); }, {cmd(0x0304, 2), basic(12), basic(16)}},
        {"setRange 1, mode 2 ch 1", 2, 1, [](Quorbel& q) { q.setRange(1); }, {cmd(0x0304, 1), basic(11), basic(16)}},
        {"setRange 1, mode 2 ch 3", 2, 3, [](Quorbel& q) { q.setRange(1); }, {cmd(0x0304, 1), basic(16)}},
        {"setRange 3, mode 3", 3, 1, [](Quorbel& q) { q.setRange(3); }, {cmd(0x0304, 3), basic(16)}},
        {"setRange 3, mode 0", 0, 0, [](Quorbel& q) { q.setRange(3); }, {cmd(0x0304, 3)}},
        {"setRange 0", 1, 1, [](Quorbel& q) { q.setRange(0); }, {}},
        {"setRange 5", 1, 1, [](Quorbel& q) { q.setRange(5); }, {}},
        {"setInputRange 2 with range LUT, mode 1", 1, 1, [](Quorbel& q) { q.setInputRange(2, 1); },
         {cmd(0x0304, 0x12), basic(8)}},
        {"setInputRange 3, mode 2 ch 1", 2, 1, [](Quorbel& q) { q.setInputRange(3, 0); },
         {cmd(0x0304, 0x04), basic(11), basic(16)}},
        {"setInputRange 4", 1, 1, [](Quorbel& q) { q.setInputRange(4, 1); }, {}},
        {"setInputRange 0", 1, 1, [](Quorbel& q) { q.setInputRange(0, 0); }, {}},

        // Input signal format: mode 1 only.
        {"setInputSignal, mode 1", 1, 1, [](Quorbel& q) { q.setInputSignal(0x0102); },
         {cmd(0x0006, 0x0102), basic(20)}},
        {"setInputSignal, mode 2", 2, 1, [](Quorbel& q) { q.setInputSignal(0x0102); }, {}},

        // Test pattern generator, in any mode.
        {"setSignalRGB 1023 0 512", 2, 1, [](Quorbel& q) { q.setSignalRGB(1023, 0, 512); },
         {cmd(0x0600, 1, hex("3ff00200")), basic(13)}},
        {"setSignalRGB masks to 10 bits", 3, 1, [](Quorbel& q) { q.setSignalRGB(2047, -1, 1024); },
         {cmd(0x0600, 1, hex("3ffffc00")), basic(13)}},
        {"setSignalYCbCr 64 512 512", 3, 1, [](Quorbel& q) { q.setSignalYCbCr(64, 512, 512); },
         {cmd(0x0600, 2, hex("04080200")), basic(13)}},
        {"setSignalOut 17", 3, 1, [](Quorbel& q) { q.setSignalOut(17); }, {cmd(0x0600, 3, hex("00000011")), basic(13)}},
        {"setSignalOut 1", 3, 1, [](Quorbel& q) { q.setSignalOut(1); }, {cmd(0x0600, 3, hex("00000001")), basic(13)}},
        {"setSignalOut 6", 3, 1, [](Quorbel& q) { q.setSignalOut(6); }, {}},
        {"setSignalOut 0", 3, 1, [](Quorbel& q) { q.setSignalOut(0); }, {}},
        {"setSignalForm 4", 3, 1, [](Quorbel& q) { q.setSignalForm(4); }, {cmd(0x0600, 4, hex("00000004")), basic(13)}},
        {"setSignalForm 5", 3, 1, [](Quorbel& q) { q.setSignalForm(5); }, {}},

        // ANC.
        {"setAnci off", 1, 1, [](Quorbel& q) { q.setAnci(0); }, {cmd(0x0402, 0), basic(21)}},
        {"setAnci on", 1, 1, [](Quorbel& q) { q.setAnci(1); }, {cmd(0x0402, 1), basic(21)}},
        {"setAnci state", 1, 1, [](Quorbel& q) { q.setAnci(2); }, {cmd(0x0402, 2)}},
        {"setAnci id", 1, 1, [](Quorbel& q) { q.setAnci(3); }, {cmd(0x0402, 3)}},
        {"setAnci data: nothing", 1, 1, [](Quorbel& q) { q.setAnci(4); }, {}},
        {"setAnci 5", 1, 1, [](Quorbel& q) { q.setAnci(5); }, {}},
        {"captureAnci 0x4105", 1, 1, [](Quorbel& q) { q.captureAnci("0x4105"); }, {cmd(0x0402, 4, hex("4105"))}},
        {"captureAnci with index 258", 1, 1, [](Quorbel& q) { q.captureAnci("0x4105", 258); },
         {cmd(0x0402, 4, hex("41050102"))}},
        {"captureAnci upper-case hex", 1, 1, [](Quorbel& q) { q.captureAnci("0x61FF"); }, {cmd(0x0402, 4, hex("61ff"))}},
        {"captureAnci five characters", 1, 1, [](Quorbel& q) { q.captureAnci("0x410"); }, {}},
        {"captureAnci not hex", 1, 1, [](Quorbel& q) { q.captureAnci("0xZZ05"); }, {}},
        {"captureAnci index, not hex", 1, 1, [](Quorbel& q) { q.captureAnci("0x41G5", 1); }, {}},

        // Network, display and lamps.
        {"setUserIP", 1, 1,
         [](Quorbel& q) { q.setUserIP("192.168.1.10", "255.255.255.0", "192.168.1.1"); },
         {cmd(0x0500, 1, hex("c0a8010affffff00c0a80101"))}},
        {"setUserIP empty mask", 1, 1, [](Quorbel& q) { q.setUserIP("10.0.0.2", "", "10.0.0.1"); }, {}},
        {"setUserIP octet out of range", 1, 1,
         [](Quorbel& q) { q.setUserIP("10.0.0.300", "255.0.0.0", "10.0.0.1"); }, {}},
        {"setUserIP host name", 1, 1, [](Quorbel& q) { q.setUserIP("box.local", "255.0.0.0", "10.0.0.1"); }, {}},
        {"setUserIP gateway not an address", 1, 1,
         [](Quorbel& q) { q.setUserIP("10.0.0.2", "255.0.0.0", "10.0.1"); }, {}},
        {"setWiFi on", 1, 1, [](Quorbel& q) { q.setWiFi(true); }, {cmd(0x0500, 2)}},
        {"setWiFi off", 1, 1, [](Quorbel& q) { q.setWiFi(false); }, {cmd(0x0500, 3)}},
        {"setUserWIFI", 1, 1, [](Quorbel& q) { q.setUserWIFI("studio", QString::fromUtf8("p\xc3\xa4:ss")); },
         {cmd(0x0500, 4, "studio:p\xc3\xa4:ss")}},
        {"setUserWIFI empty texts", 1, 1, [](Quorbel& q) { q.setUserWIFI("", ""); }, {cmd(0x0500, 4, ":")}},
        {"setUserWIFI colon in the name", 1, 1, [](Quorbel& q) { q.setUserWIFI("stu:dio", "pass"); }, {}},
        {"setUMD on, Latin-1", 1, 1, [](Quorbel& q) { q.setUMD(true, QString::fromUtf8("CAM \xc3\xa9")); },
         {cmd(0x0004, 0x0101, "CAM \xe9")}},
        {"setUMD off", 1, 1, [](Quorbel& q) { q.setUMD(false, "ignored"); }, {cmd(0x0004, 0x0100)}},
        {"setTally red", 1, 1, [](Quorbel& q) { q.setTally(true, false); }, {cmd(0x0002, 0x0101)}},
        {"setTally green", 1, 1, [](Quorbel& q) { q.setTally(false, true); }, {cmd(0x0002, 0x0102)}},
        {"setTally both", 1, 1, [](Quorbel& q) { q.setTally(true, true); }, {cmd(0x0002, 0x0103)}},
        {"setTally none", 1, 1, [](Quorbel& q) { q.setTally(false, false); }, {cmd(0x0002, 0x0100)}},
        {"setCube stays in the application", 1, 1, [](Quorbel& q) { q.setCube(1); }, {}},
    };
    return all;
}

// Writes bytes to name inside dir and returns the full path, which the callers turn into a file
// URL. The QFile closes as it goes out of scope, so the bytes are in the file before the path is
// used.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

} // namespace

// A Qt Test suite in which each private slot is a test, run in declaration order between
// initTestCase and cleanupTestCase. Each _data slot feeds the test of the same name one row at a
// time.
class TestQuorbelCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wireForm_data();
    void wireForm();
    void callsFromQml();

    void modeKeyRereadsAfterDelay();
    void twoModeKeysGiveOneReread();
    void interpolationKeyFollowsTheBox();
    void keysStopScopesWithoutACommand();
    void disconnectCancelsPendingReread();
    void followUpShowsTheEffect();

    void fileTransfers_data();
    void fileTransfers();
    void refusedFiles_data();
    void refusedFiles();
    void oversizeFileRefusedBeforeReading();

    void networkLogLines();

private:
    // Owned by the suite, created in initTestCase and deleted in cleanupTestCase. Its box state
    // and command log carry over from test to test. Each user therefore selects a mode and clears
    // the commands itself, while tests that need a set starting state build a local BoxRig.
    BoxRig* m_rig = nullptr;
};

void TestQuorbelCommands::initTestCase()
{
    m_rig = new BoxRig;
    // A failure here skips every test, since none of the tests that use the shared rig could run
    // without a connection.
    QVERIFY(m_rig->connect());
}

void TestQuorbelCommands::cleanupTestCase()
{
    delete m_rig;
}

void TestQuorbelCommands::wireForm_data()
{
    // The single column holds only the row's index into cases(). Case, with its std::function,
    // never has to travel through QTest's data table.
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << int(i);
}

void TestQuorbelCommands::wireForm()
{
    QFETCH(int, index);
    const Case& c = cases()[size_t(index)];
    BoxRig& rig = *m_rig;
    // Switching mode may send traffic of its own. The command log is cleared after the switch and
    // before the call so that only the call's wires are drained.
    rig.selectMode(c.mode, c.channel);
    rig.sim.clearCommands();
    c.call(rig.model);
    // Whole lists are compared, so an extra or missing follow-up fails the row as surely as a
    // wrong command does.
    QCOMPARE(rig.drain(), c.expected);
}

void TestQuorbelCommands::callsFromQml()
{
    // The pages pass plain numbers for the enumerations and sometimes more
    // arguments than a method takes.
    registerMncpTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The script mixes enum names with raw numbers. loadLut(0, 2, 4) is 1D box slot 4, which gives
    // 0x0302 with 0x0404. saveLutArray(..., box.cube_bit_def) reads the property after setCube(2),
    // so it sends precision 2 in bits 4..7, giving request 0x0325. setCube itself puts nothing on
    // the wire.
    component.setData("import QtQml 2.0\nimport MNCP 1.0\nQtObject {\n"
                      "  function run(box) {\n"
                      "    box.setLut(Quorbel.LUT_TYPE_3D, Quorbel.LUT_FUNC_DIT, 0, true)\n"
                      "    box.loadLut(0, 2, 4)\n"
                      "    box.setCube(2)\n"
                      "    box.saveLutArray(1, 1, 5, '0 0 0', box.cube_bit_def)\n"
                      "    box.sendKey(Quorbel.MNCP_KEY_MENU)\n"
                      "    box.captureAnci('0x4105', 258)\n"
                      "    return box.getProtocolMessage(0x0304, 5)\n"
                      "  }\n"
                      "}\n",
                      QUrl());
    QScopedPointer<QObject> object(component.create());
    // create() returns null on any compile or type error, and errorString then names that error in
    // the failure message.
    QVERIFY2(object, qPrintable(component.errorString()));
    BoxRig& rig = *m_rig;
    // In mode 1 both LUT calls are followed by query 8, which is why basic(8) appears twice in the
    // expected list.
    rig.selectMode(1, 1);
    rig.sim.clearCommands();
    QVariant text;
    // The model travels as a QObject* inside a QVariant, the way a page holds it, and run's return
    // value comes back into text.
    QVERIFY(QMetaObject::invokeMethod(object.data(), "run", Q_RETURN_ARG(QVariant, text),
                                      Q_ARG(QVariant, QVariant::fromValue<QObject*>(&rig.model))));
    // getProtocolMessage only maps protocol 0x0304 and code 5 to text. It adds no wire to the list
    // below, which holds exactly one entry per sending call.
    QCOMPARE(text.toString(), QStringLiteral("Protocol Input Range Error\n"));
    QCOMPARE(rig.drain(), (QList<Wire>{cmd(0x0311, 0x0100), basic(8), cmd(0x0302, 0x0404), basic(8),
                                       cmd(0x0311, 0x0325, "0 0 0"), key(32), cmd(0x0402, 4, hex("41050102"))}));
}

void TestQuorbelCommands::modeKeyRereadsAfterDelay()
{
    // As shipped, the box is given half a second to switch.
    QCOMPARE(Quorbel().queryDelay(), 500);

    // A fresh rig lets the box start in mode 1 before the model connects and reads that state.
    BoxRig rig;
    rig.box->state().mode = 1;
    QVERIFY(rig.connect());
    // Set after connecting and before the key, because the wait takes the delay it finds when the
    // key arms it.
    rig.model.setQueryDelay(kShortDelayMs);
    QSignalSpy mode(&rig.model, &Quorbel::boxModeChanged);
    rig.model.sendKey(DeviceBase::MNCP_KEY_MODE_2);
    QVERIFY(waitUntil([&] { return rig.model.boxMode() == 2; }));
    // The key goes out at once. Queries 5 and 22 follow only when the delay expires, and boxMode()
    // changes only once their answers arrive.
    QCOMPARE(rig.drain(), (QList<Wire>{key(113), basic(5), basic(22)}));
    // One change signal means the mode went from 1 to 2 with no intermediate value.
    QCOMPARE(mode.count(), 1);
}

void TestQuorbelCommands::twoModeKeysGiveOneReread()
{
    BoxRig rig;
    rig.box->state().mode = 1;
    QVERIFY(rig.connect());
    // Nothing is read back before the delay is over.
    rig.model.setQueryDelay(kLongerThanAnyTestMs);
    rig.model.sendKey(DeviceBase::MNCP_KEY_MODE_1);
    // Only the key is drained here, because the hour-long re-read is still pending.
    QCOMPARE(rig.drain(), QList<Wire>{key(112)});
    // The second key starts the wait anew, with the delay it finds: a re-read
    // left to the first key would not come within the test.
    rig.model.setQueryDelay(kShortDelayMs);
    rig.model.sendKey(DeviceBase::MNCP_KEY_MODE_3);
    QVERIFY(waitUntil([&] { return rig.model.boxMode() == 3; }));
    // One pair of queries 5 and 22, not two: the second key replaced the first key's pending
    // re-read rather than adding another.
    QCOMPARE(rig.drain(), (QList<Wire>{key(114), basic(5), basic(22)}));
}

void TestQuorbelCommands::interpolationKeyFollowsTheBox()
{
    BoxRig rig;
    // The box starts at interpolation 1 and the key names interpolation 1, yet the property must
    // end at 0. That is the value the re-read brings back, not one taken from the key.
    rig.box->state().interpolation = 1;
    QVERIFY(rig.connect());
    rig.model.setQueryDelay(kShortDelayMs);
    rig.model.sendKey(DeviceBase::MNCP_KEY_LUT_INTERPOLATION_1);
    QVERIFY(waitUntil([&] { return rig.model.box_lut_interpolation() == 0; }));
    QCOMPARE(rig.drain(), (QList<Wire>{key(144), basic(5), basic(22)}));
}

void TestQuorbelCommands::keysStopScopesWithoutACommand()
{
    // One key of each kind that stops a scope: a channel key, a mode key and an interpolation key.
    // Each gets its own fresh rig so that playback can be started from idle.
    for (const int code : {int(DeviceBase::MNCP_KEY_CH_2), int(DeviceBase::MNCP_KEY_MODE_2),
                           int(DeviceBase::MNCP_KEY_LUT_INTERPOLATION_2)}) {
        BoxRig rig;
        // Set before connecting, so the simulator has a reply ready for the vector scope request
        // that starting playback sends.
        rig.sim.setReply(MNCP_PROTOCOL_SCOPE_STREAM, MNCP_SCOPE_VECTOR, QByteArray());
        QVERIFY(rig.connect());
        ScopeStream* stream = rig.model.getScopeStream();
        stream->startStopPlayback(MNCP_SCOPE_VECTOR);
        QVERIFY(rig.sim.waitForCommands(1));
        // State 2 is what playback reports once started, and 0 is what it reports once stopped.
        QCOMPARE(int(stream->getPlaybackState()), 2);
        QSignalSpy playing(stream, &ScopeStream::isPlayingChanged);
        rig.sim.clearCommands();
        rig.model.sendKey(k(code));
        // Checked straight after sendKey with no wait, so the stop happens inside the call itself.
        QCOMPARE(int(stream->getPlaybackState()), 0);
        QCOMPARE(playing.count(), 1);
        // No stop request reaches the box, only the key itself. The channel key additionally sends
        // query 5.
        const QList<Wire> expected = code == DeviceBase::MNCP_KEY_CH_2 ? QList<Wire>{key(code), basic(5)}
                                                                       : QList<Wire>{key(code)};
        QCOMPARE(rig.drain(), expected);
    }
    // Without a scope playing, nothing is stopped.
    BoxRig rig;
    QVERIFY(rig.connect());
    QSignalSpy playing(rig.model.getScopeStream(), &ScopeStream::isPlayingChanged);
    // With nothing playing, CH_1 must leave the playing signal silent.
    rig.model.sendKey(DeviceBase::MNCP_KEY_CH_1);
    QCOMPARE(playing.count(), 0);
}

void TestQuorbelCommands::disconnectCancelsPendingReread()
{
    BoxRig rig;
    QVERIFY(rig.connect());
    // Counts write failures on the model. It must stay at 0 past the moment the re-read was due.
    QSignalSpy writeFailed(&rig.model, &DeviceBase::socketWriteException);
    rig.model.setQueryDelay(kShortDelayMs);
    rig.model.sendKey(DeviceBase::MNCP_KEY_MODE_2);
    // Disconnects right after the key, while the 10 ms re-read is still armed.
    rig.model.deviceCancelConnect();
    QCOMPARE(rig.model.getState(), QAbstractSocket::UnconnectedState);
    // A timer armed now with a longer interval fires after the re-read was
    // due, however slow the machine: timers fire in the order they expire.
    QTimer due;
    due.setTimerType(Qt::PreciseTimer);
    due.setSingleShot(true);
    QSignalSpy passed(&due, &QTimer::timeout);
    // 2 × 10 ms = 20 ms, the same precise timer class as the model's short delay.
    due.start(2 * kShortDelayMs);
    QVERIFY(passed.wait());
    QCOMPARE(writeFailed.count(), 0);
    // No query is left queued for a later connection either.
    QCOMPARE(rig.model.handler()->queuedCount(), 0);
}

void TestQuorbelCommands::followUpShowsTheEffect()
{
    // Each command changes the box, and its follow-up query brings the
    // change back into the properties the pages bind to.
    BoxRig rig;
    // The box is in mode 2, channel 2 before the connect, so the model starts from there.
    rig.box->state().mode = 2;
    rig.box->state().channel = 2;
    QVERIFY(rig.connect());
    Quorbel& q = rig.model;
    q.setLut(Quorbel::LUT_TYPE_3D, Quorbel::LUT_FUNC_DIT, 0, true);
    // Each waitUntil polls until a property the pages bind to shows the box's new state. Passing
    // shows the follow-up was both sent and parsed.
    QVERIFY(waitUntil([&] { return q.boxmode2_ch2_3dlut_state() == 1; }));
    q.saveLutArray(Quorbel::LUT_TYPE_1D, Quorbel::LUT_FUNC_BOX, 6, QStringLiteral("0\n1\n"), 3);
    q.loadLut(Quorbel::LUT_TYPE_1D, Quorbel::LUT_FUNC_BOX, 6);
    QVERIFY(waitUntil([&] { return q.boxmode2_ch2_1dlut2_load() == 7; }));
    // The saved text must sit in slot 6 of the simulated box byte for byte, with its newlines
    // intact.
    QCOMPARE(rig.box->lut(MNCP_PROTOCOL_BOX_1DLUT, 6), QByteArray("0\n1\n"));
    q.setRange(3);
    // Only the low four bits are compared, since the range value can carry more above them, as
    // setInputRange's 0x12 shows.
    QVERIFY(waitUntil([&] { return (q.boxmode2_ch2_range() & 0xF) == 3; }));
    q.sendKey(DeviceBase::MNCP_KEY_INPUT0);
    QVERIFY(waitUntil([&] { return q.boxmode2_ch2_input() == 1; }));
    // Type and form are checked together after both commands, because each is followed by the same
    // query 13.
    q.setSignalOut(4);
    q.setSignalForm(2);
    QVERIFY(waitUntil([&] { return q.boxmode3_output_type() == 4 && q.boxmode3_output_form() == 2; }));
    q.setSignalYCbCr(64, 512, 512);
    QVERIFY(waitUntil([&] { return q.boxmode3_input_type() == 2; }));
    q.setAnci(1);
    QVERIFY(waitUntil([&] { return q.boxAnci() == 1; }));
    // Back to channel 1 before setFrame, because in mode 2 the frame query follows only on channel
    // 1.
    q.sendKey(DeviceBase::MNCP_KEY_CH_1);
    QVERIFY(waitUntil([&] { return q.boxCh() == 1; }));
    q.setFrame(0, true);
    QVERIFY(waitUntil([&] { return q.boxmode2_ch1_frm_state() == 1; }));
    // setInputSignal sends only in mode 1, so the rig switches mode first.
    rig.selectMode(1, 1);
    q.setInputSignal(0x0203);
    QVERIFY(waitUntil([&] { return q.boxmode1_ch1_signal() == 0x0203; }));
}

// Each row gives a sender, its arguments and the one command it must produce. 0x0220 is send
// (0x02) with precision 2 in bits 4..7 of a 3D LUT. 0x030F is save to slot 15 of a 1D LUT, where
// the bit size is dropped. Firmware uses request 2 for a .BREC file and 1 for a .img file.
void TestQuorbelCommands::fileTransfers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("func");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("bitsize");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("request");
    QTest::newRow("sendLutFile 3D DIT, 10 bit") << "sendLutFile" << 1 << 1 << 0 << 2 << "a.cube" << 0x0311 << 0x0220;
    QTest::newRow("saveLutFile 1D DIT slot 16, bit size ignored")
        << "saveLutFile" << 0 << 1 << 15 << 3 << "a.lut" << 0x0301 << 0x030F;
    QTest::newRow("saveLutFile 3D calibration slot 6, 10 bit")
        << "saveLutFile" << 1 << 0 << 5 << 2 << "b.cube" << 0x0310 << 0x0325;
    QTest::newRow("sendLutFile 1D box") << "sendLutFile" << 0 << 2 << 0 << 1 << "c.lut" << 0x0302 << 0x0200;
    QTest::newRow("sendFrame") << "sendFrame" << 0 << 0 << 0 << 0 << "f.raw" << 0x0401 << 0x0200;
    QTest::newRow("saveFrame slot 4") << "saveFrame" << 0 << 0 << 3 << 0 << "f.raw" << 0x0401 << 0x0303;
    QTest::newRow("updateFirmware .BREC") << "updateFirmware" << 0 << 0 << 0 << 0 << "fw.BREC" << 0x0005 << 2;
    QTest::newRow("updateFirmware .img") << "updateFirmware" << 0 << 0 << 0 << 0 << "fw.img" << 0x0005 << 1;
    QTest::newRow("sendFrameFile") << "sendFrameFile" << 0 << 0 << 0 << 0 << "p.raw" << 0x0600 << 5;
}

namespace {

// Calls the named sender and returns its result. Type and func are cast for the LUT senders and
// ignored by the others, and any name not matched falls through to sendFrameFile.
bool callFileMethod(Quorbel& q, const QString& method, int type, int func, int id, int bitsize, const QUrl& url)
{
    const auto t = static_cast<Quorbel::LutType>(type);
    const auto f = static_cast<Quorbel::LutFunc>(func);
    if (method == QLatin1String("sendLutFile"))
        return q.sendLutFile(t, f, id, url, bitsize);
    if (method == QLatin1String("saveLutFile"))
        return q.saveLutFile(t, f, id, url, bitsize);
    if (method == QLatin1String("sendFrame"))
        return q.sendFrame(id, url);
    if (method == QLatin1String("saveFrame"))
        return q.saveFrame(id, url);
    if (method == QLatin1String("updateFirmware"))
        return q.updateFirmware(url);
    return q.sendFrameFile(url);
}

} // namespace

void TestQuorbelCommands::fileTransfers()
{
    QFETCH(QString, method);
    QFETCH(int, type);
    QFETCH(int, func);
    QFETCH(int, id);
    QFETCH(int, bitsize);
    QFETCH(QString, fileName);
    QFETCH(int, protocol);
    QFETCH(int, request);
    QTemporaryDir dir;
    // Bytes a text reading would change: NUL, CR LF, high bytes.
    QByteArray bytes("LUT\0\r\n\xff\xfe", 8);
    // 8 + 70,000 = 70,008 bytes, more than 65,535. The payload must arrive whole and unchanged,
    // neither cut at the NUL nor converted.
    bytes += QByteArray(70000, '\x5a');
    const QUrl url = QUrl::fromLocalFile(writeFile(dir, fileName, bytes));

    BoxRig& rig = *m_rig;
    // In mode 3 the LUT, frame and firmware transfers add no query. Only sendFrameFile is
    // followed, by query 13.
    rig.selectMode(3, 1);
    rig.sim.clearCommands();
    QVERIFY(callFileMethod(rig.model, method, type, func, id, bitsize, url));
    QList<Wire> expected{cmd(protocol, request, bytes)};
    if (method == QLatin1String("sendFrameFile"))
        expected.append(basic(13));
    QCOMPARE(rig.drain(), expected);
    // For firmware, the simulated box must also have stored all 70,008 bytes.
    if (protocol == MNCP_PROTOCOL_FIRMWARE)
        QCOMPARE(rig.box->firmwareSize(), bytes.size());
}

void TestQuorbelCommands::refusedFiles_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("which");
    // Six senders times six unusable files give 36 rows. Two more rows keep the good file and are
    // refused on their LUT arguments alone.
    for (const char* method : {"sendLutFile", "saveLutFile", "sendFrame", "saveFrame", "updateFirmware", "sendFrameFile"}) {
        for (const char* which : {"missing", "empty", "folder", "fifo", "no url", "remote url"})
            QTest::addRow("%s, %s", method, which) << method << which;
    }
    QTest::newRow("sendLutFile, 3D box") << "sendLutFile" << "3D box";
    QTest::newRow("saveLutFile, unknown type") << "saveLutFile" << "unknown type";
}

void TestQuorbelCommands::refusedFiles()
{
    QFETCH(QString, method);
    QFETCH(QString, which);
    QTemporaryDir dir;
    // 1,000 bytes that every sender accepts. This file is the default URL and the content of the
    // upload made before the refused call.
    const QUrl good = QUrl::fromLocalFile(writeFile(dir, "good.bin", QByteArray(1000, '\x11')));
    QUrl url = good;
    int type = 1;
    int func = 1;
    // Each kind of unusable file replaces the URL. The last two kinds keep the good file and
    // instead set func to box or type to 2.
    if (which == QLatin1String("missing"))
        url = QUrl::fromLocalFile(dir.filePath("absent.bin"));
    else if (which == QLatin1String("empty"))
        url = QUrl::fromLocalFile(writeFile(dir, "empty.bin", QByteArray()));
    else if (which == QLatin1String("folder"))
        url = QUrl::fromLocalFile(dir.path());
    else if (which == QLatin1String("fifo")) {
        // Opened for reading, a FIFO nobody writes to would hold the program.
        const QString path = dir.filePath("pipe.bin");
        // Creating the pipe with mode 0600 must succeed, or the row fails here rather than later.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        url = QUrl::fromLocalFile(path);
    }
    else if (which == QLatin1String("no url"))
        url = QUrl();
    else if (which == QLatin1String("remote url"))
        url = QUrl(QStringLiteral("http://127.0.0.1/good.bin"));
    else if (which == QLatin1String("3D box"))
        func = 2;
    else
        type = 2;

    BoxRig& rig = *m_rig;
    rig.selectMode(1, 1);
    // What the slot holds must survive the refused upload.
    QVERIFY(callFileMethod(rig.model, method, 1, 1, 4, 2, good));
    QVERIFY(!rig.drain().isEmpty());
    const mncpsim::SimBox& box = *rig.box;
    // Sizes of everything a sender can touch: the 3D DIT table in slot 4 and in the active slot,
    // frame slot 4 and the active frame, and the firmware image.
    auto held = [&box] {
        const int active = mncpsim::SimBox::kActiveSlot;
        return QList<int>{box.lutSize(MNCP_PROTOCOL_DIT_3DLUT, 4), box.lutSize(MNCP_PROTOCOL_DIT_3DLUT, active),
                          box.frameSize(4), box.frameSize(active), box.firmwareSize()};
    };
    const QList<int> stored = held();
    // Counted apart from the sizes, because an update that wrote an image of the same size would
    // leave them unchanged.
    const int updates = rig.box->firmwareUpdates();
    rig.sim.clearCommands();

    // The capture has to exist before the call in order to record the call's warning.
    testsupport::LogCapture logs;
    QCOMPARE(callFileMethod(rig.model, method, type, func, 4, 2, url), false);
    QCOMPARE(rig.drain(), QList<Wire>{});
    QCOMPARE(held(), stored);
    QCOMPARE(rig.box->firmwareUpdates(), updates);
    // Every sender says a refused file alike, as a warning that always shows.
    if (type == 1 && func == 1) {
        // The warning starts with the sender's own method name, so exactly one line from this call
        // must match.
        const QString said = method + QStringLiteral(": nothing sent: ");
        QVERIFY2(logs.messages().filter(said).size() == 1, qPrintable(logs.messages().join(u'\n')));
    }
}

void TestQuorbelCommands::oversizeFileRefusedBeforeReading()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.cube");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(MNCP_MAX_SEND_LENGTH) + 1)); // sparse: nothing is written
    }
    BoxRig& rig = *m_rig;
    rig.sim.clearCommands();
    // MNCP_MAX_SEND_LENGTH + 1 is one byte over the limit. Each of the three senders must return
    // false and put nothing on the wire.
    QCOMPARE(rig.model.saveLutFile(Quorbel::LUT_TYPE_3D, Quorbel::LUT_FUNC_DIT, 1, QUrl::fromLocalFile(path), 3), false);
    QCOMPARE(rig.model.updateFirmware(QUrl::fromLocalFile(path)), false);
    QCOMPARE(rig.model.sendFrameFile(QUrl::fromLocalFile(path)), false);
    QCOMPARE(rig.drain(), QList<Wire>{});
}

void TestQuorbelCommands::networkLogLines()
{
    BoxRig& rig = *m_rig;
    // Lives until the end of the test, together with the log capture below.
    DeviceLogOn on;
    testsupport::LogCapture logs;
    // A distinctive password, so any log line containing it shows that it was logged.
    const QString password = QStringLiteral("s3cret-Pa55");
    rig.sim.clearCommands();
    QVERIFY(rig.model.setUserWIFI(QStringLiteral("studio"), password));
    // Refused for the colon in the name, yet the attempt is still logged.
    QVERIFY(!rig.model.setUserWIFI(QStringLiteral("stu:dio"), password));
    QVERIFY(!rig.model.setUserIP(QStringLiteral("10.0.0.2"), QStringLiteral("255.255.255.0"), QStringLiteral("10.0.0.x")));
    // Only the first call reaches the box, carrying the ssid and password joined by a colon and
    // encoded as UTF-8.
    QCOMPARE(rig.drain(), (QList<Wire>{cmd(0x0500, 4, "studio:" + password.toUtf8())}));
    const QStringList lines = logs.messages();
    QVERIFY2(lines.filter(password).isEmpty(), qPrintable(lines.join(u'\n')));
    QCOMPARE(lines.filter(QStringLiteral("SetUserWIFI: ssid: studio")).size(), 1);
    // Two password lines, one per setUserWIFI call, and neither contains the password itself.
    QCOMPARE(lines.filter(QStringLiteral("SetUserWIFI: password: ")).size(), 2);
    QCOMPARE(lines.filter(QStringLiteral("invalid user wifi set")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("invalid user ip set")).size(), 1);
    // The bad gateway is logged as given, so the log shows why setUserIP refused.
    QCOMPARE(lines.filter(QStringLiteral("SetUserIP: gate: 10.0.0.x")).size(), 1);
}

// Supplies main(), which creates the application object the tests run under and runs every slot.
// The moc include that follows compiles the Q_OBJECT class declared in this file.
QTEST_MAIN(TestQuorbelCommands)
#include "tst_quorbel_commands.moc"
