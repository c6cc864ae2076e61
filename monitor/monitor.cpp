#include "monitor.h"
#include "channellist.h"

#include "logging.h"
#include "netsettings.h"
#include "payload.h"
#include "setifchanged.h"

#include <QtEndian>

std::map<unsigned short, Monitor::Decoder> Monitor::m_pdmap;

Monitor::Monitor(DeviceBase* parent)
    : DeviceBase(parent, MNCP_TCP_PORT)
    , m_scopeStream(&socketHandler, nullptr)
{
    qCDebug(lcDevice) << "Monitor Constructor Started";
    init();
    qCDebug(lcDevice) << "Monitor Constructor Completed";
}

Monitor::~Monitor()
{
    qCDebug(lcDevice) << "Monitor Destructor Completed";
}

// ---- properties -------------------------------------------------------------

void Monitor::setModel(const QString& model)
{
    mncp::setIfChanged(this, m_model, model, &Monitor::modelChanged);
}

void Monitor::setSerial(const QString& serial)
{
    mncp::setIfChanged(this, m_serial, serial, &Monitor::serialChanged);
}

void Monitor::setVersion(const QString& version)
{
    mncp::setIfChanged(this, m_version, version, &Monitor::versionChanged);
}

void Monitor::setPortNum(int count)
{
    mncp::setIfChanged(this, m_portNum, count, &Monitor::portNumChanged);
}

void Monitor::setChannelNum(int count)
{
    mncp::setIfChanged(this, m_channelNum, count, &Monitor::channelNumChanged);
}

QQmlListProperty<ChannelInfo> Monitor::channels()
{
    return mncp::channelList(this, &m_channels);
}

// ---- connection -------------------------------------------------------------

void Monitor::init()
{
    setVersion(QString());
    setSerial(QString());
    setModel(QString());
    setPortNum(0);
    setChannelNum(0);
    emit destroyChannel();
    // The records stay children of the device; QML views may still hold them.
    m_channels.clear();
    m_channelsListed = false;
    m_dit1dlutInbit = 10;
    m_dit1dlutOutbit = 10;
    m_dit3dlutInbit = 10;
    m_dit3dlutOutbit = 10;
    m_dit3dlutSize = 17;
}

void Monitor::socketStateChanged(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        qCDebug(lcDevice) << "Monitor Class: State Disconnected" << "socketStateChanged";
        init();
        emit stateChanged(getState());
        break;
    case QAbstractSocket::ConnectedState:
        emit stateChanged(getState());
        queryMonitorInfo();
        break;
    default:
        emit stateChanged(getState());
        break;
    }
}

// ---- queries ------------------------------------------------------------------

void Monitor::queryModel()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
}

void Monitor::queryVersion()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION);
}

void Monitor::querySerial()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
}

void Monitor::queryChannels()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_CHANNELS);
}

void Monitor::queryPorts()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS);
}

void Monitor::queryMonitorInfo()
{
    queryModel();
    queryVersion();
    querySerial();
    queryChannels();
    queryPorts();
}

void Monitor::queryChannelItem(quint8 channel, quint16 item)
{
    appendCmd(MNCP_PROTOCOL_CHANNEL_INFO, quint16((channel << MNCP_CHANNEL_SHIFT) | item));
}

void Monitor::queryChannelPort(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_PORT);
}

void Monitor::queryChannelMode(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_MODE);
}

void Monitor::queryChannelBright(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_BRIGHT);
}

void Monitor::queryChannelContrast(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_CONTRAST);
}

void Monitor::queryChannelChroma(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_CHROMA);
}

void Monitor::queryChannelHue(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_HUE);
}

void Monitor::queryChannelVolume(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_VOLUME);
}

void Monitor::queryChannelName(quint8 channel)
{
    queryChannelItem(channel, MNCP_CHANNEL_NAME);
}

