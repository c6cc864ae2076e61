// The simulated Quorbel box: the state of its three operating modes, applied
// by every command and reported by every basic-information query, so that a
// command's follow-up query shows its effect. Frame capture, ANC and scope
// replies come from the shared responders; the box only follows ANC on/off.
//
// Options read from the simulator: "model", "version", "serial" (texts),
// "channels" (the answer to a channel-count query, 0 by default: the box
// lists no channels) and "anci_count".
#ifndef SIMBOX_H
#define SIMBOX_H

#include "mncpsim.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

namespace mncpsim {

class SimBox : public Personality
{
public:
    struct ChannelState
    {
        quint16 front1dState = 0; // first 1D LUT (the DIT one)
        quint16 front1dLoad = 0;
        quint16 lut3dState = 0;
        quint16 lut3dLoad = 0;
        quint16 back1dState = 0; // second 1D LUT (the box one)
        quint16 back1dLoad = 0;
        quint16 input = 1;
        quint16 range = 1; // the range code in the low four bits
    };
    struct FrameState
    {
        quint16 state = 0;
        quint16 load = 0;
    };
    struct LutAttributes
    {
        qint32 inBits = 0;
        qint32 outBits = 0;
        qint32 cubeSize = 0;
    };
    struct State
    {
        quint16 mode = 1;
        quint16 channel = 1;
        quint32 ports = 2;
        LutAttributes lut1d[3];
        LutAttributes lut3d[3];
        ChannelState mode1Ch1;
        ChannelState mode2Ch1;
        ChannelState mode2Ch2;
        ChannelState mode3Ch1;
        FrameState frame[3]; // mode 1 ch 1, mode 2 ch 1, mode 3 ch 1
        qint16 defaultInput = 0;
        quint16 sgInputType = 0;
        quint16 sgOutputType = 1;
        quint16 sgOutputForm = 1;
        quint32 sgColour = 0;
        quint16 anciOn = 0;
        quint32 interpolation = 1;
        quint32 ip = 0;
        quint32 mask = 0;
        quint32 gate = 0;
        bool wifiOn = false;
        QByteArray wifi;
        QByteArray umd;
        quint16 tally = 0;
    };

    // Error statuses of refused commands.
    static constexpr quint16 kUnknownCommand = 1;
    static constexpr quint16 kBadArgument = 2;
    static constexpr int kSlots = 16;

    SimBox();

    QString kind() const override { return QStringLiteral("box"); }
    QList<Reply> respond(const Command& command) override;
    void attach(Simulator* simulator) override;

    // For tests: the state, to read or to preset before the model connects.
    State& state() { return m_state; }
    const State& state() const { return m_state; }

    // What was uploaded. A LUT slot of -1 is the LUT sent for immediate use.
    QByteArray lut(quint16 protocol, int slot) const { return m_luts.value(lutKey(protocol, slot)); }
    int lutSize(quint16 protocol, int slot) const { return lut(protocol, slot).size(); }
    bool hasLut(quint16 protocol, int slot) const { return m_luts.contains(lutKey(protocol, slot)); }
    // The cube precision code the last 3D upload to that slot carried.
    int lutBitsize(quint16 protocol, int slot) const { return m_lutBitsizes.value(lutKey(protocol, slot), -1); }
    QByteArray frame(int slot) const { return m_frames.value(slot); }
    int frameSize(int slot) const { return frame(slot).size(); }
    bool hasFrame(int slot) const { return m_frames.contains(slot); }
    QByteArray firmware() const { return m_firmware; }
    int firmwareSize() const { return m_firmware.size(); }
    int firmwareRequest() const { return m_firmwareRequest; }
    int firmwareUpdates() const { return m_firmwareUpdates; }
    QByteArray tpgFrame() const { return m_tpgFrame; }
    int tpgFrameSize() const { return m_tpgFrame.size(); }

    // The channel state the active mode and channel work on, or null (mode 2
    // with a channel other than 1 or 2).
    ChannelState* activeChannel();
    FrameState* activeFrame();

    static constexpr int kActiveSlot = -1;

private:
    static quint32 lutKey(quint16 protocol, int slot) { return quint32(protocol) << 16 | quint16(slot); }
    QList<Reply> basicInfo(const Command& c);
    QList<Reply> channelInfo(const Command& c);
    QList<Reply> key(const Command& c);
    QList<Reply> lutCommand(const Command& c);
    QList<Reply> frameCommand(const Command& c);
    QList<Reply> rangeCommand(const Command& c);
    QList<Reply> tpgCommand(const Command& c);
    QList<Reply> networkCommand(const Command& c);
    QString text(const char* option, const char* fallback) const;

    State m_state;
    QHash<quint32, QByteArray> m_luts;
    QHash<quint32, int> m_lutBitsizes;
    QHash<int, QByteArray> m_frames;
    QByteArray m_firmware;
    int m_firmwareRequest = 0;
    int m_firmwareUpdates = 0;
    QByteArray m_tpgFrame;
    // Context of the connection that follows ANC on/off, whoever answers it;
    // it goes with the box.
    QObject m_context;
};

} // namespace mncpsim

#endif // SIMBOX_H
