/*
 * Drives a box over the MNCP TCP protocol. Commands are queued with appendCmd, and replies come
 * back through processData, which mirrors the box's mode, channel, LUT attributes and channel and
 * frame states into properties with change signals. On connect it queries meta info and then every
 * state record. On disconnect it stops the pending re-read and resets all properties through init.
 * Most commands that change the box are followed by a query of the record that shows the change,
 * chosen from the cached m_box_mode and m_box_ch. Mode and interpolation keys instead start a
 * single-shot timer whose timeout re-reads mode, channel and interpolation.
 */
#include "quorbel.h"

#include "logging.h"
#include "netsettings.h"
#include "payload.h"
#include "replydecoding.h"

#include <QQmlEngine>
#include <QtEndian>

// Traces of the box model: plain texts, followed by their values.
#define QLOG qCDebug(lcDevice).noquote().nospace()
// Same form as QLOG but at info level; setUserIP logs the addresses it is given through it.
#define QINFO qCInfo(lcDevice).noquote().nospace()

namespace {

using IntSetter = void (Quorbel::*)(int);
using Notify = void (Quorbel::*)();

// Sizes of the basic-information records.
constexpr int kWordSize = 2;
constexpr int kU32Size = 4;
// Two big-endian words, mode then channel; the ANCI reply has the same four-byte layout, with
// on/off then count.
constexpr int kModeChRecord = 4;
// Two 32-bit values, inbit then outbit, read little-endian by processLutAttributes.
constexpr int kLut1dAttrRecord = 8;
// Three 32-bit values: inbit, outbit and cube size.
constexpr int kLut3dAttrRecord = 12;
// Eight big-endian 16-bit words; the ChannelRecord tables give each word's byte offset.
constexpr int kChannelStateRecord = 16;
// Words at offsets 0, 4 and 6 are read as input type, output type and output form; the word at
// offset 2 is not read.
constexpr int kSignalGeneratorRecord = 8;
// Frame state word, then frame load word.
constexpr int kFrameStateRecord = 4;

// A channel state record's words, in the order their signals go out: front
// 1D LUT, back 1D LUT, 3D LUT, input, range (the record itself holds the 3D
// LUT between the two 1D LUTs).
struct ChannelField
{
    // Byte offset of the word inside the 16-byte channel state record.
    int offset;
    // Setter that receives the word; a null setter means the word is not kept, and both init and
    // processChannelState skip it.
    IntSetter set;
};
using ChannelRecord = ChannelField[8];

// Each table serves twice: init zeroes every setter in it, and processChannelState decodes a reply
// through it. For example, the word at byte offset 4 of a mode 1 reply goes to
// setBoxmode1_ch1_3dlut_state as the fifth call.
const ChannelRecord kMode1Ch1 = {
    {0, &Quorbel::setBoxmode1_ch1_1dlut1_state}, {2, &Quorbel::setBoxmode1_ch1_1dlut1_load},
    {8, &Quorbel::setBoxmode1_ch1_1dlut2_state}, {10, &Quorbel::setBoxmode1_ch1_1dlut2_load},
    {4, &Quorbel::setBoxmode1_ch1_3dlut_state},  {6, &Quorbel::setBoxmode1_ch1_3dlut_load},
    {12, &Quorbel::setBoxmode1_ch1_input},       {14, &Quorbel::setBoxmode1_ch1_range},
};
const ChannelRecord kMode2Ch1 = {
    {0, &Quorbel::setBoxmode2_ch1_1dlut1_state}, {2, &Quorbel::setBoxmode2_ch1_1dlut1_load},
    {8, &Quorbel::setBoxmode2_ch1_1dlut2_state}, {10, &Quorbel::setBoxmode2_ch1_1dlut2_load},
    {4, &Quorbel::setBoxmode2_ch1_3dlut_state},  {6, &Quorbel::setBoxmode2_ch1_3dlut_load},
    {12, &Quorbel::setBoxmode2_ch1_input},       {14, &Quorbel::setBoxmode2_ch1_range},
};
const ChannelRecord kMode2Ch2 = {
    {0, &Quorbel::setBoxmode2_ch2_1dlut1_state}, {2, &Quorbel::setBoxmode2_ch2_1dlut1_load},
    {8, &Quorbel::setBoxmode2_ch2_1dlut2_state}, {10, &Quorbel::setBoxmode2_ch2_1dlut2_load},
    {4, &Quorbel::setBoxmode2_ch2_3dlut_state},  {6, &Quorbel::setBoxmode2_ch2_3dlut_load},
    {12, &Quorbel::setBoxmode2_ch2_input},       {14, &Quorbel::setBoxmode2_ch2_range},
};
// Mode 3 keeps no input.
const ChannelRecord kMode3Ch1 = {
    {0, &Quorbel::setBoxmode3_ch1_1dlut1_state}, {2, &Quorbel::setBoxmode3_ch1_1dlut1_load},
    {8, &Quorbel::setBoxmode3_ch1_1dlut2_state}, {10, &Quorbel::setBoxmode3_ch1_1dlut2_load},
    {4, &Quorbel::setBoxmode3_ch1_3dlut_state},  {6, &Quorbel::setBoxmode3_ch1_3dlut_load},
    {12, nullptr},                               {14, &Quorbel::setBoxmode3_ch1_range},
};

// Used only to print on/off states in the logs.
const char* boolText(bool b)
{
    return b ? "true" : "false";
}

// The protocol of a LUT function, or 0 when the function names no LUT of
// that type. A 3D recall of the back LUT goes to the DIT 3D LUT.
quint16 lutProtocol(Quorbel::LutType type, Quorbel::LutFunc func, bool recall)
{
    // Each function has its own 1D protocol, including the back (box) LUT.
    if (type == Quorbel::LUT_TYPE_1D) {
        switch (func) {
        case Quorbel::LUT_FUNC_CALIBRATION: return MNCP_PROTOCOL_CALIBRATION_1DLUT;
        case Quorbel::LUT_FUNC_DIT: return MNCP_PROTOCOL_DIT_1DLUT;
        case Quorbel::LUT_FUNC_BOX: return MNCP_PROTOCOL_BOX_1DLUT;
        }
        // Reached only for a func value outside the three enumerators.
        return 0;
    }
    // Any type other than 1D is treated as 3D here; the public entry points reject unknown types
    // with knownLutType before this runs.
    switch (func) {
    case Quorbel::LUT_FUNC_CALIBRATION: return MNCP_PROTOCOL_CALIBRATION_3DLUT;
    case Quorbel::LUT_FUNC_DIT: return MNCP_PROTOCOL_DIT_3DLUT;
    // There is no back 3D protocol, so Box with 3D works only for recall. A switch, send or save
    // with Box and 3D gets 0 and is refused by lutCommand, while loadLut with the same pair goes
    // to DIT 3D.
    case Quorbel::LUT_FUNC_BOX: return recall ? MNCP_PROTOCOL_DIT_3DLUT : 0;
    }
    return 0;
}

// Gate used by the public LUT methods before anything is queued or a file is read.
bool knownLutType(Quorbel::LutType type)
{
    return type == Quorbel::LUT_TYPE_1D || type == Quorbel::LUT_TYPE_3D;
}

// Packs three 10-bit components into bits 20-29, 10-19 and 0-9, each masked first, so values above
// 1023 wrap. For example, (1023, 512, 0) gives 0x3FF00000 | 0x80000 = 0x3FF80000, and 1024 becomes
// 0.
quint32 colourWord(int first, int second, int third)
{
    return (quint32(first) & 0x3FF) << 20 | (quint32(second) & 0x3FF) << 10 | (quint32(third) & 0x3FF);
}

} // namespace