void Monitor::queryChannelInfo(quint8 channel)
{
    queryChannelName(channel);
    queryChannelMode(channel);
}

void Monitor::query1dlutAttr()
{
    appendCmd(MNCP_PROTOCOL_DIT_1DLUT, MNCP_LUT_OP_ATTR);
}

void Monitor::query3dlutAttr()
{
    appendCmd(MNCP_PROTOCOL_DIT_3DLUT, MNCP_LUT_OP_ATTR);
}

// ---- replies --------------------------------------------------------------------

void Monitor::processData(const QByteArray& data, const transport_header& header)
{
    m_lastHeader = header;
    if (m_pdmap.empty()) {
        m_pdmap = {
            {MNCP_PROTOCOL_BASIC_INFO, &Monitor::handleBasicInfo},
            {MNCP_PROTOCOL_CHANNEL_INFO, &Monitor::handleChannelInfo},
            {MNCP_PROTOCOL_FRAME_CAPTURE, &Monitor::handleCaptureFrame},
            {MNCP_PROTOCOL_DIT_1DLUT, &Monitor::handle1dlutDit},
            {MNCP_PROTOCOL_BOX_1DLUT, &Monitor::handle1dlutDit},
            {MNCP_PROTOCOL_DIT_3DLUT, &Monitor::handle3dlutDit},
            {MNCP_PROTOCOL_SCOPE_STREAM, &Monitor::handleMeter},
        };
    }
    const auto it = m_pdmap.find(header.protocol);
    if (it == m_pdmap.end())
        return;
    (this->*(it->second))(data);
}

namespace {
// A reply shorter than its record is a faulty device talking: say so and
// leave every property as it was.
void logShortReply(const char* decoder, const transport_header& header, int size, int needed)
{
    qCWarning(lcDevice, "%s: reply 0x%04x - 0x%04x too short (%d bytes, %d needed): ignored", decoder,
              header.protocol, header.request, size, needed);
}
} // namespace

void Monitor::handleBasicInfo(const QByteArray& data)
{
    quint32 count = 0;
    switch (m_lastHeader.request) {
    case MNCP_BASIC_MODEL:
        setModel(mncp::replyText(data, "model"));
        break;
    case MNCP_BASIC_VERSION:
        setVersion(mncp::replyText(data, "version"));
        break;
    case MNCP_BASIC_SERIAL:
        setSerial(mncp::replyText(data, "serial"));
        break;
    case MNCP_BASIC_CHANNELS:
        processChannels(data);
        break;
    case MNCP_BASIC_PORTS:
        if (!mncp::readBe32(data, 0, &count)) {
            logShortReply("handleBasicInfo", m_lastHeader, data.size(), 4);
            return;
        }
        setPortNum(int(count));
        break;
    default:
        break;
    }
}

void Monitor::processChannels(const QByteArray& data)
{
    quint32 count = 0;
    if (!mncp::readBe32(data, 0, &count)) {
        logShortReply("processChannels", m_lastHeader, data.size(), 4);
        return;
    }
    if (count > quint32(MaxChannels)) {
        qCWarning(lcDevice, "processChannels: channel count %u beyond %d: ignored", count, MaxChannels);
        return;
    }
    setChannelNum(int(count));
    // A repeated count only adds the records still missing (and asks only
    // for those), so the list never holds more than one record per channel
    // number however often the device repeats itself.
    const int before = m_channels.size();
    for (int id = before; id < int(count); ++id) {
        auto* channel = new ChannelInfo(this);
        channel->setId(id);
        m_channels.append(channel);
        queryChannelName(quint8(id));
        queryChannelMode(quint8(id));
    }
    // The first count of a connection always tells the pages; a repeat that
    // added nothing changed nothing.
    if (!m_channelsListed || m_channels.size() != before) {
        m_channelsListed = true;
        emit channelsChanged();
    }
}

