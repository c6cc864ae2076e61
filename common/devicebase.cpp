#include "devicebase.h"
#include "channellist.h"
#include "logging.h"
#include "netsettings.h"
#include "replydecoding.h"
#include "setifchanged.h"

DeviceBase::DeviceBase(QObject* parent, int port)
    : QObject(parent)
    , socketHandler(this)
    , devicePort(port)
{
    qCDebug(lcLink) << "DeviceBase Constructor Started";
    // stateChanged names its argument QTcpSocket::SocketState: queued
    // connections, signal spies and QML need the type under that name.
    static const int socketStateType = qRegisterMetaType<QAbstractSocket::SocketState>("QTcpSocket::SocketState");
    Q_UNUSED(socketStateType)
    connect(&socketHandler, &SocketHandler::stateChanged, this, &DeviceBase::socketStateChanged);
    connect(&socketHandler, &SocketHandler::commError, this, &DeviceBase::commError);
    connect(&socketHandler, &SocketHandler::protocolError, this, &DeviceBase::protocolError);
    connect(&socketHandler, &SocketHandler::updateFirmwareComplete, this, &DeviceBase::updateFirmwareComplete);
    connect(&socketHandler, &SocketHandler::socketReadException, this, &DeviceBase::socketReadException);
    connect(&socketHandler, &SocketHandler::socketWriteException, this, &DeviceBase::socketWriteException);
    connect(&socketHandler, &SocketHandler::connectionUp, this, &DeviceBase::socketConnected);
    qCDebug(lcLink) << "DeviceBase Constructor Completed";
}

DeviceBase::~DeviceBase()
{
    // The handler outlives this body. It tells nothing while it is destroyed,
    // and is cut off here all the same: a model already half destroyed must
    // hear nothing of it.
    socketHandler.disconnect(this);
    qCDebug(lcLink) << "DeviceBase Destructor Completed";
}

void DeviceBase::deviceConnect()
{
    socketHandler.connectToHost(m_address, static_cast<ushort>(devicePort));
}

void DeviceBase::deviceCancelConnect()
{
    socketHandler.abort();
}

void DeviceBase::deviceDisconnect()
{
    socketHandler.disconnectFromHost();
}

void DeviceBase::appendCmd(ushort protocol, ushort request)
{
    appendCmd(protocol, request, QByteArray());
}

void DeviceBase::appendCmd(ushort protocol, ushort request, const QByteArray& data)
{
    socketHandler.appendCmd(protocol, request, data);
    qCDebug(lcLink, "%s: add cmd: 0x%04x - 0x%04x", "appendCmd", protocol, request);
}

void DeviceBase::appendCmd(ushort protocol, ushort request, const mncp::Payload& payload)
{
    socketHandler.appendCmd(protocol, request, payload);
    qCDebug(lcLink, "%s: add cmd: 0x%04x - 0x%04x", "appendCmd", protocol, request);
}

QTcpSocket::SocketState DeviceBase::getState() const
{
    return socketHandler.getState();
}

QString DeviceBase::address() const
{
    return m_address;
}

void DeviceBase::setAddress(const QString& address)
{
    if (m_address == address)
        return;
    m_address = address;
    emit addressChanged();
}

// The signal carries the handler's state, which the link has made the state
// it tells before telling it: the argument and getState() agree.
void DeviceBase::socketStateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::UnconnectedState)
        socketDisconnected();
    emit stateChanged(getState());
}

void DeviceBase::socketDisconnected()
{
    qCDebug(lcLink) << "DeviceBase::  State Disconnected" << "socketStateChanged";
}

// ---- what the device reports of itself -----------------------------------------

void DeviceBase::setModel(const QString& model)
{
    mncp::setIfChanged(this, m_model, model, &DeviceBase::modelChanged);
}

void DeviceBase::setSerial(const QString& serial)
{
    mncp::setIfChanged(this, m_serial, serial, &DeviceBase::serialChanged);
}

void DeviceBase::setVersion(const QString& version)
{
    mncp::setIfChanged(this, m_version, version, &DeviceBase::versionChanged);
}

void DeviceBase::setPortNum(int count)
{
    mncp::setIfChanged(this, m_portNum, count, &DeviceBase::portNumChanged);
}

void DeviceBase::setChannelNum(int count)
{
    mncp::setIfChanged(this, m_channelNum, count, &DeviceBase::channelNumChanged);
}

QQmlListProperty<ChannelInfo> DeviceBase::channels()
{
    return mncp::channelList(this, &m_channels);
}

void DeviceBase::resetDeviceInfo()
{
    setVersion(QString());
    setSerial(QString());
    setModel(QString());
    setPortNum(0);
    setChannelNum(0);
    emit destroyChannel();
    const bool listed = !m_channels.isEmpty();
    dropChannelRecords();
    m_channelsListed = false;
    if (listed)
        emit channelsChanged();
}

void DeviceBase::dropChannelRecords()
{
    // Every connection makes its own records, so those of a connection that
    // ended must go, or they pile up for as long as the tab lives. A page may
    // still hold one (a binding, or a handler of destroyChannel running right
    // now): each goes once control is back in the event loop, and QML's
    // references to it read null from then on. Records that QML put in the
    // list are not ours to delete; ours are the device's children, also those
    // a page already took out of the list.
    for (ChannelInfo* record : findChildren<ChannelInfo*>(QString(), Qt::FindDirectChildrenOnly))
        record->deleteLater();
    m_channels.clear();
}

bool DeviceBase::rotaryKey(int action, int knob, quint16* code)
{
    // Compared unsigned, so a negative action or knob is as unknown as a
    // large one.
    if (uint(action) > 2 || uint(knob) >= uint(kRotaryKnobs)) {
        qCDebug(lcDevice) << "sendRotary: no such rotary: type" << action << "knob" << knob;
        return false;
    }
    *code = quint16(rotaryKeyCode(action, knob));
    return true;
}

