import QtQuick 2.15
import QtTest 1.15
import "../../support/qml"

// The two device tabs on their own, with stubs of what they ask of the main
// window: the fields and what they fall back on, the error dialog's texts
// for every device signal, and the connect key of a tab that is not shown.
Item {
    id: host
    width: 900
    height: 700

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
    }

    QtObject {
        id: mainTabs
        property string tabName: ""
        property string tabIp: "0000"
        property var updates: []
        function requestTabName() { return tabName }
        function requestTabIp() { return tabIp }
        function updateDeviceInfo(type, ip, name, mode) { updates.push([type, ip, name, mode]) }
    }

    PageTestCase {
        name: "DeviceTabs"
        when: windowShown

        readonly property var kinds: ({
            "monitor": { url: "qrc:/maintab_monitor.qml", device: "monitor", name: "New Monitor",
                         address: "192.168.1.111", label: "Monitor Name:", type: "MONITOR" },
            "box": { url: "qrc:/maintab_quorbel.qml", device: "deviceInstance", name: "New Quorbel",
                     address: "192.168.1.244", label: "Quorbel Name:", type: "QUORBEL" }
        })

        function init() {
            mainAppWindow.mode = "dark"
            mainTabs.tabName = ""
            mainTabs.tabIp = "0000"
            mainTabs.updates = []
        }

        function makeTab(kind) {
            var c = Qt.createComponent(kinds[kind].url)
            compare(c.status, Component.Ready, c.errorString())
            var tab = createTemporaryObject(c, host, { "width": 800, "height": 600 })
            verify(tab)
            return tab
        }

        function both() {
            return [{ tag: "monitor", kind: "monitor" }, { tag: "box", kind: "box" }]
        }

        function test_fields_data() { return both() }

        // A side-bar entry without name or address ("", "0000") leaves the
        // stored values, which the tab destroyed last wrote; the fields hold
        // at most 32 and 15 characters.
        function test_fields(data) {
            var tab = makeTab(data.kind)
            compare(findChild(tab, "deviceName").maximumLength, 32)
            compare(findChild(tab, "ipAddress").maximumLength, 15)
            compare(findChild(tab, "statusLabel").text, "Disconnected")
            findChild(tab, "deviceName").text = "Stored " + data.kind
            findChild(tab, "ipAddress").text = "127.0.0.31"
            tab.destroy()
            wait(0)

            tab = makeTab(data.kind)
            compare(findChild(tab, "deviceName").text, "Stored " + data.kind)
            compare(findChild(tab, "ipAddress").text, "127.0.0.31")
            compare(tab.dname, "null")
            compare(tab.ipadd, "null")

            mainTabs.tabName = "Studio A"
            mainTabs.tabIp = "127.0.0.5"
            tab = makeTab(data.kind)
            compare(findChild(tab, "deviceName").text, "Studio A")
            compare(findChild(tab, "ipAddress").text, "127.0.0.5")
            compare(tab.dname, "Studio A")
            compare(tab.ipadd, "127.0.0.5")

            tab.setNameIP("Rack", "127.0.0.6")
            compare(findChild(tab, "deviceName").text, "Rack")
            compare(findChild(tab, "ipAddress").text, "127.0.0.6")
        }

        function test_dialogs_data() {
            var basicInfo = "Protocol Basic info Error\n\nPossible Causes:\n"
                + "   1. Connection Mismatch: You have connected a Quorbel tab to a Monitor!   (disconnect now!)\n"
                + "   2. Firmware out of date: Please ensure you have the most recent firmware installed on your device."
            return [
                { tag: "monitor protocol error", kind: "monitor", signal: "protocolError", args: [0x0301, 0x0400, 3],
                  title: "Protocol error", text: "protocol number: 769\n request number: 1024\n status number: 3" },
                { tag: "box protocol error", kind: "box", signal: "protocolError", args: [256, 2, 5],
                  title: "Protocol error",
                  text: "Error Status: 5\nProtocol number: 256\nHeader Request: 2\n\nDetails:  " + basicInfo },
                { tag: "box test pattern error", kind: "box", signal: "protocolError", args: [0x0600, 1, 2],
                  title: "Protocol error",
                  text: "Error Status: 2\nProtocol number: 1536\nHeader Request: 1\n\nDetails:  Protocol TPG SET Error\n" },
                { tag: "monitor comm error", kind: "monitor", signal: "commError", args: [256, 0, -1],
                  title: "Communication error", text: "protocol number: 256\n request number: 0\n error number: -1" },
                { tag: "box comm error", kind: "box", signal: "commError", args: [256, 0, -2],
                  title: "Communication error", text: "protocol number: 256\n request number: 0\n error number: -2" },
                { tag: "monitor firmware", kind: "monitor", signal: "updateFirmwareComplete", args: [],
                  title: "Wait for Firmware Update",
                  text: "Firmware received! Please wait 2 minutes then power cycle the monitor." },
                { tag: "box firmware", kind: "box", signal: "updateFirmwareComplete", args: [],
                  title: "Wait for Firmware Update",
                  text: "Firmware received! Please wait 2 minutes then power cycle Quorbel." },
                { tag: "monitor read", kind: "monitor", signal: "socketReadException",
                  args: ["read went wrong", "\tDisconnecting Device!"], title: "Socket Read Error", text: "read went wrong" },
                { tag: "box write", kind: "box", signal: "socketWriteException",
                  args: ["write went wrong", "\tDisconnecting Device!"], title: "Socket Write Error", text: "write went wrong" }
            ]
        }

        function test_dialogs(data) {
            var tab = makeTab(data.kind)
            var device = findChild(tab, kinds[data.kind].device)
            verify(device)
            // Made when there is something to say.
            verify(!findChild(tab, "error_message"))
            device[data.signal].apply(device, data.args)
            var dialog = findChild(tab, "error_message")
            verify(dialog)
            compare(dialog.title, data.title)
            compare(dialog.text, data.text)
            verify(dialog.visible)
            dialog.close()
        }

        // The tab's pages, once its page list has made them: list delegates
        // are no QObject children of the tab.
        function pages(tab) {
            var list = findChild(tab, "primaryListView")
            tryVerify(function () { return list.itemAtIndex(0) !== null && list.itemAtIndex(0).item !== null }, waitMs)
            var out = []
            for (var i = 0; i < list.count; ++i) {
                if (list.itemAtIndex(i) && list.itemAtIndex(i).item)
                    out.push(list.itemAtIndex(i).item)
            }
            return out
        }

        function dialogsIn(tab) {
            return pages(tab).reduce(function (n, page) { return n + census.dialogs(page) }, census.dialogs(tab))
        }

        function test_dialogs_made_on_demand_data() {
            return [
                { tag: "box: clear LUT question", kind: "box", dialog: "deleteDialog" },
                { tag: "box: error message", kind: "box", dialog: "error_message" },
                { tag: "monitor: error message", kind: "monitor", dialog: "error_message" }
            ]
        }

        // A tab builds no dialog with its pages; each one is made when it
        // opens and destroyed once closed, so opening and closing it a
        // hundred times leaves nothing behind, window or object.
        function test_dialogs_made_on_demand(data) {
            var tab = makeTab(data.kind)
            var device = findChild(tab, kinds[data.kind].device)
            var page = pages(tab)[0]
            wait(0)
            compare(dialogsIn(tab), 0)
            var windows = census.windows()

            var open, scope
            if (data.dialog === "deleteDialog") {
                // The slot rows are built when their mode is first shown.
                verify(!findChild(page, "lutRow1"))
                device.box_mode = 1
                scope = findChild(page, "lutRow1_front")
                verify(scope)
                var button = findChild(scope, "deleteButton")
                open = function () { button.clicked() }
            } else {
                scope = tab
                open = function () { device.protocolError(0x0301, 0x0400, 3) }
            }
            for (var i = 0; i < 100; ++i) {
                open()
                var dialog = findChild(scope, data.dialog)
                verify(dialog && dialog.visible, "opening " + i)
                verify(dialogsIn(tab) > 0)
                dialog.close()
                wait(0) // the event loop deletes what was closed
                compare(dialogsIn(tab), 0, "closing " + i)
            }
            compare(census.windows(), windows)
        }

        // A box page builds the slot row of a mode and channel when it is
        // first shown, and keeps it, with what its slots hold; the second
        // page is built when it is first shown.
        function test_box_rows_built_when_shown() {
            var tab = makeTab("box")
            var device = findChild(tab, "deviceInstance")
            var page = pages(tab)[0]
            var list = findChild(tab, "primaryListView")
            verify(!list.itemAtIndex(1) || !list.itemAtIndex(1).item)
            var rows = ["lutRow1", "lutRow2", "lutRow3", "lutRow4"]
            function built() { return rows.filter(function (r) { return findChild(page, r) !== null }) }
            compare(built(), [])
            device.box_mode = 1
            compare(built(), ["lutRow1"])
            var storeId = findChild(findChild(page, "lutRow1_front"), "saveSpin")
            storeId.value = 7
            device.box_mode = 2
            device.box_ch = 2
            compare(built(), ["lutRow1", "lutRow3"])
            verify(!findChild(page, "lutRow1").visible)
            device.box_mode = 1
            compare(findChild(findChild(page, "lutRow1_front"), "saveSpin").value, 7)

            list.currentIndex = 1
            tryVerify(function () { return list.itemAtIndex(1) !== null && list.itemAtIndex(1).item !== null }, waitMs)
            list.currentIndex = 0
            verify(list.itemAtIndex(1).item)
        }

        function test_connect_key_needs_the_shown_tab_data() { return both() }

        function test_connect_key_needs_the_shown_tab(data) {
            var tab = makeTab(data.kind)
            var device = findChild(tab, kinds[data.kind].device)
            findChild(tab, "ipAddress").text = "127.0.0.254"
            tab.visible = false
            keyClick(Qt.Key_C, Qt.ControlModifier)
            compare(device.address, "")
            compare(mainTabs.updates.length, 0)
        }

        function test_looks_data() { return both() }

        function test_looks(data) {
            var tab = makeTab(data.kind)
            compare(String(findChild(tab, "deviceName").__style.textColor), "#ffffff")
            mainAppWindow.mode = "light"
            compare(String(findChild(tab, "deviceName").__style.textColor), "#000000")
            // Any look but "dark" is the light one.
            mainAppWindow.mode = "Dark"
            compare(String(findChild(tab, "deviceName").__style.textColor), "#000000")
        }
    }
}
