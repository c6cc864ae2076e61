import QtQuick 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The box's frame slot with a real Quorbel against the simulated box: the
// switch, send, store and recall give their commands on 0x0401 with the slot
// in the request and the file's bytes as payload; the switch follows the
// box's frame state without sending; refused files send nothing and say so.
Item {
    id: root
    width: 1000
    height: 500

    QtObject {
        id: mainAppWindow
        property string mode: "light"
    }

    SimulatedDevice { id: sim; kind: "box" }
    BoxSlots { id: host }

    PageTestCase {
        name: "FrameSlot"
        when: windowShown

        readonly property int frameLoad: 0x0401

        function find(name) {
            return findIn(host.frame, name)
        }

        function initTestCase() {
            host.connectTo(sim)
            tryCompare(host.device, "state", Quorbel.ConnectedState, waitMs)
            tryCompare(host.device, "box_mode", 1, waitMs)
        }

        function init() {
            settle()
            sim.clearCommands()
        }

        function settle() {
            tally(host.device, sim)
        }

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

        // The dialogs exist only while shown: the slot's button opens one.
        function choose(dialogName, url) {
            mouseClick(find(dialogName === "sendDialog" ? "sendButton" : "saveButton"))
            var dialog = find(dialogName)
            tryCompare(dialog, "visible", true, waitMs)
            dialog.clearSelection()
            dialog.addSelection(url)
            dialog.accept()
        }

        function shown(name) {
            var dialog = findChild(host.frame, name)
            return dialog !== null && dialog.visible
        }

        // On and off by clicks: one command each, and the box's frame state
        // query after it; the switch shows what the box answers.
        function test_switch() {
            var sw = find("frameSwitch")
            mouseClick(sw)
            tryCompare(host.device, "boxmode1_ch1_frm_state", 1, waitMs)
            verify(host.frame.status)
            verify(sw.checked)
            handleAtRest(sw)
            mouseClick(sw)
            tryCompare(host.device, "boxmode1_ch1_frm_state", 0, waitMs)
            verify(!host.frame.status)
            verify(!sw.checked)
            settle()
            compare(sim.requests(frameLoad), [0x100, 0x000])
            compare(sim.requests(1 << 8), [17, 17])
        }

        function test_switch_not_taken_data() {
            return [
                { tag: "refused", refuse: true },
                { tag: "refused, Space", refuse: true, space: true },
                { tag: "answered but left off" }
            ]
        }

        // The box does not take the switch: after its answer to the state
        // query the slot shows off, and the next press asks for on again.
        function test_switch_not_taken(data) {
            var sw = find("frameSwitch")
            if (data.refuse)
                sim.setErrorStatus(frameLoad, 0x100, 3)
            else
                sim.setReply(frameLoad, 0x100, "")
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
            verify(!host.frame.status)
            verify(!sw.checked)
            compare(sim.requests(frameLoad), [0x100])

            sim.clearCommands()
            handleAtRest(sw)
            mouseClick(sw)
            tryCompare(host.frame, "status", true, waitMs)
            verify(sw.checked)
            compare(sim.requests(frameLoad), [0x100])
            host.device.setFrame(0, false)
            tryCompare(host.frame, "status", false, waitMs)
        }

        // The box's state moves the switch, after clicks too, and nothing
        // is sent for it.
        function test_follows_box() {
            var sw = find("frameSwitch")
            mouseClick(sw)
            tryCompare(host.device, "boxmode1_ch1_frm_state", 1, waitMs)
            settle()
            sim.clearCommands()

            host.device.setFrame(0, false) // someone else
            tryCompare(sw, "checked", false, waitMs)
            verify(!host.frame.status)
            host.device.setFrame(0, true)
            tryCompare(sw, "checked", true, waitMs)
            host.device.setFrame(0, false)
            tryCompare(sw, "checked", false, waitMs)
            settle()
            compare(sim.requests(frameLoad), [0x000, 0x100, 0x000])
        }

        function test_files_data() {
            return [
                { tag: "send goes to slot 0", dialog: "sendDialog", save: 9, request: 0x200 },
                { tag: "store in Id 1", dialog: "saveDialog", save: 1, request: 0x300 },
                { tag: "store in Id 16", dialog: "saveDialog", save: 16, request: 0x30f },
                { tag: "Id held at 16", dialog: "saveDialog", save: 99, request: 0x30f }
            ]
        }

        function test_files(data) {
            var content = "raw frame " + data.tag
            var path = testFiles.home + "/frames/" + data.save + ".raw"
            verify(testFiles.write(path, content))
            find("saveSpin").value = data.save
            choose(data.dialog, testFiles.url(path))
            settle()
            var sent = commands(frameLoad)
            compare(sent.length, 1)
            compare(sent[0].request, data.request)
            compare(sent[0].payload, hex(content))
            verify(!shown("notSentMessage"))
        }

        function test_recall_data() {
            return [
                { tag: "Id 1", value: 1, request: 0x400 },
                { tag: "Id 16", value: 16, request: 0x40f },
                { tag: "held at 1", value: 0, request: 0x400 }
            ]
        }

        function test_recall(data) {
            find("loadSpin").value = data.value
            mouseClick(find("loadButton"))
            settle()
            compare(sim.requests(frameLoad), [data.request])
            compare(commands(frameLoad)[0].size, 0)
        }

        function test_refused_file_data() {
            return [
                { tag: "send", dialog: "sendDialog" },
                { tag: "store", dialog: "saveDialog" }
            ]
        }

        function test_refused_file(data) {
            var path = testFiles.home + "/frames/empty.raw"
            verify(testFiles.write(path, ""))
            ignoreWarning(new RegExp(": nothing sent: "))
            choose(data.dialog, testFiles.url(path))
            var message = find("notSentMessage")
            tryCompare(message, "visible", true, waitMs)
            verify(message.text.indexOf(testFiles.url(path)) !== -1, message.text)
            message.close()
            settle()
            compare(commands(frameLoad).length, 0)
        }
    }
}
