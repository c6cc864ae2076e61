import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import MncpTest 1.0
import "../../support/qml"
import "qrc:/quorbel/ChannelCreation.js" as ChannelCreation

// The box documents that the application does not load - the keyboard page,
// the LUT page and the stand-alone box window - and the mode selection hosted
// by itself, with real Quorbels against the simulated box: they must still
// load and do what they say.
Item {
    id: root
    width: 1400
    height: 1000

    SimulatedDevice { id: sim; kind: "box"; model: "Quorbel"; serial: "QB0009"; version: "1.6.0" }

    // The look, for the documents that are not in a window of their own.
    QtObject {
        id: mainAppWindow
        property string mode: "dark"
    }

    // What the channel script needs of the document that imports it.
    Item { id: chGrid }
    QtObject {
        id: loadedHardware
        property var channels: []
        signal destroyChannel()
    }

    Component {
        id: keyboardHost
        Item {
            property alias device: box
            property alias page: pageLoader.item
            width: 1300
            height: 700
            Quorbel { id: box }
            Loader {
                id: pageLoader
                property Quorbel loadedHardware: box
                anchors.fill: parent
                source: "qrc:/quorbel/KeyboardPage.qml"
            }
        }
    }

    // A document that needs nothing of a page but the box as loadedHardware.
    Component {
        id: documentHost
        Item {
            property alias device: box
            property alias document: documentLoader.item
            property alias source: documentLoader.source
            width: 1300
            height: 700
            Quorbel { id: box }
            Loader {
                id: documentLoader
                property Quorbel loadedHardware: box
                anchors.fill: parent
            }
        }
    }

    PageTestCase {
        name: "OlderBoxDocuments"
        when: windowShown

        property var host: null

        function connect(box) {
            box.address = sim.address
            box.deviceConnect()
            tryCompare(box, "state", Quorbel.ConnectedState, waitMs)
            sent(box, function () {})
        }

        // The commands `action` put on the wire, as "protocol/request", with
        // "/payload" when there is one, leaving out the state queries that
        // some keys start; a tally command with both lamps off marks the end.
        function sent(box, action) {
            return sentBy(action, box, sim).filter(function (c) { return c.protocol !== 0x0100 }).map(function (c) {
                return c.protocol + "/" + c.request + (c.size > 0 ? "/" + c.payload : "")
            })
        }

        function keyboard() {
            host = createTemporaryObject(keyboardHost, root)
            verify(host && host.page)
            waitForRendering(host.page)
            return host.page
        }

        // The page's dialogs exist only while they are open.
        function shown(page, name) {
            var dialog = findChild(page, name)
            return dialog !== null && dialog.visible ? dialog : null
        }

        function clickAll(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (child.isDefault !== undefined) // a push button
                    mouseClick(child)
                else
                    clickAll(child)
            }
        }

        function cleanup() {
            if (host && host.device.state !== Quorbel.UnconnectedState) {
                host.device.deviceDisconnect()
                tryCompare(host.device, "state", Quorbel.UnconnectedState, waitMs)
            }
        }

        // ---- keyboard page -------------------------------------------------------

        // Disconnected, nothing can be clicked or typed.
        function test_keyboard_disabled_until_connected() {
            var page = keyboard()
            verify(!page.enabled)
            connect(host.device)
            verify(page.enabled)
        }

        // Every key button sends its own code once, "Left" twice; the rotary
        // groups send push, clockwise and anticlockwise of knobs 0 to 4.
        function test_keyboard_keys() {
            var page = keyboard()
            connect(host.device)
            var keys = sent(host.device, function () {
                clickAll(findChild(page, "inputRow"))
                clickAll(findChild(page, "functionRow"))
                mouseClick(findChild(page, "upKey"))
                mouseClick(findChild(page, "menuKey"))
                mouseClick(findChild(page, "leftKey"))
                mouseClick(findChild(page, "rightKey"))
                mouseClick(findChild(page, "enterKey"))
                mouseClick(findChild(page, "downKey"))
                clickAll(findChild(page, "rotaryRow"))
            })
            var expected = [16, 17, 18, 19, 20, 21, 112, 128, 48, 49, 50, 51, 52, 53, 113, 129, 33, 32, 35, 35, 36, 37, 34]
            for (var knob = 0; knob < 5; ++knob)
                expected.push(64 + knob, 80 + knob, 96 + knob)
            compare(keys, expected.map(function (k) { return "1/" + k }))
        }

        // The address only when all twelve fields hold text and every part is
        // a number the box takes; no dialog and no disconnect when it goes,
        // and the user is told when it does not.
        function test_keyboard_network() {
            var page = keyboard()
            var initial = ["address1", "address2", "address3", "address4", "mask1", "mask2", "mask3", "mask4",
                           "gate1", "gate2", "gate3", "gate4"].map(function (n) { return findChild(page, n).text })
            compare(initial, ["192", "168", "1", "233", "255", "255", "255", "0", "192", "168", "1", "1"])
            connect(host.device)
            var loopback = { address1: "127", address2: "0", address3: "0", address4: "9", gate1: "127", gate2: "0",
                             gate3: "0", gate4: "1" }
            for (var name in loopback)
                findChild(page, name).text = loopback[name]
            compare(sent(host.device, function () { mouseClick(findChild(page, "setIpButton")) }),
                    ["1280/1/7f000009ffffff007f000001"])
            verify(!shown(page, "ip_message"))

            var refused = [["mask3", ""], ["gate4", ""], ["gate3", "999"], ["address2", "256"]]
            for (var i = 0; i < refused.length; ++i) {
                var field = findChild(page, refused[i][0])
                var kept = field.text
                field.text = refused[i][1]
                compare(sent(host.device, function () { mouseClick(findChild(page, "setIpButton")) }), [], refused[i][0])
                var refusal = shown(page, "ip_message")
                verify(refusal, refused[i][0])
                compare(refusal.title, "IP Address Not Changed")
                refusal.close()
                field.text = kept
            }
            compare(host.device.state, Quorbel.ConnectedState)
        }

        // The Wi-Fi texts as they stand, the password in plain characters; a
        // network name holding ":" is refused with the reason, as on the box
        // tab's own page.
        function test_keyboard_wifi() {
            var page = keyboard()
            connect(host.device)
            var password = findChild(page, "iwpasswd")
            compare(password.displayText, "QmAVBQVVLPWL")
            compare(sent(host.device, function () {
                mouseClick(findChild(page, "wifiSetButton"))
                mouseClick(findChild(page, "wifiOnButton"))
                mouseClick(findChild(page, "wifiOffButton"))
            }), ["1280/4/" + "YourSSID:QmAVBQVVLPWL".split("").map(function (ch) { return ch.charCodeAt(0).toString(16) }).join(""),
                 "1280/2", "1280/3"])

            verify(!shown(page, "wifi_message"))
            findChild(page, "iwssid").text = "stu:dio"
            compare(sent(host.device, function () { mouseClick(findChild(page, "wifiSetButton")) }), [])
            var message = shown(page, "wifi_message")
            verify(message)
            compare(message.title, "Wi-Fi Not Changed")
            verify(message.text.indexOf("separates the name from the password") !== -1, message.text)
            message.close()
        }

        // Each change of the check boxes sends, the lamps always both.
        function test_keyboard_umd_and_tally() {
            var page = keyboard()
            connect(host.device)
            var umd = findChild(page, "umdCheck")
            compare(sent(host.device, function () {
                umd.checked = true
                findChild(page, "umdTextFiled").text = "CAM 1"
                umd.checked = false
                findChild(page, "redTally").checked = true
                findChild(page, "greenTally").checked = true
            }), ["4/257", "4/256", "2/257", "2/259"])
            compare(findChild(page, "umdTextFiled").maximumLength, 16)
        }

        // Nothing without the confirmation; with it, the chosen file once;
        // an unreadable one is said, not sent.
        function test_keyboard_firmware() {
            var page = keyboard()
            connect(host.device)
            var path = testFiles.home + "/box.img"
            verify(testFiles.write(path, "firmware"))
            // The dialogs exist only while shown.
            function shown(name) {
                tryVerify(function () { var d = findChild(page, name); return d !== null && d.visible }, waitMs, name)
                return findChild(page, name)
            }
            var confirmation = null
            function choose(url) {
                mouseClick(findChild(page, "updateFirmwareButton"))
                var chooser = shown("update_firmware_dialog")
                chooser.clearSelection()
                chooser.addSelection(url)
                chooser.accept()
                confirmation = shown("update_firmware_message")
            }
            compare(sent(host.device, function () {
                choose(testFiles.url(path))
                compare(confirmation.text, "Firmware file: " + testFiles.url(path))
                confirmation.reject()
            }), [])
            compare(sent(host.device, function () {
                choose(testFiles.url(path))
                confirmation.accept()
            }), ["5/1/" + "6669726d77617265"])
            compare(sent(host.device, function () {
                choose(testFiles.url(testFiles.home + "/missing.img"))
                confirmation.accept()
            }), [])
            shown("firmware_file_error").close()
        }

        function hosted(url) {
            host = createTemporaryObject(documentHost, root, { "source": url })
            verify(host && host.document, url)
            waitForRendering(host.document)
            // Keys answer in the active window; a dialog of another test may
            // have been the last one.
            root.Window.window.requestActivate()
            tryVerify(function () { return root.Window.window.active }, waitMs)
            return host.document
        }

        // ---- mode selection, by itself -------------------------------------------

        // Without a General page around it, the box's own model decides what
        // shows, as the page's does on the page; the keys follow.
        function test_mode_selection_alone() {
            var selection = hosted("qrc:/quorbel/ModeSelection.qml")
            verify(!selection.visible)
            connect(host.device)
            compare(host.device.model, "Quorbel")
            var models = [
                { model: "", shown: false },
                { model: "Quorbel Nano DP", shown: true, dual: false, inputs: false },
                { model: "Quorbel Nano SDI", shown: true, dual: true, inputs: true, sdi2: false },
                { model: "Quorbel", shown: true, dual: true, inputs: true, sdi2: true }
            ]
            for (var i = 0; i < models.length; ++i) {
                var m = models[i]
                host.device.model = m.model
                compare(selection.visible, m.shown, m.model)
                if (!m.shown) {
                    compare(sent(host.device, function () { keyClick(Qt.Key_1) }), [], m.model)
                    continue
                }
                compare(findChild(selection, "dualChannelBtn").enabled, m.dual, m.model)
                compare(findChild(selection, "inputgroup").visible, m.inputs, m.model)
                if (m.inputs)
                    compare(findChild(selection, "sdi2Btn").visible, m.sdi2, m.model)
            }
            compare(sent(host.device, function () {
                keyClick(Qt.Key_1)
                mouseClick(findChild(selection, "singleChannelBtn"))
            }), ["1/112", "1/112"])
        }

        // ---- LUT page --------------------------------------------------------------

        // The box reports no state for its calibration LUTs: their switches
        // turn as they are flipped, so flipping twice asks for on, then off.
        function test_lut_page_calibration_switches_data() {
            return [
                { tag: "calibration1D", protocol: 0x0300 },
                { tag: "calibration3D", protocol: 0x0310 }
            ]
        }

        function test_lut_page_calibration_switches(data) {
            var page = hosted("qrc:/quorbel/LutPage.qml")
            connect(host.device)
            var slot = findChild(page, data.tag)
            var sw = findChild(slot, "lutSwitch")
            sw.forceActiveFocus()
            compare(sent(host.device, function () {
                keyClick(Qt.Key_Space)
                compare(slot.status, true)
                compare(sw.checked, true)
                keyClick(Qt.Key_Space)
                compare(slot.status, false)
                compare(sw.checked, false)
            }), [data.protocol + "/256", data.protocol + "/0"])
        }

        // ---- stand-alone box window --------------------------------------------------

        function boxWindow() {
            var c = Qt.createComponent("qrc:/quorbel/main2.qml")
            compare(c.status, Component.Ready, c.errorString())
            var w = createTemporaryObject(c, root)
            verify(w)
            return w
        }

        function sidebarNames(w) {
            var list = w.primaryTabsStack.parent ? findChild(w.contentItem, "leftSidebar").lsbList : null
            var out = []
            for (var i = 0; i < list.count; ++i)
                out.push(list.get(i).name)
            return out
        }

        function titles(w) {
            var out = []
            for (var i = 0; i < w.primaryTabsStack.count; ++i)
                out.push(w.primaryTabsStack.getTab(i).title)
            return out
        }

        function tabRoot(w, index) {
            var tab = w.primaryTabsStack.getTab(index)
            w.primaryTabsStack.currentIndex = index
            tryVerify(function () { return tab.item !== null }, waitMs)
            return tab.item
        }

        // One tab at start, tabs added and closed with the side bar in step,
        // and never no tab at all.
        function test_window_tabs() {
            var w = boxWindow()
            compare(w.title, "Quorbel Utility - Version: 1.6.0")
            compare(titles(w), ["New Quorbel"])
            compare(sidebarNames(w), ["Quorbel"])
            compare(w.primaryStatusBarText, "  Welcome to Quorbel")

            findChild(w.menuBar, "addQuorbelItem").trigger()
            findChild(w.menuBar, "addQuorbelItem").trigger()
            compare(titles(w), ["New Quorbel", "Quorbel", "Quorbel"])
            compare(sidebarNames(w), ["Quorbel", "Quorbel", "Quorbel"])
            compare(w.primaryTabsStack.currentIndex, 2)

            var tabs = w.primaryTabsStack
            tabs.getTab(1).title = "second"
            tabs.closeTab(2) // the current one, above 0: the one before it
            compare(titles(w), ["New Quorbel", "second"])
            compare(tabs.currentIndex, 1)
            tabs.currentIndex = 0
            tabs.closeTab(0) // the current one at 0: the next one
            compare(titles(w), ["second"])
            compare(tabs.currentIndex, 0)
            compare(w.primaryStatusBarText, "second")
            tabs.closeTab(0) // the only one: a fresh tab first
            compare(titles(w), ["New Quorbel"])
            compare(w.primaryStatusBarText, "New Quorbel")
        }

        // The side bar's close button closes its tab and its entry.
        function test_window_sidebar_close() {
            var w = boxWindow()
            waitForRendering(w.contentItem)
            var close = findChild(findChild(w.contentItem, "leftSidebar"), "closeTabBtn")
            verify(close)
            mouseClick(close)
            compare(titles(w), ["New Quorbel"])
            compare(sidebarNames(w), ["New Quorbel"])
        }

        // Connecting names the tab, its entry and the status bar and hides
        // the connection group; a refused command shows the protocol's text.
        function test_window_connect_and_error() {
            var w = boxWindow()
            var tab = tabRoot(w, 0)
            findChild(tab, "deviceName").text = "Grade box"
            // The address field shows the stored address: the simulator's,
            // never anything else, before Connect.
            findChild(tab, "ipAddress").text = sim.address
            compare(findChild(tab, "statusLabel").text, "Disconnected")
            compare(findChild(tab, "btn_Connect").text, "Connect")
            var device = findChild(tab, "deviceInstance")
            findChild(tab, "btn_Connect").clicked()
            tryCompare(device, "state", Quorbel.ConnectedState, waitMs)
            compare(titles(w), ["Grade box"])
            compare(sidebarNames(w), ["Grade box"])
            compare(w.primaryStatusBarText, "Grade box")
            verify(!findChild(tab, "newDeviceGroupBox").visible)

            sim.setErrorStatus(0x0500, 3, 4)
            device.setWiFi(false)
            tryVerify(function () { var e = findChild(tab, "error_message"); return e !== null && e.visible }, waitMs)
            var error = findChild(tab, "error_message")
            compare(error.title, "Protocol error")
            compare(error.text, "Error Status: 4\nProtocol number: 1280\nHeader Request: 3\n\nDetails:  "
                    + device.getProtocolMessage(0x0500))
            error.close()
            device.deviceDisconnect()
            tryCompare(device, "state", Quorbel.UnconnectedState, waitMs)
            verify(findChild(tab, "newDeviceGroupBox").visible)
        }

        // The window scrolls the connected box's General page to the bottom
        // of its rows and no further.
        function test_window_scrolls_to_its_end() {
            var w = boxWindow()
            var tab = tabRoot(w, 0)
            findChild(tab, "ipAddress").text = sim.address
            var device = findChild(tab, "deviceInstance")
            findChild(tab, "btn_Connect").clicked()
            tryCompare(device, "state", Quorbel.ConnectedState, waitMs)
            var page = findChild(tab, "general")
            tryVerify(function () { return findChild(page, "toolsRow").visible }, waitMs)
            var flickable = findChild(w.contentItem, "scrollVeiw").flickableItem
            function rowsEnd() {
                var bottom = 0
                for (var i = 0; i < page.children.length; ++i) {
                    var row = page.children[i]
                    if (row.visible && row.implicitHeight > 0)
                        bottom = Math.max(bottom, row.mapToItem(flickable.contentItem, 0, row.height).y)
                }
                return bottom
            }
            tryVerify(function () {
                var beyond = flickable.contentHeight - Math.max(rowsEnd(), flickable.height)
                return beyond >= 0 && beyond <= page.spacing + 2
            }, waitMs, "scroll area " + flickable.contentHeight + ", view " + flickable.height + ", rows end at " + rowsEnd())
            device.deviceDisconnect()
            tryCompare(device, "state", Quorbel.UnconnectedState, waitMs)
        }

        // The window has no look keys: "Shift+K" and "Shift+L" choose the
        // automatic and dual-link input formats there, as "Shift+;" chooses
        // 3G level A.
        function test_window_format_keys() {
            var w = boxWindow()
            var tab = tabRoot(w, 0)
            findChild(tab, "ipAddress").text = sim.address
            var device = findChild(tab, "deviceInstance")
            findChild(tab, "btn_Connect").clicked()
            tryCompare(device, "state", Quorbel.ConnectedState, waitMs)
            tryCompare(device, "box_mode", 1, waitMs)
            var group = findChild(tab, "inputSignalFormatSelection")
            tryVerify(function () { return group.visible }, waitMs)
            w.requestActivate()
            tryVerify(function () { return w.active }, waitMs)
            compare(sent(device, function () {
                keyClick(Qt.Key_K, Qt.ShiftModifier)
                keyClick(Qt.Key_L, Qt.ShiftModifier)
                keyClick(Qt.Key_Semicolon, Qt.ShiftModifier)
            }), ["6/0", "6/256", "6/512"])
            device.deviceDisconnect()
            tryCompare(device, "state", Quorbel.UnconnectedState, waitMs)
        }

        // The channel script makes one channel box of the importer's device
        // in chGrid, and nothing from a component that did not load.
        function test_channel_script() {
            var record = Qt.createQmlObject("import MNCP 1.0; Channel { name: 'SDI 2' }", root)
            loadedHardware.channels = [record]
            ChannelCreation.channelCreate(0)
            compare(chGrid.children.length, 1)
            compare(chGrid.children[0].title, "SDI 2")
            compare(chGrid.children[0].gid, 0)
            chGrid.children[0].destroy()
            ChannelCreation.chComponent = Qt.createComponent("qrc:/quorbel/NoSuchDocument.qml")
            ChannelCreation.finishCreation(0)
            wait(0)
            compare(chGrid.children.length, 0)
            record.destroy()
        }
    }
}
