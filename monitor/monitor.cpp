/*
 * Implements the monitor model. On connection it queues the five info queries; on disconnection it
 * resets the device info and brings the LUT properties back to their defaults. Replies come in
 * through processData, which saves the header and dispatches by protocol, through a static table
 * filled on first use, to decoders that read little-endian words or pass frames to the capture
 * item or the scope stream. Page calls map a LUT type, function and operation to a protocol
 * through lutProtocol and queue a command with the id or-ed into the operation code. Decoders see
 * the header only through m_lastHeader, so processData must set it before dispatching.
 */
#include "monitor.h"

#include "logging.h"
#include "netsettings.h"
#include "payload.h"
#include "replydecoding.h"
#include "setifchanged.h"

#include <QtEndian>

// One table for every Monitor, filled by the first reply any instance processes.
std::map<unsigned short, Monitor::Decoder> Monitor::m_pdmap;

Monitor::Monitor(DeviceBase* parent)
    : DeviceBase(parent, MNCP_TCP_PORT)
    , m_scopeStream(&socketHandler, nullptr)
{
    qCDebug(lcDevice) << "Monitor Constructor Started";
    // The members start at the same defaults init sets, so at construction the change-only setters
    // emit nothing.
    init();
    qCDebug(lcDevice) << "Monitor Constructor Completed";
}

Monitor::~Monitor()
{
    qCDebug(lcDevice) << "Monitor Destructor Completed";
}

// ---- connection -------------------------------------------------------------

void Monitor::init()
{
    resetDeviceInfo();
    // The LUT pages show these: a value the reset changes must reach them.
    mncp::setIfChanged(this, m_dit1dlutInbit, 10, &Monitor::dit1dlut_inbitChanged);
    mncp::setIfChanged(this, m_dit1dlutOutbit, 10, &Monitor::dit1dlut_outbitChanged);
    mncp::setIfChanged(this, m_dit3dlutInbit, 10, &Monitor::dit3dlut_inbitChanged);
    mncp::setIfChanged(this, m_dit3dlutOutbit, 10, &Monitor::dit3dlut_outbitChanged);
    mncp::setIfChanged(this, m_dit3dlutSize, 17, &Monitor::dit3dlut_sizeChanged);
}

void Monitor::socketDisconnected()
{
    qCDebug(lcDevice) << "Monitor Class: State Disconnected" << "socketStateChanged";
    // Clears what the last monitor reported, so a reconnect to another monitor shows no stale
    // values.
    init();
}

void Monitor::socketConnected()
{
    queryMonitorInfo();
}

// ---- queries ------------------------------------------------------------------

