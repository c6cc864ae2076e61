// The device model of a video monitor (QML type Monitor): asks the monitor
// for its model, version, serial and channel and port counts on connection,
// decodes its replies into notifying properties and channel records, routes
// frame-capture and scope replies to the capture item and the scope stream,
// and turns the pages' calls into MNCP commands.
#ifndef MONITOR_H
#define MONITOR_H

#include "devicebase.h"
#include "mncp.h"
#include "scopestream.h"

#include <QString>
#include <QUrl>

#include <map>

class Monitor : public DeviceBase
{
    Q_OBJECT
    Q_PROPERTY(ScopeStream* cScopeStream READ getScopeStream NOTIFY cScopeStreamChanged)
    Q_PROPERTY(int dit1dlut_inbit READ dit1dlut_inbit NOTIFY dit1dlut_inbitChanged)
    Q_PROPERTY(int dit1dlut_outbit READ dit1dlut_outbit NOTIFY dit1dlut_outbitChanged)
    Q_PROPERTY(int dit3dlut_inbit READ dit3dlut_inbit NOTIFY dit3dlut_inbitChanged)
    Q_PROPERTY(int dit3dlut_outbit READ dit3dlut_outbit NOTIFY dit3dlut_outbitChanged)
    Q_PROPERTY(int dit3dlut_size READ dit3dlut_size NOTIFY dit3dlut_sizeChanged)
    Q_PROPERTY(int protocol_major READ protocolMajor CONSTANT)
    Q_PROPERTY(int protocol_minor READ protocolMinor CONSTANT)

public:
    // What each LUT type (DeviceBase::LutType) holds on a monitor. A fixed
    // underlying type: QML may pass any number, and every int must be a
    // valid value to compare against.
    enum LutFunc : int {
        LUT_FUNC_CALIBRATION = 0,
        LUT_FUNC_DIT = 1,
        LUT_FUNC_BOX = 2,
        LUT_FUNC_POST_CALIBRATION = 3,
        LUT_FUNC_POST_DIT = 4,
    };
    Q_ENUM(LutFunc)

    explicit Monitor(DeviceBase* parent = nullptr);
    ~Monitor() override;

    ScopeStream* getScopeStream() { return &m_scopeStream; }

    int dit1dlut_inbit() const { return m_dit1dlutInbit; }
    int dit1dlut_outbit() const { return m_dit1dlutOutbit; }
    int dit3dlut_inbit() const { return m_dit3dlutInbit; }
    int dit3dlut_outbit() const { return m_dit3dlutOutbit; }
    int dit3dlut_size() const { return m_dit3dlutSize; }
    int protocolMajor() const { return MNCP_PROTOCOL_VERSION >> 8; }
    int protocolMinor() const { return MNCP_PROTOCOL_VERSION & 0xFF; }

    Q_INVOKABLE void sendKey(DeviceBase::mncp_key_code key);
    Q_INVOKABLE void sendRotary(int type, int number);
    // The file senders return true when the command is queued, false when the
    // file could not be read or the LUT has no protocol: nothing is sent then.
    Q_INVOKABLE bool sendLutFile(LutType type, LutFunc func, int id, const QUrl& url);
    Q_INVOKABLE bool saveLutFile(LutType type, LutFunc func, int id, const QUrl& url = QUrl());
    Q_INVOKABLE void loadLut(LutType type, LutFunc func, int id);
    Q_INVOKABLE void setLut(LutType type, LutFunc func, int id, bool on);
    // Whether the command (protocol, request) is the one setLut queues for
    // these arguments: the monitor reports no LUT state, so a page that shows
    // the user's last choice takes it back when the monitor refuses exactly
    // that command.
    Q_INVOKABLE bool isLutSwitch(int protocol, int request, LutType type, LutFunc func, int id, bool on) const;
    Q_INVOKABLE void setUserIP(const QString& address, const QString& mask, const QString& gate);

    // Model, version, serial, channel count, port count.
    void queryMonitorInfo();
    void query1dlutAttr();
    void query3dlutAttr();

    void processData(const QByteArray& data, const transport_header& header) override;

    // Protocol of a LUT operation, or 0 when the LUT has none (the reason is
    // logged). Public so that the table can be checked as a whole.
    enum class LutOp { Send, SaveOrSet, Load };
    static quint16 lutProtocol(LutOp op, int type, int func);

signals:
    void cScopeStreamChanged();
    void dit1dlut_inbitChanged();
    void dit1dlut_outbitChanged();
    void dit3dlut_inbitChanged();
    void dit3dlut_outbitChanged();
    void dit3dlut_sizeChanged();

private:
    using Decoder = void (Monitor::*)(const QByteArray&);

    void init();
    void socketDisconnected() override;
    void socketConnected() override;
    void handleBasicInfo(const QByteArray& data);
    void handleChannelInfo(const QByteArray& data);
    void handle1dlutDit(const QByteArray& data);
    void handle3dlutDit(const QByteArray& data);
    void handleCaptureFrame(const QByteArray& data);
    void handleMeter(const QByteArray& data);

    int m_dit1dlutInbit = 10;
    int m_dit1dlutOutbit = 10;
    int m_dit3dlutInbit = 10;
    int m_dit3dlutOutbit = 10;
    int m_dit3dlutSize = 17;
    transport_header m_lastHeader;
    ScopeStream m_scopeStream;

    static std::map<unsigned short, Decoder> m_pdmap;
};

#endif // MONITOR_H
