import QtQuick 2.15
import QtTest 1.15
import QtQuick.Window 2.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The box General page with a real Quorbel against the simulated box: which
// controls each model shows, what every button and key puts on the wire
// (with the model's follow-up queries) in each mode and channel, and that
// the page shows what the box reports back.
Item {
    id: root
    width: 1400
    height: 1000

    // As the application's main window: it keeps its look keys.
    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        function keepsKey(sequence) { return ["SHIFT+K", "SHIFT+L"].indexOf(sequence.toUpperCase()) !== -1 }
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Box " + index } }
        }
    }

    SimulatedDevice { id: sim; kind: "box"; model: "Quorbel" }
    SimulatedDevice { id: otherSim; kind: "box"; model: "Quorbel" }

    BoxTab { id: tab }
    // A second tab, hidden as the tab view hides every tab but the current one.
    BoxTab { id: otherTab; visible: false }

    SignalSpy { id: writeFailures; target: tab.device; signalName: "socketWriteException" }
    SignalSpy { id: refusals; target: tab.device; signalName: "protocolError" }

    PageTestCase {
        id: testCase
        name: "GeneralPage"
        when: windowShown

        // [key, modifiers, name] of every key the page binds, and of the
        // main window's look keys, which it must leave alone.
        readonly property var allKeys: [
            [Qt.Key_1, 0, "1"], [Qt.Key_2, 0, "2"], [Qt.Key_3, 0, "3"], [Qt.Key_4, 0, "4"], [Qt.Key_5, 0, "5"],
            [Qt.Key_1, Qt.ShiftModifier, "Shift+1"], [Qt.Key_2, Qt.ShiftModifier, "Shift+2"],
            [Qt.Key_3, Qt.ShiftModifier, "Shift+3"],
            [Qt.Key_U, 0, "U"], [Qt.Key_I, 0, "I"], [Qt.Key_O, 0, "O"], [Qt.Key_P, 0, "P"],
            [Qt.Key_O, Qt.ShiftModifier, "Shift+O"], [Qt.Key_W, Qt.ShiftModifier, "Shift+W"],
            [Qt.Key_V, Qt.ShiftModifier, "Shift+V"], [Qt.Key_C, Qt.ShiftModifier, "Shift+C"],
            [Qt.Key_F, Qt.ShiftModifier, "Shift+F"], [Qt.Key_G, Qt.ShiftModifier, "Shift+G"],
            [Qt.Key_H, Qt.ShiftModifier, "Shift+H"], [Qt.Key_J, Qt.ShiftModifier, "Shift+J"],
            [Qt.Key_K, Qt.ShiftModifier, "Shift+K"], [Qt.Key_L, Qt.ShiftModifier, "Shift+L"],
            [Qt.Key_Semicolon, Qt.ShiftModifier, "Shift+;"], [Qt.Key_Apostrophe, Qt.ShiftModifier, "Shift+'"],
            [Qt.Key_K, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+K"],
            [Qt.Key_L, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+L"],
            [Qt.Key_Semicolon, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+;"],
            [Qt.Key_Apostrophe, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+'"],
            [Qt.Key_M, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+M"],
            [Qt.Key_Comma, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+,"],
            [Qt.Key_Period, Qt.ControlModifier | Qt.ShiftModifier, "Ctrl+Shift+."]
        ]

        function press(name) {
            for (var i = 0; i < allKeys.length; ++i) {
                if (allKeys[i][2] === name) {
                    keyClick(allKeys[i][0], allKeys[i][1])
                    return
                }
            }
            fail("no key " + name)
        }

        function connect(t, s, model) {
            if (t.device.state !== Quorbel.UnconnectedState && t.device.model === model)
                return
            disconnect(t)
            s.model = model
            t.connectTo(s)
            tryCompare(t.device, "state", Quorbel.ConnectedState, waitMs)
            // The connection's queries are answered once a later command is.
            sent(function () {}, 0, t, s)
            compare(t.device.model, model)
            laidOut(t)
        }

        function disconnect(t) {
            if (t.device.state !== Quorbel.UnconnectedState)
                t.device.deviceDisconnect()
            tryCompare(t.device, "state", Quorbel.UnconnectedState, waitMs)
        }

        function hex(n, width) {
            var text = n.toString(16)
            while (text.length < width)
                text = "0" + text
            return text
        }

        // The rows the replies so far have shown are placed: the page takes
        // the model's series when the event loop next runs, and what appears
        // is laid out when the next frame is drawn.
        function laidOut(t) {
            var taken = false
            Qt.callLater(function () { taken = true })
            tryVerify(function () { return taken }, waitMs, "the event loop never came back")
            root.Window.window.update()
            verify(waitForRendering(t || tab), "no frame drawn")
        }

        // What `action` put on the wire, one "protocol/request [payload]"
        // text per command (hexadecimal). A tally command, which no page
        // sends, marks the end; `until`, when given, holds before it is sent
        // (the model's own timer sends queries of its own a while after a key).
        function sent(action, until, t, s) {
            return sentBy(function () {
                action()
                if (until)
                    tryVerify(until, waitMs, "the model's own queries never came")
            }, (t || tab).device, s || sim).map(function (c) {
                return c.protocol.toString(16) + "/" + c.request.toString(16) + (c.size ? " " + c.payload : "")
            })
        }

        function pressing(names, until) {
            return sent(function () { names.forEach(press) }, until)
        }

        // The model has read the mode back after a mode key (its timer's
        // queries: the mode, then the LUT interpolation).
        function modeReadBack() {
            return sim.requests(0x100).indexOf(0x16) !== -1
        }

        function find(name, t) {
            return findIn((t || tab).page(0), name)
        }

        // Brings the box to a mode and channel through its own keys, as the
        // page would, and waits until the model reports them.
        function setState(mode, ch) {
            var changed = false
            if (tab.device.box_mode !== mode) {
                tab.device.sendKey([0, Quorbel.MNCP_KEY_MODE_1, Quorbel.MNCP_KEY_MODE_2, Quorbel.MNCP_KEY_MODE_3][mode])
                tryCompare(tab.device, "box_mode", mode, waitMs)
                changed = true
            }
            if (mode === 2 && tab.device.box_ch !== ch) {
                tab.device.sendKey(ch === 1 ? Quorbel.MNCP_KEY_CH_1 : Quorbel.MNCP_KEY_CH_2)
                tryCompare(tab.device, "box_ch", ch, waitMs)
                changed = true
            }
            sent(function () {}) // everything asked so far is answered
            if (changed)
                laidOut()
        }

        // Shows `values` as if the box had reported them, runs `check`, and
        // puts back what the box did report.
        function asReported(values, check) {
            var saved = {}
            for (var name in values) {
                saved[name] = tab.device[name]
                tab.device[name] = values[name]
            }
            try {
                check()
            } finally {
                for (name in saved)
                    tab.device[name] = saved[name]
            }
        }

        function init() {
            mainAppWindow.mode = "dark"
            writeFailures.clear()
            refusals.clear()
            tab.visible = true
            otherTab.visible = false
            tab.pageList.currentIndex = 0
            // Keys go to the page's window, after any dialog, and to no text field.
            root.Window.window.requestActivate()
            tryVerify(function () { return root.Window.window.active }, waitMs)
            root.forceActiveFocus()
            connect(tab, sim, "Quorbel")
        }

        function cleanup() {
            sim.clearReplies()
        }

        function cleanupTestCase() {
            disconnect(tab)
            disconnect(otherTab)
        }

        function test_models_data() {
            return [
                { tag: "Quorbel", model: "Quorbel", shown: true, dual: true, inputs: true, sdi2: true },
                { tag: "Quorbel Nano DP", model: "Quorbel Nano DP", shown: true, dual: false, inputs: false, sdi2: false },
                { tag: "Quorbel Nano SDI", model: "Quorbel Nano SDI", shown: true, dual: true, inputs: true, sdi2: false },
                { tag: "other model", model: "Quorbel Nano", shown: false },
                { tag: "no model", model: "", shown: false }
            ]
        }

        // Which controls each model shows; the mode keys follow the mode
        // selector's visibility, not its buttons.
        function test_models(data) {
            connect(tab, sim, data.model)
            setState(1, 1)
            verify(find("headerRow").visible)
            compare(find("sdiModeSelect").visible, data.shown)
            compare(find("toolsRow").visible, data.shown)
            compare(find("settingsToggleBtn").visible, data.shown)
            if (data.shown) {
                compare(find("dualChannelBtn").enabled, data.dual)
                compare(find("inputgroup").visible, data.inputs)
                compare(find("sdi2Btn").visible, data.sdi2)
                verify(find("rangeSelection").visible)
                verify(find("inputSignalFormatSelection").visible)
                compare(pressing(["Shift+2", "2"], modeReadBack), ["1/11", "100/8", "1/71", "100/5", "100/16"])
                compare(tab.device.box_mode, 2)
            } else {
                // A mode key would show before the marker, its read-back aside.
                compare(pressing(["1", "2", "Shift+1", "Shift+2", "U", "Shift+K"]), [])
            }
        }

        function test_mode_keys_data() {
            return [
                { tag: "1", key: "1", button: "singleChannelBtn", code: "70", mode: 1 },
                { tag: "2", key: "2", button: "dualChannelBtn", code: "71", mode: 2 },
                { tag: "3", key: "3", button: "tpgBtn", code: "72", mode: 3 }
            ]
        }

        // A mode key or button sends its key; the model asks for the mode
        // after its timer, and only the box's answer moves the mark. What the
        // key itself marked shows right after it, before the event loop
        // turns: by the time the key is known to have left, the timer may
        // have run and the answer be in.
        function test_mode_keys(data) {
            setState(data.mode === 1 ? 3 : 1, 1)
            var button = find(data.button)
            verify(!button.marked)
            compare(sent(function () {
                press(data.key)
                verify(!button.marked, "the key alone moves the mark")
            }), ["1/" + data.code])
            tryCompare(tab.device, "box_mode", data.mode, waitMs)
            sent(function () {}) // the rest of the timer's queries
            verify(button.marked)
            // The button and the one already selected send again.
            compare(sent(function () { mouseClick(button) }, modeReadBack), ["1/" + data.code, "100/5", "100/16"])
            verify(button.marked)
        }

        function test_channel_and_input_data() {
            var buttons = ["ch1Btn", "ch2Btn", "sdi1Btn", "sdi2Btn", "ch2OutputBtn"]
            var keys = ["4", "5", "Shift+1", "Shift+2", "Shift+3"]
            return [
                // Channel keys only in mode 2; input keys in every mode (the
                // box refuses them in mode 3), "Shift+3" on channel 1 only.
                { tag: "mode 1", mode: 1, ch: 1, keys: keys, buttons: buttons,
                  wire: ["1/10", "100/8", "1/11", "100/8"] },
                { tag: "mode 2 ch 2", mode: 2, ch: 2, keys: keys.slice(2), buttons: buttons.slice(2),
                  wire: ["1/10", "100/c", "1/11", "100/c"] },
                { tag: "mode 2 ch 1", mode: 2, ch: 1, keys: keys.slice(2), buttons: buttons.slice(2),
                  wire: ["1/10", "100/b", "1/11", "100/b", "1/12", "100/b"] },
                { tag: "mode 3", mode: 3, ch: 1, keys: keys, buttons: buttons, wire: ["1/10", "1/11"], buttonWire: [] }
            ]
        }

        function test_channel_and_input(data) {
            setState(data.mode, data.ch)
            compare(pressing(data.keys), data.wire)
            compare(sent(function () {
                data.buttons.forEach(function (name) { mouseClick(find(name)) })
            }), data.buttonWire || data.wire)
        }

        function test_channel_keys() {
            setState(2, 1)
            compare(pressing(["5"]), ["1/81", "100/5"])
            compare(tab.device.box_ch, 2)
            verify(find("ch2Btn").marked)
            verify(!find("ch1Btn").marked)
            compare(sent(function () { mouseClick(find("ch1Btn")) }), ["1/80", "100/5"])
            compare(tab.device.box_ch, 1)
            verify(find("ch1Btn").marked)
        }

        function test_selection_marks_data() {
            return [
                { tag: "mode 0", mode: 0, ch: 0, in1: 1, in21: 1, in22: 1, marks: [] },
                { tag: "mode 1 on SDI 2", mode: 1, ch: 2, in1: 2, in21: 1, in22: 1, marks: ["singleChannelBtn", "sdi2Btn"] },
                { tag: "mode 2 ch 1 on CH2 output", mode: 2, ch: 1, in1: 1, in21: 3, in22: 1,
                  marks: ["dualChannelBtn", "ch1Btn", "ch2OutputBtn"] },
                { tag: "mode 2 ch 2 on SDI 1", mode: 2, ch: 2, in1: 2, in21: 2, in22: 1,
                  marks: ["dualChannelBtn", "ch2Btn", "sdi1Btn"] },
                { tag: "mode 2 ch 2 input 3", mode: 2, ch: 2, in1: 1, in21: 3, in22: 3, marks: ["dualChannelBtn", "ch2Btn"] },
                { tag: "mode 3", mode: 3, ch: 1, in1: 1, in21: 1, in22: 1, marks: ["tpgBtn"] }
            ]
        }

        // What shows as selected is what the model holds, and nothing else;
        // the channel buttons and "CH2 Output" dim where they cannot act.
        function test_selection_marks(data) {
            asReported({ box_mode: data.mode, box_ch: data.ch, boxmode1_ch1_input: data.in1,
                         boxmode2_ch1_input: data.in21, boxmode2_ch2_input: data.in22 }, function () {
                var names = ["singleChannelBtn", "dualChannelBtn", "tpgBtn", "ch1Btn", "ch2Btn", "sdi1Btn", "sdi2Btn",
                             "ch2OutputBtn"]
                for (var i = 0; i < names.length; ++i)
                    compare(find(names[i]).marked, data.marks.indexOf(names[i]) !== -1, names[i])
                compare(find("ch1Btn").backgroundOpacity, data.mode === 2 ? 1.0 : 0.3)
                compare(find("ch2OutputBtn").backgroundOpacity, data.mode === 2 && data.ch === 1 ? 1.0 : 0.3)
                compare(find("sdi1Btn").backgroundOpacity, 1.0)
            })
        }

        function test_slot_rows_data() {
            return [
                { tag: "mode 1", mode: 1, ch: 1, row: "lutRow1", record: "boxmode1_ch1_", prefix: "", query: "8",
                  frameQuery: "11" },
                { tag: "mode 2 ch 1", mode: 2, ch: 1, row: "lutRow2", record: "boxmode2_ch1_", prefix: "Channel 1 ",
                  query: "b", frameQuery: "12" },
                { tag: "mode 2 ch 2", mode: 2, ch: 2, row: "lutRow3", record: "boxmode2_ch2_", prefix: "Channel 2 ",
                  query: "c" },
                { tag: "mode 3", mode: 3, ch: 1, row: "lutRow4", record: "boxmode3_ch1_", prefix: "", query: "10",
                  frameQuery: "13" }
            ]
        }

        // One row shows, that of the active mode and channel; its keys switch
        // the active LUT or frame (slot 0) on and then off, each followed by
        // the re-query, and the slots show what the box answers.
        function test_slot_rows(data) {
            setState(data.mode, data.ch)
            var rows = ["lutRow1", "lutRow2", "lutRow3", "lutRow4"]
            // A row is built once it has been shown.
            for (var i = 0; i < rows.length; ++i) {
                var row = findChild(tab.page(0), rows[i])
                compare(row !== null && row.visible, rows[i] === data.row, rows[i])
            }
            var slots = [["_front", "Shift+F", "301", "1dlut1_state", "Front 1D LUT"],
                         ["_cube", "Shift+G", "311", "3dlut_state", "3D LUT"],
                         ["_back", "Shift+H", "302", "1dlut2_state", "Back 1D LUT"]]
            if (data.frameQuery)
                slots.push(["_frame", "Shift+J", "401", "frm_state", "Frame Callback"])
            else
                compare(pressing(["Shift+J"]), [])
            compare(find(data.row + "_frame").parent.visible, data.frameQuery !== undefined)
            for (i = 0; i < slots.length; ++i) {
                var slot = find(data.row + slots[i][0])
                var query = "100/" + (slots[i][0] === "_frame" ? data.frameQuery : data.query)
                verify(!slot.status)
                compare(pressing([slots[i][1]]), [slots[i][2] + "/100", query], slots[i][1] + " on")
                compare(tab.device[data.record + slots[i][3]], 1)
                verify(slot.status)
                compare(pressing([slots[i][1]]), [slots[i][2] + "/0", query], slots[i][1] + " off")
                compare(tab.device[data.record + slots[i][3]], 0)
                verify(!slot.status)
            }
        }

        // The titles name the slots of the row.
        function test_slot_titles() {
            setState(2, 2)
            var texts = []
            var row = find("lutRow3")
            for (var i = 0; i < row.children.length; ++i) {
                if (row.children[i].visible)
                    texts.push(row.children[i].children[0].text)
            }
            compare(texts, ["Channel 2 Front 1D LUT", "Channel 2 3D LUT", "Channel 2 Back 1D LUT"])
        }

        // Any state but 0 shows as on, and the key then sends off; a slot
        // keeps following the box after a key has set it.
        function test_slot_follows_the_box() {
            setState(1, 1)
            var cube = find("lutRow1_cube")
            tab.device.boxmode1_ch1_3dlut_state = 2
            verify(cube.status)
            compare(pressing(["Shift+G"]), ["311/0", "100/8"])
            verify(!cube.status)
            tab.device.boxmode1_ch1_3dlut_state = 5
            verify(cube.status)
            sent(function () { tab.device.setLut(Quorbel.LUT_TYPE_3D, Quorbel.LUT_FUNC_DIT, 0, false) })
            verify(!cube.status)
        }

        function test_slot_key_refused_data() {
            return [
                { tag: "3D LUT", slot: "_cube", key: "Shift+G", protocol: 0x311, query: "100/8" },
                { tag: "frame", slot: "_frame", key: "Shift+J", protocol: 0x401, query: "100/11" }
            ]
        }

        // A key the box refuses leaves the slot showing what the box does,
        // so the next press asks for on again rather than for off.
        function test_slot_key_refused(data) {
            setState(1, 1)
            var slot = find("lutRow1" + data.slot)
            var on = data.protocol.toString(16) + "/100"
            sim.setErrorStatus(data.protocol, 0x100, 3)
            compare(pressing([data.key]), [on, data.query])
            sim.clearReplies()
            compare(refusals.count, 1)
            verify(!slot.status)
            compare(pressing([data.key]), [on, data.query])
            verify(slot.status)
            compare(pressing([data.key]), [data.protocol.toString(16) + "/0", data.query])
            verify(!slot.status)
        }

        function test_range_data() {
            return [
                { tag: "mode 1", mode: 1, ch: 1, query: ["100/8"], word: "boxmode1_ch1_range" },
                { tag: "mode 2 ch 1", mode: 2, ch: 1, query: ["100/b", "100/10"], word: "boxmode2_ch1_range" },
                { tag: "mode 2 ch 2", mode: 2, ch: 2, query: ["100/c", "100/10"], word: "boxmode2_ch2_range" },
                { tag: "mode 3", mode: 3, ch: 1, query: ["100/10"], word: "boxmode3_ch1_range" }
            ]
        }

        // Each range key and button sends its code and the query of the
        // active mode and channel; the mark follows the box's answer.
        function test_range(data) {
            setState(data.mode, data.ch)
            var keys = ["U", "I", "O", "P"]
            for (var code = 1; code <= 4; ++code) {
                var expected = ["304/" + code].concat(data.query)
                compare(pressing([keys[code - 1]]), expected, keys[code - 1])
                compare(tab.device[data.word] & 0xF, code)
                for (var other = 1; other <= 4; ++other)
                    compare(find("rangeButton" + other).marked, other === code)
                var button = find("rangeButton" + (5 - code))
                compare(sent(function () { mouseClick(button) }), ["304/" + (5 - code)].concat(data.query))
                verify(button.marked)
            }
        }

        function test_range_marks_data() {
            return [
                { tag: "high bits ignored", mode: 1, ch: 1, word: "boxmode1_ch1_range", value: 0x13, marked: 3 },
                { tag: "code 0", mode: 1, ch: 1, word: "boxmode1_ch1_range", value: 0x10, marked: 0 },
                { tag: "code 5", mode: 1, ch: 1, word: "boxmode1_ch1_range", value: 5, marked: 0 },
                { tag: "mode 2 without channel", mode: 2, ch: 0, word: "boxmode2_ch1_range", value: 2, marked: 0 },
                { tag: "mode 3 whatever the channel", mode: 3, ch: 2, word: "boxmode3_ch1_range", value: 4, marked: 4 },
                { tag: "no mode", mode: 0, ch: 1, word: "boxmode1_ch1_range", value: 1, marked: 0 }
            ]
        }

        function test_range_marks(data) {
            var values = { box_mode: data.mode, box_ch: data.ch }
            values[data.word] = data.value
            asReported(values, function () {
                for (var code = 1; code <= 4; ++code)
                    compare(find("rangeButton" + code).marked, code === data.marked, "button " + code)
            })
        }

        // The link keys and radios send the link with sampling code 0; the
        // sampling keys and radios keep the reported link. The radios show
        // the box's answer. The look keys, listed beside the automatic and
        // dual-link formats, send nothing.
        function test_input_format_wire() {
            setState(1, 1)
            tab.device.setInputSignal(0)
            sent(function () {})
            compare(pressing(["Ctrl+Shift+K", "Ctrl+Shift+."]), [])
            compare(pressing(["Shift+L", "Shift+K"]), [])
            compare(sent(function () { mouseClick(find("inputSignalBtn1")) }), ["6/100", "100/14"])
            compare(pressing(["Shift+;"]), ["6/200", "100/14"])
            compare(pressing(["Shift+'"]), ["6/300", "100/14"])
            compare(pressing(["Ctrl+Shift+M"]), ["6/305", "100/14"])
            verify(find("inputSignalBtn3").checked)
            verify(find("signalFormatBtn4").checked)
            compare(sent(function () { mouseClick(find("signalFormatBtn3")) }), ["6/304", "100/14"])
            verify(find("signalFormatBtn3").checked)
            compare(sent(function () { mouseClick(find("signalFormatBtn6")) }), ["6/300", "100/14"])
            compare(pressing(["Ctrl+Shift+K", "Ctrl+Shift+L", "Ctrl+Shift+;", "Ctrl+Shift+'", "Ctrl+Shift+,", "Ctrl+Shift+."]),
                    ["6/301", "100/14", "6/302", "100/14", "6/303", "100/14", "6/304", "100/14", "6/306", "100/14",
                     "6/300", "100/14"])
            compare(pressing(["Ctrl+Shift+M"]), ["6/305", "100/14"])
            compare(sent(function () { mouseClick(find("inputSignalBtn3")) }), ["6/300", "100/14"])
            compare(sent(function () { mouseClick(find("inputSignalBtn1")) }), ["6/100", "100/14"])
            verify(find("inputSignalBtn1").checked)
            compare(sent(function () { mouseClick(find("inputSignalBtn0")) }), ["6/0", "100/14"])
            verify(find("inputSignalBtn0").checked)
            compare(find("inputSignalFormatSelection").implicitWidth, 200)
            verify(!find("signalFormatBtn0").visible)
        }

        // A choice the box refuses leaves the radios on what it reported.
        function test_input_format_refused() {
            setState(1, 1)
            tab.device.setInputSignal(0x205)
            sent(function () {})
            sim.setErrorStatus(6, 0x300, 2)
            compare(sent(function () { mouseClick(find("inputSignalBtn3")) }), ["6/300", "100/14"])
            tryCompare(refusals, "count", 1, waitMs)
            verify(find("inputSignalBtn2").checked)
            verify(!find("inputSignalBtn3").checked)
            verify(find("signalFormatBtn4").checked)
        }

        function test_input_format_marks_data() {
            return [
                { tag: "automatic", value: 0, link: 0, sampling: 6, grid: false },
                { tag: "DL-SDI, auto", value: 0x100, link: 1, sampling: 6, grid: true },
                { tag: "3G A, RGB-444-10", value: 0x205, link: 2, sampling: 4, grid: true },
                { tag: "sampling without link", value: 5, link: -1, sampling: 4, grid: false },
                { tag: "unknown link", value: 0x401, link: -1, sampling: 0, grid: true },
                { tag: "negative", value: -32768, link: -1, sampling: 6, grid: false }
            ]
        }

        function test_input_format_marks(data) {
            setState(1, 1)
            asReported({ boxmode1_ch1_signal: data.value }, function () {
                for (var k = 0; k < 4; ++k)
                    compare(find("inputSignalBtn" + k).checked, k === data.link, "link " + k)
                for (var n = 0; n < 7; ++n)
                    compare(find("signalFormatBtn" + n).checked, n === data.sampling, "sampling " + n)
                compare(find("signalFormatBtn0").visible, data.grid)
            })
        }

        // Outside mode 1 the group is hidden and none of its keys acts; nor
        // while the tab shows its other page.
        function test_input_format_hidden() {
            setState(1, 1)
            sent(function () { tab.device.setInputSignal(0x205) })
            tab.pageList.currentIndex = 1
            compare(pressing(["Shift+K", "Shift+L", "Shift+;", "Shift+'", "Ctrl+Shift+K", "Ctrl+Shift+."]), [])
            compare(pressing(["U"]), ["304/1", "100/8"])
            tab.pageList.currentIndex = 0
            setState(2, 1)
            compare(tab.device.boxmode1_ch1_signal, 0x205)
            verify(!find("inputSignalFormatSelection").visible)
            compare(pressing(["Shift+;", "Shift+'", "Ctrl+Shift+K", "Ctrl+Shift+."]), [])
            setState(1, 1)
        }

        function test_pattern_selectors_data() {
            return [
                { tag: "IRE Field", name: "patternForm2", request: 4, value: 2, property: "boxmode3_output_form" },
                { tag: "IRE 50% Window", name: "patternForm1", request: 4, value: 1, property: "boxmode3_output_form" },
                { tag: "IRE 10% Window", name: "patternForm3", request: 4, value: 3, property: "boxmode3_output_form" },
                { tag: "IRE 5% Window", name: "patternForm4", request: 4, value: 4, property: "boxmode3_output_form" },
                { tag: "1080P 30", name: "outputType1", request: 3, value: 1, property: "boxmode3_output_type" },
                { tag: "1080P 29.97", name: "outputType2", request: 3, value: 2, property: "boxmode3_output_type" },
                { tag: "1080P 25", name: "outputType3", request: 3, value: 3, property: "boxmode3_output_type" },
                { tag: "1080P 24", name: "outputType4", request: 3, value: 4, property: "boxmode3_output_type" },
                { tag: "1080P 23.98", name: "outputType5", request: 3, value: 5, property: "boxmode3_output_type" },
                { tag: "3G Level A", name: "outputType17", request: 3, value: 17, property: "boxmode3_output_type" }
            ]
        }

        // A selector sends its value; it lights when the box reports it.
        function test_pattern_selectors(data) {
            setState(3, 1)
            var selector = find(data.name)
            tab.device[data.property] = 0
            verify(!selector.lit)
            compare(sent(function () { mouseClick(find(data.name + "Button")) }),
                    ["600/" + data.request + " " + hex(data.value, 8), "100/d"])
            compare(tab.device[data.property], data.value)
            verify(selector.lit)
        }

        function test_pattern_refused() {
            setState(3, 1)
            sent(function () { tab.device.setSignalForm(3) })
            sim.setErrorStatus(0x600, 4, 2)
            compare(sent(function () { mouseClick(find("patternForm1Button")) }), ["600/4 00000001", "100/d"])
            tryCompare(refusals, "count", 1, waitMs)
            verify(find("patternForm3").lit)
            verify(!find("patternForm1").lit)
        }

        function typeInto(field, text) {
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
            keyClick(Qt.Key_Return)
        }

        // Typed values move the sliders and send nothing; a group's button
        // sends its three values; a slider sends on press and on release.
        function test_colour() {
            setState(3, 1)
            compare(sent(function () { mouseClick(find("ycbcrSetButton")) }), ["600/2 00000000", "100/d"])
            compare(sent(function () {
                typeInto(find("redText"), "1023")
                typeInto(find("greenText"), "700")
                typeInto(find("blueText"), "512")
            }), [])
            compare(find("greenSlider").value, 700)
            typeInto(find("greenText"), "0")
            compare(sent(function () { mouseClick(find("rgbSetButton")) }), ["600/1 3ff00200", "100/d"])

            typeInto(find("crText"), "1")
            typeInto(find("yText"), "2")
            typeInto(find("cbText"), "3")
            var slider = find("ySlider")
            var wire = sent(function () {
                mousePress(slider, 3, slider.height / 2)
                mouseRelease(slider, 3, slider.height / 2)
            })
            var word = hex((Math.round(find("crSlider").value) << 20) | (Math.round(slider.value) << 10) | 3, 8)
            compare(wire, ["600/2 " + word, "100/d", "600/2 " + word, "100/d"])
            compare(find("yText").text, String(slider.value))

            // A value the field cannot take finishes no edit.
            var field = find("blueText")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Return)
            compare(find("blueSlider").value, 512)
        }

        function test_hidden_field_gives_back_the_keys_data() {
            return [
                { tag: "colour value", from: 3, to: 1, button: "singleChannelBtn", row: "lutRow4",
                  field: function () { return find("redText") }, query: "8" },
                { tag: "slot id", from: 1, to: 3, button: "tpgBtn", row: "lutRow1",
                  field: function () { return findIn(find("lutRow1_cube"), "saveSpin") }, query: "10" }
            ]
        }

        // A field that takes the focus when pressed and is hidden with its
        // group (the mode is switched by its button, which leaves the focus
        // where it is) gives the focus back to the window: the window's and
        // the page's keys answer at once, not only after Tab.
        function test_hidden_field_gives_back_the_keys(data) {
            setState(data.from, 1)
            var field = data.field()
            mouseClick(field)
            verify(field.activeFocus)
            mouseClick(find(data.button))
            tryCompare(tab.device, "box_mode", data.to, waitMs)
            sent(function () {})
            laidOut()
            verify(!field.visible)
            verify(!field.activeFocus)
            compare(root.Window.activeFocusItem, root.Window.contentItem)
            compare(pressing(["Shift+G", "Shift+G"]), ["311/100", "100/" + data.query, "311/0", "100/" + data.query])
        }

        // The raw frame goes byte for byte, then the state query; a file the
        // model refuses sends nothing and the user is told.
        function test_frame_load() {
            setState(3, 1)
            var page = tab.page(0)
            // The dialogs exist only while shown.
            function shown(name) {
                tryVerify(function () { var d = findChild(page, name); return d !== null && d.visible }, waitMs, name)
                return findChild(page, name)
            }
            var path = testFiles.home + "/frames/pattern.raw"
            verify(testFiles.write(path, "RAWFRAME"))
            function choose(url) {
                mouseClick(find("loadRawFrame"))
                var dialog = shown("inputFrame")
                dialog.clearSelection()
                dialog.addSelection(url)
                dialog.accept()
            }
            compare(sent(function () { choose(testFiles.url(path)) }), ["600/5 5241574652414d45", "100/d"])
            var notSent = findChild(page, "frameNotSent")
            verify(notSent === null || !notSent.visible)

            var empty = testFiles.home + "/frames/empty.raw"
            verify(testFiles.write(empty, ""))
            ignoreWarning(new RegExp("sendFrameFile"))
            compare(sent(function () { choose(testFiles.url(empty)) }), [])
            notSent = shown("frameNotSent")
            verify(notSent.text.indexOf("empty.raw") !== -1, notSent.text)
            notSent.accept()

            mouseClick(find("loadRawFrame"))
            var dialog = shown("inputFrame")
            compare(sent(function () { dialog.reject() }), [])
        }

        function test_test_pattern_groups_data() {
            return [
                { tag: "mode 1", mode: 1, ch: 1, shown: false },
                { tag: "mode 2", mode: 2, ch: 2, shown: false },
                { tag: "mode 3", mode: 3, ch: 1, shown: true }
            ]
        }

        function test_test_pattern_groups(data) {
            setState(data.mode, data.ch)
            compare(find("slidersGrid").visible, data.shown)
            compare(find("patternGroup").visible, data.shown)
            compare(find("outputGroup").visible, data.shown)
        }

        function test_launchers_data() {
            return [
                { tag: "mode 1", mode: 1, ch: 1, scopes: true, capture: true },
                { tag: "mode 2 ch 1", mode: 2, ch: 1, scopes: true, capture: true },
                { tag: "mode 2 ch 2", mode: 2, ch: 2, scopes: false, capture: true },
                { tag: "mode 3", mode: 3, ch: 1, scopes: false, capture: false }
            ]
        }

        // The launchers follow the modes in which the box serves scopes and
        // captures; the tools row stays.
        function test_launchers(data) {
            setState(data.mode, data.ch)
            verify(find("toolsRow").visible)
            compare(find("waveformButton").enabled, data.scopes)
            compare(find("vectorButton").enabled, data.scopes)
            compare(find("launchCFame").enabled, data.capture)
        }

        // The page shows the state and sends only through the model; it
        // writes no device property.
        function test_disconnected_sends_nothing() {
            setState(1, 1)
            disconnect(tab)
            verify(!tab.page(0).enabled)
            verify(!find("headerRow").visible)
            verify(!find("sdiModeSelect").visible)
            verify(!find("toolsRow").visible)
            for (var i = 0; i < allKeys.length; ++i) {
                if (allKeys[i][2] !== "Shift+S")
                    keyClick(allKeys[i][0], allKeys[i][1])
            }
            compare(writeFailures.count, 0)
            connect(tab, sim, "Quorbel")
            compare(sent(function () {}), [])
        }

        // "Shift+S" switches between the tab's pages, also while disconnected.
        function test_page_switch_key() {
            keyClick(Qt.Key_S, Qt.ShiftModifier)
            compare(tab.pageList.currentIndex, 1)
            keyClick(Qt.Key_S, Qt.ShiftModifier)
            compare(tab.pageList.currentIndex, 0)
            disconnect(tab)
            keyClick(Qt.Key_S, Qt.ShiftModifier)
            compare(tab.pageList.currentIndex, 1)
            keyClick(Qt.Key_S, Qt.ShiftModifier)
            compare(tab.pageList.currentIndex, 0)
        }

        // Two connected tabs: a key reaches only the box of the tab shown.
        function test_only_the_shown_tab_answers() {
            setState(1, 1)
            connect(otherTab, otherSim, "Quorbel")
            compare(pressing(["P", "Shift+O"]), ["304/4", "100/8", "1/20"])
            compare(sent(function () { press("P") }, 0, otherTab, otherSim), [])
            tab.visible = false
            otherTab.visible = true
            compare(sent(function () { press("U"); press("Shift+O") }, 0, otherTab, otherSim),
                    ["304/1", "100/8", "1/20"])
            compare(pressing(["U"]), [])
        }

        // Every colour follows the look, at once.
        function test_looks() {
            setState(3, 1)
            compare(String(find("modelLabel").color), "#ffffff")
            verify(find("rangeButton1").darkLook && find("patternForm1").darkLook)
            mainAppWindow.mode = "light"
            compare(String(find("modelLabel").color), "#000000")
            verify(!find("rangeButton1").darkLook && !find("patternForm1").darkLook)
        }
    }
}
