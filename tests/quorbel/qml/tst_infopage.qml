import QtQuick 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"

// The box tab's second page inside the real box tab, with the tab's Quorbel
// against the simulated box: the network and Wi-Fi commands on the wire, the
// interpolation and cube precision choices, the status panes of the three
// modes and the errors of commands sent from the page.
Item {
    id: root
    width: 1400
    height: 1400

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Box " + index } }
        }
    }

    QtObject {
        id: mainTabs
        function requestTabName() { return "" }
        function requestTabIp() { return "0000" }
        function updateDeviceInfo(type, ip, name, mode) {}
    }

    SimulatedDevice { id: sim; kind: "box"; model: "Quorbel"; serial: "QB0007"; version: "1.6.0" }

    SignalSpy { id: cubeChanges; signalName: "cubeBitDefChanged" }

    function findObject(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        // data holds an item's children and its non-visual objects alike.
        var list = item.data || []
        for (var i = 0; i < list.length; ++i) {
            var found = findObject(list[i], name)
            if (found)
                return found
        }
        return null
    }

    PageTestCase {
        name: "InfoPage"
        when: windowShown

        property var tab: null
        property var hw: null

        // ---- helpers -------------------------------------------------------------

        function connect(version) {
            if (hw.state !== Quorbel.UnconnectedState)
                disconnect()
            sim.version = version === undefined ? "1.6.0" : version
            // The tab connects to what its address field holds: the simulator.
            findChild(tab, "ipAddress").text = sim.address
            tab.connectOrDisconnect()
            tryCompare(hw, "state", Quorbel.ConnectedState, waitMs)
            sent(function () {}) // the connection's queries are answered
            pageList().currentIndex = 1
            waitForRendering(page())
        }

        function disconnect() {
            hw.deviceDisconnect()
            tryCompare(hw, "state", Quorbel.UnconnectedState, waitMs)
        }

        function pageList() { return findChild(tab, "primaryListView") }

        function page() {
            var loader = pageList().itemAtIndex(1)
            verify(loader && loader.item, "second page")
            return loader.item
        }

        function find(name) {
            return findIn(page(), name)
        }

        // A dialog of the page exists only while it is shown.
        function dialogShown(name) {
            var dialog = findChild(page(), name)
            return dialog !== null && dialog.visible ? dialog : null
        }

        // The commands that `action` put on the wire, as "protocol/request"
        // followed by "/payload" when there is one: a tally command (which no
        // page sends) marks the end, so nothing is waited for in vain.
        function sent(action) {
            sim.clearCommands()
            action()
            tally(hw, sim)
            return commands(2)
        }

        function commands(stopAt) {
            var out = []
            for (var i = 0; i < sim.commandCount(); ++i) {
                var c = sim.command(i)
                if (c.protocol === stopAt)
                    break
                out.push(c.protocol + "/" + c.request + (c.size > 0 ? "/" + c.payload : ""))
            }
            return out
        }

        function hex(text) {
            var out = ""
            for (var i = 0; i < text.length; ++i)
                out += ("0" + text.charCodeAt(i).toString(16)).slice(-2)
            return out
        }

        function dottedHex(dotted) {
            return dotted.split(".").map(function (p) { return ("0" + parseInt(p, 10).toString(16)).slice(-2) }).join("")
        }

        function be16(values) {
            return values.map(function (v) { return ("000" + v.toString(16)).slice(-4) }).join("")
        }

        function le32(values) {
            return values.map(function (v) {
                var h = ("0000000" + v.toString(16)).slice(-8)
                return h.slice(6, 8) + h.slice(4, 6) + h.slice(2, 4) + h.slice(0, 2)
            }).join("")
        }

        function setFields(edits) {
            for (var name in edits)
                find(name).text = edits[name]
        }

        // The lines a status group shows, top to bottom.
        function linesOf(groupName) {
            var out = []
            function walk(item) {
                for (var i = 0; i < item.children.length; ++i) {
                    var child = item.children[i]
                    if (child.objectName === "statusLine")
                        out.push(child.text)
                    else
                        walk(child)
                }
            }
            walk(find(find(groupName).boxName))
            return out
        }

        // A new tab for every test: the page lives as long as its tab.
        function init() {
            var c = Qt.createComponent("qrc:/maintab_quorbel.qml")
            compare(c.status, Component.Ready, c.errorString())
            tab = createTemporaryObject(c, root, { "width": 1400, "height": 1400 })
            verify(tab)
            hw = findObject(tab, "deviceInstance")
            verify(hw)
            cubeChanges.target = hw
            mainAppWindow.mode = "dark"
            sim.clearReplies()
            cubeChanges.clear()
        }

        function cleanup() {
            var loader = pageList().itemAtIndex(1)
            var dialogs = ["update_ip_address", "wifi_message"]
            for (var i = 0; loader && i < dialogs.length; ++i) {
                var d = findChild(loader.item, dialogs[i])
                if (d && d.visible)
                    d.close()
            }
            var error = findChild(tab, "error_message")
            if (error && error.visible)
                error.close()
            if (hw.state !== Quorbel.UnconnectedState)
                disconnect()
        }

        // ---- network -------------------------------------------------------------

        // Shown only while connected, under the header that shows the tab's own
        // device; the fields start from the address the tab connected to.
        function test_shown_while_connected() {
            pageList().currentIndex = 1
            tryVerify(function () { return pageList().itemAtIndex(1) !== null }, waitMs)
            verify(!page().visible)
            verify(!page().enabled)
            connect()
            verify(page().visible)
            compare(findChild(find("deviceMetaConnect"), "statusLabel").text, "Connected")
            compare(findChild(find("deviceMetaConnect"), "settingsToggleBtn").label, "Controls")
            var parts = sim.address.split(".")
            compare([find("address1").text, find("address2").text, find("address3").text, find("address4").text], parts)
            compare([find("mask1").text, find("mask2").text, find("mask3").text, find("mask4").text], ["255", "255", "255", "0"])
            compare([find("gate1").text, find("gate2").text, find("gate3").text, find("gate4").text], ["", "", "", ""])
            compare(find("address1").validator.top, 255)
            disconnect()
            verify(!page().visible)
        }

        function test_setip_data() {
            var gateway = { gate1: "127", gate2: "0", gate3: "0", gate4: "1" }
            function merged(extra) {
                var out = {}
                for (var k in gateway) out[k] = gateway[k]
                for (var e in extra) out[e] = extra[e]
                return out
            }
            return [
                { tag: "as first shown, gateway empty", edits: {}, outcome: "refused" },
                { tag: "all twelve filled", edits: gateway, outcome: "sent", mask: "255.255.255.0", gate: "127.0.0.1" },
                { tag: "a single 0 counts as filled", edits: merged({ gate4: "0", mask1: "0" }), outcome: "sent",
                  mask: "0.255.255.0", gate: "127.0.0.0" },
                { tag: "octet above 255", edits: merged({ mask2: "256" }), outcome: "refused" },
                { tag: "three digits, 999", edits: merged({ gate3: "999" }), outcome: "refused" },
                { tag: "a name in an address field", edits: merged({ address1: "box" }), outcome: "refused" }
            ]
        }

        // One click: the exact 12-byte payload and the disconnect for the
        // reconnection, or nothing on the wire, the connection kept and the
        // user told; an address the box would not take is never announced
        // as set.
        function test_setip(data) {
            connect()
            setFields(data.edits)
            var dialog
            if (data.outcome === "sent") {
                sim.clearCommands()
                mouseClick(find("setIpButton"))
                tryCompare(hw, "state", Quorbel.UnconnectedState, waitMs)
                tryVerify(function () { return sim.hasProtocol(0x0500) }, waitMs)
                compare(commands(-1), ["1280/1/" + dottedHex(sim.address) + dottedHex(data.mask) + dottedHex(data.gate)])
                dialog = dialogShown("update_ip_address")
                verify(dialog)
                compare(dialog.title, "IP Address Updated")
                compare(dialog.text, "The IP Address has been updated, please reconnect.")
                verify(!page().visible)
                return
            }
            compare(sent(function () { mouseClick(find("setIpButton")) }), [])
            compare(hw.state, Quorbel.ConnectedState)
            dialog = dialogShown("update_ip_address")
            verify(dialog)
            compare(dialog.title, "IP Address Not Changed")
            verify(dialog.text.indexOf("Nothing was sent.") !== -1, dialog.text)
        }

        // Any one of the twelve fields empty stops the send, and says so.
        function test_setip_any_field_empty() {
            connect()
            var names = []
            var prefixes = ["address", "mask", "gate"]
            for (var p = 0; p < 3; ++p)
                for (var i = 1; i <= 4; ++i)
                    names.push(prefixes[p] + i)
            setFields({ gate1: "127", gate2: "0", gate3: "0", gate4: "1" })
            for (var n = 0; n < names.length; ++n) {
                var field = find(names[n])
                var kept = field.text
                field.text = ""
                compare(sent(function () { mouseClick(find("setIpButton")) }), [], names[n])
                var dialog = dialogShown("update_ip_address")
                verify(dialog, names[n])
                compare(dialog.title, "IP Address Not Changed", names[n])
                dialog.close()
                field.text = kept
            }
            compare(hw.state, Quorbel.ConnectedState)
        }

        // Typed digits go in up to three; a value above 255 can be typed but
        // is refused on the click.
        function test_setip_typed() {
            connect()
            setFields({ gate1: "127", gate2: "0", gate3: "0" })
            var field = find("gate4")
            field.forceActiveFocus()
            keyClick(Qt.Key_9); keyClick(Qt.Key_9); keyClick(Qt.Key_A); keyClick(Qt.Key_9); keyClick(Qt.Key_9)
            compare(field.text, "999")
            compare(sent(function () { mouseClick(find("setIpButton")) }), [])
            compare(dialogShown("update_ip_address").title, "IP Address Not Changed")
        }

        // What the user typed stays while the page stays up, tab switches
        // included; a reconnection fills the address from the new connection.
        function test_address_fill_once_per_connection() {
            connect()
            find("address4").text = "77"
            tab.visible = false
            tab.visible = true
            pageList().currentIndex = 0
            pageList().currentIndex = 1
            compare(find("address4").text, "77")
            disconnect()
            connect()
            compare(find("address4").text, sim.address.split(".")[3])
        }

        // ---- Wi-Fi ---------------------------------------------------------------

        function test_wifi_set_data() {
            return [
                { tag: "as first shown", ssid: undefined, password: undefined, payload: "YourSSID:QmAVBQVVLPWL" },
                { tag: "both empty", ssid: "", password: "", payload: ":" },
                { tag: "colon in the password", ssid: "studio", password: "pa:ss", payload: "studio:pa:ss" },
                { tag: "colon in the name", ssid: "stu:dio", password: "pass", payload: null }
            ]
        }

        // The two texts joined by ":", as typed; a name with a ":" of its own
        // could not be told from the separator, so it is refused and the user
        // told why.
        function test_wifi_set(data) {
            connect()
            if (data.ssid !== undefined) {
                find("iwssid").text = data.ssid
                find("iwpasswd").text = data.password
            }
            var wire = sent(function () { mouseClick(find("wifiSetButton")) })
            if (data.payload === null) {
                compare(wire, [])
                var message = dialogShown("wifi_message")
                verify(message)
                compare(message.title, "Wi-Fi Not Changed")
                verify(message.text.indexOf("separates the name from the password") !== -1, message.text)
            } else {
                compare(wire, ["1280/4/" + hex(data.payload)])
                verify(!dialogShown("wifi_message"))
            }
            compare(hw.state, Quorbel.ConnectedState)
        }

        // Every click sends, whatever state the box is in.
        function test_wifi_on_off() {
            connect()
            compare(sent(function () {
                mouseClick(find("wifiOnButton"))
                mouseClick(find("wifiOnButton"))
                mouseClick(find("wifiOffButton"))
                mouseClick(find("wifiOffButton"))
            }), ["1280/2", "1280/2", "1280/3", "1280/3"])
        }

        // The password reads as it stands, and one wrong character is put
        // right without retyping the rest.
        function test_password_corrected_in_place() {
            connect()
            var password = find("iwpasswd")
            compare(password.displayText, "QmAVBQVVLPWL")
            mouseClick(password)
            tryVerify(function () { return password.activeFocus }, waitMs)
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_7)
            compare(password.text, "QmAVBQVVLPW7")
            compare(password.displayText, password.text)
            compare(sent(function () { mouseClick(find("wifiSetButton")) }), ["1280/4/" + hex("YourSSID:QmAVBQVVLPW7")])
        }

        // ---- interpolation and cube precision --------------------------------------

        function test_interpolation_shown_by_version_data() {
            return [
                { tag: "1.5.6", version: "1.5.6", shown: true },
                { tag: "1.6.0", version: "1.6.0", shown: true },
                { tag: "1.10.2 reads 1102", version: "1.10.2", shown: true },
                { tag: "1.5.5", version: "1.5.5", shown: false },
                { tag: "empty", version: "", shown: false },
                { tag: "no leading digit", version: "v1.6.0", shown: false },
                { tag: "digits then text", version: "1.6.0-rc1", shown: true }
            ]
        }

        function test_interpolation_shown_by_version(data) {
            connect(data.version)
            compare(hw.version, data.version)
            compare(find("interpolationTitle").visible, data.shown)
            compare(find("interpolationGroup").visible, data.shown)
            verify(find("cubePrecisionGroup").visible)
        }

        // The click sends the key; the light follows the box's answer to the
        // model's re-query, not the click. What the click itself lit shows
        // right after it, before the event loop runs again: by the time the
        // key is known to have left, the answer may be in.
        function test_interpolation_choice() {
            connect("1.6.0")
            var tetrahedral = find("tetrahedralButton")
            var trilinear = find("trilinearButton")
            verify(tetrahedral.lit)
            verify(!trilinear.lit)
            compare(sent(function () {
                mouseClick(trilinear)
                verify(tetrahedral.lit, "the old choice stays lit until the box answers")
                verify(!trilinear.lit, "the click alone lights nothing")
            }), ["1/144"])
            tryVerify(function () { return trilinear.lit }, waitMs)
            verify(!tetrahedral.lit)
            compare(sent(function () {
                mouseClick(tetrahedral)
                verify(trilinear.lit && !tetrahedral.lit, "the click alone changes nothing")
            }).slice(0, 1), ["1/145"])
            tryVerify(function () { return tetrahedral.lit && !trilinear.lit }, waitMs)
        }

        // Held in the application: lit at once, nothing on the wire, asked
        // again for the lit one, back to 12 bits after a reconnection.
        function test_cube_precision() {
            connect()
            var buttons = [find("cubeButton0"), find("cubeButton1"), find("cubeButton2"), find("cubeButton3")]
            compare(buttons.map(function (b) { return b.lit }), [false, false, false, true])
            compare(sent(function () {
                mouseClick(buttons[1])
                compare(buttons.map(function (b) { return b.lit }), [false, true, false, false])
                mouseClick(buttons[0])
                mouseClick(buttons[0])
            }), [])
            compare(hw.cube_bit_def, 0)
            compare(cubeChanges.count, 3)
            compare(buttons.map(function (b) { return b.lit }), [true, false, false, false])
            disconnect()
            connect()
            compare(buttons.map(function (b) { return find("cubeButton" + buttons.indexOf(b)).lit }), [false, false, false, true])
        }

        // ---- status panes ------------------------------------------------------------

        function test_status_panes_data() {
            var zero8 = be16([0, 0, 0, 0, 0, 0, 0, 0])
            var zeroReplies = { 6: le32([0, 0]), 7: le32([0, 0, 0]), 8: zero8, 9: le32([0, 0]), 10: le32([0, 0, 0]),
                                11: zero8, 12: zero8, 13: be16([0, 0, 0, 0]), 16: zero8, 17: be16([0, 0]),
                                18: be16([0, 0]), 19: be16([0, 0]) }
            var lutZero = ["front-1dlut-state: Off", "front-1dlut-load: ", "3dlut-state: Off", "3dlut-load: ",
                           "back-1dlut-state: Off", "back-1dlut-load: "]
            return [
                { tag: "all zero", replies: zeroReplies, groups: {
                    mode1attr: ["Mode1-Lut1d:", "inbit: 0", "outbit: 0", "Mode1-Lut3d:", "inbit: 0", "outbit: 0", "size: 0"],
                    mode1lut: lutZero.concat(["frame-load-state: Off", "frame-load: ", "input-port: 0", "input-range: 0"]),
                    mode2attr: ["Mode2-Lut1d:", "inbit: 0", "outbit: 0", "Mode2-Lut3d:", "inbit: 0", "outbit: 0", "size: 0"],
                    mode2ch1state: lutZero.concat(["frame-load-state: Off", "frame-load: ", "input-port: 0", "input-range: 0"]),
                    mode2ch2state: lutZero.concat(["input-port: 0", "input-range: 0"]),
                    mode3ch1lut: lutZero.concat(["frame-load-state: Off", "frame-load: ", "input-port: ", "input-range: 0"]),
                    mode3signal: ["input-type: ", "output-form: ", "output-type: 0"] } },
                { tag: "reported values", replies: {
                    6: le32([12, 10]), 7: le32([10, 12, 33]), 8: be16([5, 3, 1, 16, 0, 0, 3, 4]),
                    9: le32([10, 12]), 10: le32([12, 12, 17]), 11: be16([1, 2, 0, 0, 1, 9, 3, 4]),
                    12: be16([0, 0, 1, 7, 1, 1, 3, 5]), 13: be16([2, 0, 17, 4]), 16: be16([1, 1, 1, 1, 1, 1, 2, 3]),
                    17: be16([1, 12]), 18: be16([0, 0]), 19: be16([1, 2]) }, groups: {
                    mode1attr: ["Mode1-Lut1d:", "inbit: 12", "outbit: 10", "Mode1-Lut3d:", "inbit: 10", "outbit: 12", "size: 33"],
                    mode1lut: ["front-1dlut-state: On", "front-1dlut-load: 3", "3dlut-state: On", "3dlut-load: 16",
                               "back-1dlut-state: Off", "back-1dlut-load: ", "frame-load-state: On", "frame-load: 12",
                               "input-port: 3", "input-range: Full range"],
                    mode2attr: ["Mode2-Lut1d:", "inbit: 10", "outbit: 12", "Mode2-Lut3d:", "inbit: 12", "outbit: 12", "size: 17"],
                    mode2ch1state: ["front-1dlut-state: On", "front-1dlut-load: 2", "3dlut-state: Off", "3dlut-load: ",
                                    "back-1dlut-state: On", "back-1dlut-load: 9", "frame-load-state: Off", "frame-load: ",
                                    "input-port: CH2_Output", "input-range: full range"],
                    mode2ch2state: ["front-1dlut-state: Off", "front-1dlut-load: ", "3dlut-state: On", "3dlut-load: 7",
                                    "back-1dlut-state: On", "back-1dlut-load: 1", "input-port: 3", "input-range: 5"],
                    mode3ch1lut: ["front-1dlut-state: On", "front-1dlut-load: 1", "3dlut-state: On", "3dlut-load: 1",
                                  "back-1dlut-state: On", "back-1dlut-load: 1", "frame-load-state: On", "frame-load: 2",
                                  "input-port: ", "input-range: SMPTE full range"],
                    mode3signal: ["input-type: RGB", "output-form: ire 5% window", "output-type: 3G Level A 1080p 60"] } },
                { tag: "other codes", replies: {
                    8: be16([0, 0, 0, 0, 0, 0, 1, 1]), 11: be16([0, 0, 0, 0, 0, 0, 2, 2]), 12: be16([0, 0, 0, 0, 0, 0, 1, 4]),
                    13: be16([1, 0, 6, 2]), 16: be16([0, 0, 0, 0, 0, 0, 0, 4]) }, groups: {
                    mode1lut: lutZero.concat(["frame-load-state: Off", "frame-load: ", "input-port: SDI 1", "input-range: video range"]),
                    mode2ch1state: lutZero.concat(["frame-load-state: Off", "frame-load: ", "input-port: SDI 2", "input-range: extended range"]),
                    mode2ch2state: lutZero.concat(["input-port: SDI 1", "input-range: full range"]),
                    mode3ch1lut: lutZero.concat(["frame-load-state: Off", "frame-load: ", "input-port: ", "input-range: full range"]),
                    mode3signal: ["input-type: YCbCr", "output-form: ire field", "output-type: 6"] } }
            ]
        }

        // Each pane shows what the box reports for its mode, whatever mode
        // the box is in.
        function test_status_panes(data) {
            for (var request in data.replies)
                sim.setReply(0x0100, Number(request), data.replies[request])
            connect()
            mouseClick(find("button1row"))
            mouseClick(find("button2row"))
            mouseClick(find("button3row"))
            for (var group in data.groups)
                compare(linesOf(group), data.groups[group], group)
        }

        // A later reply moves the rows; the header toggles only its own pane,
        // and a collapsed pane takes no room.
        function test_status_panes_follow_and_toggle() {
            connect()
            var b1 = find("button1row"), b2 = find("button2row"), b3 = find("button3row")
            var collapsed = [b2.y, b3.y]
            verify(!find("mode1attr").visible)
            mouseClick(b2)
            waitForRendering(page())
            verify(find("mode2attr").visible && find("mode2ch1state").visible && find("mode2ch2state").visible)
            verify(!find("mode1attr").visible && !find("mode3ch1lut").visible)
            verify(b3.y > collapsed[1] + 100)
            mouseClick(b1)
            waitForRendering(page())
            verify(find("mode1attr").visible && find("mode1lut").visible)
            verify(find("mode2attr").visible)
            verify(b2.y > collapsed[0] + 100)
            mouseClick(b1)
            waitForRendering(page())
            compare(b2.y, collapsed[0])
            verify(find("mode2attr").visible)
            mouseClick(b2)
            waitForRendering(page())
            compare([b2.y, b3.y], collapsed)

            mouseClick(b1)
            sim.setReply(0x0100, 8, be16([1, 4, 0, 0, 0, 0, 2, 3]))
            hw.onGuiFocus()
            tryVerify(function () { return linesOf("mode1lut")[1] === "front-1dlut-load: 4" }, waitMs)
            compare(linesOf("mode1lut").slice(8), ["input-port: SDI 2", "input-range: SMPTE full range"])
            mouseClick(b1)
        }

        // The box repeats its LUT attributes with every report, and each
        // repeat signals: the pane's lines stay the same items, and a new
        // value changes its line in place.
        function test_status_lines_updated_in_place() {
            connect()
            mouseClick(find("button1row"))
            waitForRendering(page())
            var items = function () {
                var out = []
                var box = find(find("mode1attr").boxName)
                function walk(item) {
                    for (var i = 0; i < item.children.length; ++i) {
                        if (item.children[i].objectName === "statusLine")
                            out.push(item.children[i])
                        else
                            walk(item.children[i])
                    }
                }
                walk(box)
                return out
            }
            var before = items()
            compare(before.length, 7)
            var texts = linesOf("mode1attr")
            sent(function () { hw.onGuiFocus() })
            compare(linesOf("mode1attr"), texts)
            var after = items()
            for (var i = 0; i < before.length; ++i)
                verify(after[i] === before[i], "line " + i + " rebuilt by a repeated reply")

            sim.setReply(0x0100, 7, le32([10, 12, 65]))
            sent(function () { hw.onGuiFocus() })
            compare(linesOf("mode1attr")[6], "size: 65")
            after = items()
            for (i = 0; i < before.length; ++i)
                verify(after[i] === before[i], "line " + i + " rebuilt by a new value")
            mouseClick(find("button1row"))
        }

        // ---- errors and looks ------------------------------------------------------

        // A command of this page that the box refuses reaches the user through
        // the tab's message, with the explanation of its protocol.
        function test_refused_command_shown_by_the_tab() {
            connect()
            sim.setErrorStatus(0x0500, 2, 7)
            mouseClick(find("wifiOnButton"))
            tryVerify(function () { var e = findChild(tab, "error_message"); return e !== null && e.visible }, waitMs)
            var error = findChild(tab, "error_message")
            compare(error.title, "Protocol error")
            compare(error.text, "Error Status: 7\nProtocol number: 1280\nHeader Request: 2\n\nDetails:  "
                    + hw.getProtocolMessage(0x0500))
            verify(hw.getProtocolMessage(0x0500).length > 0)
            compare(hw.state, Quorbel.ConnectedState)
        }

        function test_looks() {
            connect()
            mouseClick(find("button1row"))
            var field = find("address1")
            var label = find("mode1attr").children[0]
            compare(String(label.color), "#ffffff")
            compare(String(field.textColor), "#ffffff")
            mainAppWindow.mode = "light"
            compare(String(label.color), "#000000")
            compare(String(field.textColor), "#000000")
            mainAppWindow.mode = "Dark" // anything but "dark" is the light look
            compare(String(label.color), "#000000")
            mouseClick(find("button1row"))
        }
    }
}