// The scope stream is built on the same socket handler as the device. init runs last, so every
// property starts at its default and its signal goes out once during construction.
Quorbel::Quorbel(DeviceBase* parent)
    : DeviceBase(parent, MNCP_TCP_PORT)
    , m_scopeStream(&socketHandler, nullptr)
{
    QLOG << "Quorbel Constructor Started";
    // QML reads the stream through a property; it stays ours.
    QQmlEngine::setObjectOwnership(&m_scopeStream, QQmlEngine::CppOwnership);
    // The timer is parented to this and also deleted in the destructor; deleting a child removes
    // it from its parent's list, so it is freed only once.
    m_queryTimer = new QTimer(this);
    connect(m_queryTimer, &QTimer::timeout, this, &Quorbel::timerOut);
    m_queryTimer->setSingleShot(true);
    // keyCommand starts the timer with m_queryDelayMs, which replaces this interval on each start.
    m_queryTimer->setInterval(kQueryDelayMs);
    init();
    QLOG << "Quorbel Constructor Completed";
}

// Deletes the re-read timer before the base destructor runs.
Quorbel::~Quorbel()
{
    delete m_queryTimer;
    QLOG << "Quorbel Destructor Completed";
}

// ---------------------------------------------------------------------------
// State

void Quorbel::init()
{
    // Clears the model, version and serial held by the base class so a new connection reports its
    // own.
    resetDeviceInfo();
    // Also emits frameClear when the mode was not already 0.
    setBoxMode(0);
    setBoxCh(0);
    // The cube bit definition starts at 3, not 0 like the other fields.
    setCubeBitDef(3);

    setBoxmode1_1dlut_inbit(0);
    setBoxmode1_1dlut_outbit(0);
    setBoxmode1_3dlut_inbit(0);
    setBoxmode1_3dlut_outbit(0);
    setBoxmode1_3dlut_size(0);
    setBoxmode2_1dlut_inbit(0);
    setBoxmode2_1dlut_outbit(0);
    setBoxmode2_3dlut_inbit(0);
    setBoxmode2_3dlut_outbit(0);
    setBoxmode2_3dlut_size(0);
    setBoxmode3_1dlut_inbit(0);
    setBoxmode3_1dlut_outbit(0);
    setBoxmode3_3dlut_inbit(0);
    setBoxmode3_3dlut_outbit(0);
    setBoxmode3_3dlut_size(0);

    // The same table that decodes replies zeroes all eight channel words, so a field added to the
    // table is reset here as well.
    for (const ChannelField& f : kMode1Ch1)
        (this->*f.set)(0);
    setBoxmode1_ch1_frm_state(0);
    setBoxmode1_ch1_frm_load(0);
    setBoxmode1_ch1_signal(0);

    for (const ChannelField& f : kMode2Ch1)
        (this->*f.set)(0);
    setBoxmode2_ch1_frm_state(0);
    setBoxmode2_ch1_frm_load(0);
    for (const ChannelField& f : kMode2Ch2)
        (this->*f.set)(0);

    // Interpolation starts at 1, not 0.
    setBox_lut_interpolation(1);

    // The mode 3 table holds a null setter for the input word, so it must be tested before the
    // call.
    for (const ChannelField& f : kMode3Ch1) {
        if (f.set)
            (this->*f.set)(0);
    }
    setBoxmode3_ch1_frm_state(0);
    setBoxmode3_ch1_frm_load(0);
    setBoxmode3_input_type(0);
    setBoxmode3_output_type(0);
    setBoxmode3_output_form(0);
}

// frameClear goes out only when the mode really changes, so a repeated mode reply does not clear
// the captured frame.
void Quorbel::setBoxMode(int value)
{
    if (mncp::setIfChanged(this, m_box_mode, value, &Quorbel::boxModeChanged))
        emit frameClear();
}

void Quorbel::setCubeBitDef(int value)
{
    mncp::setAndNotify(this, m_cube_bit_def, value, &Quorbel::cubeBitDefChanged);
    QLOG << "set cube bit def = " << value;
}

void Quorbel::setBox_lut_interpolation(int value)
{
    mncp::setAndNotify(this, m_box_lut_interpolation, value, &Quorbel::boxLutInterpolationChanged);
    QLOG << "set lut_interpolation= " << value;
}

// The log line is written on every call, whether or not the value changed.
void Quorbel::setBoxmode1_ch1_frm_state(int value)
{
    mncp::setIfChanged(this, m_boxmode1_ch1_frm_state, value, &Quorbel::boxmode1_ch1_frm_stateChanged);
    QLOG << "set mode1ch1 frame state = " << value;
}

// ---------------------------------------------------------------------------
// Connection and queries

void Quorbel::socketDisconnected()
{
    // Called when the socket closes; everything cached from the box is dropped.
    qCDebug(lcDevice) << "Quorbel Class: State Disconnected" << "socketStateChanged";
    // A re-read due after a mode key would be written to a closed socket and
    // come back as a write failure the user never caused.
    m_queryTimer->stop();
    // Puts every property back to its default so the page stops showing the box's old state.
    init();
}

