// The device model of a video monitor (QML type Monitor): asks the monitor
// for its model, version, serial and channel and port counts on connection,
// decodes its replies into notifying properties and channel records, routes
// frame-capture and scope replies to the capture item and the scope stream,
// and turns the pages' calls into MNCP commands.
#ifndef MONITOR_H
#define MONITOR_H

#include "captureframe.h"
#include "channelinfo.h"
#include "devicebase.h"
#include "mncp.h"
#include "scopestream.h"

#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

#include <map>

class Monitor : public DeviceBase
{
    Q_OBJECT
    Q_PROPERTY(ScopeStream* cScopeStream READ getScopeStream NOTIFY cScopeStreamChanged)
    Q_PROPERTY(CaptureFrame* cCaptureFrame READ getCaptureFrame NOTIFY cCaptureFrameChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString serial READ serial WRITE setSerial NOTIFY serialChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QQmlListProperty<ChannelInfo> channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(int port_num READ portNum WRITE setPortNum NOTIFY portNumChanged)
    Q_PROPERTY(int channel_num READ channelNum WRITE setChannelNum NOTIFY channelNumChanged)
    Q_PROPERTY(int dit1dlut_inbit READ dit1dlut_inbit NOTIFY dit1dlut_inbitChanged)
    Q_PROPERTY(int dit1dlut_outbit READ dit1dlut_outbit NOTIFY dit1dlut_outbitChanged)
    Q_PROPERTY(int dit3dlut_inbit READ dit3dlut_inbit NOTIFY dit3dlut_inbitChanged)
    Q_PROPERTY(int dit3dlut_outbit READ dit3dlut_outbit NOTIFY dit3dlut_outbitChanged)
    Q_PROPERTY(int dit3dlut_size READ dit3dlut_size NOTIFY dit3dlut_sizeChanged)
    Q_PROPERTY(int protocol_major READ protocolMajor CONSTANT)
    Q_PROPERTY(int protocol_minor READ protocolMinor CONSTANT)

public:
    // A fixed underlying type: QML may pass any number, and every int must
    // be a valid value to compare against.
    enum LutType : int {
        LUT_TYPE_1D = 0,
        LUT_TYPE_3D = 1,
    };
    Q_ENUM(LutType)

    enum LutFunc : int {
        LUT_FUNC_CALIBRATION = 0,
        LUT_FUNC_DIT = 1,
        LUT_FUNC_BOX = 2,
        LUT_FUNC_POST_CALIBRATION = 3,
        LUT_FUNC_POST_DIT = 4,
    };
    Q_ENUM(LutFunc)

    // Channel numbers travel in the high byte of a channel request.
    static constexpr int MaxChannels = 256;

    explicit Monitor(DeviceBase* parent = nullptr);
    ~Monitor() override;

    ScopeStream* getScopeStream() { return &m_scopeStream; }
    CaptureFrame* getCaptureFrame() const { return m_captureFrame.data(); }

    QString model() const { return m_model; }
    QString serial() const { return m_serial; }
    QString version() const { return m_version; }
    int portNum() const { return m_portNum; }
    int channelNum() const { return m_channelNum; }
    void setModel(const QString& model);
    void setSerial(const QString& serial);
    void setVersion(const QString& version);
    void setPortNum(int count);
    void setChannelNum(int count);

    QQmlListProperty<ChannelInfo> channels();
    const QList<ChannelInfo*>& channelList() const { return m_channels; }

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
    Q_INVOKABLE void setUMD(bool umdOn, const QString& umdStr);
    Q_INVOKABLE void setTally(bool red, bool green);
    Q_INVOKABLE bool updateFirmware(const QUrl& url);
    Q_INVOKABLE void setUserIP(const QString& address, const QString& mask, const QString& gate);
    Q_INVOKABLE void setUserWIFI(const QString& ssid, const QString& password);
    Q_INVOKABLE void setWiFi(bool wifiOn);
    Q_INVOKABLE void registerFeature(CaptureFrame* feature, int type);

    void queryModel();
    void queryVersion();
    void querySerial();
    void queryChannels();
    void queryPorts();
    void queryMonitorInfo();
    void queryChannelPort(quint8 channel);
    void queryChannelMode(quint8 channel);
    void queryChannelBright(quint8 channel);
    void queryChannelContrast(quint8 channel);
    void queryChannelChroma(quint8 channel);
    void queryChannelHue(quint8 channel);
    void queryChannelVolume(quint8 channel);
    void queryChannelName(quint8 channel);
    void queryChannelInfo(quint8 channel);
    void query1dlutAttr();
    void query3dlutAttr();

    void processData(const QByteArray& data, const transport_header& header) override;

    // Protocol of a LUT operation, or 0 when the LUT has none (the reason is
    // logged). Public so that the table can be checked as a whole.
    enum class LutOp { Send, SaveOrSet, Load };
    static quint16 lutProtocol(LutOp op, int type, int func);

protected slots:
    void socketStateChanged(QAbstractSocket::SocketState state) override;

signals:
    void cScopeStreamChanged();
    void cCaptureFrameChanged();
    void modelChanged();
    void serialChanged();
    void versionChanged();
    void portNumChanged();
    void channelNumChanged();
    void dit1dlut_inbitChanged();
    void dit1dlut_outbitChanged();
    void dit3dlut_inbitChanged();
    void dit3dlut_outbitChanged();
    void dit3dlut_sizeChanged();
    void channelsChanged();
    void destroyChannel();

private:
    using Decoder = void (Monitor::*)(const QByteArray&);

    void init();
    void handleBasicInfo(const QByteArray& data);
    void processChannels(const QByteArray& data);
    void handleChannelInfo(const QByteArray& data);
    void handle1dlutDit(const QByteArray& data);
    void handle3dlutDit(const QByteArray& data);
    void handleCaptureFrame(const QByteArray& data);
    void handleMeter(const QByteArray& data);
    void queryChannelItem(quint8 channel, quint16 item);

    QString m_model;
    QString m_serial;
    QString m_version;
    int m_portNum = 0;
    int m_channelNum = 0;
    int m_dit1dlutInbit = 10;
    int m_dit1dlutOutbit = 10;
    int m_dit3dlutInbit = 10;
    int m_dit3dlutOutbit = 10;
    int m_dit3dlutSize = 17;
    transport_header m_lastHeader;
    QList<ChannelInfo*> m_channels;
    bool m_channelsListed = false; // a channel count came on this connection
    ScopeStream m_scopeStream;
    // Borrowed from the capture window, which may close and destroy it while
    // frames are still on their way: the guard turns it null then.
    QPointer<CaptureFrame> m_captureFrame;

    static std::map<unsigned short, Decoder> m_pdmap;
};

#endif // MONITOR_H
