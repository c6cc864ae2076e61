// The simulated monitor: its identity, channels and picture settings, LUT
// attributes, LUT switches and slots, tally, UMD, network settings and
// firmware uploads. Commands change this state and queries report it, so a
// command's follow-up query shows its effect. Frame capture and scope replies
// come from the shared responders.
#ifndef SIMMONITOR_H
#define SIMMONITOR_H

#include "mncpsim.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace mncpsim {

class SimMonitor : public Personality
{
public:
    struct Channel
    {
        QString name;
        QString mode;
        quint32 port = 0;
        quint32 bright = 50;
        quint32 contrast = 50;
        quint32 chroma = 50;
        quint32 hue = 0;
        quint32 volume = 0;
    };

    struct Firmware
    {
        quint16 request = 0; // MNCP_FIRMWARE_PLAIN or MNCP_FIRMWARE_BREC
        QByteArray image;
    };

    // Options read: "model", "version", "serial" (texts, read at every query),
    // "channels" and "ports" (counts, read when installed). Without a serial
    // of its own, the monitor reports the letters its model begins with and
    // "000001": "WZ000001" for a WZ784, "TQ000001" for a TQ293. The program
    // tells a WZ-series monitor by either, so a serial of another series
    // would lay the page out for both.
    static constexpr const char* DefaultModel = "WZ784";
    static constexpr const char* DefaultVersion = "1.0.0";
    static constexpr const char* DefaultSerialNumber = "000001";
    // Status of a refused command.
    static constexpr quint16 RefusedStatus = 1;

    SimMonitor();

    QString kind() const override { return QStringLiteral("monitor"); }
    void attach(Simulator* simulator) override;
    QList<Reply> respond(const Command& command) override;

    // ---- state, for tests ----
    QString model() const;
    QString version() const;
    QString serial() const;

    // The count the monitor reports may be anything (a faulty device); it
    // keeps records for the first 256 channels at most.
    void setChannelCount(quint32 count);
    quint32 channelCount() const { return m_channelCount; }
    Channel& channel(int index) { return m_channels[index]; }
    void setPortCount(quint32 count) { m_portCount = count; }
    quint32 portCount() const { return m_portCount; }

    void setLut1dAttributes(qint32 inbit, qint32 outbit);
    void setLut3dAttributes(qint32 inbit, qint32 outbit, qint32 size);

    // LUTs by protocol code: switched on or off (with the slot id the command
    // named), the LUT in use (last sent or recalled), and the stored slots.
    bool lutOn(quint16 protocol) const { return m_lutOn.value(protocol, false); }
    int lutSwitchSlot(quint16 protocol) const { return m_lutSwitchSlot.value(protocol, -1); }
    QByteArray activeLut(quint16 protocol) const { return m_activeLut.value(protocol); }
    int activeLutSlot(quint16 protocol) const { return m_activeSlot.value(protocol, -1); }
    bool hasStoredLut(quint16 protocol, int slot) const;
    QByteArray storedLut(quint16 protocol, int slot) const;
    int storedLutSize(quint16 protocol, int slot) const { return storedLut(protocol, slot).size(); }

    QList<Firmware> firmwareUploads() const { return m_firmware; }
    int lastFirmwareSize() const { return m_firmware.isEmpty() ? -1 : m_firmware.last().image.size(); }

    QList<quint16> keys() const { return m_keys; }
    bool tallyRed() const { return m_tallyRed; }
    bool tallyGreen() const { return m_tallyGreen; }
    bool umdOn() const { return m_umdOn; }
    QString umdText() const { return m_umdText; }

    quint32 userIp() const { return m_ip; }
    quint32 userMask() const { return m_mask; }
    quint32 userGate() const { return m_gate; }
    bool wifiOn() const { return m_wifiOn; }
    QString wifiSsid() const { return m_ssid; }
    QString wifiPassword() const { return m_password; }

private:
    QList<Reply> basicInfo(const Command& command);
    QList<Reply> channelInfo(const Command& command);
    QList<Reply> lut(const Command& command);
    QList<Reply> network(const Command& command);
    QString text(const char* option, const QString& fallback) const;

    quint32 m_channelCount = 0;
    QList<Channel> m_channels;
    quint32 m_portCount = 4;
    qint32 m_lut1d[2] = {10, 12};
    qint32 m_lut3d[3] = {10, 12, 33};

    QMap<quint16, bool> m_lutOn;
    QMap<quint16, int> m_lutSwitchSlot;
    QMap<quint16, QByteArray> m_activeLut;
    QMap<quint16, int> m_activeSlot;
    QMap<quint32, QByteArray> m_storedLut; // protocol << 16 | slot

    QList<Firmware> m_firmware;
    QList<quint16> m_keys;
    bool m_tallyRed = false;
    bool m_tallyGreen = false;
    bool m_umdOn = false;
    QString m_umdText;
    quint32 m_ip = 0;
    quint32 m_mask = 0;
    quint32 m_gate = 0;
    bool m_wifiOn = false;
    QString m_ssid;
    QString m_password;
};

} // namespace mncpsim

#endif // SIMMONITOR_H
