// The device object that tabs and pages see: its address, its connection
// (one SocketHandler held by value), connect / cancel / disconnect for QML,
// the link's error signals re-emitted as its own, and the remote key codes.
#ifndef DEVICEBASE_H
#define DEVICEBASE_H

#include "mncp.h"
#include "sockethandler.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>

// The models use the base's state property and stateChanged signal rather
// than declaring their own: one signal, heard alike by QML and by every
// holder of a DeviceBase*.
class DeviceBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QTcpSocket::SocketState state READ getState NOTIFY stateChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)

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
    // and its checked header in host order.
    virtual void processData(const QByteArray& data, const transport_header& header) = 0;

    SocketHandler* handler() { return &socketHandler; }

protected slots:
    virtual void socketStateChanged(QAbstractSocket::SocketState state);

signals:
    void addressChanged();
    void stateChanged(QTcpSocket::SocketState state);
    void commError(int protocol, int request, int status);
    void protocolError(int protocol, int request, int status);
    void updateFirmwareComplete();
    void socketReadException(QString emsg, QString action);
    void socketWriteException(QString emsg, QString action);

protected:
    QString m_address;
    SocketHandler socketHandler;
    int devicePort;
};

#endif // DEVICEBASE_H
