import QtQuick 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"
import "qrc:/quorbel/LutIdentity.js" as Identity

// The box's LUT slot with a real Quorbel against the simulated box: every
// flow gives exactly the command it names on the wire, with the slot id and
// the cube precision in the request and the file's or identity text's bytes
// as payload; refused files send nothing and say so.
Item {
    id: root
    width: 1000
    height: 500

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
    }

    SimulatedDevice { id: sim; kind: "box" }
    BoxSlots { id: host }

    PageTestCase {
        name: "LutSlot"
        when: windowShown

        readonly property int dit1d: 0x0301
        readonly property int box1d: 0x0302
        readonly property int dit3d: 0x0311

        function slotNamed(name) {
            return { "front": host.front, "cube": host.cube, "back": host.back }[name]
        }

        function find(item, name) {
            return findIn(item, name)
        }

        function initTestCase() {
            host.connectTo(sim)
            tryCompare(host.device, "state", Quorbel.ConnectedState, waitMs)
            tryCompare(host.device, "box_mode", 1, waitMs)
        }

        function init() {
            host.device.setCube(3)
            settle()
            sim.clearCommands()
        }

        // Every test starts in single-channel mode.
        function cleanup() {
            if (host.device.box_mode !== 1)
                enterMode(1)
        }

        // Everything queued so far has arrived: a tally command queued
        // behind it has.
        function settle() {
            tally(host.device, sim)
        }

        // Commands on `protocol` since the last clear, tally markers left out.
        function commands(protocol) {
            var out = []
            for (var i = 0; i < sim.commandCount(); ++i) {
                var c = sim.command(i)
                if (c.protocol === protocol)
                    out.push(c)
            }
            return out
        }

        function hex(text) {
            var out = ""
            for (var i = 0; i < text.length; ++i)
                out += ("0" + text.charCodeAt(i).toString(16)).slice(-2)
            return out
        }

        function writeFile(name, content) {
            var path = testFiles.home + "/luts/" + name
            verify(testFiles.write(path, content))
            return testFiles.url(path)
        }

        // A dialog exists only while shown: waits until `name` is.
        function shownDialog(slot, name) {
            tryVerify(function () { var d = findChild(slot, name); return d !== null && d.visible }, waitMs, name)
            return findChild(slot, name)
        }

        function isShown(slot, name) {
            var dialog = findChild(slot, name)
            return dialog !== null && dialog.visible
        }

        // The slot's button opens the file dialog, which takes `url`.
        function choose(slot, dialogName, url) {
            mouseClick(find(slot, dialogName === "sendDialog" ? "previewButton" : "saveButton"))
            var dialog = shownDialog(slot, dialogName)
            dialog.clearSelection()
            dialog.addSelection(url)
            dialog.accept()
        }

        // The box's mode, as a key sets it; its follow-up query comes later.
        function enterMode(mode) {
            host.device.sendKey(Quorbel.MNCP_KEY_MODE_1 + mode - 1)
            tryCompare(host.device, "box_mode", mode, waitMs)
            settle()
            sim.clearCommands()
        }

        function clear(slot, spin, answer) {
            find(slot, "deleteSpin").value = spin
            mouseClick(find(slot, "deleteButton"))
            var ask = shownDialog(slot, "deleteDialog")
            compare(ask.text, "Are you sure you wish to clear LUT data from slot " + spin + "? This cannot be undone.")
            ask.click(answer)
        }

        function test_clear_data() {
            return [
                { tag: "front 1D, Id 5", slot: "front", mode: 1, spin: 5, protocol: 0x0301,
                  requests: [0x304, 0x404], text: Identity.identity1D(), size: 73779 },
                { tag: "back 1D in dual-channel mode, whatever the precision", slot: "back", mode: 2, bits: 0,
                  spin: 16, protocol: 0x0302, requests: [0x30f, 0x40f], text: Identity.identity1D(), size: 73779 },
                { tag: "1D in the test-pattern mode", slot: "front", mode: 3, spin: 1, protocol: 0x0301,
                  requests: [0x300, 0x400], text: Identity.identity1D(), size: 73779 },
                { tag: "3D single channel, 12 bits", slot: "cube", mode: 1, bits: 3, spin: 2, protocol: 0x0311,
                  requests: [0x331, 0x401], text: Identity.identityCube33(), size: 970314 },
                { tag: "3D dual channel, 8 bits", slot: "cube", mode: 2, bits: 1, spin: 3, protocol: 0x0311,
                  requests: [0x312, 0x402], text: Identity.identityCube17(), size: 162144 },
                { tag: "3D test pattern, the cube size the box reports", slot: "cube", mode: 3, bits: 2, spin: 1,
                  protocol: 0x0311, requests: [0x320, 0x400], text: Identity.identityCube33(), size: 970314 }
            ]
        }

        // The identity text goes to the slot shown, then the slot is
        // recalled; payload byte for byte.
        function test_clear(data) {
            if (host.device.box_mode !== data.mode)
                enterMode(data.mode)
            if (data.bits !== undefined)
                host.device.setCube(data.bits)
            compare(data.text.length, data.size)
            var slot = slotNamed(data.slot)
            clear(slot, data.spin, StandardButton.Yes)
            settle()
            compare(sim.requests(data.protocol), data.requests)
            var stored = commands(data.protocol)[0]
            compare(stored.size, data.size)
            if (data.size < 500000)
                compare(stored.payload, hex(data.text))
            else
                compare(stored.payload.slice(-54), hex("1.000000 1.000000 1.000000\n"))
            compare(commands(data.protocol)[1].size, 0)
        }

        // A cube size for which there is no identity cube: nothing is
        // stored, and the user is told the slot was not cleared.
        function test_clear_without_identity_cube() {
            enterMode(3)
            host.device.boxmode3_3dlut_size = 65
            clear(host.cube, 2, StandardButton.Yes)
            var message = shownDialog(host.cube, "notSentMessage")
            compare(message.text, "LUT slot 2 cannot be cleared in the box's current mode.")
            message.close()
            settle()
            compare(commands(dit3d).length, 0)
        }

        function test_clear_no() {
            clear(host.front, 4, StandardButton.No)
            clear(host.cube, 4, StandardButton.No)
            settle()
            compare(commands(dit1d).length + commands(dit3d).length, 0)
        }

        // With no default precision a 3D clear asks like a store; closed
        // without OK it clears nothing.
        function test_clear_asks_for_precision() {
            if (host.device.box_mode !== 2)
                enterMode(2)
            host.device.setCube(0)

            clear(host.cube, 6, StandardButton.Yes)
            var ask = shownDialog(host.cube, "savebitDialog")
            ask.close()
            settle()
            compare(commands(dit3d).length, 0)

            clear(host.cube, 6, StandardButton.Yes)
            ask = shownDialog(host.cube, "savebitDialog")
            mouseClick(find(ask.contentItem, "savebit2"))
            ask.click(StandardButton.Ok)
            settle()
            compare(sim.requests(dit3d), [0x325, 0x405])
            compare(commands(dit3d)[0].payload, hex(Identity.identityCube17()))
            compare(host.device.cube_bit_def, 0)

            // The next store asks again, and stores the file, not a cube.
            sim.clearCommands()
            var url = writeFile("after-clear.cube", "file")
            choose(host.cube, "saveDialog", url)
            shownDialog(host.cube, "savebitDialog").click(StandardButton.Ok)
            settle()
            compare(sim.requests(dit3d), [0x320])
            compare(commands(dit3d)[0].payload, hex("file"))
        }

        function test_switch_data() {
            return [
                { tag: "front 1D", slot: "front", protocol: 0x0301, state: "boxmode1_ch1_1dlut1_state" },
                { tag: "3D", slot: "cube", protocol: 0x0311, state: "boxmode1_ch1_3dlut_state" },
                { tag: "back 1D", slot: "back", protocol: 0x0302, state: "boxmode1_ch1_1dlut2_state" }
            ]
        }

        // A click sends once; the slot shows on once the box says so, and
        // the box's later state still moves it, which then sends nothing.
        function test_switch(data) {
            var slot = slotNamed(data.slot)
            var sw = find(slot, "lutSwitch")
            verify(!slot.status)
            mouseClick(sw)
            tryCompare(host.device, data.state, 1, waitMs)
            verify(slot.status)
            verify(sw.checked)
            settle()
            compare(sim.requests(data.protocol), [0x100])

            // Someone else switches it off: the slot follows, sends nothing.
            sim.clearCommands()
            host.device.setLut(slot.type, slot.func, 0, false)
            tryCompare(slot, "status", false, waitMs)
            verify(!sw.checked)
            settle()
            compare(sim.requests(data.protocol), [0x000])

            handleAtRest(sw)
            sim.clearCommands()
            mouseClick(sw)
            tryCompare(slot, "status", true, waitMs)
            // Off again once the handle has come to rest: a click while it
            // still moves does not turn the switch back.
            handleAtRest(sw)
            mouseClick(sw)
            settle()
            verify(!slot.status)
            compare(sim.requests(data.protocol), [0x100, 0x000])
        }

        function test_switch_not_taken_data() {
            return [
                { tag: "refused, click", slot: "front", protocol: 0x0301, refuse: true },
                { tag: "refused, Space", slot: "cube", protocol: 0x0311, refuse: true, space: true },
                { tag: "answered but left off", slot: "back", protocol: 0x0302 }
            ]
        }

        // The box does not take the switch: after its answer to the state
        // query the slot shows off, and the next press asks for on again.
        function test_switch_not_taken(data) {
            var slot = slotNamed(data.slot)
            var sw = find(slot, "lutSwitch")
            if (data.refuse)
                sim.setErrorStatus(data.protocol, 0x100, 3)
            else
                sim.setReply(data.protocol, 0x100, "")
            handleAtRest(sw)
            if (data.space) {
                // Keys reach the window that has the focus, which a closed
                // dialog may have kept (while this one still counts as active).
                root.Window.window.requestActivate()
                tryVerify(function () { sw.forceActiveFocus(); return sw.activeFocus }, waitMs)
                keyClick(Qt.Key_Space)
            } else {
                mouseClick(sw)
            }
            settle()
            sim.clearReplies()
            verify(!slot.status)
            verify(!sw.checked)
            compare(sim.requests(data.protocol), [0x100])

            handleAtRest(sw)
            sim.clearCommands()
            mouseClick(sw)
            tryCompare(slot, "status", true, waitMs)
            verify(sw.checked)
            compare(sim.requests(data.protocol), [0x100])
            host.device.setLut(slot.type, slot.func, 0, false)
            tryCompare(slot, "status", false, waitMs)
        }

        function test_recall_data() {
            return [
                { tag: "Id 1 is slot 0", slot: "front", value: 1, request: 0x400, protocol: 0x0301 },
                { tag: "Id 16 is slot 15", slot: "cube", value: 16, request: 0x40f, protocol: 0x0311 },
                { tag: "held at 16", slot: "back", value: 40, request: 0x40f, protocol: 0x0302 },
                { tag: "held at 1", slot: "back", value: -3, request: 0x400, protocol: 0x0302 }
            ]
        }

        function test_recall(data) {
            var slot = slotNamed(data.slot)
            find(slot, "loadSpin").value = data.value
            mouseClick(find(slot, "loadButton"))
            settle()
            compare(sim.requests(data.protocol), [data.request])
            compare(commands(data.protocol)[0].size, 0)
        }

        function test_file_data() {
            return [
                { tag: "1D preview goes to slot 0", slot: "front", dialog: "sendDialog", name: "a.lut",
                  spin: 7, protocol: 0x0301, request: 0x200 },
                { tag: "1D store", slot: "back", dialog: "saveDialog", name: "b.lut",
                  spin: 7, protocol: 0x0302, request: 0x306 },
                { tag: ".dat is no cube", slot: "cube", dialog: "saveDialog", name: "c.dat", cubeBits: 0,
                  spin: 1, protocol: 0x0311, request: 0x300 },
                { tag: "cube at the default", slot: "cube", dialog: "sendDialog", name: "d.cube", cubeBits: 2,
                  spin: 1, protocol: 0x0311, request: 0x220 },
                { tag: "cube stored in Id 3 at 10 bits", slot: "cube", dialog: "saveDialog", name: "e.cube",
                  cubeBits: 2, spin: 3, protocol: 0x0311, request: 0x322 },
                { tag: "Id 16 is slot 15", slot: "cube", dialog: "saveDialog", name: "f.cube",
                  spin: 16, protocol: 0x0311, request: 0x33f },
                { tag: "a folder named cubes counts", slot: "cube", dialog: "sendDialog", name: "cubes/g.dat",
                  cubeBits: 1, spin: 1, protocol: 0x0311, request: 0x210 },
                { tag: ".CUBE in capitals does not", slot: "cube", dialog: "sendDialog", name: "H.CUBE",
                  cubeBits: 0, spin: 1, protocol: 0x0311, request: 0x200 },
                { tag: "a cube name in a 1D slot ignores the bits", slot: "front", dialog: "sendDialog",
                  name: "i.cube", spin: 1, protocol: 0x0301, request: 0x200 }
            ]
        }

        // The file goes whole, with the request the flow, the Id and the
        // precision make; no dialog is needed when a default precision holds.
        function test_file(data) {
            var slot = slotNamed(data.slot)
            var content = "LUT " + data.tag + "\n"
            var url = writeFile(data.name, content)
            find(slot, "saveSpin").value = data.spin
            // 0 (ask each time) shows that a file that is no cube never asks.
            if (data.cubeBits !== undefined)
                host.device.setCube(data.cubeBits)
            choose(slot, data.dialog, url)
            settle()
            verify(!isShown(slot, "sendbitDialog"))
            verify(!isShown(slot, "savebitDialog"))
            var sent = commands(data.protocol)
            compare(sent.length, 1)
            compare(sent[0].request, data.request)
            compare(sent[0].payload, hex(content))
            verify(!isShown(slot, "notSentMessage"))
        }

        function test_refused_file_data() {
            return [
                { tag: "empty, preview", dialog: "sendDialog" },
                { tag: "empty, store", dialog: "saveDialog" },
                { tag: "gone before the precision is chosen", dialog: "saveDialog", ask: true }
            ]
        }

        // Nothing goes out, and the user is told; never a quiet success.
        function test_refused_file(data) {
            var slot = host.cube
            var path = testFiles.home + "/luts/refused.cube"
            verify(testFiles.write(path, data.ask ? "a cube" : ""))
            var url = testFiles.url(path)
            host.device.setCube(data.ask ? 0 : 3)
            ignoreWarning(new RegExp(": nothing sent: "))
            choose(slot, data.dialog, url)
            if (data.ask) {
                var ask = shownDialog(slot, "savebitDialog")
                verify(testFiles.remove(path))
                ask.click(StandardButton.Ok)
            }
            var message = shownDialog(slot, "notSentMessage")
            verify(message.text.indexOf(url) !== -1, message.text)
            message.close()
            settle()
            compare(commands(dit3d).length, 0)
        }

        // The precision dialog of a flow as it opens for the next cube
        // file: its checked precision and its check box. Closed again
        // without OK, it sends nothing.
        function choiceShown(flow) {
            var slot = host.cube
            host.device.setCube(0)
            choose(slot, flow === "send" ? "sendDialog" : "saveDialog", writeFile(flow + "-choice.cube", "x"))
            var ask = shownDialog(slot, flow + "bitDialog")
            var out = []
            for (var code = 1; code <= 3; ++code)
                out.push(find(ask.contentItem, flow + "bit" + code).checked)
            out.push(find(ask.contentItem, flow + "bitset").checked)
            ask.close()
            tryVerify(function () { return !isShown(slot, flow + "bitDialog") }, waitMs)
            return out
        }

        // With no default precision the first cube asks; OK with the box
        // checked sends at the chosen precision and makes it the default.
        // Each dialog keeps its choice and check box for the slot's life,
        // though it is made anew each time it opens.
        function test_precision_dialog() {
            var slot = host.cube
            var storeBefore = choiceShown("save")
            compare(choiceShown("send"), [false, false, true, false])
            sim.clearCommands()
            host.device.setCube(0)
            var url = writeFile("ask.cube", "ask")
            choose(slot, "sendDialog", url)
            var ask = shownDialog(slot, "sendbitDialog")
            settle()
            compare(commands(dit3d).length, 0)

            verify(find(ask.contentItem, "sendbit3").checked)
            var setDefault = find(ask.contentItem, "sendbitset")
            compare(setDefault.text, "set 12 bits as default")
            mouseClick(find(ask.contentItem, "sendbit1"))
            compare(setDefault.text, "set 8 bits as default")
            verify(find(ask.contentItem, "sendbit1").checked && !find(ask.contentItem, "sendbit3").checked)
            setDefault.checked = true
            ask.click(StandardButton.Ok)
            compare(host.device.cube_bit_def, 1)
            settle()
            compare(sim.requests(dit3d), [0x210])

            // The default holds now: no dialog.
            sim.clearCommands()
            choose(slot, "sendDialog", writeFile("next.cube", "next"))
            verify(!isShown(slot, "sendbitDialog"))
            settle()
            compare(sim.requests(dit3d), [0x210])

            // Asked again, the preview dialog shows what was chosen; the
            // store dialog keeps its own choice.
            compare(choiceShown("send"), [true, false, false, true])
            compare(choiceShown("save"), storeBefore)

            // Back as the slot was made, for the tests after this one.
            host.device.setCube(0)
            choose(slot, "sendDialog", writeFile("reset.cube", "x"))
            ask = shownDialog(slot, "sendbitDialog")
            mouseClick(find(ask.contentItem, "sendbit3"))
            find(ask.contentItem, "sendbitset").checked = false
            ask.close()
            compare(choiceShown("send"), [false, false, true, false])
        }

        // Closed without OK: nothing goes out, now or later.
        function test_precision_dialog_dismissed() {
            var slot = host.cube
            host.device.setCube(0)
            choose(slot, "saveDialog", writeFile("dismissed.cube", "x"))
            shownDialog(slot, "savebitDialog").close()
            mouseClick(find(slot, "loadButton"))
            settle()
            compare(sim.requests(dit3d), [0x400])
        }
    }
}
