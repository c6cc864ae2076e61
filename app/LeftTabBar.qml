import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "qrc:/common/ButtonLook.js" as ButtonLook

// The list of open devices at the left edge of the main window. Entry i
// stands for tab i of the host's mainTabs; the host fills the list and acts
// on sidebarTabSelect and sidebarCloseTab. Reads mainTabs.count,
// mainTabs.currentIndex and mainAppWindow.mode from the host.
Rectangle {
    id: vertListTabbar
    width: 200
    height: 100
    border.width: 1

    // The entry next and previous step from: the last one selected here,
    // and whatever the host shows since (a tab added from the menus, a
    // close), so that they step from the tab the user sees.
    property int current: 0
    property alias lsbList: device_listModel
    // The entry of the tab on screen is the one drawn as selected, however
    // that tab came to be shown: a click or key here, a tab added from the
    // menus, a close, a restore. Keyboard focus may be elsewhere.
    readonly property int shownEntry: mainTabs.currentIndex
    onShownEntryChanged: current = shownEntry

    signal sidebarTabSelect(int idx)
    signal sidebarCloseTab(int idx)

    function newDevice(sname, smode) {
        device_listModel.append({ "name": String(sname), "ipAddress": "0000", "mode": String(smode) })
    }

    function newDevicee(sname, sipadd, smode) {
        device_listModel.append({ "name": String(sname), "ipAddress": String(sipadd), "mode": String(smode) })
    }

    function hasEntry(idx) {
        return idx >= 0 && idx < device_listModel.count
    }

    function lsbRenameDevice(idx, sname) {
        if (!hasEntry(idx))
            return
        device_listModel.setProperty(idx, "name", String(sname))
    }

    function lsbUpdateDevice(idx, sname, ipadd, smode) {
        if (!hasEntry(idx))
            return
        device_listModel.setProperty(idx, "name", String(sname))
        device_listModel.setProperty(idx, "ipAddress", String(ipadd))
        device_listModel.setProperty(idx, "mode", String(smode))
        console.debug(smode + "-- THE MODE SHOULD BE --" + device_listModel.get(idx).mode)
    }

    function selectEntry(k) {
        sidebarTabSelect(k)
        if (hasEntry(k)) {
            leftListView.positionViewAtIndex(k, ListView.Contain)
            var entry = leftListView.itemAtIndex(k)
            if (entry)
                entry.selectButton.forceActiveFocus()
        }
        current = k
    }

    // The host closes the tab while handling the signal (and may append a
    // replacement entry); the entry goes only afterwards.
    function closeEntry(idx) {
        sidebarCloseTab(idx)
        if (hasEntry(idx))
            device_listModel.remove(idx)
    }

    ListModel {
        id: device_listModel
    }

    ListView {
        id: leftListView
        objectName: "leftListView"
        width: vertListTabbar.width
        height: vertListTabbar.height
        model: device_listModel
        delegate: tabButton
    }

    Component {
        id: tabButton

        Row {
            id: entryRow
            spacing: 0

            property alias selectButton: sidebarTab
            property alias closeButton: closeTabBtn
            readonly property bool dark: mainAppWindow.mode === "dark"
            readonly property color textColor: dark ? "#FFFFFF" : "Black"
            readonly property color closeBorderColor: dark ? "#000000" : "#999999"
            readonly property bool shown: index === vertListTabbar.shownEntry
            readonly property color tabBorderColor: shown ? "#669933" : (dark ? "#000000" : "#999999")

            function topStop(pressed) {
                return pressed ? (dark ? "#000000" : "#cacaca") : (dark ? "#323232" : "#ededed")
            }
            function bottomStop(pressed, selected) {
                if (pressed)
                    return dark ? "#000000" : "#ababab"
                if (selected)
                    return dark ? "#223622" : "#ced7ce"
                return dark ? "#222222" : "#cdcdcd"
            }

            Button {
                id: closeTabBtn
                width: 20
                height: 40
                Text {
                    anchors.fill: parent
                    text: "X"
                    color: ButtonLook.caption(entryRow.dark, closeTabBtn.enabled, entryRow.textColor)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                style: ButtonStyle {
                    background: Rectangle {
                        border.width: 1
                        border.color: ButtonLook.frame(entryRow.dark, control.enabled, entryRow.closeBorderColor)
                        gradient: Gradient {
                            GradientStop { position: 0; color: entryRow.topStop(control.pressed) }
                            GradientStop { position: 1; color: entryRow.bottomStop(control.pressed, false) }
                        }
                    }
                }
                onClicked: vertListTabbar.closeEntry(index)
            }

            Button {
                id: sidebarTab
                width: 180
                height: 40
                tooltip: "Select Active Device"
                activeFocusOnPress: true
                Text {
                    anchors.fill: parent
                    text: name
                    color: ButtonLook.caption(entryRow.dark, sidebarTab.enabled, entryRow.textColor)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                style: ButtonStyle {
                    background: Rectangle {
                        border.width: 1
                        border.color: ButtonLook.frame(entryRow.dark, control.enabled, entryRow.tabBorderColor)
                        gradient: Gradient {
                            GradientStop { position: 0; color: entryRow.topStop(control.pressed) }
                            GradientStop { position: 1; color: entryRow.bottomStop(control.pressed, entryRow.shown) }
                        }
                    }
                }
                onClicked: {
                    vertListTabbar.sidebarTabSelect(index)
                    vertListTabbar.current = index
                }
            }
        }
    }

    Action { shortcut: "Ctrl+1"; enabled: vertListTabbar.visible; onTriggered: selectEntry(0) }
    Action { shortcut: "Ctrl+2"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 2) selectEntry(1) }
    Action { shortcut: "Ctrl+3"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 3) selectEntry(2) }
    Action { shortcut: "Ctrl+4"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 4) selectEntry(3) }
    Action { shortcut: "Ctrl+5"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 5) selectEntry(4) }
    Action { shortcut: "Ctrl+6"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 6) selectEntry(5) }
    Action { shortcut: "Ctrl+7"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 7) selectEntry(6) }
    Action { shortcut: "Ctrl+8"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 8) selectEntry(7) }
    Action { shortcut: "Ctrl+9"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 9) selectEntry(8) }
    Action { shortcut: "Ctrl+0"; enabled: vertListTabbar.visible; onTriggered: if (mainTabs.count >= 10) selectEntry(9) }
    // Next and previous only ever select a tab that exists, whatever
    // `current` holds.
    Action {
        shortcut: "Ctrl+-"
        enabled: vertListTabbar.visible
        onTriggered: {
            var next = Math.max(current + 1, 0)
            if (next < mainTabs.count)
                selectEntry(next)
        }
    }
    Action {
        shortcut: "Ctrl+="
        enabled: vertListTabbar.visible
        onTriggered: {
            var previous = Math.min(current, mainTabs.count) - 1
            if (previous >= 0)
                selectEntry(previous)
        }
    }
}