// Meta info is queued before the state records, so model, version and serial are asked for first.
void Quorbel::socketConnected()
{
    queryQuorbelmetaInfo();
    queryQuorbelinfo();
}

void Quorbel::queryQuorbelmetaInfo()
{
    queryModel();
    queryVersion();
    querySerial();
}

// Queues one query per state record; each reply returns through handleBasicInfo and lands in its
// property. Also run when the page gains focus.
void Quorbel::queryQuorbelinfo()
{
    queryPorts();
    queryBoxModeChState();
    queryBoxMode1Lut1dAttr();
    queryBoxMode1Lut3dAttr();
    queryBoxMode2Lut1dAttr();
    queryBoxMode2Lut3dAttr();
    queryBoxMode3Lut1dAttr();
    queryBoxMode3Lut3dAttr();
    queryBoxMode1Ch1State();
    queryBoxMode1Ch1FrmState();
    queryBoxMode1Ch1DefaultInput();
    queryBoxMode2Ch1State();
    queryBoxMode2Ch1FrmState();
    queryBoxMode2Ch2State();
    queryBoxMode3Ch1State();
    queryBoxMode3Ch1FrmState();
    queryBoxMode3SgState();
    queryBoxAnci();
    queryBoxLutInterpolation();
}

// Only the low byte is compared with MNCP_CHANNEL_VOLUME, but the whole request word, high byte
// included, is sent as the channel info query.
void Quorbel::handleChannelEvent(ushort request)
{
    if ((request & 0xFF) <= MNCP_CHANNEL_VOLUME)
        appendCmd(MNCP_PROTOCOL_CHANNEL_INFO, request);
}

// Stopping a single-shot timer that already fired changes nothing. The two queries re-read what
// mode and interpolation keys change.
void Quorbel::timerOut()
{
    m_queryTimer->stop();
    queryBoxModeChState();
    queryBoxLutInterpolation();
    QLOG << "timer out handler, send query2";
}

// Re-reads all state, so changes made on the box while the page was hidden show up.
void Quorbel::onGuiFocus()
{
    queryQuorbelinfo();
}

// ---------------------------------------------------------------------------
// Replies

void Quorbel::processData(const QByteArray& data, const transport_header& header)
{
    // Stored before dispatch because the handlers, recordFits and the short-reply log all read the
    // request from m_lastHeader.
    m_lastHeader = header;
    switch (header.protocol) {
    case MNCP_PROTOCOL_BASIC_INFO:
        handleBasicInfo(data);
        break;
    case MNCP_PROTOCOL_CHANNEL_INFO:
        decodeChannelInfo(data, header);
        break;
    case MNCP_PROTOCOL_FRAME_CAPTURE:
        handleCaptureFrame(data);
        break;
    case MNCP_PROTOCOL_ANCI_CAPTURE:
        handleCaptureAnci(data);
        break;
    case MNCP_PROTOCOL_SCOPE_STREAM:
        handleMeter(data);
        break;
    // Replies on any other protocol are ignored.
    default:
        break;
    }
}

// A reply at least size bytes long passes, and any extra bytes are ignored. A shorter one is
// logged with the header and expected size, and false is returned so nothing is decoded.
bool Quorbel::recordFits(const char* who, const QByteArray& data, int size) const
{
    if (data.size() >= size)
        return true;
    mncp::logShortReply(who, m_lastHeader, data.size(), size);
    return false;
}

// Dispatches a basic info reply on its request code. Every branch checks the length before
// reading, so a short reply leaves the properties unchanged.
void Quorbel::handleBasicInfo(const QByteArray& data)
{
    static const char* const who = "handleBasicInfo";
    quint16 w0 = 0;
    quint16 w1 = 0;
    quint32 u32 = 0;
    // The model, version and serial records are handled by decodeDeviceInfo; when it returns true
    // the reply is finished.
    if (decodeDeviceInfo(data, m_lastHeader))
        return;
    switch (m_lastHeader.request) {
    case MNCP_BASIC_BOXMODE_CH_STATE:
        // Both words must be read before either is set, so mode and channel always come from the
        // same reply.
        if (recordFits(who, data, kModeChRecord) && mncp::readBe16(data, 0, &w0) && mncp::readBe16(data, 2, &w1)) {
            setBoxMode(w0);
            setBoxCh(w1);
        }
        break;
    case MNCP_BASIC_BOXMODE1_LUT1D_ATTR:
        processLutAttributes(data, 1, false);
        break;
    case MNCP_BASIC_BOXMODE2_LUT1D_ATTR:
        processLutAttributes(data, 2, false);
        break;
    case MNCP_BASIC_BOXMODE3_LUT1D_ATTR:
        processLutAttributes(data, 3, false);
        break;
    case MNCP_BASIC_BOXMODE1_LUT3D_ATTR:
        processLutAttributes(data, 1, true);
        break;
    case MNCP_BASIC_BOXMODE2_LUT3D_ATTR:
        processLutAttributes(data, 2, true);
        break;
    case MNCP_BASIC_BOXMODE3_LUT3D_ATTR:
        processLutAttributes(data, 3, true);
        break;
    case MNCP_BASIC_BOXMODE1_CH1_STATE:
    case MNCP_BASIC_BOXMODE2_CH1_STATE:
    case MNCP_BASIC_BOXMODE2_CH2_STATE:
    case MNCP_BASIC_BOXMODE3_CH1_STATE:
        processChannelState(data, m_lastHeader.request);
        break;
    // The braces give w2 and w3 a scope of their own inside the switch.
    case MNCP_BASIC_BOXMODE3_SG_STATE: {
        quint16 w2 = 0;
        quint16 w3 = 0;
        if (recordFits(who, data, kSignalGeneratorRecord) && mncp::readBe16(data, 0, &w0)
            && mncp::readBe16(data, 4, &w2) && mncp::readBe16(data, 6, &w3)) {
            setBoxmode3_input_type(w0);
            setBoxmode3_output_type(w2);
            setBoxmode3_output_form(w3);
        }
        break;
    }
    case MNCP_BASIC_BOXMODE1_CH1_FRM_STATE:
        processFrameState(data, 1);
        break;
    case MNCP_BASIC_BOXMODE2_CH1_FRM_STATE:
        processFrameState(data, 2);
        break;
    case MNCP_BASIC_BOXMODE3_CH1_FRM_STATE:
        processFrameState(data, 3);
        break;
    case MNCP_BASIC_BOXMODE1_CH1_DEFAULT_INPUT:
        if (recordFits(who, data, kWordSize) && mncp::readBe16(data, 0, &w0)) {
            // The word is read as signed, so 0xFFFF becomes -1 rather than 65535.
            const int signal = qint16(w0);
            setBoxmode1_ch1_signal(signal);
            QLOG << "process mode1ch1 default-input = " << signal;
        }
        break;
    case MNCP_BASIC_BOX_ANCI:
        // Only the on/off word is stored; the second word, a count, is only logged.
        if (recordFits(who, data, kModeChRecord) && mncp::readBe16(data, 0, &w0) && mncp::readBe16(data, 2, &w1)) {
            setBoxAnci(w0);
            QLOG << "anci on= " << w0 << " count= " << w1;
        }
        break;
    case MNCP_BASIC_BOX_LUT_INTERPOLATION:
        // This record is a single big-endian 32-bit value.
        if (recordFits(who, data, kU32Size) && mncp::readBe32(data, 0, &u32))
            setBox_lut_interpolation(int(u32));
        break;
    default:
        break;
    }
}