void Monitor::queryMonitorInfo()
{
    queryModel();
    queryVersion();
    querySerial();
    queryChannels();
    queryPorts();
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
    // Saved first: the decoders take only the payload and read the header from here.
    m_lastHeader = header;
    if (m_pdmap.empty()) {
        // Both the DIT and the box 1D protocols decode as DIT attributes. A reply whose protocol
        // is not in the table is dropped without a log.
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

void Monitor::handleBasicInfo(const QByteArray& data)
{
    decodeDeviceInfo(data, m_lastHeader);
}

void Monitor::handleChannelInfo(const QByteArray& data)
{
    decodeChannelInfo(data, m_lastHeader);
}

void Monitor::handle1dlutDit(const QByteArray& data)
{
    qint32 inbit = 0;
    qint32 outbit = 0;
    // Needs 8 bytes, inbit at offset 0 and outbit at 4. If either word cannot be read, the short
    // reply is logged and both properties keep their values.
    if (!mncp::readLe32(data, 0, &inbit) || !mncp::readLe32(data, 4, &outbit)) {
        mncp::logShortReply("handle1dlutDit", m_lastHeader, data.size(), 8);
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
    // Same as the 1D case but with 12 bytes, the size being the third word at offset 8.
    if (!mncp::readLe32(data, 0, &inbit) || !mncp::readLe32(data, 4, &outbit) || !mncp::readLe32(data, 8, &size)) {
        mncp::logShortReply("handle3dlutDit", m_lastHeader, data.size(), 12);
        return;
    }
    mncp::setAndNotify(this, m_dit3dlutInbit, inbit, &Monitor::dit3dlut_inbitChanged);
    mncp::setAndNotify(this, m_dit3dlutOutbit, outbit, &Monitor::dit3dlut_outbitChanged);
    mncp::setAndNotify(this, m_dit3dlutSize, size, &Monitor::dit3dlut_sizeChanged);
}

void Monitor::handleCaptureFrame(const QByteArray& data)
{
    qCDebug(lcDevice) << "received FrameCaptureFrame frame data, len = " << data.size();
    // With no capture item the frame is dropped.
    if (CaptureFrame* capture = getCaptureFrame())
        capture->receiveFrame(data, 0);
}

void Monitor::handleMeter(const QByteArray& data)
{
    qCDebug(lcDevice) << "Monitor received ScopeStream frame data, len = " << data.size();
    // The request code carries the frame type that receiveData matches against the playback mask.
    // A request of 0 is never forwarded.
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
    quint16 code = 0;
    // A command is queued only when rotaryKey yields a code for this type and number.
    if (rotaryKey(type, number, &code))
        appendCmd(MNCP_PROTOCOL_KEY, code);
}

quint16 Monitor::lutProtocol(LutOp op, int type, int func)
{
    // Traces: (Load, 1D, POST_DIT) gives the box 1D protocol, while (Send, 1D, POST_DIT) breaks
    // out, is logged and gives 0. An unknown 1D function gives calibration for SaveOrSet, 0
    // without a log for Load, and a logged 0 for Send.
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
        // The box function of a 3D LUT exists only for Load, through the DIT 3D protocol. Send and
        // SaveOrSet with it fall through to 0.
        if (func == LUT_FUNC_BOX && op == LutOp::Load)
            return MNCP_PROTOCOL_DIT_3DLUT;
        qCDebug(lcDevice) << "Unknown lut func: " << func;
        return 0;
    }
    qCDebug(lcDevice) << (op == LutOp::Send ? "Unknown lut type: " : "Unknown type: ") << type;
    return 0;
}

bool Monitor::sendLutFile(LutType type, LutFunc func, int id, const QUrl& url)
{
    qCDebug(lcDevice) << "sendLutFile" << url << "type: " << int(type) << " func: " << int(func);
    mncp::Payload data;
    // The file is read before the protocol is looked up, so an unreadable file returns false
    // whatever the type and function.
    if (!mncp::readFileToSend("sendLutFile", url, &data))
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
    // With no URL the save command is queued with an empty payload.
    if (!url.isEmpty()) {
        qCDebug(lcDevice) << "saveLutFile" << url << "type: " << int(type) << " ID: " << id;
        if (!mncp::readFileToSend("saveLutFile", url, &data))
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
    // When there is no protocol, nothing is queued and the caller is not told.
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
    // Uses the same LutOp as setLut, so it matches exactly the command setLut would queue. When
    // setLut would queue nothing, it returns false.
    const quint16 own = lutProtocol(LutOp::SaveOrSet, type, func);
    return own != 0 && protocol == own && request == ((on ? MNCP_LUT_OP_ON : MNCP_LUT_OP_OFF) | id);
}

void Monitor::setUserIP(const QString& address, const QString& mask, const QString& gate)
{
    qCInfo(lcDevice).noquote() << "SetUserIP: addr: " << address;
    qCInfo(lcDevice).noquote() << "SetUserIP: mask: " << mask;
    qCInfo(lcDevice).noquote() << "SetUserIP: gate: " << gate;
    QByteArray payload;
    // An invalid address, mask or gateway queues nothing, and only the rejection is logged.
    if (!mncp::userIpPayload(address, mask, gate, &payload)) {
        qCInfo(lcDevice).noquote() << "invalid user ip set";
        return;
    }
    // Each word shown as its four payload bytes read little-endian.
    qCInfo(lcDevice, "addr 0x%x", qFromLittleEndian<quint32>(payload.constData()));
    qCInfo(lcDevice, "mask 0x%x", qFromLittleEndian<quint32>(payload.constData() + 4));
    qCInfo(lcDevice, "gate 0x%x", qFromLittleEndian<quint32>(payload.constData() + 8));
    // Queued only after the three words have been logged.
    appendCmd(MNCP_PROTOCOL_USER_IP, MNCP_USER_IP, payload);
}
