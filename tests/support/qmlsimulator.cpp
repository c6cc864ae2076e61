/*
 * Exposes the simulator to QML as SimulatedDevice. The device kind set in QML picks a personality
 * once the component is complete, and then standard responders are added and it listens on
 * loopback. The query methods turn the recorded command list into plain QVariant values, and the
 * setters pass replies and error statuses on as 16-bit numbers.
 */
#include "qmlsimulator.h"

#include <QtQml>

#include <algorithm>

namespace testsupport {

QmlSimulator::QmlSimulator(QObject* parent)
    : QObject(parent)
{
}

// QML has set every property by now, so m_kind is final. An unknown kind leaves the simulator
// without a personality and not listening.
void QmlSimulator::componentComplete()
{
    auto personality = mncpsim::createPersonality(m_kind);
    if (!personality) {
        qWarning("SimulatedDevice: no device kind %s", qPrintable(m_kind));
        return;
    }
    m_sim.setPersonality(std::move(personality));
    m_sim.addStandardResponders();
    m_listening = m_sim.listenOnFreeLoopback();
}

QVariantMap QmlSimulator::command(int index) const
{
    const auto cmds = m_sim.commands();
    // An index out of range gives an empty map.
    if (index < 0 || index >= cmds.size())
        return {};
    const mncpsim::Command& c = cmds.at(index);
    // The payload bytes 01 02 become "0102", and the header becomes "01 02".
    return {
        {QStringLiteral("protocol"), int(c.protocol)},
        {QStringLiteral("request"), int(c.request)},
        {QStringLiteral("size"), c.payload.size()},
        {QStringLiteral("payload"), QString::fromLatin1(c.payload.toHex())},
        {QStringLiteral("header"), QString::fromLatin1(c.header.toHex(' '))},
    };
}

QVariantList QmlSimulator::requests(int protocol) const
{
    QVariantList out;
    for (const auto& c : m_sim.commands())
        if (c.protocol == protocol)
            out.append(int(c.request));
    return out;
}

bool QmlSimulator::hasProtocol(int protocol) const
{
    const auto cmds = m_sim.commands();
    return std::any_of(cmds.cbegin(), cmds.cend(), [protocol](const mncpsim::Command& c) { return c.protocol == protocol; });
}

void QmlSimulator::setErrorStatus(int protocol, int request, int status)
{
    // Each value is cut to 16 bits, so 65537 becomes 1.
    m_sim.setErrorStatus(quint16(protocol), quint16(request), quint16(status));
}

void QmlSimulator::setReply(int protocol, int request, const QString& hexPayload)
{
    m_sim.setReply(quint16(protocol), quint16(request), QByteArray::fromHex(hexPayload.toLatin1()));
}

void registerQmlTestTypes()
{
    // This must run before any document imports MncpTest 1.0.
    qmlRegisterType<QmlSimulator>("MncpTest", 1, 0, "SimulatedDevice");
}

} // namespace testsupport