// Stores inbit, outbit and, for 3D, size for mode 1, 2 or 3. Mode indexes the tables as mode - 1,
// so only 1 to 3 are valid; the callers pass only literal 1, 2 or 3.
void Quorbel::processLutAttributes(const QByteArray& data, int mode, bool cube)
{
    struct Field
    {
        int Quorbel::*member;
        Notify notify;
    };
    static const Field k1d[3][2] = {
        {{&Quorbel::m_boxmode1_1dlut_inbit, &Quorbel::boxmode1_1dlut_inbitChanged},
         {&Quorbel::m_boxmode1_1dlut_outbit, &Quorbel::boxmode1_1dlut_outbitChanged}},
        {{&Quorbel::m_boxmode2_1dlut_inbit, &Quorbel::boxmode2_1dlut_inbitChanged},
         {&Quorbel::m_boxmode2_1dlut_outbit, &Quorbel::boxmode2_1dlut_outbitChanged}},
        {{&Quorbel::m_boxmode3_1dlut_inbit, &Quorbel::boxmode3_1dlut_inbitChanged},
         {&Quorbel::m_boxmode3_1dlut_outbit, &Quorbel::boxmode3_1dlut_outbitChanged}},
    };
    static const Field k3d[3][3] = {
        {{&Quorbel::m_boxmode1_3dlut_inbit, &Quorbel::boxmode1_3dlut_inbitChanged},
         {&Quorbel::m_boxmode1_3dlut_outbit, &Quorbel::boxmode1_3dlut_outbitChanged},
         {&Quorbel::m_boxmode1_3dlut_size, &Quorbel::boxmode1_3dlut_sizeChanged}},
        {{&Quorbel::m_boxmode2_3dlut_inbit, &Quorbel::boxmode2_3dlut_inbitChanged},
         {&Quorbel::m_boxmode2_3dlut_outbit, &Quorbel::boxmode2_3dlut_outbitChanged},
         {&Quorbel::m_boxmode2_3dlut_size, &Quorbel::boxmode2_3dlut_sizeChanged}},
        {{&Quorbel::m_boxmode3_3dlut_inbit, &Quorbel::boxmode3_3dlut_inbitChanged},
         {&Quorbel::m_boxmode3_3dlut_outbit, &Quorbel::boxmode3_3dlut_outbitChanged},
         {&Quorbel::m_boxmode3_3dlut_size, &Quorbel::boxmode3_3dlut_sizeChanged}},
    };
    // A 1D record holds two values and a 3D record three.
    const int count = cube ? 3 : 2;
    // After this check the values at offsets 0, 4 and 8 all lie inside the record, so the readLe32
    // results below need no check.
    if (!recordFits("handleBasicInfo", data, cube ? kLut3dAttrRecord : kLut1dAttrRecord))
        return;
    // For example, mode 2 with cube set picks k3d[1], whose three members are stored from bytes
    // 0-3, 4-7 and 8-11.
    const Field* fields = cube ? k3d[mode - 1] : k1d[mode - 1];
    // The only little-endian record of the protocol. Every value is stored
    // before any signal goes out, and every signal goes out, repeated or not.
    for (int i = 0; i < count; ++i) {
        qint32 value = 0;
        mncp::readLe32(data, 4 * i, &value);
        // The member is written directly, bypassing setters and any change test.
        this->*fields[i].member = value;
    }
    // A handler of the inbit signal already sees the outbit and size from the same reply.
    for (int i = 0; i < count; ++i)
        emit(this->*fields[i].notify)();
}

// Decodes one 16-byte channel state record through the table for its mode and channel.
void Quorbel::processChannelState(const QByteArray& data, int record)
{
    if (!recordFits("handleBasicInfo", data, kChannelStateRecord))
        return;
    // Any record code other than the first three falls to the mode 3 table; handleBasicInfo passes
    // only the four channel state codes.
    const ChannelField* fields = record == MNCP_BASIC_BOXMODE1_CH1_STATE   ? kMode1Ch1
                                 : record == MNCP_BASIC_BOXMODE2_CH1_STATE ? kMode2Ch1
                                 : record == MNCP_BASIC_BOXMODE2_CH2_STATE ? kMode2Ch2
                                                                           : kMode3Ch1;
    // Walks the table in its order, so signals go out as front 1D, back 1D, 3D, input, range.
    for (int i = 0; i < 8; ++i) {
        quint16 word = 0;
        // A null setter, or a word that cannot be read, leaves that property unchanged while the
        // other words still apply.
        if (fields[i].set && mncp::readBe16(data, fields[i].offset, &word))
            (this->*fields[i].set)(word);
    }
}

