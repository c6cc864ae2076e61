import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The WZ-series page in a monitor tab's General page, with a real Monitor
// against the simulated monitor: what its LUT slots, keys and knobs put on
// the wire, and what it refuses to send.
Item {
    id: root
    width: 1400
    height: 1000

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Monitor " + index } }
        }
    }

    SimulatedDevice { id: sim; model: "WZ784"; serial: "WZ000042" }
    SimulatedDevice { id: otherSim; model: "WZ784V"; serial: "WZ000043" }

    MonitorTab { id: tab }
    // A second tab, hidden as the tab view hides every tab but the current one.
    MonitorTab { id: otherTab; visible: false }

    SignalSpy { id: writeFailures; target: tab.device; signalName: "socketWriteException" }

    PageTestCase {
        name: "LutPageWZ"
        when: windowShown

        property var page: null
        readonly property var slotNames: ["frontdit1dlut", "dit3dlut", "postdit1dlut",
                                          "frontcalibration1dLut", "calibration3dLut", "postcalibration1dLut"]
        readonly property var colourSpaces: ["Rec 709", "DCI P3", "BT.2020", "BT. 2020 - ST 2084",
                                             "P3-D65 - ST 2084", "HLG-2020"]

        function connect(t, s) {
            if (t.device.state === Monitor.ConnectedState)
                return
            t.connectTo(s)
            tryCompare(t.device, "state", Monitor.ConnectedState, waitMs)
            tryCompare(t.device, "serial", s.serial, waitMs)
            // The channels are asked for only once their count has come, so
            // behind a first marker: a second one arrives when the whole
            // connection burst has, and no test counts it as its own.
            for (var round = 0; round < 2; ++round) {
                s.clearCommands()
                tally(t.device, s)
            }
        }

        function disconnect(t) {
            t.device.deviceDisconnect()
            tryCompare(t.device, "state", Monitor.UnconnectedState, waitMs)
        }

        // [protocol, request, payload as hex] of each command that `action`
        // put on the wire; a tally command (which no page sends) marks the
        // end, so nothing is waited for in vain.
        function sent(action, t, s) {
            return sentBy(action, (t || tab).device, s || sim).map(function (c) {
                return [c.protocol, c.request, c.payload]
            })
        }

        function keyCodes(commands) {
            return commands.map(function (c) { return c[0] === 1 ? c[1] : -1 })
        }

        function find(name, scope) {
            return findIn(scope || page, name)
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

        function hex(text) {
            var out = ""
            for (var i = 0; i < text.length; ++i)
                out += ("0" + text.charCodeAt(i).toString(16)).slice(-2)
            return out
        }

        function lutFile(name, content) {
            var path = testFiles.home + "/luts/" + name
            verify(testFiles.write(path, content))
            return testFiles.url(path)
        }

        // A dialog exists only while shown.
        function shownIn(scope, name) {
            var dialog = findChild(scope, name)
            return dialog !== null && dialog.visible
        }

        function waitShown(scope, name) {
            tryVerify(function () { return shownIn(scope, name) }, waitMs, name)
            return findChild(scope, name)
        }

        // The slot's "Save..." makes its file dialog.
        function openStore(slot) {
            mouseClick(find("saveButton", slot))
            return waitShown(slot, "saveDialog")
        }

        // The user picks `url` (none when empty) in the slot's file dialog.
        function store(slot, url) {
            var dialog = openStore(slot)
            dialog.clearSelection()
            if (url !== "")
                dialog.addSelection(url)
            dialog.accept()
        }

        function initTestCase() {
            connect(tab, sim)
            page = findChild(tab.page, "lutPageWZ")
            verify(page)
            tryCompare(page, "visible", true, waitMs)
        }

        function init() {
            // Keys reach the window that has the focus, which a closed
            // dialog may have taken.
            var window = root.Window.window
            window.requestActivate()
            tryVerify(function () { return window.active }, waitMs)
            mainAppWindow.mode = "dark"
            connect(tab, sim)
            writeFailures.clear()
        }

        function cleanup() {
            page.showAdvanced = false
            disconnect(otherTab)
        }

        function shownSlots() {
            return slotNames.filter(function (name) { return find(name).visible })
        }

        function placeOf(name) {
            return find(name).mapToItem(find("lutGrid"), 0, 0)
        }

        // Collapsed and expanded layouts, the toggle's texts, and a state
        // that outlives a reconnection without anything being re-sent.
        function test_show_advanced() {
            var toggle = find("showAdvancedButton")
            compare(page.showAdvanced, false)
            compare(toggle.label, "More  >>")
            compare(toggle.tooltip, "Show LUT Boxes")
            compare(shownSlots(), ["calibration3dLut", "postcalibration1dLut"])
            waitForRendering(page)
            compare(placeOf("calibration3dLut").y, placeOf("postcalibration1dLut").y)
            verify(placeOf("calibration3dLut").x < placeOf("postcalibration1dLut").x)

            mouseClick(toggle)
            compare(toggle.label, "<<  Collapse")
            compare(toggle.tooltip, "Show LUT Boxes")
            compare(shownSlots(), slotNames)
            waitForRendering(page)
            for (var i = 0; i < 6; ++i) {
                var place = placeOf(slotNames[i])
                var rowStart = placeOf(slotNames[i - i % 3])
                var columnTop = placeOf(slotNames[i % 3])
                compare(place.y, rowStart.y, slotNames[i])
                compare(place.x, columnTop.x, slotNames[i])
            }
            verify(placeOf("frontcalibration1dLut").y > placeOf("frontdit1dlut").y)
            verify(placeOf("dit3dlut").x > placeOf("frontdit1dlut").x)
            verify(placeOf("postdit1dlut").x > placeOf("dit3dlut").x)

            // A switch turned on stays on; reconnecting sends no LUT command.
            var lutSwitch = find("lutSwitch", find("dit3dlut"))
            var switchSpin = find("switchSpin", find("dit3dlut"))
            verify(!lutSwitch.checked)
            compare(sent(function () { mouseClick(lutSwitch) }), [[0x0311, 0x100 + switchSpin.value - 1, ""]])
            disconnect(tab)
            verify(!page.visible)
            var onReconnect = sent(function () { connect(tab, sim) })
            verify(onReconnect.every(function (c) { return c[0] === 0x0100 || c[0] === 0x0101 }),
                   JSON.stringify(onReconnect))
            tryCompare(page, "visible", true, waitMs)
            compare(page.showAdvanced, true)
            compare(toggle.label, "<<  Collapse")
            verify(lutSwitch.checked)

            mouseClick(toggle)
            compare(toggle.label, "More  >>")
            compare(shownSlots(), ["calibration3dLut", "postcalibration1dLut"])
        }

        function test_numbered_slot_data() {
            return [
                { tag: "front DIT 1D", slot: "frontdit1dlut", protocol: 0x0301, filter: "1D LUT files (*.lut)" },
                { tag: "DIT 3D", slot: "dit3dlut", protocol: 0x0311, filter: "3D LUT files (*.dat *.cube)" },
                { tag: "post DIT 1D, through the back 1D LUT", slot: "postdit1dlut", protocol: 0x0302,
                  filter: "1D LUT files (*.lut)" }
            ]
        }

        // Ids 1 to 16 go out as slots 0 to 15, each read when its action fires.
        function test_numbered_slot(data) {
            page.showAdvanced = true
            var slot = find(data.slot)
            var lutSwitch = find("lutSwitch", slot)
            var switchSpin = find("switchSpin", slot)
            var saveSpin = find("saveSpin", slot)
            var loadSpin = find("loadSpin", slot)
            waitForRendering(page)
            var dialog = openStore(slot)
            compare(dialog.title, "Select LUT file")
            compare(dialog.nameFilters, [data.filter, "All files (*)"])
            dialog.reject()
            for (var s = 0; s < 3; ++s) {
                var spin = [switchSpin, saveSpin, loadSpin][s]
                compare(spin.value, 1)
                spin.value = 0
                compare(spin.value, 1)
                spin.value = 17
                compare(spin.value, 16)
            }
            var bytes = "LUT for " + data.tag + "\n0 0 0\n1 1 1\n"
            var url = lutFile(data.slot + ".lut", bytes)
            waitForRendering(page)

            // Clicked on, then off from the keyboard: every change counts.
            var commands = sent(function () {
                switchSpin.value = 3
                mouseClick(lutSwitch)
                verify(lutSwitch.checked)
                switchSpin.value = 5
                lutSwitch.forceActiveFocus()
                keyClick(Qt.Key_Space)
                saveSpin.value = 16
                store(slot, url)
                saveSpin.value = 1
                store(slot, url)
                loadSpin.value = 16
                mouseClick(find("loadButton", slot))
                loadSpin.value = 1
                mouseClick(find("loadButton", slot))
            })
            var p = data.protocol
            compare(commands, [[p, 0x102, ""], [p, 0x004, ""], [p, 0x30F, hex(bytes)], [p, 0x300, hex(bytes)],
                               [p, 0x40F, ""], [p, 0x400, ""]])
            verify(!lutSwitch.checked)
        }

        // The monitor reports no LUT state: a switch it refuses goes back
        // without sending anything more, and the next press asks for on
        // again; a refusal of another slot's command leaves it.
        function test_switch_refused() {
            page.showAdvanced = true
            var slot = find("frontdit1dlut")
            var lutSwitch = find("lutSwitch", slot)
            find("switchSpin", slot).value = 4
            waitForRendering(page)
            verify(!lutSwitch.checked)
            sim.setErrorStatus(0x0301, 0x103, 3)
            compare(sent(function () { mouseClick(lutSwitch) }), [[0x0301, 0x103, ""]])
            tryCompare(lutSwitch, "checked", false, waitMs)
            compare(sent(function () {}), [])
            sim.clearReplies()

            handleAtRest(lutSwitch)
            compare(sent(function () { mouseClick(lutSwitch) }), [[0x0301, 0x103, ""]])
            verify(lutSwitch.checked)
            sim.setErrorStatus(0x0301, 0x104, 3)
            sent(function () { tab.device.setLut(Monitor.LUT_TYPE_1D, Monitor.LUT_FUNC_DIT, 4, true) })
            sim.clearReplies()
            verify(lutSwitch.checked)

            lutSwitch.forceActiveFocus()
            compare(sent(function () { keyClick(Qt.Key_Space) }), [[0x0301, 0x003, ""]])
            verify(!lutSwitch.checked)
            find("switchSpin", slot).value = 1
        }

        function test_colour_space_slot_data() {
            return [
                { tag: "front calibration 1D", slot: "frontcalibration1dLut", protocol: 0x0300,
                  filter: "1D LUT files (*.lut)" },
                { tag: "calibration 3D", slot: "calibration3dLut", protocol: 0x0310,
                  filter: "3D LUT files (*.dat *.cube)" },
                { tag: "post calibration 1D", slot: "postcalibration1dLut", protocol: 0x0303,
                  filter: "1D LUT files (*.lut)" }
            ]
        }

        // Colour spaces go out as slots 1 to 6, in the order of the list; a
        // choice alone sends nothing.
        function test_colour_space_slot(data) {
            page.showAdvanced = true
            var slot = find(data.slot)
            var saveCombo = find("save_cal3DCombo", slot)
            var loadCombo = find("load_cal3DCombo", slot)
            waitForRendering(page)
            var dialog = openStore(slot)
            compare(dialog.nameFilters, [data.filter, "All files (*)"])
            dialog.reject()
            for (var c = 0; c < 2; ++c) {
                var combo = [saveCombo, loadCombo][c]
                compare(combo.count, 6)
                for (var i = 0; i < 6; ++i)
                    compare(combo.textAt(i), colourSpaces[i])
                compare(combo.currentIndex, 0)
            }
            var bytes = "cube for " + data.tag + "\n"
            var url = lutFile(data.slot + ".cube", bytes)
            waitForRendering(page)

            var commands = sent(function () {
                saveCombo.currentIndex = 1
                loadCombo.currentIndex = 5
                store(slot, url)
                mouseClick(find("loadButton", slot))
                loadCombo.currentIndex = 0
                mouseClick(find("loadButton", slot))
                saveCombo.currentIndex = 5
                store(slot, url)
            })
            var p = data.protocol
            compare(commands, [[p, 0x302, hex(bytes)], [p, 0x406, ""], [p, 0x401, ""], [p, 0x306, hex(bytes)]])
        }

        function test_refused_store_data() {
            return [
                { tag: "missing file", slot: "calibration3dLut", file: "gone.cube", remove: true,
                  warning: "saveLutFile: nothing sent: ", says: "The LUT file cannot be read: " },
                { tag: "empty file", slot: "frontdit1dlut", file: "empty.lut", content: "",
                  warning: "saveLutFile: nothing sent: ", says: "The LUT file cannot be read: " },
                { tag: "no file chosen", slot: "postdit1dlut", says: "No LUT file was chosen." },
                { tag: "monitor gone while choosing", slot: "postcalibration1dLut", file: "late.lut",
                  content: "0 0 0\n", disconnect: true, says: "The monitor is not connected." }
            ]
        }

        // Nothing goes out (an empty store would empty the slot), and the
        // user is told; never a silent success.
        function test_refused_store(data) {
            page.showAdvanced = true
            waitForRendering(page)
            var slot = find(data.slot)
            var button = find("saveButton", slot)
            var url = data.file ? lutFile(data.file, data.content !== undefined ? data.content : "0 0 0\n") : ""
            if (data.warning)
                ignoreWarning(new RegExp(data.warning))
            sim.clearCommands()
            mouseClick(button)
            var dialog = waitShown(button, "saveDialog")
            if (data.disconnect)
                disconnect(tab)
            dialog.clearSelection()
            if (url !== "")
                dialog.addSelection(url)
            if (data.remove)
                verify(testFiles.remove(url.replace("file://", "")))
            dialog.accept()
            var refusal = waitShown(button, "storeRefused")
            verify(refusal.text.indexOf(data.says) === 0, refusal.text)
            verify(refusal.informativeText.indexOf("Nothing was sent to the monitor.") === 0)
            refusal.accept()

            // Everything asked since the click has arrived (the queries of a
            // reconnection too, which may still be on their way): no LUT
            // command among it.
            connect(tab, sim)
            tally(tab.device, sim)
            for (var i = 0; i < sim.commandCount(); ++i)
                verify(sim.command(i).protocol < 0x0300 || sim.command(i).protocol > 0x0311,
                       JSON.stringify(sim.command(i)))
            compare(writeFailures.count, 0)
        }

        function test_cancel_sends_nothing() {
            var slot = find("calibration3dLut")
            compare(sent(function () { openStore(slot).reject() }), [])
            verify(!shownIn(slot, "storeRefused"))
        }

        function test_keys_data() {
            return [{ tag: "advanced slots hidden", advanced: false }, { tag: "advanced slots shown", advanced: true }]
        }

        // Letters press the input keys 1 to 5, digits the function keys 1 to
        // 5 ("6" has no key here), arrows the menu pad (Left is Menu, Right
        // is Enter); each key once.
        function test_keys(data) {
            page.showAdvanced = data.advanced
            var keys = [Qt.Key_A, Qt.Key_B, Qt.Key_C, Qt.Key_D, Qt.Key_E, Qt.Key_1, Qt.Key_2, Qt.Key_3, Qt.Key_4,
                        Qt.Key_5, Qt.Key_6, Qt.Key_Up, Qt.Key_Left, Qt.Key_Right, Qt.Key_Down]
            compare(keyCodes(sent(function () {
                for (var i = 0; i < keys.length; ++i)
                    keyClick(keys[i])
            })), [17, 18, 19, 20, 21, 49, 50, 51, 52, 53, 33, 32, 37, 34])
        }

        // Each key row button sends its own key once; Menu is one bare header.
        function test_key_buttons() {
            waitForRendering(page)
            var buttons = buttonsOf(find("keyPad")).concat(buttonsOf(find("inputSelectKeys")),
                                                             buttonsOf(find("functionKeys")))
            compare(buttons.map(function (b) { return b.label }),
                    ["Up", "Menu", "Enter", "Down", "SDI 1", "SDI 2", "SDI 3", "SDI 4", "DP",
                     "F1", "F2", "F3", "F4", "F5"])
            compare(keyCodes(sent(function () {
                for (var i = 0; i < buttons.length; ++i)
                    mouseClick(buttons[i])
            })), [33, 32, 37, 34, 17, 18, 19, 20, 21, 49, 50, 51, 52, 53])

            sim.clearCommands()
            mouseClick(find("menuButton"))
            tryVerify(function () { return sim.commandCount() === 1 }, waitMs)
            compare(sim.command(0).header, "01 06 ef b8 00 01 00 20 00 00 00 00")
            compare(sim.command(0).size, 0)
        }

        // Push, clockwise and anticlockwise of knobs 0 to 4; every click
        // counts, a press let go outside the button does not.
        function test_rotary() {
            waitForRendering(page)
            var grid = find("rotaryGrid")
            var buttons = buttonsOf(grid)
            compare(buttons.length, 15)
            var knobs = ["rotaryBox", "rotaryBox2", "rotaryBox3", "rotaryBox4", "rotaryBox5"]
            compare(knobs.map(function (k) { return find(k, grid).name }),
                    ["Phase", "Chroma", "Brightness", "Contrast", "Volume"])
            compare(keyCodes(sent(function () {
                for (var i = 0; i < buttons.length; ++i)
                    mouseClick(buttons[i])
            })), [64, 80, 96, 65, 81, 97, 66, 82, 98, 67, 83, 99, 68, 84, 100])

            var chromaAnticlockwise = buttons[5]
            compare(chromaAnticlockwise.label, "anticlockwise")
            compare(keyCodes(sent(function () {
                for (var n = 0; n < 3; ++n)
                    mouseClick(chromaAnticlockwise)
                mousePress(chromaAnticlockwise)
                mouseMove(chromaAnticlockwise, -30, -30)
                mouseRelease(chromaAnticlockwise, -30, -30)
            })), [97, 97, 97])
        }

        // Two WZ tabs: only the one shown answers a key.
        function test_only_the_shown_tab_answers() {
            connect(otherTab, otherSim)
            var otherPage = findChild(otherTab.page, "lutPageWZ")
            verify(!otherPage.visible)
            compare(keyCodes(sent(function () { keyClick(Qt.Key_E); keyClick(Qt.Key_Down) })), [21, 34])
            compare(sent(function () { keyClick(Qt.Key_E) }, otherTab, otherSim), [])

            tab.visible = false
            otherTab.visible = true
            compare(keyCodes(sent(function () { keyClick(Qt.Key_B); keyClick(Qt.Key_Right) }, otherTab, otherSim)),
                    [18, 37])
            compare(sent(function () { keyClick(Qt.Key_B) }), [])
            otherTab.visible = false
            tab.visible = true
        }

        // The toggle's caption is white in the dark look and, as white cannot
        // be read on the light look's face, black there; the rest follows it.
        function test_look() {
            var toggle = find("showAdvancedButton")
            var upArrow = find("upArrow")
            compare(String(toggle.labelColor), "#ffffff")
            compare(String(upArrow.labelColor), "#ffffff")
            mainAppWindow.mode = "light"
            compare(String(toggle.labelColor), "#000000")
            compare(String(upArrow.labelColor), "#000000")
            mainAppWindow.mode = "Dark"
            compare(String(upArrow.labelColor), "#000000")
        }
    }
}
