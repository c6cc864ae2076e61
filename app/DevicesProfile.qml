import QtQuick 2.15
import QtQuick.Controls 1.4
import MNCP 1.0

// The older whole-window profile manager: the saved tabs in a side bar and a
// tab view of their names, with profile export and import. The running
// program does not load it.
ApplicationWindow {
    id: mainAppWindow
    width: 1020
    height: 750
    title: qsTr("KBL: Tessaline - Version: 1.6.4")
    color: mode === "dark" ? "#222222" : "#ececec"

    property string mode: "dark"

    function restoreTabs() {
        while (mainTabs.count > 0)
            mainTabs.removeTab(mainTabs.count - 1)
        leftSidebar.lsbList.clear()
        var tabs = sessionMgr.savedTabs()
        for (var i = 0; i < tabs.length; ++i) {
            mode = tabs[i].mode
            leftSidebar.newDevicee(tabs[i].name, tabs[i].ipAddress, tabs[i].mode)
            mainTabs.addTab(tabs[i].name)
        }
    }

    menuBar: MenuBar {
        Menu {
            title: "&Profiles"
            MenuItem { text: "Save New"; onTriggered: profileDialogs.openExport() }
            MenuItem { text: "Save existing"; onTriggered: profileDialogs.openExport() }
            MenuItem { text: "Open"; onTriggered: profileDialogs.openImport() }
        }
    }

    SessionManager { id: sessionMgr }
    DeviceProfile { id: devicesProfile }

    ProfileDialogs {
        id: profileDialogs
        objectName: "profileDialogs"
        sessionStore: sessionMgr
        profileStore: devicesProfile
        onImported: mainAppWindow.restoreTabs()
    }

    LeftTabBar {
        id: leftSidebar
        objectName: "leftSidebar"
        x: 0
        y: 0
        height: parent.height
        color: mainAppWindow.mode === "dark" ? "#47484B" : "White"
        onSidebarTabSelect: mainTabs.currentIndex = idx
        onSidebarCloseTab: {
            if (idx < mainTabs.count) {
                mainTabs.removeTab(idx)
                sessionMgr.removeTab(idx)
            }
        }
    }

    TabView {
        id: mainTabs
        objectName: "mainTabs"
        anchors.left: leftSidebar.right
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        tabsVisible: false
        frameVisible: false
    }

    Component.onCompleted: {
        if (sessionMgr.readFromDisk())
            restoreTabs()
    }
}
