/*
 * Serves simulated devices to tests, connects device objects to them and waits for the connected
 * state, and holds fixtures that change process-wide state while they live. When the program
 * loads, a hook is installed that makes any header a simulated device refuses fatal. LogCapture
 * swaps in a message handler that records every message. FileSizeLimit lowers the file size limit
 * and ignores SIGXFSZ. TempHomes points HOME and the XDG variables at a temporary folder. Each
 * fixture saves the old state in its constructor and puts it back in its destructor, so nested
 * fixtures should end in the reverse order of their creation.
 */
#include "testsupport.h"

#include "sockethandler.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

namespace {
// No test sends a simulated device a header it must refuse: when one does, the
// link framed it wrongly (its CRC, say), and every test would wait out its
// time-outs for a reply that never comes. Stop at the first one instead.
[[maybe_unused]] const bool g_rejectionsAreFatal = [] {
    mncpsim::setRejectionHook([](const QByteArray& header, mncpsim::Rejection reason) {
        qFatal("A simulated device refused a request header the link sent (%s): %s. The link frames its "
               "commands wrongly; stopping here rather than waiting for replies that cannot come.",
               mncpsim::rejectionText(reason), header.toHex(' ').constData());
    });
    // The value is unused; returning it only lets the lambda run once, during static
    // initialization.
    return true;
}();
} // namespace

bool serveSimulated(mncpsim::Simulator& sim, const QString& kind, const QVariantMap& options)
{
    sim.setPersonality(mncpsim::createPersonality(kind));
    sim.addStandardResponders();
    // Options are set after the standard responders, in the map's key order.
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        sim.setOption(it.key(), it.value());
    // When the kind gave no personality, && stops before listening, so nothing is served and the
    // result is false.
    return sim.personality() && sim.listenOnFreeLoopback();
}

QString stateName(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        return QStringLiteral("Unconnected");
    case QAbstractSocket::HostLookupState:
        return QStringLiteral("HostLookup");
    case QAbstractSocket::ConnectingState:
        return QStringLiteral("Connecting");
    case QAbstractSocket::ConnectedState:
        return QStringLiteral("Connected");
    case QAbstractSocket::BoundState:
        return QStringLiteral("Bound");
    case QAbstractSocket::ListeningState:
        return QStringLiteral("Listening");
    case QAbstractSocket::ClosingState:
        return QStringLiteral("Closing");
    }
    // A value outside the listed states falls through to its number: 99 gives "99".
    return QString::number(int(state));
}

QString describeLink(DeviceBase& device)
{
    // The second arg() fills %5 with the queue length after the first has filled %1 to %4.
    return QStringLiteral("%1 to %2, model \"%3\", %4 awaiting its reply, %5 queued")
        .arg(stateName(device.getState()), device.address(), device.model(),
             device.handler()->commandInFlight() ? QStringLiteral("a command") : QStringLiteral("nothing"))
        .arg(device.handler()->queuedCount());
}

bool connectDevice(DeviceBase& device, const QString& address, int timeoutMs)
{
    device.setAddress(address);
    device.deviceConnect();
    // When the wait runs out, describeLink's text goes into the message about the failed wait.
    return waitUntil([&] { return device.getState() == QAbstractSocket::ConnectedState; },
                     [&] { return describeLink(device); }, timeoutMs);
}

namespace {
QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_chained = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    {
        QMutexLocker lock(&g_logMutex);
        // The lock covers only the append, so the chained handler runs unlocked.
        g_log.append(msg);
    }
    // Debug messages are recorded but not passed on; all other types still reach the previous
    // handler.
    if (type != QtDebugMsg && g_chained)
        g_chained(type, context, msg);
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
    // The previous handler is kept both to restore it and to chain to it.
    m_previous = qInstallMessageHandler(captureHandler);
    g_chained = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&g_logMutex);
    return g_log;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct rlimit limit;
    // On failure nothing is changed: m_active and m_handlerSaved stay false, so the destructor
    // does nothing.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_savedCurrent = limit.rlim_cur;
    m_savedMaximum = limit.rlim_max;
    // A write past the limit then fails with EFBIG instead of ending the process.
    m_savedHandler = signal(SIGXFSZ, SIG_IGN);
    m_handlerSaved = m_savedHandler != SIG_ERR;
    // Only the soft limit moves; a value above the hard limit makes setrlimit fail and leaves
    // m_active false.
    limit.rlim_cur = rlim_t(bytes);
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_active) {
        struct rlimit limit;
        limit.rlim_cur = rlim_t(m_savedCurrent);
        limit.rlim_max = rlim_t(m_savedMaximum);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The signal handler is restored even when the limit was never set.
    if (m_handlerSaved)
        signal(SIGXFSZ, m_savedHandler);
}

TempHomes::TempHomes()
{
    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"};
    const char* subdirs[] = {"home", "data", "config", "runtime", "cache"};
    for (int i = 0; i < 5; ++i) {
        m_saved.append({names[i], qgetenv(names[i])});
        const QString p = m_dir.path() + QLatin1Char('/') + QLatin1String(subdirs[i]);
        QDir().mkpath(p);
        // Index 3 is XDG_RUNTIME_DIR, given owner-only (0700) permissions, as Qt expects of a
        // runtime directory.
        if (i == 3)
            QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(names[i], p.toLocal8Bit());
    }
}

TempHomes::~TempHomes()
{
    for (const auto& kv : qAsConst(m_saved)) {
        // A variable that was unset, or was set to an empty value, ends up unset.
        if (kv.second.isEmpty())
            qunsetenv(kv.first.constData());
        else
            qputenv(kv.first.constData(), kv.second);
    }
}

QString TempHomes::dataHome() const
{
    // These paths must match the subfolder names used in the constructor.
    return m_dir.path() + QStringLiteral("/data");
}

QString TempHomes::configHome() const
{
    return m_dir.path() + QStringLiteral("/config");
}

} // namespace testsupport
