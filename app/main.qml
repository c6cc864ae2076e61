import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import Qt.labs.settings 1.0
import MNCP 1.0
import "ChannelCreation.js" as ChannelCreation
import "qrc:/DeviceTab.js" as DeviceTab
import "qrc:/common/ButtonLook.js" as ButtonLook

// The main window: menus, window keys, the device side bar, one tab per
// device, the status bar, the tab list and look stores and the profile
// dialogs. Tabs, pages and the windows they open find what they need here by
// id (mainAppWindow, mainTabs, leftSidebar, sessionMgr, devicesProfile).
ApplicationWindow {
    id: mainAppWindow
    objectName: "mainAppWindow"
    width: 1020
    height: 750
    minimumWidth: 1020
    minimumHeight: 750
    visible: true
    title: qsTr("KBL: Tessaline - Version: 1.8.4")
    color: dark ? "#222222" : "#ececec"

    // "dark" picks the dark colours; any other value the light ones.
    property string mode: "dark"
    readonly property bool dark: mode === "dark"
    property alias primaryTabsStack: mainTabs
    property alias primaryStatusBarText: primaryStatusBar.text

    // Shortcut ownership. In this Qt two enabled actions bound to one key
    // both stay silent, so every key has exactly one enabled owner at any
    // moment. A page action that binds a key this window also binds takes
    // the key while it is enabled: it claims the key when it becomes enabled
    // and releases it when it is disabled or destroyed (KeyClaim.qml does
    // both), and the window's action for that key is enabled only while
    // nobody holds a claim on it. Claims are counted per key sequence, so
    // several pages may hold one key at once (only one of them shown).
    //
    //   Action { id: pageExport; shortcut: "Ctrl+S"; enabled: page.visible; ... }
    //   KeyClaim { sequence: "Ctrl+S"; active: pageExport.enabled }
    //
    // or, by hand: mainAppWindow.claimKey("Ctrl+S") / releaseKey("Ctrl+S").
    //
    // The look keys ("Shift+K", "Shift+L") are never lent: they switch the
    // look on every tab and page, whatever a page lists beside them, so that
    // a key pressed for the look never sends a device anything. A page that
    // binds one of them elsewhere asks keepsKey() and leaves it alone here.
    property var keyClaims: ({})
    property int keyClaimRevision: 0

    // "ctrl + shift+k" and "Shift+Ctrl+K" name one key.
    function normalisedKey(sequence) {
        var text = String(sequence).replace(/\s+/g, "").toUpperCase()
        var key = ""
        if (text.length > 1 && text.charAt(text.length - 1) === "+" && text.charAt(text.length - 2) === "+") {
            key = "+"
            text = text.substring(0, text.length - 2)
        } else {
            var cut = text.lastIndexOf("+")
            key = text.substring(cut + 1)
            text = cut < 0 ? "" : text.substring(0, cut)
        }
        var order = ["CTRL", "SHIFT", "ALT", "META"]
        var mods = text === "" ? [] : text.split("+")
        mods.sort(function (a, b) { return order.indexOf(a) - order.indexOf(b) })
        mods.push(key)
        return mods.join("+")
    }

    function claimKey(sequence) {
        var k = normalisedKey(sequence)
        keyClaims[k] = (keyClaims[k] || 0) + 1
        keyClaimRevision++
    }

    function releaseKey(sequence) {
        var k = normalisedKey(sequence)
        if (!keyClaims[k])
            return
        if (--keyClaims[k] === 0)
            delete keyClaims[k]
        keyClaimRevision++
    }

    function keepsKey(sequence) {
        var k = normalisedKey(sequence)
        return k === normalisedKey(darkLookAction.shortcut) || k === normalisedKey(lightLookAction.shortcut)
    }

    function keyClaimed(sequence) {
        return keyClaimRevision >= 0 && (keyClaims[normalisedKey(sequence)] || 0) > 0
    }

    // The look switch: the look store takes the look, the window shows it,
    // and every saved tab record is given it (NoTab names no record).
    function switchLook(m) {
        devicesProfile.changeModes(m)
        mainAppWindow.mode = devicesProfile.getMoreInfo()
        sessionMgr.changeTheMode(m)
        sessionMgr.replaceTab(SessionManager.NoTab, "", "", "", m)
    }

    // After an import the store holds the profile's records; a fresh window
    // is built from them, and this one is destroyed once its devices are
    // disconnected: nothing of it may stay connected, or alive, out of sight.
    function reopenAfterImport() {
        if (!MainWindows.replace(mainAppWindow)) {
            console.error("Could not reopen the main window")
            return
        }
        for (var i = 0; i < mainTabs.count; ++i) {
            var tab = mainTabs.getTab(i)
            if (tab && tab.item && tab.item.releaseDevice)
                tab.item.releaseDevice()
        }
        // The tab view made its tabs without an owner: they would outlive
        // the window, devices and all.
        while (mainTabs.count > 0)
            mainTabs.removeTab(mainTabs.count - 1)
    }

    menuBar: MenuBar {
        style: MenuBarStyle {
            id: menuBarStyle
            background: Rectangle { color: mainAppWindow.dark ? "#222222" : "#ececec" }
            // The platform's item draws its title in the palette's dark text,
            // which cannot be read on the dark look's bar.
            itemDelegate: Rectangle {
                implicitWidth: menuTitle.width + 12
                implicitHeight: menuTitle.height + 4
                color: styleData.enabled && styleData.open ? "#1a4f85" : "transparent"
                Text {
                    id: menuTitle
                    font: menuBarStyle.font
                    text: menuBarStyle.formatMnemonic(styleData.text, styleData.underlineMnemonic)
                    anchors.centerIn: parent
                    color: styleData.open ? "white" : ButtonLook.caption(mainAppWindow.dark, styleData.enabled,
                                                                         mainAppWindow.dark ? "#ffffff" : "#000000")
                }
            }
            // The menus in the look. The key listing's entries are disabled
            // (they only list keys), yet they must read like any text.
            menuStyle: MenuStyle {
                __backgroundColor: mainAppWindow.dark ? "#2b2b2b" : "#f2f2f2"
                __borderColor: mainAppWindow.dark ? "#000000" : "#a1a1a1"
                __labelColor: mainAppWindow.dark ? "#ffffff" : "#000000"
                __disabledLabelColor: mainAppWindow.dark ? "#a6a6a6" : "#595959"
                __selectedBackgroundColor: "#1a4f85"
                __selectedLabelColor: "#ffffff"
                scrollIndicator: Text {
                    horizontalAlignment: Text.AlignHCenter
                    text: styleData.scrollerDirection === Qt.UpArrow ? "\u25b4" : "\u25be"
                    color: mainAppWindow.dark ? "#ffffff" : "#000000"
                }
            }
        }

        Menu {
            title: qsTr("&File")
            MenuItem {
                text: qsTr("E&xit")
                onTriggered: {
                    console.log("Exit action triggered")
                    Qt.quit()
                }
            }
        }
        Menu {
            title: "&Manage"
            MenuItem { text: "Add &Quorbel"; onTriggered: mainTabs.newQuorbelTab() }
            MenuItem { text: "Add &Monitor"; onTriggered: mainTabs.newMonitorTab() }
        }
        Menu {
            title: "&Profiles"
            MenuItem { text: "Save"; onTriggered: profileDialogs.openExport() }
            MenuItem { text: "Load"; onTriggered: profileDialogs.openImport() }
        }
        Menu {
            id: shortcutsMenu
            objectName: "shortcutsMenu"
            title: "&Shortcuts"
            Menu { id: generalKeysMenu; title: "&General" }
            Menu { id: monitorKeysMenu; title: "&Monitor" }
            Menu { id: quorbelKeysMenu; title: "&Quorbel" }
        }
        Menu {
            title: "&Theme"
            MenuItem { text: "Light"; onTriggered: mainAppWindow.switchLook("light") }
            MenuItem { text: "Dark"; onTriggered: mainAppWindow.switchLook("dark") }
        }
    }

    // The "&Shortcuts" menu is a listing only: its entries are disabled, so
    // they take no key from the window, the side bar, the tabs or the pages.
    // Each group is a list of [text, shortcut] pairs; groups are separated.
    // The keys are the ones the pages bind: a listing that names another
    // key sends the user to a key that does nothing.
    readonly property var keyListing: ({
        "&General": [
            [["Device 1", "Ctrl+1"], ["Device 2", "Ctrl+2"], ["Device 3", "Ctrl+3"], ["Device 4", "Ctrl+4"],
             ["Device 5", "Ctrl+5"], ["Device 6", "Ctrl+6"], ["Device 7", "Ctrl+7"], ["Device 8", "Ctrl+8"],
             ["Device 9", "Ctrl+9"], ["Device 10", "Ctrl+0"]],
            [["Next Device", "Ctrl+-"], ["Prev Device", "Ctrl+="]],
            [["Connect/Disconnect Current Device", "Ctrl+C"]],
            [["Export Tabs", "Ctrl+S"], ["Import Tabs", "Ctrl+L"]],
            [["New Quorbel", "Ctrl+Shift+Z"], ["New Monitor", "Ctrl+Shift+X"]],
            [["Dark Mode", "Shift+K"], ["Light Mode", "Shift+L"]]],
        "&Monitor": [
            [["Input 1", "A"], ["Input 2", "B"], ["Input 3", "C"], ["Input 4", "D"], ["Input 5", "E"]],
            [["F1", "1"], ["F2", "2"], ["F3", "3"], ["F4", "4"], ["F5", "5"], ["F6", "6"]],
            [["Menu", "Left"], ["Enter", "Right"], ["Up", "UP"], ["Down", "Down"]],
            [["Waveform", "Shift+W"], ["Vector", "Shift+V"], ["Capture Frame", "Shift+C"],
             ["Close Launch Component", "Shift+Q"]],
            [["Push Chroma", "M"], ["Push Brightness", ","], ["Push Contrast", "."], ["Push Volume", "/"]],
            [["Clockwise Chroma", "Shift+M"], ["Clockwise Brightness", "Shift+,"], ["Clockwise Contrast", "Shift+."],
             ["Clockwise Volume", "Shift+/"]],
            [["Anticlockwise Chroma", "Ctrl+M"], ["Anticlockwise Brightness", "Ctrl+,"],
             ["Anticlockwise Contrast", "Ctrl+."], ["Anticlockwise Volume", "Ctrl+/"]]],
        "&Quorbel": [
            [["Single Channel", "1"], ["Dual Channel", "2"], ["TPG", "3"], ["CH1", "4"], ["CH2", "5"]],
            [["Video Range", "U"], ["Extended Range", "I"], ["SMPTE Full Range", "O"], ["Full Range", "P"]],
            [["SDI1", "Shift+1"], ["SDI2", "Shift+2"], ["CH2 Output", "Shift+3"]],
            [["Waveform", "Shift+W"], ["Vector", "Shift+V"], ["Capture Frame", "Shift+C"],
             ["Close Launch Component", "Shift+Q"]],
            [["Front 1D LUT", "Shift+F"], ["3D LUT", "Shift+G"], ["Back 1D LUT", "Shift+H"],
             ["Frame Callback", "Shift+J"]],
            [["OSD Menu", "Shift+O"], ["Settings Page", "Shift+S"]],
            [["Input Format - Auto", "Shift+K"], ["Input Format - Dl-SDI", "Shift+L"],
             ["Input Format - 3G Level A", "Shift+;"], ["Input Format - 3G Level B", "Shift+'"],
             ["YCbCr-422-10", "CTRL+Shift+K"], ["YCbCr-444-10", "CTRL+Shift+L"], ["YCbCr-422-12", "CTRL+Shift+;"],
             ["YCbCr-444-12", "CTRL+Shift+'"], ["RGB-444-10", "CTRL+Shift+M"], ["RGB-444-12", "CTRL+Shift+,"],
             ["Auto", "CTRL+Shift+."]]]
    })

    function fillKeyListing(menu, groups) {
        for (var g = 0; g < groups.length; ++g) {
            if (g > 0)
                menu.addSeparator()
            for (var i = 0; i < groups[g].length; ++i) {
                var item = menu.addItem(groups[g][i][0])
                item.shortcut = groups[g][i][1]
                item.enabled = false
            }
        }
    }

    // The entries of one listing as [text, shortcut, enabled].
    function listedKeys(menuTitle) {
        var menus = { "&General": generalKeysMenu, "&Monitor": monitorKeysMenu, "&Quorbel": quorbelKeysMenu }
        var menu = menus[menuTitle]
        var out = []
        for (var i = 0; menu && i < menu.items.length; ++i) {
            var item = menu.items[i]
            if (item.type === MenuItemType.Item)
                out.push([item.text, String(item.shortcut), item.enabled])
        }
        return out
    }

    Component.onCompleted: {
        fillKeyListing(generalKeysMenu, keyListing["&General"])
        fillKeyListing(monitorKeysMenu, keyListing["&Monitor"])
        fillKeyListing(quorbelKeysMenu, keyListing["&Quorbel"])
    }

    Action {
        id: darkLookAction
        objectName: "darkLookAction"
        shortcut: "Shift+K"
        onTriggered: mainAppWindow.switchLook("dark")
    }
    Action {
        id: lightLookAction
        objectName: "lightLookAction"
        shortcut: "Shift+L"
        onTriggered: mainAppWindow.switchLook("light")
    }
    Action {
        objectName: "newQuorbelAction"
        shortcut: "Ctrl+Shift+Z"
        enabled: !mainAppWindow.keyClaimed(shortcut)
        onTriggered: mainTabs.newQuorbelTab()
    }
    Action {
        objectName: "newMonitorAction"
        shortcut: "Ctrl+Shift+X"
        enabled: !mainAppWindow.keyClaimed(shortcut)
        onTriggered: mainTabs.newMonitorTab()
    }
    Action {
        objectName: "exportAction"
        shortcut: "Ctrl+S"
        enabled: mainAppWindow.visible && !mainAppWindow.keyClaimed(shortcut)
        onTriggered: profileDialogs.openExport()
    }
    Action {
        objectName: "importAction"
        shortcut: "Ctrl+L"
        enabled: mainAppWindow.visible && !mainAppWindow.keyClaimed(shortcut)
        onTriggered: profileDialogs.openImport()
    }

    SessionManager {
        id: sessionMgr
        objectName: "sessionMgr"
        function changeTheMode(m) {
            changeMode(m)
        }
    }

    // A second instance: the first one holds the tab list, and this one
    // never writes it.
    Connections {
        target: sessionMgr
        // holder names it as the store can ("another Tessaline window
        // (process 4242)", "the program "flock" (process 4242)"), and begins
        // the sentence.
        function onTabListHeldElsewhere(holder) {
            profileDialogs.tellTabList(qsTr("%1 holds the tab list, so the tabs of this window will not be saved. To "
                                            + "keep them, export them with Profiles > Save.")
                                       .arg(holder.charAt(0).toUpperCase() + holder.slice(1)))
        }
    }

    DeviceProfile {
        id: devicesProfile
        objectName: "devicesProfile"
        function changeModes(m) {
            changeMode(m)
        }
        function exportTabsFunction(type, path, text) {
            return exportTabs(type, path, text)
        }
        function importTabsFunction(path) {
            return importTabs(path)
        }
        function getTheModeFromDevice() {
            mainAppWindow.mode = getMoreInfo()
        }
    }

    Settings {
        id: settings_deviceList
        property string storedName_Quorbel: "New Quorbel"
        property string storedName_Monitor: "New Monitor"
    }

    ProfileDialogs {
        id: profileDialogs
        objectName: "profileDialogs"
        sessionStore: sessionMgr
        profileStore: devicesProfile
        onImported: mainAppWindow.reopenAfterImport()
    }

    LeftTabBar {
        id: leftSidebar
        objectName: "leftSidebar"
        x: 0
        y: 0
        height: parent.height
        color: mainAppWindow.dark ? "#47484B" : "White"
        onSidebarTabSelect: mainTabs.selectTab(idx)
        onSidebarCloseTab: mainTabs.closeTab(idx)
    }

    ScrollView {
        id: scrollVeiw
        anchors.left: leftSidebar.right
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 21
        height: mainTabs.height
        horizontalScrollBarPolicy: Qt.ScrollBarAsNeeded
        verticalScrollBarPolicy: Qt.ScrollBarAsNeeded
        style: ScrollViewStyle {
            handle: Rectangle {
                implicitWidth: 20
                implicitHeight: 100
                color: mainAppWindow.dark ? "#47484B" : "#ececec"
                border.color: mainAppWindow.dark ? "#000000" : "#a1a1a1"
            }
            scrollBarBackground: Rectangle {
                implicitWidth: 20
                implicitHeight: 200
                color: mainAppWindow.dark ? "#171717" : "#dddddd"
            }
        }

        TabView {
            id: mainTabs
            objectName: "mainTabs"
            width: 800
            // As tall as the page shown needs, so every page scrolls to its
            // end and no further (the box's second page grows with its status
            // panes), and at least as tall as the view, so that a page being
            // built is laid out in the room it is shown in, not in none. Set
            // once the event loop is idle: set at once, it would lay the tab
            // out again in the middle of the measure it comes from.
            Binding on height {
                value: Math.max(mainTabs.shownContentHeight, scrollVeiw.viewport.height)
                delayed: true
            }
            tabsVisible: false
            frameVisible: false

            property string boxName: settings_deviceList.storedName_Quorbel
            property string monitorName: settings_deviceList.storedName_Monitor
            // The address a tab added from the menu or keys is saved with
            // until it connects.
            readonly property string newTabAddress: "192.168.1.28"
            readonly property real shownContentHeight: DeviceTab.shownTabHeight(mainTabs)

            function setStatus(text) {
                primaryStatusBar.text = text
            }

            function currentTitle() {
                var tab = getTab(currentIndex)
                return tab ? tab.title : ""
            }

            function tabComponent(type) {
                var c = Qt.createComponent(type === "QUORBEL" ? "maintab_quorbel.qml" : "maintab_monitor.qml")
                if (c.status === Component.Error)
                    console.error("Could not load the " + type + " tab: " + c.errorString())
                return c
            }

            function requestTabName() {
                var entry = leftSidebar.lsbList.get(currentIndex)
                return entry ? entry.name : ""
            }

            function requestTabIp() {
                var entry = leftSidebar.lsbList.get(currentIndex)
                return entry ? entry.ipAddress : "0000"
            }

            // Saved record indexes are tab positions held in 8 bits.
            function hasRoom() {
                if (count < SessionManager.MaxTabs)
                    return true
                console.warn("No room for another tab: at most " + SessionManager.MaxTabs + " tabs")
                setStatus(qsTr("  No room for another tab"))
                return false
            }

            function newDeviceTab(type, name) {
                if (!hasRoom())
                    return
                addTab(name, tabComponent(type))
                sessionMgr.addTab(count - 1, type, newTabAddress, name, mainAppWindow.mode)
                leftSidebar.newDevice(name, mainAppWindow.mode)
                currentIndex = count - 1
                setStatus(name)
            }

            function newQuorbelTab() {
                newDeviceTab("QUORBEL", "New Quorbel")
            }

            function newMonitorTab() {
                newDeviceTab("MONITOR", "New Monitor")
            }

            // A Quorbel tab without a saved record.
            function loadTab(deviceName) {
                addTab(deviceName, tabComponent("QUORBEL"))
                leftSidebar.newDevice(deviceName, mainAppWindow.mode)
                currentIndex = count - 1
            }

            function setDeviceName(name) {
                leftSidebar.lsbRenameDevice(currentIndex, name)
                var tab = getTab(currentIndex)
                if (tab)
                    tab.title = name
                setStatus(name)
            }

            function updateDeviceInfo(dtype, ipadd, name, smode) {
                leftSidebar.lsbUpdateDevice(currentIndex, name, ipadd, smode)
                var tab = getTab(currentIndex)
                if (tab)
                    tab.title = name
                setStatus(name)
                sessionMgr.replaceTab(currentIndex, dtype, ipadd, name, smode)
            }

            function selectTab(idx) {
                // The side bar's own position may name a tab that has gone.
                if (idx < 0 || idx >= count) {
                    console.debug("Info:  No tab at index " + idx)
                    return
                }
                currentIndex = idx
                setStatus(getTab(idx).title)
                console.debug("Info:  Tab Index Updated: " + currentIndex)
            }

            // Closes a tab, always keeping one; the side bar removes its own
            // entry after this returns.
            function closeTab(idx) {
                var n = count
                if (idx >= 0 && n > idx && n > 0) {
                    if (n > 1) {
                        if (currentIndex === idx && idx > 0)
                            currentIndex = idx - 1
                        else if (currentIndex === idx)
                            currentIndex = idx + 1
                    } else {
                        loadTab("New Quorbel")
                    }
                    removeTab(idx)
                    sessionMgr.removeTab(idx)
                }
                gc()
                setStatus(currentTitle())
            }

            function exportTabs() {
                return profileDialogs.exportTabs(profileDialogs.exportUrl)
            }

            function importTabs() {
                return profileDialogs.importTabs(profileDialogs.importUrl)
            }

            function restoreTabs() {
                if (sessionMgr.readFromDisk()) {
                    var records = sessionMgr.savedTabs()
                    for (var i = 0; i < records.length; ++i) {
                        var rec = records[i]
                        mainAppWindow.mode = rec.mode
                        console.log(rec.name + " " + rec.ipAddress + " " + mainAppWindow.mode)
                        if (rec.type === "QUORBEL" || rec.type === "MONITOR") {
                            leftSidebar.newDevicee(rec.name, rec.ipAddress, mainAppWindow.mode)
                            var tab = addTab(rec.name, tabComponent(rec.type))
                            if (rec.type === "QUORBEL" && count === 1 && tab.item)
                                tab.item.setNameIP(rec.name, rec.ipAddress)
                        } else {
                            console.debug("Invalid savedTabs Device Type:" + rec.type)
                        }
                    }
                } else {
                    leftSidebar.newDevice(boxName, mainAppWindow.mode)
                    addTab(boxName, tabComponent("QUORBEL"))
                    leftSidebar.newDevice(monitorName, mainAppWindow.mode)
                    addTab(monitorName, tabComponent("MONITOR"))
                }
                console.log("---------------------------")
                console.log("Opening Main.qml")
                console.log("---------------------------")
            }

            Component.onCompleted: restoreTabs()
        }
    }

    StatusBar {
        id: statusBar
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        style: StatusBarStyle {
            background: Rectangle {
                border.width: 1
                border.color: mainAppWindow.dark ? "#000000" : "#a1a1a1"
                color: mainAppWindow.dark ? "#222222" : "#ededed"
            }
        }
        RowLayout {
            anchors.fill: parent
            Label {
                id: primaryStatusBar
                objectName: "primaryStatusBar"
                Layout.fillHeight: true
                text: qsTr("  Welcome to KBL - Tessaline")
                color: mainAppWindow.dark ? "#FFFFFF" : "#000000"
            }
        }
    }
}
