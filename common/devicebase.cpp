#include "devicebase.h"
#include "logging.h"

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
    qCDebug(lcLink) << "DeviceBase Constructor Completed";
}

DeviceBase::~DeviceBase()
{
    // The handler outlives this body; its last state change must not call
    // back into a device that is already half destroyed.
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

void DeviceBase::socketStateChanged(QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::UnconnectedState)
        qCDebug(lcLink) << "DeviceBase::  State Disconnected" << "socketStateChanged";
    emit stateChanged(getState());
}
