// The device object that tabs and pages see: its address, its connection
// (one SocketHandler held by value), connect / cancel / disconnect for QML,
// the link's error signals re-emitted as its own, and the remote key codes.
// It also keeps what every device model asks and decodes alike: the model
// name, version, serial, port and channel counts, the channel records, the
// capture item, and the reset of all that when the connection ends.
#ifndef DEVICEBASE_H
#define DEVICEBASE_H

#include "captureframe.h"
#include "channelinfo.h"
#include "mncp.h"
#include "payload.h"
#include "sockethandler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QTcpSocket>
#include <QUrl>

// The models use the base's state property and stateChanged signal rather
// than declaring their own: one signal, heard alike by QML and by every
// holder of a DeviceBase*.
class DeviceBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QTcpSocket::SocketState state READ getState NOTIFY stateChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString serial READ serial WRITE setSerial NOTIFY serialChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(int port_num READ portNum WRITE setPortNum NOTIFY portNumChanged)
    Q_PROPERTY(int channel_num READ channelNum WRITE setChannelNum NOTIFY channelNumChanged)
    Q_PROPERTY(QQmlListProperty<ChannelInfo> channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(CaptureFrame* cCaptureFrame READ getCaptureFrame NOTIFY cCaptureFrameChanged)

public:
    // The request of every MNCP_PROTOCOL_KEY message. Rotary codes follow
    // 64 + 16 x action + knob (action 0 push, 1 clockwise, 2 anticlockwise).
    // A fixed underlying type: QML may pass any number as a key.
    enum mncp_key_code : int {
        MNCP_KEY_POWER_OFF = 0,
        MNCP_KEY_POWER_ON = 1,
        MNCP_KEY_INPUT0 = 16,
        MNCP_KEY_INPUT1,
        MNCP_KEY_INPUT2,
        MNCP_KEY_INPUT3,
        MNCP_KEY_INPUT4,
        MNCP_KEY_INPUT5,
        MNCP_KEY_INPUT6,
        MNCP_KEY_INPUT7,
        MNCP_KEY_MENU = 32,
        MNCP_KEY_MENU_UP = 33,
        MNCP_KEY_MENU_DOWN = 34,
        MNCP_KEY_MENU_LEFT = 35,
        MNCP_KEY_MENU_RIGHT = 36,
        MNCP_KEY_MENU_ENTER = 37,
        MNCP_KEY_F0 = 48,
        MNCP_KEY_F1,
        MNCP_KEY_F2,
        MNCP_KEY_F3,
        MNCP_KEY_F4,
        MNCP_KEY_F5,
        MNCP_KEY_F6,
        MNCP_KEY_F7,
        MNCP_KEY_ROTARY_PB0 = 64,
        MNCP_KEY_ROTARY_PB1,
        MNCP_KEY_ROTARY_PB2,
        MNCP_KEY_ROTARY_PB3,
        MNCP_KEY_ROTARY_PB4,
        MNCP_KEY_ROTARY_PB5,
        MNCP_KEY_ROTARY_PB6,
        MNCP_KEY_ROTARY_PB7,
        MNCP_KEY_ROTARY_CW0 = 80,
        MNCP_KEY_ROTARY_CW1,
        MNCP_KEY_ROTARY_CW2,
        MNCP_KEY_ROTARY_CW3,
        MNCP_KEY_ROTARY_CW4,
        MNCP_KEY_ROTARY_CW5,
        MNCP_KEY_ROTARY_CW6,
        MNCP_KEY_ROTARY_CW7,
        MNCP_KEY_ROTARY_CCW0 = 96,
        MNCP_KEY_ROTARY_CCW1,
        MNCP_KEY_ROTARY_CCW2,
        MNCP_KEY_ROTARY_CCW3,
        MNCP_KEY_ROTARY_CCW4,
        MNCP_KEY_ROTARY_CCW5,
        MNCP_KEY_ROTARY_CCW6,
        MNCP_KEY_ROTARY_CCW7,
        MNCP_KEY_MODE_1 = 112,
        MNCP_KEY_MODE_2 = 113,
        MNCP_KEY_MODE_3 = 114,
        MNCP_KEY_CH_1 = 128,
        MNCP_KEY_CH_2 = 129,
        MNCP_KEY_LUT_INTERPOLATION_1 = 144,
        MNCP_KEY_LUT_INTERPOLATION_2 = 145,
    };
    Q_ENUM(mncp_key_code)

    // The socket states under names QML reads through the device's type
    // (Monitor.ConnectedState, Quorbel.ConnectedState), with the values of
    // QAbstractSocket.
    enum SocketStateName {
        UnconnectedState = QAbstractSocket::UnconnectedState,
        HostLookupState = QAbstractSocket::HostLookupState,
        ConnectingState = QAbstractSocket::ConnectingState,
        ConnectedState = QAbstractSocket::ConnectedState,
        BoundState = QAbstractSocket::BoundState,
        ListeningState = QAbstractSocket::ListeningState,
        ClosingState = QAbstractSocket::ClosingState,
    };
    Q_ENUM(SocketStateName)

    static constexpr int rotaryKeyCode(int action, int knob) { return 64 + 16 * action + knob; }
    // Knobs 0 to 7: a larger number would give another key's code.
    static constexpr int kRotaryKnobs = 8;
    // The key code of a turn or push (action 0 to 2) of a knob; false, with
    // a log line, for an action or knob the devices do not have.
    static bool rotaryKey(int action, int knob, quint16* code);

    // The two kinds of LUT of every device, read in QML through the device's
    // type (Monitor.LUT_TYPE_3D, Quorbel.LUT_TYPE_1D). A fixed underlying
    // type: QML may pass any number, and every int must be a valid value to
    // compare against.
    enum LutType : int {
        LUT_TYPE_1D = 0,
        LUT_TYPE_3D = 1,
    };
    Q_ENUM(LutType)

    // Channel numbers travel in the high byte of a channel request.
    static constexpr int kMaxChannels = 256;

    DeviceBase(QObject* parent, int port);
    ~DeviceBase() override;

    Q_INVOKABLE void deviceConnect();
    Q_INVOKABLE void deviceCancelConnect();
    Q_INVOKABLE void deviceDisconnect();

    void appendCmd(ushort protocol, ushort request);
    void appendCmd(ushort protocol, ushort request, const QByteArray& data);
    void appendCmd(ushort protocol, ushort request, const mncp::Payload& payload);

    QTcpSocket::SocketState getState() const;
    QString address() const;
    void setAddress(const QString& address);

    // Called once per reply that carries a payload, with the whole payload
    // and its checked header in host order. The link tells it as it tells
    // its signals (sockethandler.h): in order, never re-entered, and the
    // model may do anything from it. A command queued from here goes out
    // after the one this reply answers has ended; a Disconnect stops the
    // replies that follow.
    virtual void processData(const QByteArray& data, const transport_header& header) = 0;

    SocketHandler* handler() { return &socketHandler; }

    // ---- what the device reports of itself ---------------------------------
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

    void queryModel();
    void queryVersion();
    void querySerial();
    void queryChannels();
    void queryPorts();
    void queryChannelPort(int channel) { queryChannelItem(channel, MNCP_CHANNEL_PORT); }
    void queryChannelMode(int channel) { queryChannelItem(channel, MNCP_CHANNEL_MODE); }
    void queryChannelBright(int channel) { queryChannelItem(channel, MNCP_CHANNEL_BRIGHT); }
    void queryChannelContrast(int channel) { queryChannelItem(channel, MNCP_CHANNEL_CONTRAST); }
    void queryChannelChroma(int channel) { queryChannelItem(channel, MNCP_CHANNEL_CHROMA); }
    void queryChannelHue(int channel) { queryChannelItem(channel, MNCP_CHANNEL_HUE); }
    void queryChannelVolume(int channel) { queryChannelItem(channel, MNCP_CHANNEL_VOLUME); }
    void queryChannelName(int channel) { queryChannelItem(channel, MNCP_CHANNEL_NAME); }
    // Name, then mode.
    void queryChannelInfo(int channel);

    // ---- commands that mean the same to every device ------------------------
    Q_INVOKABLE void setUMD(bool umdOn, const QString& umdStr);
    Q_INVOKABLE void setTally(bool red, bool green);
    Q_INVOKABLE void setWiFi(bool wifiOn);
    // False, with nothing sent, for a network name holding ':' (see
    // mncp::userWifiPayload); the pages tell the user then.
    Q_INVOKABLE bool setUserWIFI(const QString& ssid, const QString& password);
    // True when the command is queued; false, with nothing sent, when the
    // file was refused (see mncp::readFileToSend).
    Q_INVOKABLE bool updateFirmware(const QUrl& url);
    void sendFirmware(const mncp::Payload& data, bool brec);

    // The capture item of a capture window (type 2; other types are ignored).
    // Borrowed: the window may close and destroy it while frames are still on
    // their way, and the pointer turns null then.
    Q_INVOKABLE void registerFeature(CaptureFrame* feature, int type);
    CaptureFrame* getCaptureFrame() const { return m_captureFrame.data(); }

protected slots:
    virtual void socketStateChanged(QAbstractSocket::SocketState state);

protected:
    // The end of a connection: run when the link tells Unconnected, before
    // stateChanged, once per connection whose start was told. The base only
    // logs it; the models reset what they showed of the device.
    virtual void socketDisconnected();
    // The start of a connection: run when the link tells connectionUp, once
    // every listener has heard Connected; the models ask their first
    // queries. Not run for a connection let go or ended before then.
    virtual void socketConnected() {}

    // The part of a model's reset that every model shares: texts emptied,
    // counts to 0, destroyChannel, then the channel list emptied and its
    // records deleted (see dropChannelRecords), and channelsChanged when the
    // list held any.
    void resetDeviceInfo();
    // Decodes the basic-information replies every device gives (model,
    // version, serial, channel count, port count); false for any other
    // request, which is the model's to decode.
    bool decodeDeviceInfo(const QByteArray& data, const transport_header& header);
    // A channel-information reply, applied to the record of its channel.
    void decodeChannelInfo(const QByteArray& data, const transport_header& header);

signals:
    void addressChanged();
    // The six below are the link's, told as it tells them: in the order they
    // happened, never while a handler of another of them (or processData) still
    // runs, and a handler may connect, disconnect, cancel, queue commands or
    // delete the device from any of them. A handler that runs an event loop
    // of its own hears nothing more of the device until it returns, so it
    // must not wait there for a reply of its own device.
    // The state the link has told; getState() reads it. From HostLookup or
    // Connecting, Disconnect or Cancel end the attempt with the queue as it
    // was; from Connected the model's first queries follow unless the
    // connection is let go first; from Closing, Cancel, Disconnect or
    // Connect drop the connection at once; Unconnected comes once per
    // connection, after its last reply, and Connect from there starts the
    // next one.
    void stateChanged(QTcpSocket::SocketState state);
    // A reply header failed its CRC or version check: the connection closes
    // (its end follows), and a command queued from here waits for the next
    // connection.
    void commError(int protocol, int request, int status);
    // The device answered with an error status: the command awaiting its
    // reply has ended, the connection stays up, and the next command goes out.
    void protocolError(int protocol, int request, int status);
    // The device took a firmware image; once per upload.
    void updateFirmwareComplete();
    // A read or a write failed: the connection closes (its end follows), and
    // a command queued from here waits for the next connection.
    void socketReadException(QString emsg, QString action);
    void socketWriteException(QString emsg, QString action);

    void modelChanged();
    void serialChanged();
    void versionChanged();
    void portNumChanged();
    void channelNumChanged();
    void channelsChanged();
    // Emitted by the reset, before the channel list is emptied.
    void destroyChannel();
    void cCaptureFrameChanged();

protected:
    QString m_address;
    SocketHandler socketHandler;
    int devicePort;

private:
    void queryChannelItem(int channel, quint16 item);
    void processChannels(const QByteArray& data, const transport_header& header);
    void dropChannelRecords();

    QString m_model;
    QString m_serial;
    QString m_version;
    int m_portNum = 0;
    int m_channelNum = 0;
    QList<ChannelInfo*> m_channels;
    bool m_channelsListed = false; // a channel count came on this connection
    QPointer<CaptureFrame> m_captureFrame;
};

#endif // DEVICEBASE_H
