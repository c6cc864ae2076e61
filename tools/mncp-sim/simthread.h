// A simulator on a thread of its own, as a device runs apart from the program
// that talks to it: the caller may block (a plain socket client, a busy
// reader) while the device goes on answering and writing.
#ifndef SIMTHREAD_H
#define SIMTHREAD_H

#include "mncpsim.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QThread>

#include <functional>

namespace mncpsim {

class SimThread
{
public:
    // `setUp` runs on the simulator's thread before it listens on a free
    // loopback address.
    explicit SimThread(const std::function<void(Simulator&)>& setUp = {})
    {
        m_thread.start();
        m_sim = new Simulator;
        m_sim->moveToThread(&m_thread);
        run([&] {
            if (setUp)
                setUp(*m_sim);
            m_ok = m_sim->listenOnFreeLoopback();
            m_address = m_sim->address();
        });
    }
    ~SimThread()
    {
        run([this] { delete m_sim; });
        m_thread.quit();
        m_thread.wait();
    }
    SimThread(const SimThread&) = delete;
    SimThread& operator=(const SimThread&) = delete;

    // Runs f on the simulator's thread and returns when it is done.
    template <typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(m_sim, f, Qt::BlockingQueuedConnection);
    }
    bool ok() const { return m_ok; }
    QHostAddress address() const { return m_address; }
    QString addressText() const { return m_address.toString(); }
    // For use inside run() only: it lives on the other thread.
    Simulator* sim() const { return m_sim; }
    int clientCount()
    {
        int n = 0;
        run([&] { n = m_sim->clientCount(); });
        return n;
    }

private:
    QThread m_thread;
    Simulator* m_sim = nullptr;
    bool m_ok = false;
    QHostAddress m_address;
};

} // namespace mncpsim

#endif // SIMTHREAD_H
