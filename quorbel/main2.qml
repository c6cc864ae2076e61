import QtQuick 2.15
import QtQuick.Controls 1.4
import Qt.labs.settings 1.0
import "ChannelCreation.js" as ChannelCreation
import "qrc:/DeviceTab.js" as DeviceTab

// A main window for boxes alone: a side bar, one hidden-bar tab per box and
// a status bar. The application opens its own main window instead; nothing
// loads this one. It declares no look, so the pages show their light one.
ApplicationWindow {
    id: mainAppWindow
    objectName: "mainAppWindow"
    title: qsTr("Quorbel Utility - Version: 1.6.0")
    width: 1020
    height: 750
    minimumWidth: 600
    minimumHeight: 400
    visible: true

    property alias primaryStatusBarText: primaryStatusBar.text
    property alias primaryTabsStack: mainTabs

    function showTitleOf(idx) {
        primaryStatusBar.text = ""
        var tab = mainTabs.getTab(idx)
        primaryStatusBar.text = tab ? tab.title : ""
    }

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            MenuItem {
                objectName: "exitItem"
                text: qsTr("E&xit")
                onTriggered: {
                    console.log("Exit action triggered")
                    Qt.quit()
                }
            }
        }
        Menu {
            title: qsTr("&Manage")
            MenuItem {
                objectName: "addQuorbelItem"
                text: qsTr("&Add Quorbel")
                onTriggered: mainTabs.newDeviceTab()
            }
        }
    }

    LeftTabBar {
        id: leftSidebar
        objectName: "leftSidebar"
        anchors.left: parent.left
        anchors.top: parent.top
        height: parent.height

        onSidebarTabSelect: {
            mainTabs.currentIndex = idx
            mainAppWindow.showTitleOf(idx)
            console.debug("Info:  Tab Index Updated: " + mainTabs.currentIndex)
        }
        onSidebarCloseTab: mainTabs.closeTab(idx)
    }

    ScrollView {
        id: scrollVeiw
        objectName: "scrollVeiw"
        anchors.left: leftSidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 21
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOn
        verticalScrollBarPolicy: Qt.ScrollBarAlwaysOn

        TabView {
            id: mainTabs
            objectName: "mainTabs"
            tabsVisible: false
            frameVisible: false
            width: 800
            // As tall as the page shown needs, so it scrolls to its end and no
            // further, and at least as tall as the view, so that a page being
            // built is laid out in the room it is shown in, not in none. Set
            // once the event loop is idle: set at once, it would lay the tab
            // out again in the middle of the measure it comes from.
            Binding on height {
                value: Math.max(mainTabs.shownContentHeight, scrollVeiw.viewport.height)
                delayed: true
            }
            readonly property real shownContentHeight: DeviceTab.shownTabHeight(mainTabs)

            property string boxName: settings_deviceList.storedName_Quorbel
            property string monitorName: settings_deviceList.storedName_Monitor

            Settings {
                id: settings_deviceList
                property string storedName_Quorbel: "New Quorbel"
                property string storedName_Monitor: "New Monitor"
            }

            function loadTab(name) {
                addTab(name, Qt.createComponent("maintab.qml"))
                leftSidebar.newBox(name)
                currentIndex = count - 1
            }

            function newDeviceTab() {
                loadTab("Quorbel")
            }

            function setDeviceName(name) {
                leftSidebar.lsbRenameBox(currentIndex, name)
                getTab(currentIndex).title = name
                primaryStatusBar.text = ""
                primaryStatusBar.text = name
            }

            // The window never stays without a tab: closing the last one
            // opens a fresh one first.
            function closeTab(idx) {
                if (count > idx && count > 0) {
                    if (count > 1) {
                        if (idx === currentIndex && currentIndex > 0) {
                            currentIndex = idx - 1
                            removeTab(idx)
                        } else if (idx === currentIndex) {
                            currentIndex = idx + 1
                            removeTab(idx)
                        } else {
                            removeTab(idx)
                        }
                    } else {
                        loadTab("New Quorbel")
                        removeTab(idx)
                    }
                }
                gc()
                mainAppWindow.showTitleOf(currentIndex)
            }

            Component.onCompleted: addTab(boxName, Qt.createComponent("maintab.qml"))
        }
    }

    statusBar: StatusBar {
        Label {
            id: primaryStatusBar
            objectName: "primaryStatusBar"
            text: qsTr("  Welcome to Quorbel")
        }
    }
}
