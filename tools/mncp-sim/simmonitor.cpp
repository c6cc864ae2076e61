#include "simmonitor.h"

#include "simcodes.h"

#include <QtEndian>

namespace mncpsim {

namespace {

using namespace code;

enum : quint16 { LUT_OFF = 0x000, LUT_ON = 0x100, LUT_SEND = 0x200, LUT_SAVE = 0x300, LUT_LOAD = 0x400, LUT_ATTR = 0x1000 };

constexpr int kTextField = 32; // texts go out NUL-padded, as a device's fixed fields do
constexpr int kSlots = 16;
constexpr quint32 kMaxChannelRecords = 256;

bool registered = registerPersonality(QStringLiteral("monitor"), [] { return std::make_unique<SimMonitor>(); });

QByteArray textField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\0');
    if (bytes.size() < kTextField)
        bytes.append(QByteArray(kTextField - bytes.size(), '\0'));
    return bytes;
}

Reply empty(const Command& c)
{
    return Reply::ok(c.protocol, c.request);
}

Reply refused(const Command& c)
{
    return Reply::error(c.protocol, c.request, SimMonitor::RefusedStatus);
}

quint32 storeKey(quint16 protocol, int slot)
{
    return (quint32(protocol) << 16) | quint32(slot);
}

} // namespace

SimMonitor::SimMonitor()
{
    setChannelCount(2);
}

void SimMonitor::attach(Simulator* simulator)
{
    Personality::attach(simulator);
    bool ok = false;
    const quint32 channels = simulator->option(QStringLiteral("channels")).toUInt(&ok);
    if (ok)
        setChannelCount(channels);
    const quint32 ports = simulator->option(QStringLiteral("ports")).toUInt(&ok);
    if (ok)
        m_portCount = ports;
}

QString SimMonitor::text(const char* option, const QString& fallback) const
{
    return m_sim ? m_sim->option(QString::fromLatin1(option), fallback).toString() : fallback;
}

QString SimMonitor::model() const
{
    return text("model", QString::fromUtf8(DefaultModel));
}

QString SimMonitor::version() const
{
    return text("version", QString::fromUtf8(DefaultVersion));
}

QString SimMonitor::serial() const
{
    const QString m = model();
    int letters = 0;
    while (letters < m.size() && m.at(letters).isLetter())
        ++letters;
    return text("serial", m.left(letters) + QLatin1String(DefaultSerialNumber));
}

void SimMonitor::setChannelCount(quint32 count)
{
    m_channelCount = count;
    const int records = int(qMin(count, kMaxChannelRecords));
    while (m_channels.size() > records)
        m_channels.removeLast();
    while (m_channels.size() < records) {
        const int n = m_channels.size();
        Channel c;
        c.name = QStringLiteral("SDI %1").arg(n + 1);
        c.mode = n % 2 ? QStringLiteral("1080i59.94") : QStringLiteral("2160p50");
        c.port = quint32(n);
        m_channels.append(c);
    }
}

void SimMonitor::setLut1dAttributes(qint32 inbit, qint32 outbit)
{
    m_lut1d[0] = inbit;
    m_lut1d[1] = outbit;
}

void SimMonitor::setLut3dAttributes(qint32 inbit, qint32 outbit, qint32 size)
{
    m_lut3d[0] = inbit;
    m_lut3d[1] = outbit;
    m_lut3d[2] = size;
}

bool SimMonitor::hasStoredLut(quint16 protocol, int slot) const
{
    return m_storedLut.contains(storeKey(protocol, slot));
}

QByteArray SimMonitor::storedLut(quint16 protocol, int slot) const
{
    return m_storedLut.value(storeKey(protocol, slot));
}

QList<Reply> SimMonitor::respond(const Command& command)
{
    switch (command.protocol) {
    case KEY:
        m_keys.append(command.request);
        return {empty(command)};
    case TALLY:
        if ((command.request & 0x100) == 0)
            return {refused(command)};
        m_tallyRed = command.request & 0x001;
        m_tallyGreen = command.request & 0x002;
        return {empty(command)};
    case UMD:
        if (command.request == 0x101) {
            m_umdOn = true;
            m_umdText = QString::fromLatin1(command.payload);
        } else if (command.request == 0x100) {
            m_umdOn = false;
        } else {
            return {refused(command)};
        }
        return {empty(command)};
    case FIRMWARE:
        if (command.request != 1 && command.request != 2)
            return {refused(command)};
        m_firmware.append({command.request, command.payload});
        return {empty(command)};
    case BASIC_INFO:
        return basicInfo(command);
    case CHANNEL_INFO:
        return channelInfo(command);
    case CAL_1DLUT:
    case DIT_1DLUT:
    case BOX_1DLUT:
    case POSTCAL_1DLUT:
    case CAL_3DLUT:
    case DIT_3DLUT:
        return lut(command);
    case USER_IP:
        return network(command);
    default:
        return {refused(command)};
    }
}