void DeviceBase::queryModel()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_MODEL);
}

void DeviceBase::queryVersion()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_VERSION);
}

void DeviceBase::querySerial()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_SERIAL);
}

void DeviceBase::queryChannels()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_CHANNELS);
}

void DeviceBase::queryPorts()
{
    appendCmd(MNCP_PROTOCOL_BASIC_INFO, MNCP_BASIC_PORTS);
}

void DeviceBase::queryChannelItem(int channel, quint16 item)
{
    appendCmd(MNCP_PROTOCOL_CHANNEL_INFO, quint16(quint16(uchar(channel)) << MNCP_CHANNEL_SHIFT | item));
}

void DeviceBase::queryChannelInfo(int channel)
{
    queryChannelName(channel);
    queryChannelMode(channel);
}

bool DeviceBase::decodeDeviceInfo(const QByteArray& data, const transport_header& header)
{
    quint32 count = 0;
    switch (header.request) {
    case MNCP_BASIC_MODEL:
        setModel(mncp::replyText(data, "model"));
        return true;
    case MNCP_BASIC_VERSION:
        setVersion(mncp::replyText(data, "version"));
        return true;
    case MNCP_BASIC_SERIAL:
        setSerial(mncp::replyText(data, "serial"));
        return true;
    case MNCP_BASIC_CHANNELS:
        processChannels(data, header);
        return true;
    case MNCP_BASIC_PORTS:
        if (mncp::readBe32(data, 0, &count))
            setPortNum(int(count));
        else
            mncp::logShortReply("handleBasicInfo", header, data.size(), 4);
        return true;
    default:
        return false;
    }
}

void DeviceBase::processChannels(const QByteArray& data, const transport_header& header)
{
    quint32 count = 0;
    if (!mncp::readBe32(data, 0, &count)) {
        mncp::logShortReply("processChannels", header, data.size(), 4);
        return;
    }
    if (count > quint32(kMaxChannels)) {
        int held = 0;
        if (logging::mayWarn("processChannels", &held))
            qCWarning(lcDevice, "%s: refused a channel count of %u: at most %d channels can be addressed%s",
                      "processChannels", count, kMaxChannels, logging::heldBackNote(held).constData());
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
        queryChannelName(id);
        queryChannelMode(id);
        qCDebug(lcDevice, "%s: - Appending CHannel: 0x%x -", "processChannels", id);
    }
    // The first count of a connection always tells the pages; a repeat that
    // added nothing changed nothing.
    if (!m_channelsListed || m_channels.size() != before) {
        m_channelsListed = true;
        emit channelsChanged();
    }
}

void DeviceBase::decodeChannelInfo(const QByteArray& data, const transport_header& header)
{
    if (!mncp::applyChannelReply(m_channels, header.request, data))
        mncp::logShortReply("handleChannelInfo", header, data.size(), 4);
}

// ---- commands that mean the same to every device ---------------------------------

void DeviceBase::setUMD(bool umdOn, const QString& umdStr)
{
    if (umdOn)
        appendCmd(MNCP_PROTOCOL_UMD, MNCP_UMD_ON, umdStr.toLatin1());
    else
        appendCmd(MNCP_PROTOCOL_UMD, MNCP_UMD_OFF);
}

void DeviceBase::setTally(bool red, bool green)
{
    appendCmd(MNCP_PROTOCOL_TALLY, quint16(MNCP_TALLY_SET | (red ? MNCP_TALLY_RED : 0) | (green ? MNCP_TALLY_GREEN : 0)));
}

void DeviceBase::setWiFi(bool wifiOn)
{
    qCInfo(lcDevice).noquote() << (wifiOn ? "Set WIFI : MNCP_WIFI_ON" : "Set WIFI : MNCP_WIFI_OFF");
    appendCmd(MNCP_PROTOCOL_USER_IP, wifiOn ? MNCP_WIFI_ON : MNCP_WIFI_OFF);
}

bool DeviceBase::setUserWIFI(const QString& ssid, const QString& password)
{
    // The password never reaches the log; the payload carries it unchanged.
    const QString masked = mncp::redactedSecret(password);
    qCInfo(lcDevice).noquote().nospace() << "SetUserWIFI: ssid: " << ssid;
    qCInfo(lcDevice).noquote().nospace() << "SetUserWIFI: password: " << masked;
    QByteArray payload;
    if (!mncp::userWifiPayload(ssid, password, &payload)) {
        qCInfo(lcDevice).noquote() << "invalid user wifi set: the network name holds ':'";
        return false;
    }
    qCInfo(lcDevice).noquote().nospace() << " setUserWIFI :" << ssid << ':' << masked;
    appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_WIFI, payload);
    return true;
}

bool DeviceBase::updateFirmware(const QUrl& url)
{
    mncp::Payload data;
    if (!mncp::readFileToSend("updateFirmware", url, &data))
        return false;
    sendFirmware(data, url.toLocalFile().endsWith(QLatin1String(".brec"), Qt::CaseInsensitive));
    return true;
}

void DeviceBase::sendFirmware(const mncp::Payload& data, bool brec)
{
    appendCmd(MNCP_PROTOCOL_FIRMWARE, brec ? MNCP_FIRMWARE_BREC : MNCP_FIRMWARE_PLAIN, data);
}

void DeviceBase::registerFeature(CaptureFrame* feature, int type)
{
    if (type != 2)
        return;
    m_captureFrame = feature;
    if (!feature)
        return;
    feature->setSocket(&socketHandler);
    feature->setModel(m_model);
}
