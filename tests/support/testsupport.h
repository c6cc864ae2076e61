// Shared fixtures of the test programs.
#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include "devicebase.h"
#include "mncpsim.h"
#include "waits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtMessageHandler>

#include <functional>

namespace testsupport {

// Whether this program runs under AddressSanitizer, which slows it and keeps
// freed memory in quarantine (so the process's size no longer tells).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Serves a simulated device of this kind ("box", "monitor") with every
// standard responder and these options on a free loopback address; false
// when no address could be had.
bool serveSimulated(mncpsim::Simulator& sim, const QString& kind, const QVariantMap& options = {});

// A socket state's name, for what a test prints.
QString stateName(QAbstractSocket::SocketState state);

// Where a device's link stands, for a wait that ran out: its state, the
// model it was told, what awaits its reply and what is queued.
QString describeLink(DeviceBase& device);

// Connects the device to a simulator at this address and waits for the
// connected state.
bool connectDevice(DeviceBase& device, const QString& address, int timeoutMs = kWaitMs);

// A device object that records what the link hands it.
class RecordingDevice : public DeviceBase
{
    Q_OBJECT
public:
    struct Received
    {
        transport_header header;
        QByteArray payload;
    };

    explicit RecordingDevice(QObject* parent = nullptr, int port = MNCP_TCP_PORT)
        : DeviceBase(parent, port)
    {
    }

    void processData(const QByteArray& data, const transport_header& header) override
    {
        received.append({header, data});
        if (onData)
            onData(data, header);
    }

    // Connects to the simulator and waits for the connected state.
    bool connectTo(const mncpsim::Simulator& sim, int timeoutMs = kWaitMs)
    {
        return connectDevice(*this, sim.addressText(), timeoutMs);
    }

    QList<Received> received;
    std::function<void(const QByteArray&, const transport_header&)> onData;
};

// Collects log messages while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList messages() const;
    void clear();

private:
    QtMessageHandler m_previous;
};

// While it lives, no file this process writes grows past `bytes`: a write
// beyond fails half-way, as on a disk that fills up, and raises no signal.
// Root ignores file permissions, not this limit.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when the limit could not be set.
    bool active() const { return m_active; }

private:
    bool m_active = false;
    quint64 m_savedCurrent = 0;
    quint64 m_savedMaximum = 0;
    bool m_handlerSaved = false;
    void (*m_savedHandler)(int) = nullptr;
};

// Points HOME and the XDG folders at a private temporary folder while it lives.
class TempHomes
{
public:
    TempHomes();
    ~TempHomes();
    QString path() const { return m_dir.path(); }
    QString dataHome() const;
    QString configHome() const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

} // namespace testsupport

#endif // TESTSUPPORT_H
