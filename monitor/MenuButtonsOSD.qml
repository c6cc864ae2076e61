import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// The monitor's on-screen-menu keys in a cross. The arrow keys press them
// (Left is "Menu", Right is "Enter") while the pad is shown, which it is
// only for a connected monitor whose menu row the page shows, in the tab
// being shown: so exactly one pad answers an arrow key.
GroupBox {
    id: menuControlsGroupBox
    focus: true
    visible: loadedHardware.state === Monitor.ConnectedState

    Keys.onPressed: {
        if (event.key == Qt.Key_Up)
            console.log("Up Pressed")
    }

    GridLayout {
        anchors.fill: parent
        focus: true
        columns: 5
        rowSpacing: 5
        columnSpacing: 5

        Label { Layout.fillHeight: false }
        Label { Layout.fillHeight: false }
        PageButton {
            id: upArrow
            objectName: "upArrow"
            label: qsTr("Up")
            focus: true
            function sendKeyUp() { loadedHardware.sendKey(Monitor.MNCP_KEY_MENU_UP) }
            onClicked: upArrow.sendKeyUp()
            Action {
                shortcut: "Up"
                enabled: menuControlsGroupBox.visible
                onTriggered: upArrow.sendKeyUp()
            }
        }
        Label { Layout.fillHeight: false }
        Label { Layout.fillHeight: false }

        Label { Layout.fillHeight: false }
        PageButton {
            id: menuButton
            objectName: "menuButton"
            label: qsTr("Menu")
            function menuKeyPress() { loadedHardware.sendKey(Monitor.MNCP_KEY_MENU) }
            onClicked: menuButton.menuKeyPress()
            Action {
                shortcut: "Left"
                enabled: menuControlsGroupBox.visible
                onTriggered: menuButton.menuKeyPress()
            }
        }
        Label { Layout.fillHeight: false }
        PageButton {
            id: enterButton
            objectName: "enterButton"
            label: qsTr("Enter")
            function enterKeyPress() { loadedHardware.sendKey(Monitor.MNCP_KEY_MENU_ENTER) }
            onClicked: enterButton.enterKeyPress()
            Action {
                shortcut: "Right"
                enabled: menuControlsGroupBox.visible
                onTriggered: enterButton.enterKeyPress()
            }
        }
        Label { Layout.fillHeight: false }

        Label { Layout.fillHeight: false }
        Label { Layout.fillHeight: false }
        PageButton {
            id: downButton
            objectName: "downButton"
            label: qsTr("Down")
            function downKeyPress() { loadedHardware.sendKey(Monitor.MNCP_KEY_MENU_DOWN) }
            onClicked: downButton.downKeyPress()
            Action {
                shortcut: "Down"
                enabled: menuControlsGroupBox.visible
                onTriggered: downButton.downKeyPress()
            }
        }
        Label { Layout.fillHeight: false }
        Label { Layout.fillHeight: false }
    }
}