void Monitor::handleChannelInfo(const QByteArray& data)
{
    const int channel = m_lastHeader.request >> MNCP_CHANNEL_SHIFT;
    const int item = m_lastHeader.request & 0xFF;
    if (channel >= m_channels.size() || item > MNCP_CHANNEL_NAME)
        return;
    ChannelInfo* record = m_channels.at(channel);
    if (item == MNCP_CHANNEL_MODE) {
        record->setMode(mncp::replyText(data, "channel mode"));
        return;
    }
    if (item == MNCP_CHANNEL_NAME) {
        record->setName(mncp::replyText(data, "channel name"));
        return;
    }
    if (item > MNCP_CHANNEL_VOLUME)
        return;
    quint32 value = 0;
    if (!mncp::readBe32(data, 0, &value)) {
        logShortReply("handleChannelInfo", m_lastHeader, data.size(), 4);
        return;
    }
    switch (item) {
    case MNCP_CHANNEL_PORT:
        record->setPort(int(value));
        break;
    case MNCP_CHANNEL_BRIGHT:
        record->setBright(int(value));
        break;
    case MNCP_CHANNEL_CONTRAST:
        record->setContrast(int(value));
        break;
    case MNCP_CHANNEL_CHROMA:
        record->setChroma(int(value));
        break;
    case MNCP_CHANNEL_HUE:
        record->setHue(int(value));
        break;
    case MNCP_CHANNEL_VOLUME:
        record->setVolume(int(value));
        break;
    default:
        break;
    }
}

void Monitor::handle1dlutDit(const QByteArray& data)
{
    qint32 inbit = 0;
    qint32 outbit = 0;
    if (!mncp::readLe32(data, 0, &inbit) || !mncp::readLe32(data, 4, &outbit)) {
        logShortReply("handle1dlutDit", m_lastHeader, data.size(), 8);
        return;
    }
    // Every report is signalled, repeated or not.
    mncp::setAndNotify(this, m_dit1dlutInbit, inbit, &Monitor::dit1dlut_inbitChanged);
    mncp::setAndNotify(this, m_dit1dlutOutbit, outbit, &Monitor::dit1dlut_outbitChanged);
}

void Monitor::handle3dlutDit(const QByteArray& data)
{
    qint32 inbit = 0;
    qint32 outbit = 0;
    qint32 size = 0;
    if (!mncp::readLe32(data, 0, &inbit) || !mncp::readLe32(data, 4, &outbit) || !mncp::readLe32(data, 8, &size)) {
        logShortReply("handle3dlutDit", m_lastHeader, data.size(), 12);
        return;
    }
    mncp::setAndNotify(this, m_dit3dlutInbit, inbit, &Monitor::dit3dlut_inbitChanged);
    mncp::setAndNotify(this, m_dit3dlutOutbit, outbit, &Monitor::dit3dlut_outbitChanged);
    mncp::setAndNotify(this, m_dit3dlutSize, size, &Monitor::dit3dlut_sizeChanged);
}

void Monitor::handleCaptureFrame(const QByteArray& data)
{
    qCDebug(lcDevice) << "received FrameCaptureFrame frame data, len = " << data.size();
    if (!m_captureFrame)
        return;
    m_captureFrame->receiveFrame(data, 0);
}

void Monitor::handleMeter(const QByteArray& data)
{
    qCDebug(lcDevice) << "Monitor received ScopeStream frame data, len = " << data.size();
    if (m_lastHeader.request != 0)
        m_scopeStream.receiveData(data, m_lastHeader.request);
}

// ---- commands -------------------------------------------------------------------

void Monitor::sendKey(DeviceBase::mncp_key_code key)
{
    appendCmd(MNCP_PROTOCOL_KEY, quint16(key));
}

void Monitor::sendRotary(int type, int number)
{
    // Compared unsigned, so a negative type is as unknown as 3.
    if (uint(type) > 2)
        return;
    appendCmd(MNCP_PROTOCOL_KEY, quint16(rotaryKeyCode(type, 0) | number));
}