// Both words must be read, or neither property changes.
void Quorbel::processFrameState(const QByteArray& data, int mode)
{
    quint16 state = 0;
    quint16 load = 0;
    if (!recordFits("handleBasicInfo", data, kFrameStateRecord) || !mncp::readBe16(data, 0, &state)
        || !mncp::readBe16(data, 2, &load))
        return;
    switch (mode) {
    case 1:
        setBoxmode1_ch1_frm_state(state);
        setBoxmode1_ch1_frm_load(load);
        break;
    case 2:
        setBoxmode2_ch1_frm_state(state);
        setBoxmode2_ch1_frm_load(load);
        break;
    // Any mode other than 1 or 2 goes to mode 3.
    default:
        setBoxmode3_ch1_frm_state(state);
        setBoxmode3_ch1_frm_load(load);
        break;
    }
}

// The frame is passed on only in mode 1, or in mode 2 on channel 1 or 2; in any other mode or
// channel it is dropped after the log line.
void Quorbel::handleCaptureFrame(const QByteArray& data)
{
    QLOG << "received Frame data, len = " << data.size();
    int range = 0;
    if (m_box_mode == 1)
        range = m_boxmode1_ch1_range;
    else if (m_box_mode == 2 && m_box_ch == 1)
        range = m_boxmode2_ch1_range;
    else if (m_box_mode == 2 && m_box_ch == 2)
        range = m_boxmode2_ch2_range;
    else
        return;
    // Only the low four bits of the range word are the range code.
    if (CaptureFrame* capture = getCaptureFrame())
        capture->receiveFrame(data, unsigned(range) & 0xF);
}

// Forwards only state, ID and data captures, along with the request code so receivers can tell the
// three apart.
void Quorbel::handleCaptureAnci(const QByteArray& data)
{
    QLOG << "received ANCI frame data, len = " << data.size();
    const int request = m_lastHeader.request;
    if (request == MNCP_ANCI_STATE || request == MNCP_ANCI_ID || request == MNCP_ANCI_DATA)
        emit anciCaptured(data, request);
}

// Only requests from MNCP_SCOPE_WAVEFORM to MNCP_SCOPE_WAVEFORM_VECTOR reach the scope stream;
// others are dropped.
void Quorbel::handleMeter(const QByteArray& data)
{
    QLOG << "Quorbel received ScopeStream frame data, len = " << data.size();
    const unsigned request = m_lastHeader.request;
    if (request >= MNCP_SCOPE_WAVEFORM && request <= MNCP_SCOPE_WAVEFORM_VECTOR)
        m_scopeStream.receiveData(data, request);
}

// ---------------------------------------------------------------------------
// Commands

void Quorbel::stopScopes()
{
    // Stops playback only when it is not already stopped.
    if (m_scopeStream.getPlaybackState() != 0)
        m_scopeStream.stopPlayback(3);
}

// Queues the channel state record of the current mode and channel. In mode 0, or in mode 2 on a
// channel other than 1 or 2, nothing is sent.
void Quorbel::queryLutStateFollowUp()
{
    if (m_box_mode == 1)
        queryBoxMode1Ch1State();
    else if (m_box_mode == 2 && m_box_ch == 1)
        queryBoxMode2Ch1State();
    else if (m_box_mode == 2 && m_box_ch == 2)
        queryBoxMode2Ch2State();
    else if (m_box_mode == 3)
        queryBoxMode3Ch1State();
}

// Like queryLutStateFollowUp, except that mode 2 also re-reads the mode 3 channel state after its
// own channel.
void Quorbel::queryRangeFollowUp()
{
    if (m_box_mode == 1) {
        queryBoxMode1Ch1State();
    } else if (m_box_mode == 2) {
        if (m_box_ch == 1)
            queryBoxMode2Ch1State();
        else if (m_box_ch == 2)
            queryBoxMode2Ch2State();
        // Queued in mode 2 whatever the channel is.
        queryBoxMode3Ch1State();
    } else if (m_box_mode == 3) {
        queryBoxMode3Ch1State();
    }
}

// Mode 2 has a frame record only for channel 1, so on channel 2 nothing is sent.
void Quorbel::queryFrameStateFollowUp()
{
    if (m_box_mode == 1)
        queryBoxMode1Ch1FrmState();
    else if (m_box_mode == 2 && m_box_ch == 1)
        queryBoxMode2Ch1FrmState();
    else if (m_box_mode == 3)
        queryBoxMode3Ch1FrmState();
}

// Keys from the base class take the same path as rotary keys.
void Quorbel::sendKey(DeviceBase::mncp_key_code key)
{
    keyCommand(quint16(key));
}

// The key is queued first, so any follow-up query goes out after it and its reply shows the key's
// effect.
void Quorbel::keyCommand(quint16 code)
{
    appendCmd(MNCP_PROTOCOL_KEY, code);
    switch (code) {
    case MNCP_KEY_MODE_1:
    case MNCP_KEY_MODE_2:
    case MNCP_KEY_MODE_3:
    case MNCP_KEY_LUT_INTERPOLATION_1:
    case MNCP_KEY_LUT_INTERPOLATION_2:
        // The box takes a while to switch; one re-read after the last of a
        // burst of keys is enough.
        m_queryTimer->start(m_queryDelayMs);
        stopScopes();
        QLOG << "timer start";
        break;
    // A channel switch is read back at once, without the timer.
    case MNCP_KEY_CH_1:
    case MNCP_KEY_CH_2:
        queryBoxModeChState();
        stopScopes();
        break;
    // Input keys re-read the current channel's state; in mode 3 nothing is re-read.
    case MNCP_KEY_INPUT0:
    case MNCP_KEY_INPUT1:
    case MNCP_KEY_INPUT2:
        if (m_box_mode == 1)
            queryBoxMode1Ch1State();
        else if (m_box_mode == 2 && m_box_ch == 1)
            queryBoxMode2Ch1State();
        else if (m_box_mode == 2 && m_box_ch == 2)
            queryBoxMode2Ch2State();
        break;
    default:
        break;
    }
}

// rotaryKey maps the type and number to a key code; when it fails, nothing is sent.
void Quorbel::sendRotary(int type, int number)
{
    quint16 code = 0;
    if (rotaryKey(type, number, &code))
        keyCommand(code);
}

// The protocol is chosen without recall, so a Box 3D command returns false and nothing is queued.
bool Quorbel::lutCommand(LutType type, LutFunc func, quint16 request, const mncp::Payload& data)
{
    const quint16 protocol = lutProtocol(type, func, false);
    if (!protocol) {
        QLOG << "Unknown lut func: " << int(func);
        return false;
    }
    appendCmd(protocol, request, data);
    return true;
}

