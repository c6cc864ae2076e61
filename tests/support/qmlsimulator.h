// The simulator as QML test cases see it (module MncpTest 1.0, type
// SimulatedDevice): a simulated device on a free loopback address, with its
// identity options and what arrived, so that a page test can drive a real
// device model against it and check the wire.
#ifndef QMLSIMULATOR_H
#define QMLSIMULATOR_H

#include "mncpsim.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace testsupport {

class QmlSimulator : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // "monitor" or "box"; read once, when the object is complete.
    Q_PROPERTY(QString kind MEMBER m_kind)
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(bool listening READ listening CONSTANT)
    // Identity the device reports (read by the simulator at every query).
    Q_PROPERTY(QString model READ model WRITE setModel)
    Q_PROPERTY(QString serial READ serial WRITE setSerial)
    Q_PROPERTY(QString version READ version WRITE setVersion)

public:
    explicit QmlSimulator(QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QString address() const { return m_sim.addressText(); }
    bool listening() const { return m_listening; }
    QString model() const { return option("model"); }
    QString serial() const { return option("serial"); }
    QString version() const { return option("version"); }
    void setModel(const QString& v) { m_sim.setOption(QStringLiteral("model"), v); }
    void setSerial(const QString& v) { m_sim.setOption(QStringLiteral("serial"), v); }
    void setVersion(const QString& v) { m_sim.setOption(QStringLiteral("version"), v); }

    Q_INVOKABLE int commandCount() const { return m_sim.commandCount(); }
    // One map per command: protocol, request, size (payload bytes), payload
    // (as hex text) and header (the 12 bytes as received, hex with blanks).
    Q_INVOKABLE QVariantMap command(int index) const;
    // Requests of the commands with this protocol, in order of arrival.
    Q_INVOKABLE QVariantList requests(int protocol) const;
    Q_INVOKABLE bool hasProtocol(int protocol) const;
    Q_INVOKABLE void clearCommands() { m_sim.clearCommands(); }
    Q_INVOKABLE void setErrorStatus(int protocol, int request, int status);
    // The device answers (protocol, request) with this payload, given as hex
    // text, until clearReplies().
    Q_INVOKABLE void setReply(int protocol, int request, const QString& hexPayload);
    Q_INVOKABLE void clearReplies() { m_sim.clearReplies(); }
    Q_INVOKABLE int clientCount() const { return m_sim.clientCount(); }

private:
    QString option(const char* key) const { return m_sim.option(QString::fromLatin1(key)).toString(); }

    mncpsim::Simulator m_sim;
    QString m_kind = QStringLiteral("monitor");
    bool m_listening = false;
};

// Makes SimulatedDevice known to QML test cases.
void registerQmlTestTypes();

} // namespace testsupport

#endif // QMLSIMULATOR_H