quint16 Monitor::lutProtocol(LutOp op, int type, int func)
{
    if (type == LUT_TYPE_1D) {
        switch (func) {
        case LUT_FUNC_CALIBRATION:
            return MNCP_PROTOCOL_CALIBRATION_1DLUT;
        case LUT_FUNC_DIT:
            return MNCP_PROTOCOL_DIT_1DLUT;
        case LUT_FUNC_BOX:
            return MNCP_PROTOCOL_BOX_1DLUT;
        case LUT_FUNC_POST_CALIBRATION:
            return MNCP_PROTOCOL_POST_CALIBRATION_1DLUT;
        case LUT_FUNC_POST_DIT:
            // The post-DIT 1D LUT is stored, switched and recalled through the
            // back 1D LUT; it cannot be sent for immediate use.
            if (op != LutOp::Send)
                return MNCP_PROTOCOL_BOX_1DLUT;
            break;
        default:
            if (op == LutOp::SaveOrSet)
                return MNCP_PROTOCOL_CALIBRATION_1DLUT;
            if (op == LutOp::Load)
                return 0;
            break;
        }
        qCDebug(lcDevice) << "Unknown lut func: " << func;
        return 0;
    }
    if (type == LUT_TYPE_3D) {
        if (func == LUT_FUNC_CALIBRATION)
            return MNCP_PROTOCOL_CALIBRATION_3DLUT;
        if (func == LUT_FUNC_DIT)
            return MNCP_PROTOCOL_DIT_3DLUT;
        if (func == LUT_FUNC_BOX && op == LutOp::Load)
            return MNCP_PROTOCOL_DIT_3DLUT;
        qCDebug(lcDevice) << "Unknown lut func: " << func;
        return 0;
    }
    qCDebug(lcDevice) << (op == LutOp::Send ? "Unknown lut type: " : "Unknown type: ") << type;
    return 0;
}

namespace {
// Reads a LUT or firmware file to send. A file that cannot be read, is empty
// or is larger than the link carries is refused: sending an empty payload
// instead would wipe a stored slot or flash nothing.
bool readFileToSend(const char* caller, const QUrl& url, mncp::Payload* data)
{
    QString error;
    if (mncp::readPayloadFile(url, data, &error))
        return true;
    qCWarning(lcDevice, "%s: nothing sent: %s", caller, qPrintable(error));
    return false;
}
} // namespace

bool Monitor::sendLutFile(LutType type, LutFunc func, int id, const QUrl& url)
{
    qCDebug(lcDevice) << "sendLutFile" << url << "type: " << int(type) << " func: " << int(func);
    mncp::Payload data;
    if (!readFileToSend("sendLutFile", url, &data))
        return false;
    const quint16 protocol = lutProtocol(LutOp::Send, type, func);
    if (protocol == 0)
        return false;
    appendCmd(protocol, quint16(MNCP_LUT_OP_SEND | id), data);
    return true;
}

bool Monitor::saveLutFile(LutType type, LutFunc func, int id, const QUrl& url)
{
    mncp::Payload data;
    if (!url.isEmpty()) {
        qCDebug(lcDevice) << "saveLutFile" << url << "type: " << int(type) << " ID: " << id;
        if (!readFileToSend("saveLutFile", url, &data))
            return false;
    }
    const quint16 protocol = lutProtocol(LutOp::SaveOrSet, type, func);
    if (protocol == 0)
        return false;
    appendCmd(protocol, quint16(MNCP_LUT_OP_SAVE | id), data);
    return true;
}

void Monitor::loadLut(LutType type, LutFunc func, int id)
{
    const quint16 protocol = lutProtocol(LutOp::Load, type, func);
    if (protocol != 0)
        appendCmd(protocol, quint16(MNCP_LUT_OP_LOAD | id));
}

