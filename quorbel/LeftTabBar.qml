import QtQuick 2.15
import QtQuick.Controls 1.4

// The side bar of the stand-alone box window: one entry per open tab. The
// window acts on sidebarTabSelect and sidebarCloseTab and keeps the entries
// in step with its tabs.
Rectangle {
    id: vertListTabbar
    width: 200
    height: 100
    border.width: 1

    property alias lsbList: quorbel_listModel

    signal sidebarTabSelect(int idx)
    signal sidebarCloseTab(int idx)

    function newBox(sname) {
        quorbel_listModel.append({ "name": String(sname) })
    }

    function lsbRenameBox(idx, sname) {
        if (idx >= 0 && idx < quorbel_listModel.count)
            quorbel_listModel.setProperty(idx, "name", String(sname))
    }

    ListModel {
        id: quorbel_listModel
        ListElement { name: "Quorbel" }
    }

    Component {
        id: tabButton

        Row {
            Button {
                id: closeTabBtn
                objectName: "closeTabBtn"
                text: "X"
                width: 20
                height: 40
                // The window closes the tab (and may append a replacement
                // entry) before this entry goes.
                onClicked: {
                    var idx = index
                    vertListTabbar.sidebarCloseTab(idx)
                    if (idx < quorbel_listModel.count)
                        quorbel_listModel.remove(idx)
                }
            }
            Button {
                id: sidebarTab
                objectName: "sidebarTab"
                text: name
                width: 180
                height: 40
                tooltip: qsTr("Select Active Quorbel")
                activeFocusOnPress: true
                onClicked: vertListTabbar.sidebarTabSelect(index)
            }
        }
    }

    ListView {
        id: leftListView
        objectName: "leftListView"
        width: vertListTabbar.width
        height: vertListTabbar.height
        model: quorbel_listModel
        delegate: tabButton
        highlightFollowsCurrentItem: true
    }
}