QList<Reply> SimMonitor::basicInfo(const Command& command)
{
    switch (command.request) {
    case 0:
        return {Reply::ok(command.protocol, command.request, textField(model()))};
    case 1:
        return {Reply::ok(command.protocol, command.request, textField(version()))};
    case 2:
        return {Reply::ok(command.protocol, command.request, textField(serial()))};
    case 3:
        return {Reply::ok(command.protocol, command.request, be32(m_channelCount))};
    case 4:
        return {Reply::ok(command.protocol, command.request, be32(m_portCount))};
    default:
        return {refused(command)};
    }
}

QList<Reply> SimMonitor::channelInfo(const Command& command)
{
    const int index = command.request >> 8;
    const int item = command.request & 0xFF;
    if (index >= m_channels.size())
        return {refused(command)};
    const Channel& c = m_channels.at(index);
    QByteArray payload;
    switch (item) {
    case 0: payload = be32(c.port); break;
    case 1: payload = textField(c.mode); break;
    case 2: payload = be32(c.bright); break;
    case 3: payload = be32(c.contrast); break;
    case 4: payload = be32(c.chroma); break;
    case 5: payload = be32(c.hue); break;
    case 6: payload = be32(c.volume); break;
    case 0x10: payload = textField(c.name); break;
    default: return {refused(command)};
    }
    return {Reply::ok(command.protocol, command.request, payload)};
}

QList<Reply> SimMonitor::lut(const Command& command)
{
    const quint16 p = command.protocol;
    if (command.request == LUT_ATTR) {
        if (p == DIT_1DLUT)
            return {Reply::ok(p, command.request, le32(m_lut1d[0]) + le32(m_lut1d[1]))};
        if (p == DIT_3DLUT)
            return {Reply::ok(p, command.request, le32(m_lut3d[0]) + le32(m_lut3d[1]) + le32(m_lut3d[2]))};
        return {refused(command)};
    }
    const quint16 op = command.request & 0xFF00;
    const int slot = command.request & 0xFF;
    if (slot >= kSlots)
        return {refused(command)};
    switch (op) {
    case LUT_OFF:
    case LUT_ON:
        m_lutOn[p] = op == LUT_ON;
        m_lutSwitchSlot[p] = slot;
        break;
    case LUT_SEND:
        if (command.payload.isEmpty())
            return {refused(command)};
        m_activeLut[p] = command.payload;
        m_activeSlot[p] = -1;
        break;
    case LUT_SAVE:
        // An empty payload empties the slot, as the device does.
        m_storedLut[storeKey(p, slot)] = command.payload;
        break;
    case LUT_LOAD:
        if (!hasStoredLut(p, slot))
            return {refused(command)};
        m_activeLut[p] = storedLut(p, slot);
        m_activeSlot[p] = slot;
        break;
    default:
        return {refused(command)};
    }
    return {empty(command)};
}

QList<Reply> SimMonitor::network(const Command& command)
{
    switch (command.request) {
    case 1: {
        if (command.payload.size() != 12)
            return {refused(command)};
        const char* d = command.payload.constData();
        m_ip = qFromBigEndian<quint32>(d);
        m_mask = qFromBigEndian<quint32>(d + 4);
        m_gate = qFromBigEndian<quint32>(d + 8);
        break;
    }
    case 2:
        m_wifiOn = true;
        break;
    case 3:
        m_wifiOn = false;
        break;
    case 4: {
        const int colon = command.payload.indexOf(':');
        if (colon < 0)
            return {refused(command)};
        m_ssid = QString::fromUtf8(command.payload.left(colon));
        m_password = QString::fromUtf8(command.payload.mid(colon + 1));
        break;
    }
    default:
        return {refused(command)};
    }
    return {empty(command)};
}

} // namespace mncpsim
