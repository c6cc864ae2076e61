import QtQuick 2.15
import QtTest 1.15

// The side bar on its own, with a stub of what it reads from the main window.
Item {
    id: host
    width: 400
    height: 600

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
    }

    QtObject {
        id: mainTabs
        property int count: 0
        property int currentIndex: 0
    }

    SignalSpy { id: selectSpy; signalName: "sidebarTabSelect" }
    SignalSpy { id: closeSpy; signalName: "sidebarCloseTab" }

    TestCase {
        name: "LeftTabBar"
        when: windowShown

        property var bar: null

        function init() {
            mainAppWindow.mode = "dark"
            mainTabs.count = 0
            mainTabs.currentIndex = 0
            var c = Qt.createComponent("qrc:/LeftTabBar.qml")
            compare(c.status, Component.Ready, c.errorString())
            bar = createTemporaryObject(c, host, { "height": 600 })
            verify(bar)
            selectSpy.target = bar
            closeSpy.target = bar
            selectSpy.clear()
            closeSpy.clear()
            // As the main window does: a selection makes that tab current; a
            // close keeps the shown tab on screen (the one before it when it
            // is the one closed, as the tab view moves it).
            bar.sidebarTabSelect.connect(function (idx) { mainTabs.currentIndex = idx })
            bar.sidebarCloseTab.connect(function (idx) {
                if (mainTabs.count < 2)
                    return
                if (mainTabs.currentIndex === idx && idx > 0)
                    mainTabs.currentIndex = idx - 1
                else if (mainTabs.currentIndex > idx)
                    mainTabs.currentIndex = mainTabs.currentIndex - 1
                mainTabs.count = mainTabs.count - 1
            })
        }

        // n entries "Dev 0" ... and as many tabs in the host.
        function fill(n) {
            for (var i = 0; i < n; ++i)
                bar.newDevice("Dev " + i, "dark")
            mainTabs.count = n
        }

        function entry(i) {
            var view = findChild(bar, "leftListView")
            view.forceLayout()
            var item = view.itemAtIndex(i)
            verify(item, "entry " + i)
            return item
        }

        function names() {
            var out = []
            for (var i = 0; i < bar.lsbList.count; ++i)
                out.push(bar.lsbList.get(i).name)
            return out
        }

        function shownText(button) {
            for (var i = 0; i < button.children.length; ++i) {
                if (button.children[i].text !== undefined)
                    return button.children[i].text
            }
            return undefined
        }

        function selected() {
            return selectSpy.count === 0 ? -1 : selectSpy.signalArguments[selectSpy.count - 1][0]
        }

        function test_entries() {
            bar.newDevice("New Quorbel", "dark")
            bar.newDevicee("Studio A", "127.0.0.5", "light")
            compare(bar.lsbList.get(0).ipAddress, "0000")
            compare(bar.lsbList.get(1).ipAddress, "127.0.0.5")
            compare(shownText(entry(0).selectButton), "New Quorbel")
            compare(shownText(entry(0).closeButton), "X")

            bar.lsbUpdateDevice(0, "Rack", "127.0.0.6", "light")
            compare(bar.lsbList.get(0).name, "Rack")
            compare(bar.lsbList.get(0).ipAddress, "127.0.0.6")
            compare(bar.lsbList.get(0).mode, "light")
            compare(shownText(entry(0).selectButton), "Rack")
            bar.lsbRenameDevice(1, "Studio B")
            compare(names(), ["Rack", "Studio B"])

            // Indexes outside the list change nothing.
            bar.lsbRenameDevice(2, "ghost")
            bar.lsbRenameDevice(-1, "ghost")
            bar.lsbUpdateDevice(5, "ghost", "127.0.0.9", "dark")
            compare(names(), ["Rack", "Studio B"])
            compare(bar.lsbList.count, 2)
        }

        function test_click_selects() {
            fill(3)
            mouseClick(entry(2).selectButton)
            compare(selectSpy.count, 1)
            compare(selected(), 2)
            compare(bar.current, 2)
            verify(entry(2).selectButton.activeFocus)
        }

        function test_number_keys_data() {
            return [
                { tag: "Ctrl+1 with one tab", tabs: 1, key: Qt.Key_1, expected: 0 },
                { tag: "Ctrl+2 with three tabs", tabs: 3, key: Qt.Key_2, expected: 1 },
                { tag: "Ctrl+3 with three tabs", tabs: 3, key: Qt.Key_3, expected: 2 },
                { tag: "Ctrl+4 with three tabs", tabs: 3, key: Qt.Key_4, expected: -1 },
                { tag: "Ctrl+9 with three tabs", tabs: 3, key: Qt.Key_9, expected: -1 },
                { tag: "Ctrl+0 with three tabs", tabs: 3, key: Qt.Key_0, expected: -1 },
                { tag: "Ctrl+9 with nine tabs", tabs: 9, key: Qt.Key_9, expected: 8 },
                { tag: "Ctrl+0 with ten tabs", tabs: 10, key: Qt.Key_0, expected: 9 },
                { tag: "Ctrl+0 with twelve tabs", tabs: 12, key: Qt.Key_0, expected: 9 }
            ]
        }

        function test_number_keys(data) {
            fill(data.tabs)
            keyClick(data.key, Qt.ControlModifier)
            compare(selected(), data.expected)
            compare(selectSpy.count, data.expected < 0 ? 0 : 1)
            compare(bar.current, data.expected < 0 ? 0 : data.expected)
            if (data.expected >= 0)
                verify(entry(data.expected).selectButton.activeFocus)
        }

        function test_next_previous_data() {
            return [
                { tag: "next from 2 of 5", tabs: 5, from: 2, key: Qt.Key_Minus, expected: 3 },
                { tag: "previous from 2 of 5", tabs: 5, from: 2, key: Qt.Key_Equal, expected: 1 },
                { tag: "next on the last", tabs: 5, from: 4, key: Qt.Key_Minus, expected: -1 },
                { tag: "previous on the first", tabs: 5, from: 0, key: Qt.Key_Equal, expected: -1 },
                { tag: "next on the only", tabs: 1, from: 0, key: Qt.Key_Minus, expected: -1 }
            ]
        }

        function test_next_previous(data) {
            fill(data.tabs)
            mouseClick(entry(data.from).selectButton)
            selectSpy.clear()
            keyClick(data.key, Qt.ControlModifier)
            compare(selected(), data.expected)
            compare(bar.current, data.expected < 0 ? data.from : data.expected)
        }

        // Next and previous step from the tab on screen: after the selected
        // entry and the one before it closed, from the tab shown in their
        // place; after a close before the shown tab, from its new place.
        function test_next_previous_after_closing_data() {
            return [
                { tag: "previous, shown closed", select: 4, close: [4, 3], key: Qt.Key_Equal, expected: [1] },
                { tag: "next, shown closed", select: 4, close: [4, 3], key: Qt.Key_Minus, expected: [] },
                { tag: "previous, earlier closed", select: 2, close: [0], key: Qt.Key_Equal, expected: [0] },
                { tag: "next, earlier closed", select: 2, close: [0], key: Qt.Key_Minus, expected: [2] }
            ]
        }

        function test_next_previous_after_closing(data) {
            fill(5)
            mouseClick(entry(data.select).selectButton)
            for (var i = 0; i < data.close.length; ++i)
                bar.closeEntry(data.close[i])
            compare(bar.current, mainTabs.currentIndex)
            selectSpy.clear()
            keyClick(data.key, Qt.ControlModifier)
            compare(selectSpy.signalArguments.map(function (a) { return a[0] }), data.expected)
        }

        // A tab the host shows by itself (one added from the menus, a
        // restore) is where next and previous go on from.
        function test_next_previous_from_host_shown_tab() {
            fill(5)
            mouseClick(entry(1).selectButton)
            mainTabs.currentIndex = 3
            compare(bar.current, 3)
            keyClick(Qt.Key_Minus, Qt.ControlModifier)
            compare(selected(), 4)
            mainTabs.currentIndex = 2
            selectSpy.clear()
            keyClick(Qt.Key_Equal, Qt.ControlModifier)
            compare(selected(), 1)
            compare(bar.current, 1)
        }

        function test_next_walks_every_entry() {
            fill(4)
            for (var i = 0; i < 5; ++i)
                keyClick(Qt.Key_Minus, Qt.ControlModifier)
            compare(selectSpy.count, 3)
            compare(selectSpy.signalArguments.map(function (a) { return a[0] }), [1, 2, 3])
            compare(bar.current, 3)
            verify(entry(3).selectButton.activeFocus)
        }

        function test_hidden_bar_ignores_keys() {
            fill(3)
            bar.visible = false
            keyClick(Qt.Key_1, Qt.ControlModifier)
            keyClick(Qt.Key_Minus, Qt.ControlModifier)
            compare(selectSpy.count, 0)
            bar.visible = true
            keyClick(Qt.Key_2, Qt.ControlModifier)
            compare(selected(), 1)
        }

        function test_close_entry() {
            fill(3)
            mouseClick(entry(2).selectButton)
            var namesWhenClosing = null
            bar.sidebarCloseTab.connect(function (idx) { namesWhenClosing = names() })
            mouseClick(entry(0).closeButton)
            compare(closeSpy.count, 1)
            compare(closeSpy.signalArguments[0][0], 0)
            // The host saw the entry still there; it goes afterwards.
            compare(namesWhenClosing, ["Dev 0", "Dev 1", "Dev 2"])
            compare(names(), ["Dev 1", "Dev 2"])
            // The shown tab moved up a place, and `current` with it.
            compare(mainTabs.currentIndex, 1)
            compare(bar.current, 1)
        }

        function test_close_only_entry() {
            fill(1)
            // The host keeps one tab: it opens a new one while handling the close.
            bar.sidebarCloseTab.connect(function (idx) { bar.newDevice("New Quorbel", "dark") })
            mouseClick(entry(0).closeButton)
            compare(names(), ["New Quorbel"])
            compare(bar.lsbList.get(0).ipAddress, "0000")
        }

        function test_looks() {
            fill(3)
            mouseClick(entry(1).selectButton)
            for (var i = 0; i < 3; ++i)
                compare(String(entry(i).textColor), "#ffffff")
            compare(String(entry(1).tabBorderColor), "#669933")
            compare(String(entry(0).tabBorderColor), "#000000")
            compare(String(entry(0).closeBorderColor), "#000000")

            mainAppWindow.mode = "light"
            for (i = 0; i < 3; ++i)
                compare(String(entry(i).textColor), "#000000")
            compare(String(entry(1).tabBorderColor), "#669933")
            compare(String(entry(0).tabBorderColor), "#999999")
            compare(String(entry(2).closeBorderColor), "#999999")
            compare(entry(1).bottomStop(false, true), "#ced7ce")

            // Any look but "dark" is the light one.
            mainAppWindow.mode = "Dark"
            compare(String(entry(0).textColor), "#000000")
        }

        // The tab on screen is the one drawn as selected, also when the host
        // made it current and the keyboard focus stayed on another entry.
        function test_selected_is_the_shown_tab() {
            fill(3)
            mouseClick(entry(0).selectButton)
            mainTabs.currentIndex = 2
            verify(entry(0).selectButton.activeFocus)
            compare(String(entry(2).tabBorderColor), "#669933")
            compare(String(entry(0).tabBorderColor), "#000000")
            compare(String(entry(1).tabBorderColor), "#000000")
        }
    }
}