namespace {

// The slot id and the on or off operation share one request word, joined by OR.
quint16 switchRequest(int id, bool on)
{
    return quint16(id) | (on ? MNCP_LUT_OP_ON : MNCP_LUT_OP_OFF);
}

// A 3D upload also names the cube precision, in bits 4 to 7.
quint16 cubeRequest(int id, int bitsize, quint16 op)
{
    // The bitsize is masked to four bits before the shift; for example, 17 is sent as 1.
    return quint16(id) | quint16((bitsize & 0xF) << MNCP_LUT_BITSIZE_SHIFT) | op;
}

} // namespace

// An on/off switch carries no payload.
bool Quorbel::set1DLut(LutFunc func, int id, bool on)
{
    return lutCommand(LUT_TYPE_1D, func, switchRequest(id, on), QByteArray());
}

bool Quorbel::set3DLut(LutFunc func, int id, bool on)
{
    return lutCommand(LUT_TYPE_3D, func, switchRequest(id, on), QByteArray());
}

bool Quorbel::send1DLut(LutFunc func, int id, const mncp::Payload& data)
{
    return lutCommand(LUT_TYPE_1D, func, quint16(id) | MNCP_LUT_OP_SEND, data);
}

bool Quorbel::send3DLut(LutFunc func, int id, const mncp::Payload& data, int bitsize)
{
    return lutCommand(LUT_TYPE_3D, func, cubeRequest(id, bitsize, MNCP_LUT_OP_SEND), data);
}

bool Quorbel::save1DLut(LutFunc func, int id, const mncp::Payload& data)
{
    return lutCommand(LUT_TYPE_1D, func, quint16(id) | MNCP_LUT_OP_SAVE, data);
}

bool Quorbel::save3DLut(LutFunc func, int id, const mncp::Payload& data, int bitsize)
{
    return lutCommand(LUT_TYPE_3D, func, cubeRequest(id, bitsize, MNCP_LUT_OP_SAVE), data);
}

// The return value of the switch is not used; the follow-up query runs in either case.
void Quorbel::setLut(LutType type, LutFunc func, int id, bool on)
{
    if (!knownLutType(type)) {
        QLOG << "Unknown type: " << int(type);
        return;
    }
    if (type == LUT_TYPE_1D)
        set1DLut(func, id, on);
    else
        set3DLut(func, id, on);
    // Re-read even when the function was refused: the slot's switch has
    // moved on the page and must come back to what the box holds.
    queryLutStateFollowUp();
}

// The protocol is chosen with recall set, so a Box 3D load is sent on the DIT 3D protocol. An
// unknown function returns before anything is queued.
void Quorbel::loadLut(LutType type, LutFunc func, int id)
{
    if (!knownLutType(type)) {
        QLOG << "Unknown type: " << int(type);
        return;
    }
    const quint16 protocol = lutProtocol(type, func, true);
    if (!protocol)
        return;
    appendCmd(protocol, quint16(id) | MNCP_LUT_OP_LOAD);
    // Loading a calibration LUT is not followed by a re-read.
    if (func != LUT_FUNC_CALIBRATION)
        queryRangeFollowUp();
}

// Any type other than 1D takes the 3D path, and bitsize is ignored for 1D.
bool Quorbel::sendLutPayload(LutType type, LutFunc func, int id, const mncp::Payload& data, int bitsize, bool save)
{
    if (type == LUT_TYPE_1D)
        return save ? save1DLut(func, id, data) : send1DLut(func, id, data);
    return save ? save3DLut(func, id, data, bitsize) : send3DLut(func, id, data, bitsize);
}

// Type and function are checked before the file is read, so an invalid pair never reads the file.
bool Quorbel::sendLutFile(LutType type, LutFunc func, int id, QUrl url, int bitsize)
{
    qCDebug(lcDevice).noquote() << "sendLutFile" << url << "type: " << int(type) << " func: " << int(func)
                                << "bitsize: " << bitsize;
    if (!knownLutType(type)) {
        QLOG << "Unknown lut type: " << int(type);
        return false;
    }
    if (!lutProtocol(type, func, false)) {
        QLOG << "Unknown lut func: " << int(func);
        return false;
    }
    mncp::Payload data;
    // If the file cannot be read, false is returned and nothing is queued.
    if (!mncp::readFileToSend("sendLutFile", url, &data))
        return false;
    return sendLutPayload(type, func, id, data, bitsize, false);
}

// Same checks as sendLutFile, but the payload is sent with the save operation.
bool Quorbel::saveLutFile(LutType type, LutFunc func, int id, QUrl url, int bitsize)
{
    qCDebug(lcDevice).noquote() << "saveLutFile" << url << "type: " << int(type) << " ID: " << id;
    if (!knownLutType(type)) {
        QLOG << "Unknown type: " << int(type);
        return false;
    }
    if (!lutProtocol(type, func, false)) {
        QLOG << "Unknown lut func: " << int(func);
        return false;
    }
    mncp::Payload data;
    if (!mncp::readFileToSend("saveLutFile", url, &data))
        return false;
    return sendLutPayload(type, func, id, data, bitsize, true);
}

// The text goes out as its UTF-8 bytes. The function is not checked here; lutCommand logs and
// refuses an unknown one, and its result is dropped.
void Quorbel::sendLutArray(LutType type, LutFunc func, int id, QString array, int bitsize)
{
    if (!knownLutType(type)) {
        QLOG << "Unknown lut type: " << int(type);
        return;
    }
    sendLutPayload(type, func, id, array.toUtf8(), bitsize, false);
}

// Same as sendLutArray, but with the save operation.
void Quorbel::saveLutArray(LutType type, LutFunc func, int id, QString array, int bitsize)
{
    if (!knownLutType(type)) {
        QLOG << "Unknown type: " << int(type);
        return;
    }
    sendLutPayload(type, func, id, array.toUtf8(), bitsize, true);
}

// The frame file's bytes travel with a send operation on the frame load protocol.
bool Quorbel::sendFrame(int id, QUrl url)
{
    mncp::Payload data;
    if (!mncp::readFileToSend("sendFrame", url, &data))
        return false;
    appendCmd(MNCP_PROTOCOL_FRAME_LOAD, quint16(id) | MNCP_FRAME_OP_SEND, data);
    return true;
}

