import QtQuick 2.15
import QtQuick.Controls 1.4
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The WZ-series page scrolled as the main window scrolls it: the wheel over
// a slot's Id or colour space moves the page and leaves the choice alone,
// unless it has the keyboard focus.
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

    PageTestCase {
        name: "SlotWheel"
        when: windowShown

        property var page: null

        function initTestCase() {
            tab.connectTo(sim)
            tryCompare(tab.device, "serial", sim.serial, waitMs)
            page = findChild(tab.page, "lutPageWZ")
            verify(page)
            tryCompare(page, "visible", true, waitMs)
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
                { tag: "switch Id", slot: "frontdit1dlut", control: "switchSpin" },
                { tag: "store Id", slot: "dit3dlut", control: "saveSpin" },
                { tag: "recall Id", slot: "postdit1dlut", control: "loadSpin" },
                { tag: "store colour space", slot: "calibration3dLut", control: "save_cal3DCombo" },
                { tag: "recall colour space", slot: "frontcalibration1dLut", control: "load_cal3DCombo" },
                { tag: "recall colour space, after", slot: "postcalibration1dLut", control: "load_cal3DCombo" }
            ]
        }

        function test_wheel(data) {
            var slot = findChild(page, data.slot)
            verify(slot, data.slot)
            var control = findChild(slot, data.control)
            verify(control, data.control)
            // A spin box holds a value, a list a choice; either starts where a
            // turn up would move it.
            var isList = control.currentIndex !== undefined
            var property = isList ? "currentIndex" : "value"
            var start = isList ? 2 : 1
            control[property] = start
            tryCompare(control, "visible", true, waitMs)
            bringIntoView(control)
            verify(!control.activeFocus)

            var top = view.flickableItem.contentY
            for (var i = 0; i < 3; ++i)
                mouseWheel(control, control.width / 2, control.height / 2, 0, 120)
            compare(control[property], start)
            verify(view.flickableItem.contentY < top, "the page did not scroll")
            if (isList) {
                // A press right after the turns opens the list as ever.
                mouseClick(control, control.width / 2, control.height / 2)
                verify(control.__popup.__popupVisible, "the list did not open")
                control.__popup.__dismissAndDestroy()
                root.forceActiveFocus()
            }

            // With the focus, the wheel steps and the page stays. A click
            // gives a spin box the focus; on a list it would open the list,
            // so the list takes it as a Tab would give it.
            bringIntoView(control)
            top = view.flickableItem.contentY
            if (isList)
                control.forceActiveFocus()
            else
                mouseClick(control, control.width / 3, control.height / 2)
            verify(control.activeFocus)
            mouseWheel(control, control.width / 3, control.height / 2, 0, 120)
            compare(control[property], isList ? start - 1 : start + 1)
            compare(view.flickableItem.contentY, top)
            // And once the focus has gone, the wheel is the page's again.
            root.forceActiveFocus()
            control[property] = start
            mouseWheel(control, control.width / 2, control.height / 2, 0, 120)
            compare(control[property], start)
            control[property] = isList ? 0 : 1
        }
    }
}
