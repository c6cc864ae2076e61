import QtTest 1.15

// A TestCase with what the QML tests share: the limit of their waits,
// finding a named child, a switch's handle at rest, and the tally marker that
// shows what a device model has put on the wire. A test file imports this
// folder (import "../../support/qml") and declares PageTestCase where it
// would declare TestCase.
TestCase {
    // How long a wait for what a device model, its link or a page does by
    // itself may take before the test calls it failed: a wait ends once its
    // condition holds, and under the sanitizers on a busy machine (load
    // about 50) a connection's queries take seconds. Given to every
    // tryCompare and tryVerify, whose own limit (five seconds) is too short
    // there.
    readonly property int waitMs: 60000

    // The child named `name` under `scope`; the test fails when there is none.
    function findIn(scope, name) {
        var item = findChild(scope, name)
        verify(item, name)
        return item
    }

    // A switch takes a click for on or off from where its handle is, and
    // the handle slides for a moment after every change: a click is
    // aimed once it rests at the end the switch shows.
    function handleAtRest(sw) {
        var panel = sw.__panel
        tryVerify(function () { return panel.__handle.x === (sw.checked ? panel.max : panel.min) },
                  waitMs, "the switch's handle never came to rest")
    }

    // The marker: a tally command with both lamps off, which no test has a
    // page send.
    function isMarker(command) {
        return command.protocol === 2 && command.request === 0x100
    }

    // Everything `device` has queued so far has reached `sim`: a marker
    // queued behind it has.
    function tally(device, sim) {
        function markers() {
            return sim.requests(2).filter(function (request) { return request === 0x100 }).length
        }
        var before = markers()
        device.setTally(false, false)
        tryVerify(function () { return markers() > before }, waitMs,
                  "marker never arrived; the device is in state " + device.state + " and " + sim.commandCount()
                  + " commands arrived")
    }

    // The commands (as `sim.command` gives them) that `action` put on the
    // wire from `device`, in order: nothing is waited for in vain.
    function sentBy(action, device, sim) {
        sim.clearCommands()
        action()
        tally(device, sim)
        var out = []
        for (var i = 0; i < sim.commandCount(); ++i) {
            var c = sim.command(i)
            if (isMarker(c))
                break
            out.push(c)
        }
        return out
    }
}
