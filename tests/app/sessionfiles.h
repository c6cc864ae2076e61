// File helpers shared by the tab list and profile tests.
#ifndef SESSIONFILES_H
#define SESSIONFILES_H

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// The bytes of a file; "<missing>" when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Watches a FIFO while it lives and tells whether anyone opened it, even
// for a moment (the system reports every open). A reader blocked in open()
// is let go at once (a writer turns up), so a test of code that should
// never open it fails instead of hanging.
class FifoProbe
{
public:
    explicit FifoProbe(const QString& path)
        : m_path(QFile::encodeName(path))
        , m_watch(watch(m_path))
        , m_thread([this] { run(); })
    {
    }
    ~FifoProbe()
    {
        stop();
        if (m_watch >= 0)
            ::close(m_watch);
    }
    bool opened()
    {
        stop();
        seen();
        return m_opened;
    }

private:
    // The system's reports of opens of the FIFO at path; -1 where there is
    // none there (or no reports).
    static int watch(const QByteArray& path)
    {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISFIFO(st.st_mode))
            return -1;
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && ::inotify_add_watch(fd, path.constData(), IN_OPEN | IN_DONT_FOLLOW) < 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void run()
    {
        while (!m_stop) {
            // Fails while no one reads; on anything but a FIFO it means nothing.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                struct stat st;
                if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
                    m_opened = true;
                ::close(fd);
            }
            seen();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Any open the system has reported.
    void seen()
    {
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while (m_watch >= 0 && (n = ::read(m_watch, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN)
                    m_opened = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    QByteArray m_path;
    int m_watch;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread; // last: it starts with the members above in place
};

// Locks the tab list as a running instance of the program does, for as
// long as it lives: the data folder first, then the lock file in it.
class ListLockHolder
{
public:
    explicit ListLockHolder(const QString& lockPath)
    {
        const QByteArray folder = QFile::encodeName(lockPath.section('/', 0, -2));
        m_folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_file = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_folder < 0 || ::flock(m_folder, LOCK_EX | LOCK_NB) != 0 || m_file < 0
            || ::flock(m_file, LOCK_EX | LOCK_NB) != 0)
            release();
    }
    ~ListLockHolder() { release(); }
    ListLockHolder(const ListLockHolder&) = delete;
    ListLockHolder& operator=(const ListLockHolder&) = delete;
    bool held() const { return m_file >= 0; }

private:
    void release()
    {
        for (int* fd : {&m_file, &m_folder}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    int m_folder = -1;
    int m_file = -1;
};

// Whether the folder at path is locked (flock) by another process, or
// another descriptor of this one: its exclusive lock is refused as held.
inline bool folderLockHeld(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The sanitizer's runtime this program runs with, if any: whatever else is
// preloaded into a process of it has to come after the runtime.
inline QString sanitizerRuntime()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QString();
    for (QByteArray line = maps.readLine(); !line.isEmpty(); line = maps.readLine()) {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash).trimmed();
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (name.startsWith("libasan.so") || name.startsWith("libclang_rt.asan"))
            return QFile::decodeName(path);
    }
    return QString();
}

// The processes started with env have these libraries preloaded, in this
// order (each passes on what it does not take to the next).
inline void preload(QProcessEnvironment* env, const QStringList& libraries)
{
    QStringList preload;
    const QString runtime = sanitizerRuntime();
    if (!runtime.isEmpty())
        preload << runtime;
    preload << libraries;
    env->insert(QStringLiteral("LD_PRELOAD"), preload.join(':'));
}

#endif // SESSIONFILES_H