void Monitor::setLut(LutType type, LutFunc func, int id, bool on)
{
    const quint16 protocol = lutProtocol(LutOp::SaveOrSet, type, func);
    if (protocol != 0)
        appendCmd(protocol, quint16((on ? MNCP_LUT_OP_ON : MNCP_LUT_OP_OFF) | id));
}

bool Monitor::isLutSwitch(int protocol, int request, LutType type, LutFunc func, int id, bool on) const
{
    const quint16 own = lutProtocol(LutOp::SaveOrSet, type, func);
    return own != 0 && protocol == own && request == ((on ? MNCP_LUT_OP_ON : MNCP_LUT_OP_OFF) | id);
}

void Monitor::setUMD(bool umdOn, const QString& umdStr)
{
    if (umdOn)
        appendCmd(MNCP_PROTOCOL_UMD, MNCP_UMD_ON, umdStr.toLatin1());
    else
        appendCmd(MNCP_PROTOCOL_UMD, MNCP_UMD_OFF);
}

void Monitor::setTally(bool red, bool green)
{
    appendCmd(MNCP_PROTOCOL_TALLY, quint16(MNCP_TALLY_SET | (red ? MNCP_TALLY_RED : 0) | (green ? MNCP_TALLY_GREEN : 0)));
}

bool Monitor::updateFirmware(const QUrl& url)
{
    mncp::Payload data;
    if (!readFileToSend("updateFirmware", url, &data))
        return false;
    const bool brec = url.toLocalFile().endsWith(QLatin1String(".brec"), Qt::CaseInsensitive);
    appendCmd(MNCP_PROTOCOL_FIRMWARE, brec ? MNCP_FIRMWARE_BREC : MNCP_FIRMWARE_PLAIN, data);
    return true;
}

void Monitor::setUserIP(const QString& address, const QString& mask, const QString& gate)
{
    qCInfo(lcDevice).noquote() << "SetUserIP: addr: " << address;
    qCInfo(lcDevice).noquote() << "SetUserIP: mask: " << mask;
    qCInfo(lcDevice).noquote() << "SetUserIP: gate: " << gate;
    QByteArray payload;
    if (!mncp::userIpPayload(address, mask, gate, &payload)) {
        qCInfo(lcDevice).noquote() << "invalid user ip set";
        return;
    }
    // Each word shown as its four payload bytes read little-endian.
    qCInfo(lcDevice, "addr 0x%x", qFromLittleEndian<quint32>(payload.constData()));
    qCInfo(lcDevice, "mask 0x%x", qFromLittleEndian<quint32>(payload.constData() + 4));
    qCInfo(lcDevice, "gate 0x%x", qFromLittleEndian<quint32>(payload.constData() + 8));
    appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_IP, payload);
}

void Monitor::setUserWIFI(const QString& ssid, const QString& password)
{
    qCInfo(lcDevice).noquote() << "SetUserWIFI: ssid: " << ssid;
    qCInfo(lcDevice).noquote() << "SetUserWIFI: password: " << mncp::redactedSecret(password);
    qCInfo(lcDevice).noquote() << " setUserWIFI :" << QString(ssid + QLatin1Char(':') + mncp::redactedSecret(password));
    appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_WIFI, mncp::userWifiPayload(ssid, password));
}

void Monitor::setWiFi(bool wifiOn)
{
    if (wifiOn) {
        qCInfo(lcDevice).noquote() << "Set WIFI : MNCP_WIFI_ON";
        appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_WIFI_ON);
    } else {
        qCInfo(lcDevice).noquote() << "Set WIFI : MNCP_WIFI_OFF";
        appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_WIFI_OFF);
    }
}

void Monitor::registerFeature(CaptureFrame* feature, int type)
{
    if (type != 2)
        return;
    m_captureFrame = feature;
    if (!feature)
        return;
    feature->setSocket(&socketHandler);
    feature->setModel(m_model);
}