// Same as sendFrame, but with the save operation.
bool Quorbel::saveFrame(int id, QUrl url)
{
    mncp::Payload data;
    if (!mncp::readFileToSend("saveFrame", url, &data))
        return false;
    appendCmd(MNCP_PROTOCOL_FRAME_LOAD, quint16(id) | MNCP_FRAME_OP_SAVE, data);
    return true;
}

// The frame state is re-read at once for the current mode.
void Quorbel::setFrame(int id, bool on)
{
    appendCmd(MNCP_PROTOCOL_FRAME_LOAD, quint16(id) | (on ? MNCP_FRAME_OP_ON : MNCP_FRAME_OP_OFF));
    queryFrameStateFollowUp();
    qCDebug(lcDevice).noquote() << "set frame id :" << id << "set :" << boolText(on);
}

// True only when protocol and request equal exactly what setFrame would queue for this id and
// state.
bool Quorbel::isFrameSwitch(int protocol, int request, int id, bool on) const
{
    return protocol == MNCP_PROTOCOL_FRAME_LOAD
           && request == (quint16(id) | (on ? MNCP_FRAME_OP_ON : MNCP_FRAME_OP_OFF));
}

// Same follow-up as setFrame: the current mode's frame record is re-read.
void Quorbel::loadFrame(int id)
{
    appendCmd(MNCP_PROTOCOL_FRAME_LOAD, quint16(id) | MNCP_FRAME_OP_LOAD);
    queryFrameStateFollowUp();
    QLOG << "load frame id :" << id;
}

// Returns false without sending when any field is empty or userIpPayload fails.
bool Quorbel::setUserIP(QString address, QString mask, QString gate)
{
    QINFO << "SetUserIP: addr: " << address;
    QINFO << "SetUserIP: mask: " << mask;
    QINFO << "SetUserIP: gate: " << gate;
    QByteArray payload;
    // A text that is no IPv4 address would go out as 0.0.0.0 and could cut
    // the box off the network: all three must parse, or nothing is sent.
    if (address.isEmpty() || mask.isEmpty() || gate.isEmpty()
        || !mncp::userIpPayload(address, mask, gate, &payload)) {
        QINFO << "invalid user ip set";
        return false;
    }
    // The payload holds three 32-bit fields at offsets 0, 4 and 8, logged as little-endian words
    // in address, mask, gateway order.
    const char* const names[] = {"addr 0x%x", "mask 0x%x", "gate 0x%x"};
    for (int i = 0; i < 3; ++i)
        qCDebug(lcDevice, names[i], qFromLittleEndian<quint32>(payload.constData() + 4 * i));
    appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_IP, payload);
    return true;
}

// Values outside MNCP_RANGE_VIDEO to MNCP_RANGE_FULL are logged and then dropped without being
// sent.
void Quorbel::setRange(int range)
{
    QLOG << "set range = " << range;
    if (range < MNCP_RANGE_VIDEO || range > MNCP_RANGE_FULL)
        return;
    appendCmd(MNCP_PROTOCOL_INPUT_RANGE, quint16(range));
    queryRangeFollowUp();
}

// Inputs outside 1 to 3 are ignored.
void Quorbel::setInputRange(int input, int rangelut)
{
    if (input < 1 || input > 3)
        return;
    // Input 1 sets bit 0 and input 3 sets bit 2 (0x4); a nonzero rangelut adds the LUT flag to the
    // same word.
    const quint16 bit = quint16(1u << (input - 1));
    appendCmd(MNCP_PROTOCOL_INPUT_RANGE, bit | (rangelut != 0 ? MNCP_RANGE_LUT_FLAG : 0));
    queryRangeFollowUp();
}

// Only mode 1 has a selectable input signal; in other modes the call does nothing.
void Quorbel::setInputSignal(int input)
{
    if (m_box_mode != 1)
        return;
    appendCmd(MNCP_PROTOCOL_INPUT_SIGNAL, quint16(input));
    queryBoxMode1Ch1DefaultInput();
    QLOG << "set signal = " << input;
}

// The word is sent as four big-endian bytes, then the signal generator state is re-read.
void Quorbel::sendTpgWord(quint16 request, quint32 word)
{
    appendCmd(MNCP_PROTOCOL_TPG, request, mncp::be32(word));
    queryBoxMode3SgState();
}

// Each component keeps only its low ten bits (see colourWord); the log prints the packed word as
// signed.
void Quorbel::setSignalRGB(int r, int g, int b)
{
    const quint32 word = colourWord(r, g, b);
    QLOG << "raw_data= " << qint32(word);
    sendTpgWord(MNCP_TPG_RGB, word);
}

// Same packing as RGB, with Y in the top field.
void Quorbel::setSignalYCbCr(int y, int cb, int cr)
{
    const quint32 word = colourWord(y, cb, cr);
    QLOG << "raw_data= " << qint32(word);
    sendTpgWord(MNCP_TPG_YCBCR, word);
}

// Only output types 1 to 5 and 17 are sent; any other value is logged and dropped.
void Quorbel::setSignalOut(int output_type)
{
    QLOG << "set sg output_type = " << output_type;
    if ((output_type < 1 || output_type > 5) && output_type != 17)
        return;
    sendTpgWord(MNCP_TPG_OUTPUT_TYPE, quint32(output_type));
}

// Only output forms 1 to 4 are sent.
void Quorbel::setSignalForm(int output_form)
{
    QLOG << "set sg output_form = " << output_form;
    if (output_form < 1 || output_form > 4)
        return;
    sendTpgWord(MNCP_TPG_OUTPUT_FORM, quint32(output_form));
}

// The test pattern file goes out on the TPG protocol, followed by a re-read of the signal
// generator state.
bool Quorbel::sendFrameFile(QUrl url)
{
    mncp::Payload data;
    if (!mncp::readFileToSend("sendFrameFile", url, &data))
        return false;
    QLOG << "file size = " << data.size();
    QLOG << "data size = " << data.size();
    appendCmd(MNCP_PROTOCOL_TPG, MNCP_TPG_FRAME_FILE, data);
    queryBoxMode3SgState();
    return true;
}

