// A box model connected over loopback to the simulated box, with the
// connection's query burst already answered.
#ifndef BOXRIG_H
#define BOXRIG_H

#include "logging.h"
#include "mncp.h"
#include "mncpsim.h"
#include "quorbel.h"
#include "simbox.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QtTest>

// One command as the simulator recorded it, in a form QCOMPARE can print.
struct Wire
{
    int protocol = 0;
    int request = 0;
    QByteArray payload;

    bool operator==(const Wire& o) const
    {
        return protocol == o.protocol && request == o.request && payload == o.payload;
    }
};
Q_DECLARE_METATYPE(Wire)
Q_DECLARE_METATYPE(QList<Wire>)

namespace QTest {
template <>
inline char* toString(const Wire& w)
{
    return qstrdup(QStringLiteral("0x%1/0x%2 [%3]")
                       .arg(w.protocol, 4, 16, QLatin1Char('0'))
                       .arg(w.request, 4, 16, QLatin1Char('0'))
                       .arg(QString::fromLatin1(w.payload.toHex(' ')))
                       .toLatin1()
                       .constData());
}
} // namespace QTest

inline Wire key(int code)
{
    return {MNCP_PROTOCOL_KEY, code, {}};
}

inline Wire basic(int request)
{
    return {MNCP_PROTOCOL_BASIC_INFO, request, {}};
}

inline QList<Wire> basics(std::initializer_list<int> requests)
{
    QList<Wire> out;
    for (int r : requests)
        out.append(basic(r));
    return out;
}

// Turns every level of the device models' log on while it lives.
class DeviceLogOn
{
public:
    DeviceLogOn()
    {
        for (QtMsgType t : {QtDebugMsg, QtInfoMsg, QtWarningMsg}) {
            m_saved.append(lcDevice().isEnabled(t));
            category().setEnabled(t, true);
        }
    }
    ~DeviceLogOn()
    {
        int i = 0;
        for (QtMsgType t : {QtDebugMsg, QtInfoMsg, QtWarningMsg})
            category().setEnabled(t, m_saved.at(i++));
    }

private:
    static QLoggingCategory& category() { return const_cast<QLoggingCategory&>(lcDevice()); }
    QList<bool> m_saved;
};

class BoxRig
{
public:
    BoxRig()
    {
        sim.setPersonality(mncpsim::createPersonality(QStringLiteral("box")));
        box = static_cast<mncpsim::SimBox*>(sim.personality());
        sim.addStandardResponders();
    }

    ~BoxRig()
    {
        model.deviceCancelConnect();
    }

    // Listens, connects and waits until the reply to the last query of the
    // burst has been decoded; the simulator's record is cleared afterwards.
    bool connect()
    {
        if (!sim.listenOnFreeLoopback())
            return false;
        QSignalSpy last(&model, &Quorbel::boxLutInterpolationChanged);
        model.setAddress(sim.addressText());
        model.deviceConnect();
        if (!testsupport::waitUntil([&] { return last.count() > 0; }))
            return false;
        sim.clearCommands();
        return true;
    }

    // Waits for `count` commands, then returns them with any the model has
    // queued behind them (see drain): no fixed wait for what might follow.
    QList<Wire> wire(int count)
    {
        sim.waitForCommands(count);
        return drain();
    }

    // Everything the model has queued so far, in order: a version query goes
    // behind it through the one-command queue, and its arrival closes the list.
    QList<Wire> drain()
    {
        model.queryVersion();
        const bool marked = testsupport::waitUntil([this] {
            const QList<mncpsim::Command> c = sim.commands();
            return !c.isEmpty() && c.last().protocol == MNCP_PROTOCOL_BASIC_INFO
                   && c.last().request == MNCP_BASIC_VERSION;
        });
        QList<Wire> out;
        for (const mncpsim::Command& c : sim.commands())
            out.append({c.protocol, c.request, c.payload});
        if (marked)
            out.removeLast();
        else
            out.append({-1, -1, "no marker"});
        sim.clearCommands();
        return out;
    }

    // Sets the active mode and channel on both sides, as the box's reply to
    // a mode query would.
    void selectMode(int mode, int channel)
    {
        box->state().mode = quint16(mode);
        box->state().channel = quint16(channel);
        model.setBoxMode(mode);
        model.setBoxCh(channel);
    }

    // Hands the model a reply as if the box had sent it unasked.
    void reply(quint16 protocol, quint16 request, const QByteArray& payload)
    {
        sim.sendUnsolicited(mncpsim::Reply::ok(protocol, request, payload));
    }

    mncpsim::Simulator sim;
    mncpsim::SimBox* box = nullptr;
    Quorbel model;
};

#endif // BOXRIG_H
