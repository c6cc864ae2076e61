import QtQuick 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The header's firmware update, with a real Monitor against the simulated
// monitor: the chosen file goes whole, with the request its name selects; a
// file that cannot be read sends nothing and says so.
Item {
    id: root
    width: 1400
    height: 900

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Monitor " + index } }
        }
    }

    SimulatedDevice { id: sim; model: "WZ784"; serial: "WZ000042" }
    MonitorTab { id: tab }
    SignalSpy { id: complete; target: tab.device; signalName: "updateFirmwareComplete" }
    SignalSpy { id: refused; target: tab.device; signalName: "protocolError" }

    PageTestCase {
        name: "Firmware"
        when: windowShown

        function find(name) {
            return findIn(tab.page, name)
        }

        function initTestCase() {
            tab.connectTo(sim)
            tryCompare(tab.device, "state", Monitor.ConnectedState, waitMs)
            tryCompare(tab.device, "serial", "WZ000042", waitMs)
        }

        // The dialogs exist only while shown.
        function shown(name) {
            tryVerify(function () { return isShown(name) }, waitMs, name)
            return findChild(tab.page, name)
        }

        function isShown(name) {
            var dialog = findChild(tab.page, name)
            return dialog !== null && dialog.visible
        }

        function init() {
            sim.clearCommands()
            complete.clear()
            refused.clear()
        }

        // The user picks `url` in the file dialog opened by the button.
        function choose(url) {
            var button = find("updateFirmwareBtn")
            verify(button.visible)
            mouseClick(button)
            var fileDialog = shown("update_firmware_dialog")
            fileDialog.clearSelection()
            fileDialog.addSelection(url)
            fileDialog.accept()
        }

        function firmwareCommands() {
            var out = []
            for (var i = 0; i < sim.commandCount(); ++i) {
                var c = sim.command(i)
                if (c.protocol === 5)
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

        function test_upload_data() {
            return [
                { tag: ".brec", name: "monitor.brec", request: 2 },
                { tag: ".BReC in any case", name: "MONITOR.BReC", request: 2 },
                { tag: ".img", name: "monitor.img", request: 1 },
                { tag: ".brec not at the end", name: "monitor.brec.img", request: 1 },
                { tag: "no suffix", name: "monitor", request: 1 },
                { tag: "blank and hash in the name", name: "new fw #2.brec", request: 2 }
            ]
        }

        function test_upload(data) {
            var bytes = "firmware image " + data.tag + "\n"
            var path = testFiles.home + "/fw/" + data.name
            verify(testFiles.write(path, bytes))
            var url = testFiles.url(path)

            choose(url)
            var confirmation = shown("update_firmware_message")
            compare(confirmation.text, "Firmware file: " + url)
            confirmation.accept()

            tryCompare(complete, "count", 1, waitMs)
            var sent = firmwareCommands()
            compare(sent.length, 1)
            compare(sent[0].request, data.request)
            compare(sent[0].size, bytes.length)
            compare(sent[0].payload, hex(bytes))
            verify(!isShown("firmware_file_error"))
        }

        function test_unreadable_file_data() {
            return [
                { tag: "gone before the confirmation", name: "gone.brec", content: "image", remove: true },
                { tag: "empty", name: "empty.img", content: "" }
            ]
        }

        // Nothing goes out, no completion follows, and the user is told.
        function test_unreadable_file(data) {
            var path = testFiles.home + "/bad/" + data.name
            verify(testFiles.write(path, data.content))
            var url = testFiles.url(path)
            choose(url)
            var confirmation = shown("update_firmware_message")
            if (data.remove)
                verify(testFiles.remove(path))
            ignoreWarning(new RegExp("updateFirmware: nothing sent: "))
            confirmation.accept()
            var fileError = shown("firmware_file_error")
            verify(fileError.text.indexOf(url) !== -1, fileError.text)
            fileError.accept()

            tally(tab.device, sim)
            compare(firmwareCommands().length, 0)
            compare(complete.count, 0)
        }

        function test_cancel_sends_nothing() {
            var path = testFiles.home + "/fw/cancel.img"
            verify(testFiles.write(path, "image"))
            mouseClick(find("updateFirmwareBtn"))
            shown("update_firmware_dialog").reject()
            verify(!isShown("update_firmware_message"))

            choose(testFiles.url(path))
            shown("update_firmware_message").reject()

            tally(tab.device, sim)
            compare(firmwareCommands().length, 0)
        }

        // A refused upload is a protocol error, not a completion.
        function test_refused_upload() {
            var path = testFiles.home + "/fw/refused.img"
            verify(testFiles.write(path, "image"))
            sim.setErrorStatus(5, 1, 7)
            choose(testFiles.url(path))
            shown("update_firmware_message").accept()
            tryCompare(refused, "count", 1, waitMs)
            compare(refused.signalArguments[0][2], 7)
            compare(complete.count, 0)
            sim.clearReplies()
        }
    }
}
