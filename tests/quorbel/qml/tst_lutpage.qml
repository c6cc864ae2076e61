import QtQuick 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The older LUT page that nothing loads: its seven slots address the LUTs
// their type and function name, the whole page follows the connection, and
// its capture strip asks a device that offers capture by location and stays
// inert against a box, which offers none.
Item {
    id: root
    width: 1200
    height: 900

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
    }

    SimulatedDevice { id: sim; kind: "box" }
    Quorbel { id: box }

    // A device that has the strip's capture operation and signal.
    QtObject {
        id: standIn
        property int state: Quorbel.ConnectedState
        property var calls: []
        signal frameCaptured(var frameData)
        function captureFrame(location) { calls.push(["captureFrame", location]) }
    }

    Loader {
        id: boxPage
        property Quorbel loadedHardware: box
        width: 1200
        height: 450
        source: "qrc:/quorbel/LutPage.qml"
    }
    Loader {
        id: standInPage
        property var loadedHardware: standIn
        y: 450
        width: 1200
        height: 450
        source: "qrc:/quorbel/LutPage.qml"
    }

    PageTestCase {
        name: "LutPage"
        when: windowShown

        function find(page, name) {
            return findIn(page.item, name)
        }

        function settle() {
            tally(box, sim)
        }

        function initTestCase() {
            verify(!boxPage.item.enabled)
            box.address = sim.address
            box.deviceConnect()
            tryCompare(box, "state", Quorbel.ConnectedState, waitMs)
            tryCompare(box, "box_mode", 1, waitMs)
            verify(boxPage.item.enabled)
            // The connection's queries come in waves (a reply may ask for
            // more): before any test counts commands, wait until a round trip
            // brings nothing more.
            for (var round = 0; round < 10; ++round) {
                sim.clearCommands()
                settle()
                if (sim.commandCount() === 1)
                    break
            }
        }

        function test_slots_data() {
            return [
                { tag: "calibration1D", title: "Calibration 1D LUT", protocol: 0x0300 },
                { tag: "calibration3D", title: "Calibration 3D LUT", protocol: 0x0310 },
                { tag: "dit1D", title: "DIT 1D LUT", protocol: 0x0301 },
                { tag: "dit3D", title: "DIT 3D LUT", protocol: 0x0311 },
                { tag: "boxFront1D", title: "BOX FRONT 1D LUT", protocol: 0x0301 },
                { tag: "box3D", title: "BOX 3D LUT", protocol: 0x0311 },
                { tag: "boxBack1D", title: "BOX BACK 1D LUT", protocol: 0x0302 }
            ]
        }

        // Recalling Id 2 of each slot names the slot's LUT on the wire.
        function test_slots(data) {
            var slot = find(boxPage, data.tag)
            compare(slot.title, data.title)
            sim.clearCommands()
            findChild(slot, "loadSpin").value = 2
            mouseClick(findChild(slot, "loadButton"))
            settle()
            compare(sim.requests(data.protocol), [0x401])
        }

        function test_capture_strip() {
            find(standInPage, "captureBox").value = 9 // held at 4
            mouseClick(find(standInPage, "captureButton"))
            mouseClick(find(standInPage, "capture"))
            compare(standIn.calls, [["captureFrame", 4], ["captureFrame", 4]])

            // Against a box: nothing goes out, nothing breaks.
            sim.clearCommands()
            mouseClick(find(boxPage, "captureButton"))
            mouseClick(find(boxPage, "capture"))
            standIn.frameCaptured("frame")
            settle()
            compare(sim.commandCount(), 1) // the tally marker only
            mouseClick(find(boxPage, "clearButton"))
        }

        // The location is what Capture acts on: the wheel passes over it and
        // moves it only while it has the keyboard focus.
        function test_capture_location_wheel() {
            var spin = find(standInPage, "captureBox")
            spin.value = 2
            mouseWheel(spin, spin.width / 2, spin.height / 2, 0, 120)
            compare(spin.value, 2)
            mouseClick(spin, spin.width / 3, spin.height / 2)
            verify(spin.activeFocus)
            mouseWheel(spin, spin.width / 3, spin.height / 2, 0, 120)
            compare(spin.value, 3)
            root.forceActiveFocus()
        }

        // With no frame in the view, Save... writes nothing, and says so.
        function test_save_without_frame() {
            ignoreWarning(new RegExp("there is no frame to save"))
            var path = testFiles.home + "/page/none.bmp"
            mouseClick(find(boxPage, "imageSaveButton"))
            // The dialogs exist only while shown.
            tryVerify(function () { var d = findChild(boxPage.item, "imageSaveDialog"); return d !== null && d.visible }, waitMs)
            var dialog = find(boxPage, "imageSaveDialog")
            dialog.clearSelection()
            dialog.addSelection(testFiles.url(path))
            dialog.accept()
            verify(!testFiles.exists(path))
            tryVerify(function () { var m = findChild(boxPage.item, "saveFailedMessage"); return m !== null && m.visible }, waitMs)
            find(boxPage, "saveFailedMessage").close()
        }

        function test_zz_disconnected_disables() {
            box.deviceDisconnect()
            tryCompare(box, "state", Quorbel.UnconnectedState, waitMs)
            verify(!boxPage.item.enabled)
        }
    }
}
