import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The box General page scrolled as the main window scrolls it: the wheel
// over a slot's Id or a test-pattern colour slider moves the page and leaves
// the value alone, unless that control has the keyboard focus.
Item {
    id: root
    width: 1000
    height: 500

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Box " + index } }
        }
    }

    SimulatedDevice { id: sim; kind: "box"; model: "Quorbel" }

    ScrollView {
        id: view
        anchors.fill: parent
        BoxTab { id: tab }
    }

    PageTestCase {
        name: "SlotWheel"
        when: windowShown

        function initTestCase() {
            tab.connectTo(sim)
            tryCompare(tab.device, "box_mode", 1, waitMs)
        }

        // The spin box in the middle of the view, with room to scroll up.
        function bringIntoView(spin) {
            var y = spin.mapToItem(tab, 0, 0).y
            view.flickableItem.contentY = Math.max(50, y - view.viewport.height / 2)
            verify(view.flickableItem.contentY > 0)
            waitForRendering(view)
        }

        function setMode(mode) {
            if (tab.device.box_mode === mode)
                return
            tab.device.sendKey([0, Quorbel.MNCP_KEY_MODE_1, Quorbel.MNCP_KEY_MODE_2, Quorbel.MNCP_KEY_MODE_3][mode])
            tryCompare(tab.device, "box_mode", mode, waitMs)
            // The rows of the new mode are placed when the event loop next
            // runs, and laid out when the next frame is drawn.
            var taken = false
            Qt.callLater(function () { taken = true })
            tryVerify(function () { return taken }, waitMs)
            root.Window.window.update()
            verify(waitForRendering(view), "no frame drawn")
        }

        // The commands `action` put on the wire, as "protocol/request"; a
        // tally command, which no page sends, marks the end.
        function sent(action) {
            sim.clearCommands()
            action()
            tab.device.setTally(false, false)
            var marker = -1
            tryVerify(function () {
                for (var i = 0; i < sim.commandCount(); ++i) {
                    var c = sim.command(i)
                    if (c.protocol === 2 && c.request === 0x100) {
                        marker = i
                        return true
                    }
                }
                return false
            }, waitMs, "marker never arrived")
            var out = []
            for (var j = 0; j < marker; ++j)
                out.push(sim.command(j).protocol + "/" + sim.command(j).request)
            return out
        }

        function test_wheel_data() {
            return [
                { tag: "LUT store Id", slot: "lutRow1_front", spin: "saveSpin" },
                { tag: "LUT recall Id", slot: "lutRow1_cube", spin: "loadSpin" },
                { tag: "LUT clear Id", slot: "lutRow1_back", spin: "deleteSpin" },
                { tag: "frame store Id", slot: "lutRow1_frame", spin: "saveSpin" },
                { tag: "frame recall Id", slot: "lutRow1_frame", spin: "loadSpin" }
            ]
        }

        function cleanup() {
            root.forceActiveFocus()
        }

        function test_wheel(data) {
            setMode(1)
            var slot = findChild(tab.page(0), data.slot)
            verify(slot, data.slot)
            var spin = findChild(slot, data.spin)
            verify(spin, data.spin)
            tryCompare(spin, "visible", true, waitMs)
            bringIntoView(spin)
            verify(!spin.activeFocus)

            var top = view.flickableItem.contentY
            for (var i = 0; i < 3; ++i)
                mouseWheel(spin, spin.width / 2, spin.height / 2, 0, 120)
            compare(spin.value, 1)
            verify(view.flickableItem.contentY < top, "the page did not scroll")

            // With the focus, the wheel steps the Id and the page stays.
            bringIntoView(spin)
            top = view.flickableItem.contentY
            mouseClick(spin, spin.width / 3, spin.height / 2)
            verify(spin.activeFocus)
            mouseWheel(spin, spin.width / 3, spin.height / 2, 0, 120)
            compare(spin.value, 2)
            compare(view.flickableItem.contentY, top)
            spin.value = 1
            root.forceActiveFocus()
        }

        function test_colour_slider_wheel_data() {
            return [
                { tag: "RGB", slider: "redSlider" },
                { tag: "YCbCr", slider: "cbSlider" }
            ]
        }

        // Nothing is sent by a value that moves without a press; the page
        // moves and the value stays unless the slider has the focus.
        function test_colour_slider_wheel(data) {
            setMode(3)
            var slider = findChild(tab.page(0), data.slider)
            verify(slider, data.slider)
            tryCompare(slider, "visible", true, waitMs)
            // Midway, so that a turn either way would show.
            slider.value = 500
            bringIntoView(slider)
            verify(!slider.activeFocus)

            var top = view.flickableItem.contentY
            compare(sent(function () {
                for (var i = 0; i < 3; ++i)
                    mouseWheel(slider, slider.width / 2, slider.height / 2, 0, 120)
            }), [])
            compare(slider.value, 500)
            verify(view.flickableItem.contentY < top, "the page did not scroll")

            bringIntoView(slider)
            top = view.flickableItem.contentY
            slider.forceActiveFocus()
            compare(sent(function () {
                mouseWheel(slider, slider.width / 2, slider.height / 2, 0, 120)
            }), [])
            verify(slider.value !== 500, "the focused slider did not move")
            compare(view.flickableItem.contentY, top)

            slider.value = 0
        }
    }
}
