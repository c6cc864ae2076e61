import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0

// The WZ-series page scrolled as the main window scrolls it: the wheel over
// a slot's Id moves the page and leaves the Id alone, unless the Id has the
// keyboard focus.
Item {
    id: root
    width: 1000
    height: 500

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Monitor " + index } }
        }
    }

    SimulatedDevice { id: sim; model: "WZ784"; serial: "WZ000042" }

    ScrollView {
        id: view
        anchors.fill: parent
        MonitorTab { id: tab }
    }

    TestCase {
        name: "SlotWheel"
        when: windowShown

        property var page: null

        function initTestCase() {
            tab.connectTo(sim)
            tryCompare(tab.device, "serial", sim.serial)
            page = findChild(tab.page, "lutPageWZ")
            verify(page)
            tryCompare(page, "visible", true)
            page.showAdvanced = true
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
                { tag: "switch Id", slot: "frontdit1dlut", spin: "switchSpin" },
                { tag: "store Id", slot: "dit3dlut", spin: "saveSpin" },
                { tag: "recall Id", slot: "postdit1dlut", spin: "loadSpin" }
            ]
        }

        function test_wheel(data) {
            var slot = findChild(page, data.slot)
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
