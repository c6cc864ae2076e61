import QtQuick 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The General page's rows and keys per monitor series, with a real Monitor
// against the simulated monitor: what each key and button puts on the wire.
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

    SimulatedDevice { id: sim; model: "TQ293"; serial: "TQ0001" }
    SimulatedDevice { id: otherSim; model: "PL613"; serial: "PL0002" }

    MonitorTab { id: tab }
    // A second tab, hidden as the tab view hides every tab but the current one.
    MonitorTab { id: otherTab; visible: false }

    SignalSpy { id: writeFailures; target: tab.device; signalName: "socketWriteException" }

    PageTestCase {
        name: "GeneralPageKeys"
        when: windowShown

        // Every key the page binds, in one order.
        readonly property var allKeys: [
            [Qt.Key_A, 0], [Qt.Key_B, 0], [Qt.Key_C, 0], [Qt.Key_D, 0], [Qt.Key_E, 0],
            [Qt.Key_1, 0], [Qt.Key_2, 0], [Qt.Key_3, 0], [Qt.Key_4, 0], [Qt.Key_5, 0], [Qt.Key_6, 0],
            [Qt.Key_Up, 0], [Qt.Key_Left, 0], [Qt.Key_Right, 0], [Qt.Key_Down, 0],
            [Qt.Key_M, 0], [Qt.Key_M, Qt.ShiftModifier], [Qt.Key_M, Qt.ControlModifier],
            [Qt.Key_Comma, 0], [Qt.Key_Comma, Qt.ShiftModifier], [Qt.Key_Comma, Qt.ControlModifier],
            [Qt.Key_Period, 0], [Qt.Key_Period, Qt.ShiftModifier], [Qt.Key_Period, Qt.ControlModifier],
            [Qt.Key_Slash, 0], [Qt.Key_Slash, Qt.ShiftModifier], [Qt.Key_Slash, Qt.ControlModifier]
        ]
        // Push, clockwise and anticlockwise of Chroma, Brightness, Contrast, Volume.
        readonly property var knobKeyCodes: [65, 81, 97, 66, 82, 98, 67, 83, 99, 68, 84, 100]
        readonly property var osdCodes: [33, 32, 37, 34]

        function connect(t, s, model, serial) {
            s.model = model
            s.serial = serial
            t.connectTo(s)
            tryCompare(t.device, "state", Monitor.ConnectedState, waitMs)
            // The identity queries went out on connection: once a later
            // command is answered, model and serial are known.
            sent(t, s, function () {})
            compare(t.device.model, model)
            compare(t.device.serial, serial)
        }

        function disconnect(t) {
            t.device.deviceDisconnect()
            tryCompare(t.device, "state", Monitor.UnconnectedState, waitMs)
        }

        // The key codes that `action` put on the wire: a tally command (which
        // no page sends) marks the end, so nothing is waited for in vain.
        function sent(t, s, action) {
            s.clearCommands()
            action()
            tally(t.device, s)
            return s.requests(1)
        }

        function pressAll() {
            for (var i = 0; i < allKeys.length; ++i)
                keyClick(allKeys[i][0], allKeys[i][1])
        }

        function find(name) {
            return findIn(tab.page, name)
        }

        // The buttons of an item, in layout order.
        function buttonsOf(item, out) {
            out = out || []
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (child.label !== undefined && child.clicked !== undefined)
                    out.push(child)
                else
                    buttonsOf(child, out)
            }
            return out
        }

        function init() {
            mainAppWindow.mode = "dark"
            writeFailures.clear()
        }

        function cleanup() {
            disconnect(tab)
            disconnect(otherTab)
        }

        function test_series_data() {
            var tqInputs = [16, 17, 18, 19], tqFunctions = [48, 49, 50, 51, 52, 53]
            var olderInputs = [16, 17, 19, 18, 20], olderFunctions = [49, 50, 51, 52, 53]
            // The WZ page's inputs are 1 to 5 and it has no "6".
            var wzKeys = [17, 18, 19, 20, 21, 49, 50, 51, 52, 53].concat(osdCodes)
            return [
                { tag: "TQ293", model: "TQ293", serial: "TQ0001", osd: true, components: true, lut: false, firmware: false,
                  keys: tqInputs.concat(tqFunctions, osdCodes, knobKeyCodes) },
                { tag: "TQ372", model: "TQ372", serial: "", osd: true, components: true, lut: false, firmware: false,
                  keys: tqInputs.concat(tqFunctions, osdCodes, knobKeyCodes) },
                { tag: "PL613", model: "PL613", serial: "PL0001", osd: true, components: false, lut: false, firmware: false,
                  keys: olderInputs.concat(olderFunctions, osdCodes, knobKeyCodes) },
                { tag: "SN436GK", model: "SN436GK", serial: "", osd: true, components: false, lut: false, firmware: false,
                  keys: olderInputs.concat(olderFunctions, osdCodes, knobKeyCodes) },
                { tag: "WZ784", model: "WZ784", serial: "", osd: false, components: false, lut: true, firmware: true,
                  keys: wzKeys.concat(knobKeyCodes) },
                { tag: "WZ serial on a TQ model", model: "TQ361", serial: "wz0042", osd: false, components: true, lut: true,
                  firmware: true, keys: wzKeys.concat(knobKeyCodes) },
                { tag: "unknown model", model: "XY100", serial: "XY0001", osd: false, components: false, lut: false,
                  firmware: false, keys: knobKeyCodes }
            ]
        }

        // Which rows show and what every key sends, per series; a key whose
        // row is hidden sends nothing, and none sends twice.
        function test_series(data) {
            connect(tab, sim, data.model, data.serial)
            verify(find("metaData").visible)
            compare(find("osdMenuRow").visible, data.osd)
            compare(find("componentRow").visible, data.components)
            compare(find("lutBoxRow").visible, data.lut)
            compare(find("updateFirmwareBtn").visible, data.firmware)
            compare(find("modelLabel").text, "Model: " + data.model)
            compare(find("serialLabel").text, "Serial Number: " + data.serial)
            compare(find("addressLabel").text, "Address: " + sim.address)

            compare(sent(tab, sim, pressAll), data.keys)
            compare(writeFailures.count, 0)
        }

        function test_buttons_data() {
            var knobs = [64, 80, 96, 65, 81, 97, 66, 82, 98, 67, 83, 99, 68, 84, 100]
            return [
                { tag: "TQ293", model: "TQ293", rows: ["menuButtons", "inputSelect_TQSeries", "functionKeys_TQSeries", "rotaryGrid"],
                  keys: [33, 32, 37, 34, 16, 17, 18, 19, 48, 49, 50, 51, 52, 53].concat(knobs),
                  labels: ["Up", "Menu", "Enter", "Down", "SDI 1", "SDI 2", "DP", "DVI", "F1", "F2", "F3", "F4", "F5", "F6"] },
                { tag: "RV403", model: "RV403", rows: ["menuButtons", "inputSelect_olderSeries", "functionKeys_olderSeries"],
                  keys: [33, 32, 37, 34, 16, 17, 19, 18, 20, 49, 50, 51, 52, 53],
                  labels: ["Up", "Menu", "Enter", "Down", "SDI 1", "SDI 2", "YPbPr", "Video", "DVI", "F1", "F2", "F3", "F4", "F5"] }
            ]
        }

        // A click on each button shown sends its own key once.
        function test_buttons(data) {
            connect(tab, sim, data.model, "")
            waitForRendering(tab.page) // the rows just shown are laid out
            var buttons = []
            for (var r = 0; r < data.rows.length; ++r) {
                var row = data.rows[r] === "rotaryGrid" ? find("componentRow") : find(data.rows[r])
                verify(row.visible, data.rows[r])
                buttonsOf(row, buttons)
            }
            buttons = buttons.filter(function (b) { return b.visible })
            var labels = buttons.map(function (b) { return b.label }).slice(0, data.labels.length)
            compare(labels, data.labels)
            var keys = sent(tab, sim, function () {
                for (var i = 0; i < buttons.length; ++i) {
                    if (buttons[i].label.indexOf("ScopeStream") === 0 || buttons[i].label === "Capture Frame")
                        continue
                    mouseClick(buttons[i])
                }
            })
            compare(keys, data.keys)
        }

        // The model decides the layout once it has arrived, and follows a change.
        function test_rows_follow_model() {
            connect(tab, sim, "PL657", "")
            verify(find("inputSelect_olderSeries").visible)
            verify(!find("inputSelect_TQSeries").visible)
            tab.device.model = "TQ293"
            tryVerify(function () { return find("inputSelect_TQSeries").visible }, waitMs)
            verify(find("componentRow").visible)
            compare(sent(tab, sim, function () { keyClick(Qt.Key_C) }), [18])
            tab.device.model = "tq293"
            tryVerify(function () { return !find("osdMenuRow").visible }, waitMs)
            tab.device.model = "WZ784V"
            tryVerify(function () { return find("lutBoxRow").visible }, waitMs)
            compare(sent(tab, sim, function () { keyClick(Qt.Key_A); keyClick(Qt.Key_Left) }), [17, 32])
        }

        // A burst of model texts flipping between series lays the page out
        // once, for the last of them, not once per text.
        function test_model_burst_lays_out_once() {
            connect(tab, sim, "PL657", "")
            var rows = [find("componentRow"), find("inputSelect_TQSeries"), find("inputSelect_olderSeries")]
            var changes = 0
            var count = function () { ++changes }
            rows.forEach(function (r) { r.visibleChanged.connect(count) })
            for (var i = 0; i < 100; ++i)
                tab.device.model = i % 2 === 0 ? "TQ293" : "PL657"
            tab.device.model = "TQ293"
            tryVerify(function () { return rows[0].visible }, waitMs)
            // The page takes the last text when the event loop next runs: once
            // a call queued now has run, nothing of the burst is left to take.
            var drained = false
            Qt.callLater(function () { drained = true })
            tryVerify(function () { return drained }, waitMs)
            rows.forEach(function (r) { r.visibleChanged.disconnect(count) })
            compare(changes, 3) // each row once
            verify(rows[1].visible)
            verify(!rows[2].visible)
        }

        // Disconnected, the page shows nothing but keeps every key to itself.
        function test_disconnected_sends_nothing() {
            verify(!find("metaData").visible)
            verify(!find("osdMenuRow").visible)
            verify(!tab.page.enabled)
            pressAll()
            compare(writeFailures.count, 0)
            connect(tab, sim, "TQ293", "")
            compare(sent(tab, sim, function () {}), [])
        }

        // Two connected tabs: a key reaches only the device of the tab shown.
        function test_only_the_shown_tab_answers() {
            connect(tab, sim, "PL613", "")
            connect(otherTab, otherSim, "PL613", "")
            compare(sent(tab, sim, function () { keyClick(Qt.Key_E); keyClick(Qt.Key_M) }), [20, 65])
            compare(sent(otherTab, otherSim, function () { keyClick(Qt.Key_E) }), [])

            tab.visible = false
            otherTab.visible = true
            compare(sent(otherTab, otherSim, function () { keyClick(Qt.Key_E); keyClick(Qt.Key_Down) }), [20, 34])
            compare(sent(tab, sim, function () { keyClick(Qt.Key_E) }), [])
            otherTab.visible = false
            tab.visible = true
        }

        // Disconnect returns the tab to its first page and lets the device go;
        // the tab's own row takes over from the header.
        function test_disconnect_button() {
            connect(tab, sim, "TQ293", "")
            tab.pageList.currentIndex = 1
            mouseClick(find("disconnectBtn"))
            tryCompare(tab.device, "state", Monitor.UnconnectedState, waitMs)
            compare(tab.pageList.currentIndex, 0)
            verify(!find("metaData").visible)
            verify(!tab.page.enabled)
        }

        function test_look() {
            connect(tab, sim, "TQ293", "")
            var label = find("modelLabel")
            compare(String(label.color), "#ffffff")
            mainAppWindow.mode = "Light"
            compare(String(label.color), "#000000")
        }
    }
}
