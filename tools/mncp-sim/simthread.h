// A simulated device on a thread of its own, as a device runs apart from the
// program that talks to it: the caller may block (a plain socket client, a
// busy reader) while the device goes on answering and writing.
#ifndef SIMTHREAD_H
#define SIMTHREAD_H

#include "mncpsim.h"
#include "scripteddevice.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QThread>

#include <functional>

namespace mncpsim {

template <typename Device>
class DeviceThread
{
public:
    // `setUp` runs on the device's thread before it listens on a free
    // loopback address.
    explicit DeviceThread(const std::function<void(Device&)>& setUp = {})
    {
        m_thread.start();
        m_sim = new Device;
        m_sim->moveToThread(&m_thread);
        run([&] {
            if (setUp)
                setUp(*m_sim);
            m_ok = m_sim->listenOnFreeLoopback();
            m_address = m_sim->address();
        });
    }
    ~DeviceThread()
    {
        run([this] { delete m_sim; });
        m_thread.quit();
        m_thread.wait();
    }
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // Runs f on the device's thread and returns when it is done.
    template <typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(m_sim, f, Qt::BlockingQueuedConnection);
    }
    bool ok() const { return m_ok; }
    QHostAddress address() const { return m_address; }
    QString addressText() const { return m_address.toString(); }
    // For use inside run() only: it lives on the other thread.
    Device* sim() const { return m_sim; }
    int clientCount()
    {
        int n = 0;
        run([&] { n = m_sim->clientCount(); });
        return n;
    }

private:
    QThread m_thread;
    Device* m_sim = nullptr;
    bool m_ok = false;
    QHostAddress m_address;
};

using SimThread = DeviceThread<Simulator>;
using ScriptedThread = DeviceThread<ScriptedDevice>;

} // namespace mncpsim

#endif // SIMTHREAD_H
