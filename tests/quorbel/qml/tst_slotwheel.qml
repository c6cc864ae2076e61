import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0

// The box General page scrolled as the main window scrolls it: the wheel
// over a slot's Id moves the page and leaves the Id alone, unless the Id
// has the keyboard focus.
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

    TestCase {
        name: "SlotWheel"
        when: windowShown

        function initTestCase() {
            tab.connectTo(sim)
            tryCompare(tab.device, "box_mode", 1)
        }

        // The spin box in the middle of the view, with room to scroll up.
        function bringIntoView(spin) {
            var y = spin.mapToItem(tab, 0, 0).y
            view.flickableItem.contentY = Math.max(50, y - view.viewport.height / 2)
            verify(view.flickableItem.contentY > 0)
            waitForRendering(view)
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

        function test_wheel(data) {
            var slot = findChild(tab.page(0), data.slot)
            verify(slot, data.slot)
            var spin = findChild(slot, data.spin)
            verify(spin, data.spin)
            tryCompare(spin, "visible", true)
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
    }
}
