import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import Qt.labs.settings 1.0
import MNCP 1.0
import "ChannelCreation.js" as ChannelCreation

// The older single-monitor tab: its own Monitor, an address row with
// Connect and Quit, the monitor's pages and a status bar. Only the older
// tab view (main.qml of this folder) creates it; the application does not.
ColumnLayout {
    id: deviceTabInstance
    width: 485
    height: 800

    Monitor {
        id: monitor
    }

    function stateText(state) {
        if (state === Monitor.ConnectedState)
            return qsTr("Connected")
        if (state === Monitor.UnconnectedState)
            return qsTr("Disconnected")
        if (state === Monitor.ConnectingState)
            return qsTr("Connecting")
        return qsTr("Unknown: ") + state
    }

    RowLayout {
        Layout.margins: 10

        Label { text: qsTr("IP Address:") }
        TextField {
            id: ipTextField
            objectName: "ipTextField"
            maximumLength: 15
            Layout.preferredWidth: 150
            text: settings_ip.state

            Settings {
                id: settings_ip
                property string state: "192.168.1.111"
            }
            Component.onDestruction: settings_ip.state = ipTextField.text
        }
        Button {
            id: btn_Connect
            objectName: "btn_Connect"
            text: monitor.state === Monitor.UnconnectedState ? qsTr("Connect")
                : monitor.state === Monitor.ConnectedState ? qsTr("Disconnect") : qsTr("Cancel")
            onClicked: {
                if (monitor.state === Monitor.UnconnectedState) {
                    monitor.address = ipTextField.text
                    monitor.deviceConnect()
                } else if (monitor.state === Monitor.ConnectedState) {
                    monitor.deviceDisconnect()
                } else {
                    monitor.deviceCancelConnect()
                }
            }
        }
        Button {
            objectName: "quitButton"
            text: qsTr("Quit")
            onClicked: Qt.quit()
        }
    }

    ListModel {
        id: monitorListModel
        ListElement { name: "General Info"; page: "GeneralPage.qml" }
    }

    ListView {
        id: primaryListView
        Layout.fillWidth: true
        Layout.fillHeight: true
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        interactive: false
        clip: true
        model: monitorListModel
        delegate: Loader {
            id: listViewLoader
            property Monitor loadedHardware: monitor
            source: page
            width: primaryListView.width
            height: primaryListView.height
        }
    }

    StatusBar {
        Layout.fillWidth: true
        Label {
            objectName: "statusLabel"
            text: deviceTabInstance.stateText(monitor.state)
        }
    }
}
