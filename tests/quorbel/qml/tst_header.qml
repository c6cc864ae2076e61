import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The header of the box pages, with a real Quorbel against the simulated
// box: what it shows per model, its keys on the wire, the page switch, the
// connection button from either page and the firmware update.
Item {
    id: root
    width: 1400
    height: 1000

    property int released: 0
    property int destroyed: 0

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Box " + index } }
        }
    }

    SimulatedDevice { id: sim; kind: "box"; model: "Quorbel"; serial: "QB0042"; version: "1.5.9" }
    BoxTab { id: tab }
    SignalSpy { id: complete; target: tab.device; signalName: "updateFirmwareComplete" }

    Component {
        id: standInWindow
        Window {
            function releaseResources() { ++root.released }
            Component.onDestruction: ++root.destroyed
        }
    }

    PageTestCase {
        name: "Header"
        when: windowShown

        function connect(model) {
            if (tab.device.state !== Quorbel.UnconnectedState) {
                tab.device.deviceDisconnect()
                tryCompare(tab.device, "state", Quorbel.UnconnectedState, waitMs)
            }
            sim.model = model
            tab.connectTo(sim)
            tryCompare(tab.device, "state", Quorbel.ConnectedState, waitMs)
            sent(function () {})
            compare(tab.device.model, model)
            laidOut()
        }

        // The rows the replies so far have shown are placed: the page takes
        // the model's series when the event loop next runs, and what appears
        // is laid out when the next frame is drawn.
        function laidOut() {
            var taken = false
            Qt.callLater(function () { taken = true })
            tryVerify(function () { return taken }, waitMs, "the event loop never came back")
            root.Window.window.update()
            verify(waitForRendering(tab), "no frame drawn")
        }

        // Waits until the page list has moved to page `index`: a click on
        // its header then lands where the user sees it.
        function pageInView(index) {
            tryVerify(function () {
                var item = tab.pageList.itemAtIndex(index)
                return item !== null && tab.pageList.contentX === item.x
            }, waitMs, "the page list never showed page " + index)
            laidOut()
        }

        function showSecondPage() {
            tab.pageList.currentIndex = 1
            pageInView(1)
        }

        // The commands that `action` put on the wire, as "protocol/request":
        // a tally command (which no page sends) marks the end.
        function sent(action) {
            return sentBy(action, tab.device, sim).map(function (c) { return c.protocol + "/" + c.request })
        }

        function header(index) {
            var page = tab.page(index)
            verify(page, "page " + index)
            var h = findChild(page, index === 1 ? "secondHeader" : "deviceMetaConnect")
            verify(h)
            return h
        }

        function find(name, index) {
            return findIn(header(index === undefined ? 0 : index), name)
        }

        function init() {
            mainAppWindow.mode = "dark"
            tab.pageList.currentIndex = 0
            tryCompare(tab.pageList, "contentX", 0, waitMs) // the view follows at its next polish
            complete.clear()
        }

        function test_models_data() {
            return [
                { tag: "Quorbel", model: "Quorbel", box: true },
                { tag: "Quorbel Nano DP", model: "Quorbel Nano DP", box: true },
                { tag: "Quorbel Nano SDI", model: "Quorbel Nano SDI", box: true },
                { tag: "other model", model: "quorbel", box: false },
                { tag: "no model", model: "", box: false }
            ]
        }

        // The identity lines and, only for the three box models, the page
        // switch and the firmware button.
        function test_models(data) {
            connect(data.model)
            verify(header(0).visible)
            compare(find("addressLabel").text, "Address: " + sim.address)
            compare(find("serialLabel").text, "Serial: QB0042")
            compare(find("modelLabel").text, "Model: " + data.model)
            compare(find("versionLabel").text, "Firmware Version: 1.5.9")
            compare(find("statusLabel").text, "Connected")
            compare(String(find("statusLabel").color), "#5fd35f") // the dark look's green
            verify(find("onScreenDisplayBtn").visible)
            verify(find("disconnectBtn").visible)
            compare(find("disconnectBtn").label, "Disconnect")
            compare(find("settingsToggleBtn").visible, data.box)
            compare(find("updateFirmwareBtn").visible, data.box)
        }

        function test_status_texts() {
            var h = header(0)
            compare(h.statusText(Quorbel.UnconnectedState), "Disconnected")
            compare(h.statusText(Quorbel.ConnectingState), "Connecting")
            compare(h.statusText(1), "Unknown: 1")
            compare(h.statusText(6), "Unknown: 6")
        }

        // "OSD Menu" presses the menu key; the switch steps between the pages
        // from either header and names the page it leads to.
        function test_menu_key_and_page_switch() {
            connect("Quorbel Nano DP")
            compare(sent(function () { mouseClick(find("onScreenDisplayBtn")) }), ["1/32"])
            compare(find("settingsToggleBtn").label, "Settings")
            mouseClick(find("settingsToggleBtn"))
            compare(tab.pageList.currentIndex, 1)
            pageInView(1)
            compare(find("settingsToggleBtn", 1).label, "Controls")
            compare(find("settingsToggleBtn", 0).label, "Controls")
            mouseClick(find("settingsToggleBtn", 1))
            compare(tab.pageList.currentIndex, 0)
            compare(find("settingsToggleBtn").label, "Settings")
        }

        // Disconnect from the second page: back to the General page, its
        // windows released and gone, then the device disconnected. Connect
        // takes the tab's address.
        function test_disconnect_closes_the_general_pages_windows() {
            connect("Quorbel")
            var page = tab.page(0)
            var names = [["sStream_WaveformWindow", "sStream_WaveformWindowExists"],
                         ["sStream_VectorWindow", "sStream_VectorWindowExists"],
                         ["cFrameWindow", "cFrameWindoweExists"]]
            var windows = []
            for (var i = 0; i < names.length; ++i) {
                var w = standInWindow.createObject(tab)
                windows.push(w)
                page[names[i][0]] = w
                page[names[i][1]] = true
            }
            root.released = 0
            root.destroyed = 0
            showSecondPage()
            var button = find("disconnectBtn", 1)
            mouseClick(button)
            compare(tab.pageList.currentIndex, 0)
            compare(root.released, 3)
            for (i = 0; i < names.length; ++i) {
                compare(page[names[i][1]], false, names[i][1])
                compare(page[names[i][0]], null, names[i][0])
            }
            tryCompare(root, "destroyed", 3, waitMs)
            tryCompare(tab.device, "state", Quorbel.UnconnectedState, waitMs)
            compare(button.label, "Connect")
            verify(!header(0).visible || !findChild(page, "headerRow").visible)

            // A second press on the close functions does nothing.
            page.closeSStream_Waveform()
            page.closeCFrame()

            showSecondPage()
            mouseClick(button)
            tryCompare(tab.device, "state", Quorbel.ConnectedState, waitMs)
            compare(tab.device.address, sim.address)
        }

        // The header's Connect with the tab's address field empty or blank
        // leaves the device alone.
        function test_connect_without_address() {
            connect("Quorbel")
            showSecondPage()
            var button = find("disconnectBtn", 1)
            mouseClick(button)
            tryCompare(tab.device, "state", Quorbel.UnconnectedState, waitMs)
            showSecondPage()
            var states = 0
            var counter = function () { ++states }
            tab.device.stateChanged.connect(counter)
            var kept = tab.device.address
            // The tab's address field, a plain object among its resources.
            var field = null
            for (var i = 0; i < tab.resources.length; ++i) {
                if (tab.resources[i].text !== undefined)
                    field = tab.resources[i]
            }
            verify(field)
            for (var address of ["", "   "]) {
                field.text = address
                mouseClick(button)
                compare(tab.device.address, kept, JSON.stringify(address))
            }
            tab.device.stateChanged.disconnect(counter)
            compare(states, 0)
            compare(button.label, "Connect")
            // The same click with an address connects: the ones before
            // reached the button.
            field.text = sim.address
            mouseClick(button)
            tryCompare(tab.device, "state", Quorbel.ConnectedState, waitMs)
        }

        // The firmware file goes whole after the confirmation; Cancel sends
        // nothing; a file that cannot be read sends nothing and says so.
        function test_firmware() {
            connect("Quorbel")
            // The dialogs exist only while shown.
            function shown(name) {
                tryVerify(function () { var d = findChild(header(0), name); return d !== null && d.visible }, waitMs, name)
                return findChild(header(0), name)
            }
            var path = testFiles.home + "/fw/box.img"
            verify(testFiles.write(path, "box image"))
            var url = testFiles.url(path)
            var confirmation = null
            function choose() {
                mouseClick(find("updateFirmwareBtn"))
                var fileDialog = shown("update_firmware_dialog")
                fileDialog.clearSelection()
                fileDialog.addSelection(url)
                fileDialog.accept()
                confirmation = shown("update_firmware_message")
                compare(confirmation.text, "Firmware file: " + url)
            }

            choose()
            compare(sent(function () { confirmation.reject() }), [])

            choose()
            compare(sent(function () { confirmation.accept() }), ["5/1"])
            tryCompare(complete, "count", 1, waitMs)
            var fileError = findChild(header(0), "firmware_file_error")
            verify(fileError === null || !fileError.visible)

            choose()
            verify(testFiles.remove(path))
            ignoreWarning(new RegExp("updateFirmware"))
            compare(sent(function () { confirmation.accept() }), [])
            fileError = shown("firmware_file_error")
            verify(fileError.text.indexOf(url) !== -1, fileError.text)
            fileError.accept()
        }
    }
}