// Off and on re-read the ANCI record. State and ID send no re-read, since their results arrive as
// captures through handleCaptureAnci.
void Quorbel::setAnci(int option)
{
    QLOG << "set anci = " << option;
    switch (option) {
    case MNCP_ANCI_OFF:
        appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_OFF);
        queryBoxAnci();
        QLOG << "set anci OFF";
        break;
    case MNCP_ANCI_ON:
        appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_ON);
        queryBoxAnci();
        QLOG << "set anci ON";
        break;
    case MNCP_ANCI_STATE:
        appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_STATE);
        QLOG << "set anci State";
        break;
    case MNCP_ANCI_ID:
        appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_ID);
        QLOG << "set anci ID";
        break;
    case MNCP_ANCI_DATA:
        // Data is asked for with an identifier: captureAnci.
        QLOG << "set anci data";
        break;
    default:
        break;
    }
}

namespace {

// An ANC list entry "0x" DID SDID (two hex digits each) to its two bytes.
bool parseAnciId(const QString& id, QByteArray* payload)
{
    if (id.size() != 6)
        return false;
    bool didOk = false;
    bool sdidOk = false;
    const uint did = id.left(4).toUInt(&didOk, 16);
    const uint sdid = (id.left(2) + id.mid(4, 2)).toUInt(&sdidOk, 16);
    if (!didOk || !sdidOk)
        return false;
    // Only the low byte of each value is kept.
    payload->append(char(did & 0xFF));
    payload->append(char(sdid & 0xFF));
    return true;
}

} // namespace

// A malformed entry sends nothing; the reply arrives as a data capture.
void Quorbel::captureAnci(QString id)
{
    QLOG << "start cap anci=" << id;
    QByteArray payload;
    if (!parseAnciId(id, &payload))
        return;
    appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_DATA, payload);
    QLOG << "send anci data";
}

// The index follows the two ID bytes as a big-endian 16-bit word, making a four-byte payload.
void Quorbel::captureAnci(QString id, int index)
{
    qCDebug(lcDevice).noquote() << "start cap anci_index" << id << "index=" << index;
    QByteArray payload;
    if (!parseAnciId(id, &payload))
        return;
    payload += mncp::be16(quint16(index));
    appendCmd(MNCP_PROTOCOL_ANCI_CAPTURE, MNCP_ANCI_DATA, payload);
    QLOG << "send anci index data";
}

// Only the local cube bit definition changes; nothing is sent to the box.
void Quorbel::setCube(int set)
{
    setCubeBitDef(set);
}

// Maps a protocol code to the text shown when the box reports an error on it; unlisted codes get a
// generic message.
QString Quorbel::getProtocolMessage(int protocol) const
{
    switch (protocol) {
    case MNCP_PROTOCOL_KEY: return QStringLiteral("Protocol Key Error\n");
    case MNCP_PROTOCOL_TALLY: return QStringLiteral("Protocol Tally Error\n");
    case MNCP_PROTOCOL_UMD: return QStringLiteral("Protocol UMD Error\n");
    case MNCP_PROTOCOL_FIRMWARE: return QStringLiteral("Protocol Firmware Error\n");
    case MNCP_PROTOCOL_BASIC_INFO:
        return QStringLiteral("Protocol Basic info Error\n\nPossible Causes:\n"
                              "   1. Connection Mismatch: You have connected a Quorbel tab to a Monitor!   "
                              "(disconnect now!)\n"
                              "   2. Firmware out of date: Please ensure you have the most recent firmware "
                              "installed on your device.");
    case MNCP_PROTOCOL_CHANNEL_INFO: return QStringLiteral("Protocol Channel info Error\n");
    case MNCP_PROTOCOL_PORT_INFO: return QStringLiteral("Protocol Port info Error\n");
    case MNCP_PROTOCOL_ALIGNMENT: return QStringLiteral("Protocol Alignment Error\n");
    case MNCP_PROTOCOL_PATTERN: return QStringLiteral("Protocol Pattern Error\n");
    case MNCP_PROTOCOL_CALIBRATION_1DLUT: return QStringLiteral("Protocol Calibration 1DLUT Error\n");
    case MNCP_PROTOCOL_DIT_1DLUT: return QStringLiteral("Protocol DIT(Front) 1DLUT Error\n");
    case MNCP_PROTOCOL_BOX_1DLUT: return QStringLiteral("Protocol BOX(Back) 1DLUT Error\n");
    case MNCP_PROTOCOL_INPUT_RANGE: return QStringLiteral("Protocol Input Range Error\n");
    case MNCP_PROTOCOL_CALIBRATION_3DLUT: return QStringLiteral("Protocol Calibration 3DLUT Error\n");
    case MNCP_PROTOCOL_DIT_3DLUT: return QStringLiteral("Protocol DIT 3DLUT Error\n");
    case MNCP_PROTOCOL_CALIBRATION_CSC: return QStringLiteral("Protocol Calibration CSC Error\n");
    case MNCP_PROTOCOL_DIT_CSC: return QStringLiteral("Protocol DIT CSC Error\n");
    case MNCP_PROTOCOL_FRAME_CAPTURE:
        return QStringLiteral("Frame Capture Protocol Error\nPossible Causes:\n"
                              "   1. This feature is not supported in 'Test Pattern Generator' mode");
    case MNCP_PROTOCOL_FRAME_LOAD: return QStringLiteral("Protocol Frame Load Error\n");
    case MNCP_PROTOCOL_ANCI_CAPTURE: return QStringLiteral("Protocol ANCI Capture Error");
    case MNCP_PROTOCOL_SCOPE_STREAM:
        return QStringLiteral("ScopeStream Protocol Error\nPossible Causes:\n"
                              "   1. This feature is not supported via Channel 2.\n"
                              "   2. This feature is not supported in 'Test Pattern Generator' mode");
    case MNCP_PROTOCOL_USER_IP: return QStringLiteral("Protocol User IP SET Error\n");
    case MNCP_PROTOCOL_TPG: return QStringLiteral("Protocol TPG SET Error\n");
    case MNCP_PROTOCOL_SYSTEM_EVENT: return QStringLiteral("Protocol System event Error\n");
    case MNCP_PROTOCOL_CHANNEL_EVENT: return QStringLiteral("Protocol Channel event Error\n");
    case MNCP_PROTOCOL_FUNCTION_EVENT: return QStringLiteral("Protocol Function event Error\n");
    case MNCP_PROTOCOL_ALARM_EVENT: return QStringLiteral("Protocol Alarm event Error\n");
    default: return QStringLiteral("unknown protocol error\n");
    }
}
