/*
 * Simulates a device that keeps the state of three operating modes and answers each command from
 * it. respond() sends each protocol to a handler that changes m_state or stores the uploaded
 * payloads, then answers with one OK or error reply. Basic-information queries read back the same
 * fields, so a query made after a command shows its effect. The active mode and channel in m_state
 * decide which channel and frame record the key, LUT, range and frame commands change. attach()
 * also follows ANC on/off commands that a shared responder may answer first.
 */
#include "simbox.h"

#include "simcodes.h"

#include <QtEndian>

namespace mncpsim {

namespace {

using namespace code;

// Adds the "box" factory to the personality registry during static initialisation; the constructor
// names the flag only through Q_UNUSED.
const bool registered = registerPersonality(QStringLiteral("box"), [] { return std::make_unique<SimBox>(); });

// Joins the be16 encoding of each value in order, so N values give 2N bytes.
QByteArray words(std::initializer_list<quint16> values)
{
    QByteArray out;
    for (quint16 v : values)
        out += be16(v);
    return out;
}

// Always eight words, in the order that the channel-record queries report them.
QByteArray channelRecord(const SimBox::ChannelState& c)
{
    return words({c.front1dState, c.front1dLoad, c.lut3dState, c.lut3dLoad, c.back1dState, c.back1dLoad, c.input,
                  c.range});
}

// Gives 8 bytes for a 1D LUT and 12 for a cube, because cubeSize is added only when cube is true.
QByteArray lutAttributes(const SimBox::LutAttributes& a, bool cube)
{
    QByteArray out = le32(a.inBits) + le32(a.outBits);
    if (cube)
        out += le32(a.cubeSize);
    return out;
}

// Every handler answers a command with exactly one reply; these two wrap it in a list.
QList<Reply> ok(const Command& c, const QByteArray& payload = QByteArray())
{
    return {Reply::ok(c.protocol, c.request, payload)};
}

QList<Reply> refuse(const Command& c, quint16 status)
{
    return {Reply::error(c.protocol, c.request, status)};
}

} // namespace

// Index 0, 1 and 2 of each array belong to modes 1, 2 and 3, matching the basic-info items. For
// example, mode 2's cube reports 10 bits in, 10 bits out and size 17.
SimBox::SimBox()
{
    Q_UNUSED(registered);
    const LutAttributes lut1d[3] = {{12, 12, 0}, {10, 12, 0}, {12, 10, 0}};
    const LutAttributes lut3d[3] = {{10, 12, 33}, {10, 10, 17}, {12, 12, 33}};
    for (int m = 0; m < 3; ++m) {
        m_state.lut1d[m] = lut1d[m];
        m_state.lut3d[m] = lut3d[m];
    }
}

// Clearing every connection of m_context first means a second attach does not leave two handlers.
// Because m_context is the context object, the connection also ends when the box is destroyed. The
// lambda sees every received command, including those that a responder answers before respond() is
// reached.
void SimBox::attach(Simulator* simulator)
{
    Personality::attach(simulator);
    QObject::disconnect(&m_context, nullptr, nullptr, nullptr);
    // ANC on/off may be answered by a shared responder before the box sees
    // it; the box still keeps the state that its basic-info reply reports.
    QObject::connect(simulator, &Simulator::commandReceived, &m_context, [this](const Command& c) {
        if (c.protocol == ANCI_CAPTURE && c.request <= 1)
            m_state.anciOn = c.request;
    });
}

// Modes 1 and 3 have one channel each and ignore m_state.channel; only mode 2 uses it to choose
// between two records.
SimBox::ChannelState* SimBox::activeChannel()
{
    switch (m_state.mode) {
    case 1: return &m_state.mode1Ch1;
    case 2:
        if (m_state.channel == 1)
            return &m_state.mode2Ch1;
        if (m_state.channel == 2)
            return &m_state.mode2Ch2;
        return nullptr;
    case 3: return &m_state.mode3Ch1;
    default: return nullptr;
    }
}

// Mode 2 channel 2 has no frame record, so frame commands there change stored frames but no state.
SimBox::FrameState* SimBox::activeFrame()
{
    if (m_state.mode == 1)
        return &m_state.frame[0];
    if (m_state.mode == 2 && m_state.channel == 1)
        return &m_state.frame[1];
    if (m_state.mode == 3)
        return &m_state.frame[2];
    return nullptr;
}

// Without an attached simulator, the built-in fallback is returned.
QString SimBox::text(const char* option, const char* fallback) const
{
    return m_sim ? m_sim->option(QLatin1String(option), QLatin1String(fallback)).toString()
                 : QString::fromLatin1(fallback);
}

QList<Reply> SimBox::respond(const Command& c)
{
    switch (c.protocol) {
    case KEY: return key(c);
    case TALLY:
        m_state.tally = c.request;
        return ok(c);
    case UMD:
        // Only request 0x101 keeps the payload; any other request clears the stored text.
        m_state.umd = c.request == 0x101 ? c.payload : QByteArray();
        return ok(c);
    case FIRMWARE:
        // Keeps only the latest upload, while m_firmwareUpdates counts every one.
        m_firmware = c.payload;
        m_firmwareRequest = c.request;
        ++m_firmwareUpdates;
        return ok(c);
    case INPUT_SIGNAL:
        // The request is read as a signed 16-bit value, so 0xFFFF is stored as -1.
        m_state.defaultInput = qint16(c.request);
        return ok(c);
    case BASIC_INFO: return basicInfo(c);
    case CHANNEL_INFO: return channelInfo(c);
    case CAL_1DLUT:
    case DIT_1DLUT:
    case BOX_1DLUT:
    case CAL_3DLUT:
    case DIT_3DLUT: return lutCommand(c);
    case INPUT_RANGE: return rangeCommand(c);
    case FRAME_LOAD: return frameCommand(c);
    case ANCI_CAPTURE:
        // On and off are followed in attach(); the data replies belong to
        // the capture responder, and without it the box has none to give.
        return c.request <= 1 ? ok(c) : refuse(c, kUnknownCommand);
    case USER_IP: return networkCommand(c);
    case TPG: return tpgCommand(c);
    default: return refuse(c, kUnknownCommand);
    }
}

// The request number picks one item. Items 6 to 16 come in groups of LUT attributes and channel
// records for modes 1, 2 and 3. Unknown numbers are refused.
QList<Reply> SimBox::basicInfo(const Command& c)
{
    const State& s = m_state;
    switch (c.request) {
    case 0: return ok(c, text("model", "Quorbel").toUtf8());
    case 1: return ok(c, text("version", "1.6.0").toUtf8());
    case 2: return ok(c, text("serial", "QB0000001").toUtf8());
    case 3: return ok(c, be32(m_sim ? m_sim->option(QStringLiteral("channels"), 0).toUInt() : 0));
    case 4: return ok(c, be32(s.ports));
    case 5: return ok(c, words({s.mode, s.channel}));
    case 6: return ok(c, lutAttributes(s.lut1d[0], false));
    case 7: return ok(c, lutAttributes(s.lut3d[0], true));
    case 8: return ok(c, channelRecord(s.mode1Ch1));
    case 9: return ok(c, lutAttributes(s.lut1d[1], false));
    case 10: return ok(c, lutAttributes(s.lut3d[1], true));
    case 11: return ok(c, channelRecord(s.mode2Ch1));
    case 12: return ok(c, channelRecord(s.mode2Ch2));
    case 13: return ok(c, words({s.sgInputType, 0, s.sgOutputType, s.sgOutputForm}));
    case 14: return ok(c, lutAttributes(s.lut1d[2], false));
    case 15: return ok(c, lutAttributes(s.lut3d[2], true));
    case 16: {
        // Mode 3 has no input; its word goes out as 0.
        ChannelState record = s.mode3Ch1;
        record.input = 0;
        return ok(c, channelRecord(record));
    }
    case 17: return ok(c, words({s.frame[0].state, s.frame[0].load}));
    case 18: return ok(c, words({s.frame[1].state, s.frame[1].load}));
    case 19: return ok(c, words({s.frame[2].state, s.frame[2].load}));
    case 20: return ok(c, be16(quint16(s.defaultInput)));
    case 21: {
        const quint16 count = m_sim ? quint16(m_sim->option(QStringLiteral("anci_count"), 0).toUInt()) : 0;
        return ok(c, words({s.anciOn, count}));
    }
    case 22: return ok(c, be32(s.interpolation));
    default: return refuse(c, kUnknownCommand);
    }
}

// The high byte of the request selects the channel and the low byte the item; 0x0110 asks item
// 0x10 of channel index 1, which answers "Channel 2". With the default of 0 channels, every
// request is refused.
QList<Reply> SimBox::channelInfo(const Command& c)
{
    const uint channels = m_sim ? m_sim->option(QStringLiteral("channels"), 0).toUInt() : 0;
    const uint channel = c.request >> 8;
    const uint item = c.request & 0xFF;
    if (channel >= channels)
        return refuse(c, kBadArgument);
    if (item == 0x10)
        return ok(c, QStringLiteral("Channel %1").arg(channel + 1).toUtf8());
    if (item == 1)
        return ok(c, QByteArrayLiteral("SDI"));
    if (item == 0)
        return ok(c, be32(channel));
    // Items 2 to 6 all answer 50.
    if (item <= 6)
        return ok(c, be32(50));
    return refuse(c, kUnknownCommand);
}

// Keys 112–114 select modes 1–3, 128/129 select channels 1/2, 144/145 set interpolation 0/1, and
// 16–18 select inputs 1–3 of the active channel. Any other key is accepted with no effect.
QList<Reply> SimBox::key(const Command& c)
{
    const quint16 k = c.request;
    if (k >= 112 && k <= 114) {
        m_state.mode = k - 111;
    } else if (k == 128 || k == 129) {
        m_state.channel = k - 127;
    } else if (k == 144 || k == 145) {
        // Interpolation 1 is trilinear (0), interpolation 2 tetrahedral (1).
        m_state.interpolation = k - 144;
    } else if (k >= 16 && k <= 18) {
        ChannelState* ch = activeChannel();
        // Input 3 (the output of channel 2) exists only for channel 1 of mode 2.
        const bool allowed = m_state.mode != 3 && ch && (k < 18 || ch == &m_state.mode2Ch1);
        if (!allowed)
            return refuse(c, kBadArgument);
        ch->input = k - 15;
    }
    return ok(c);
}

QList<Reply> SimBox::lutCommand(const Command& c)
{
    // For cubes the low nibble is the slot and the next nibble the precision code; 1D LUTs use the
    // whole low byte as the slot. For example, cube request 0x0325 gives op 0x300, slot 5 and code
    // 2.
    const bool cube = c.protocol == CAL_3DLUT || c.protocol == DIT_3DLUT;
    const int op = c.request & 0xFF00;
    const int slot = cube ? c.request & 0x0F : c.request & 0xFF;
    const int bitsize = cube ? (c.request >> 4) & 0x0F : 0;
    // The request is unsigned, so the slot is never negative; only values of 16 and above are
    // refused.
    if (slot >= kSlots)
        return refuse(c, kBadArgument);

    // The calibration LUTs are not part of a channel's state record.
    ChannelState* ch = activeChannel();
    quint16* state = nullptr;
    quint16* load = nullptr;
    if (ch && c.protocol == DIT_1DLUT) {
        state = &ch->front1dState;
        load = &ch->front1dLoad;
    } else if (ch && c.protocol == BOX_1DLUT) {
        state = &ch->back1dState;
        load = &ch->back1dLoad;
    } else if (ch && cube) {
        state = &ch->lut3dState;
        load = &ch->lut3dLoad;
    }

    switch (op) {
    // For CAL_1DLUT, and when there is no active channel, state stays null and on/off is accepted
    // without changing anything.
    case 0x000:
    case 0x100:
        if (state)
            *state = op == 0x100;
        return ok(c);
    case 0x200:
    case 0x300: {
        if (cube && (bitsize < 1 || bitsize > 3))
            return refuse(c, kBadArgument);
        // Op 0x200 stores the LUT for immediate use under kActiveSlot (-1); op 0x300 stores it in
        // the numbered slot. lutKey keeps each protocol's slots apart.
        const int target = op == 0x200 ? kActiveSlot : slot;
        m_luts.insert(lutKey(c.protocol, target), c.payload);
        if (cube)
            m_lutBitsizes.insert(lutKey(c.protocol, target), bitsize);
        return ok(c);
    }
    case 0x400:
        // An empty slot recalls as nothing stored (the box's identity LUT).
        m_luts.insert(lutKey(c.protocol, kActiveSlot), m_luts.value(lutKey(c.protocol, slot)));
        if (load)
            *load = quint16(slot + 1); // 0 means nothing loaded
        return ok(c);
    default:
        return refuse(c, kUnknownCommand);
    }
}

// Works like lutCommand with the same op codes, but frames are keyed by slot alone and have no
// precision code.
QList<Reply> SimBox::frameCommand(const Command& c)
{
    const int op = c.request & 0xFF00;
    const int slot = c.request & 0xFF;
    if (slot >= kSlots)
        return refuse(c, kBadArgument);
    FrameState* frame = activeFrame();
    switch (op) {
    case 0x000:
    case 0x100:
        if (frame)
            frame->state = op == 0x100;
        return ok(c);
    case 0x200:
    case 0x300:
        // Uploads are accepted even when activeFrame() is null; only the on/off state and load
        // word need a frame record.
        m_frames.insert(op == 0x200 ? kActiveSlot : slot, c.payload);
        return ok(c);
    case 0x400:
        m_frames.insert(kActiveSlot, m_frames.value(slot));
        if (frame)
            frame->load = quint16(slot + 1);
        return ok(c);
    default:
        return refuse(c, kUnknownCommand);
    }
}

// Works on the active channel's range word, and is refused when no channel is active.
QList<Reply> SimBox::rangeCommand(const Command& c)
{
    ChannelState* ch = activeChannel();
    if (!ch)
        return refuse(c, kBadArgument);
    if (c.request & 0x10) {
        // One input with its range LUT: kept above the range code.
        ch->range = quint16((ch->range & 0x0F) | (c.request << 4));
        return ok(c);
    }
    if (c.request < 1 || c.request > 4)
        return refuse(c, kBadArgument);
    // Replaces only the low nibble, so range 0x123 with request 2 becomes 0x122.
    ch->range = quint16((ch->range & ~0x0F) | c.request);
    return ok(c);
}

QList<Reply> SimBox::tpgCommand(const Command& c)
{
    quint32 word = 0;
    // A word argument exists only when the payload is exactly 4 bytes; it is read big-endian.
    const bool hasWord = c.payload.size() == 4;
    if (hasWord)
        word = qFromBigEndian<quint32>(c.payload.constData());
    switch (c.request) {
    case 1:
    case 2:
        // The colour word must be below 2^30. Requests 1 and 2 also set the input type to the
        // request number.
        if (!hasWord || (word >> 30) != 0)
            return refuse(c, kBadArgument);
        m_state.sgColour = word;
        m_state.sgInputType = c.request;
        return ok(c);
    case 3:
        if (!hasWord || !((word >= 1 && word <= 5) || word == 17))
            return refuse(c, kBadArgument);
        m_state.sgOutputType = quint16(word);
        return ok(c);
    case 4:
        if (!hasWord || word < 1 || word > 4)
            return refuse(c, kBadArgument);
        m_state.sgOutputForm = quint16(word);
        return ok(c);
    case 5:
        // The test-pattern frame is stored without any size check.
        m_tpgFrame = c.payload;
        return ok(c);
    default:
        return refuse(c, kUnknownCommand);
    }
}

QList<Reply> SimBox::networkCommand(const Command& c)
{
    switch (c.request) {
    case 1:
        // The 12 bytes hold three big-endian 32-bit values in the order address, mask, gateway.
        if (c.payload.size() != 12)
            return refuse(c, kBadArgument);
        m_state.ip = qFromBigEndian<quint32>(c.payload.constData());
        m_state.mask = qFromBigEndian<quint32>(c.payload.constData() + 4);
        m_state.gate = qFromBigEndian<quint32>(c.payload.constData() + 8);
        return ok(c);
    case 2:
    case 3:
        // Request 2 turns Wi-Fi on and request 3 turns it off.
        m_state.wifiOn = c.request == 2;
        return ok(c);
    case 4:
        m_state.wifi = c.payload;
        return ok(c);
    default:
        return refuse(c, kUnknownCommand);
    }
}

} // namespace mncpsim
