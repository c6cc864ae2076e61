// A Monitor talking to the simulated monitor over loopback.
#ifndef MONITORRIG_H
#define MONITORRIG_H

#include "monitor.h"
#include "simmonitor.h"
#include "testsupport.h"

#include <algorithm>
#include <memory>

struct MonitorRig
{
    mncpsim::Simulator sim;
    mncpsim::SimMonitor* device = nullptr; // owned by sim
    Monitor monitor;

    // Listens before anything can connect, so the monitor's address is never
    // anything but the simulator's loopback address.
    explicit MonitorRig(quint32 channels = 2)
    {
        auto personality = std::make_unique<mncpsim::SimMonitor>();
        device = personality.get();
        device->setChannelCount(channels);
        sim.setPersonality(std::move(personality));
        sim.addStandardResponders();
        listening = sim.listenOnFreeLoopback();
        monitor.setAddress(sim.addressText());
    }

    bool idle() { return !monitor.handler()->commandInFlight() && monitor.handler()->queuedCount() == 0; }

    // Waits until the monitor has no command queued or awaiting its reply.
    bool waitIdle(int timeoutMs = testsupport::kWaitMs)
    {
        return testsupport::waitUntil([this] { return idle(); }, timeoutMs);
    }

    // Connects and waits until the connection burst (and the channel queries
    // it starts) has been answered.
    bool connect()
    {
        if (!listening)
            return false;
        monitor.deviceConnect();
        return testsupport::waitUntil([this] {
            return monitor.getState() == QAbstractSocket::ConnectedState && sim.commandCount() >= 5 && idle();
        });
    }

    // Runs `action`, then a marker query (the name of channel 255, which the
    // simulated monitor refuses), and returns the commands that arrived
    // before the marker: what `action` put on the wire, with no waiting for
    // something that should not happen.
    template <typename F>
    QList<mncpsim::Command> sent(F action)
    {
        sim.clearCommands();
        action();
        monitor.queryChannelName(255);
        const auto marker = [](const mncpsim::Command& c) {
            return c.protocol == MNCP_PROTOCOL_CHANNEL_INFO && c.request == 0xFF10;
        };
        if (!testsupport::waitUntil([&] {
                const auto cmds = sim.commands();
                return std::any_of(cmds.cbegin(), cmds.cend(), marker);
            })) {
            // A list no test expects: the marker never came back.
            mncpsim::Command lost;
            lost.protocol = 0xFFFF;
            return {lost};
        }
        QList<mncpsim::Command> out;
        for (const auto& c : sim.commands()) {
            if (marker(c))
                break;
            out.append(c);
        }
        waitIdle();
        return out;
    }

    bool listening = false;
};

namespace monitortest {

// Whether any captured log line contains `text`.
inline bool logged(const testsupport::LogCapture& log, const QString& text)
{
    for (const QString& m : log.messages())
        if (m.contains(text))
            return true;
    return false;
}

} // namespace monitortest

#endif // MONITORRIG_H
