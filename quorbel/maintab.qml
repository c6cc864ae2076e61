import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import Qt.labs.settings 1.0
import MNCP 1.0
import "qrc:/DeviceTab.js" as DeviceTab
import "qrc:/common"

// One box tab of the stand-alone box window: owns the tab's Quorbel,
// connects it to the address typed here, shows its errors and holds the
// box's two pages, each of which gets the Quorbel as loadedHardware. Pages
// find deviceTabInstance, deviceInstance, ipAddress, error_message and
// primaryListView by name.
ColumnLayout {
    id: deviceTabInstance
    objectName: "deviceTabInstance"

    // The height the page shown needs, from the top of the tab; the window
    // makes its tab view this tall.
    readonly property real contentHeight: shownPageHeight.needed

    function changeOfFocus() {
        console.debug("tabFocusChanged")
        deviceInstance.onGuiFocus()
    }

    // This tab's place in the window's tab view, -1 outside one.
    function tabIndex() {
        for (var i = 0; i < mainTabs.count; ++i) {
            if (mainTabs.getTab(i).item === deviceTabInstance)
                return i
        }
        return -1
    }

    // One message at a time: a failure while one is shown replaces its text.
    function showError(title, text) {
        error_message.open({ title: title, text: text })
    }

    OnDemandDialog {
        id: error_message
        MessageDialog {
            objectName: "error_message"
            icon: StandardIcon.Warning
        }
    }

    Quorbel {
        id: deviceInstance
        objectName: "deviceInstance"

        function closeDevice() {
            if (state !== Quorbel.UnconnectedState) {
                deviceDisconnect()
                console.log("Disconnecting Device, Tab-Index: " + deviceTabInstance.tabIndex())
            }
        }

        onProtocolError: deviceTabInstance.showError(qsTr("Protocol error"),
            qsTr("Error Status: %3\nProtocol number: %1\nHeader Request: %2\n\nDetails:  %4").arg(protocol).arg(request)
                .arg(status).arg(deviceInstance.getProtocolMessage(protocol)))
        onCommError: deviceTabInstance.showError(qsTr("Communication error"),
            qsTr("protocol number: %1\n request number: %2\n error number: %3").arg(protocol).arg(request).arg(status))
        onUpdateFirmwareComplete: deviceTabInstance.showError(qsTr("Wait for Update Firmware"),
            qsTr("Firmware received! Please wait 2 minutes then power cycle Quorbel."))
        onSocketReadException: deviceTabInstance.showError(qsTr("Socket Read Error"), emsg)
        onSocketWriteException: deviceTabInstance.showError(qsTr("Socket Write Error"), emsg)
        onChannelsChanged: console.debug("channel count: " + channels.length)
    }

    GroupBox {
        id: newDeviceGroupBox
        objectName: "newDeviceGroupBox"
        visible: deviceInstance.state !== Quorbel.ConnectedState
        Layout.leftMargin: 12
        Layout.rightMargin: 10
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        Layout.fillWidth: false
        Layout.fillHeight: false

        GridLayout {
            columns: 3
            rowSpacing: 10
            columnSpacing: 10

            Label {
                text: qsTr("Device Name:")
                Layout.preferredWidth: 55
            }
            TextField {
                id: deviceName
                objectName: "deviceName"
                maximumLength: 20
                Layout.preferredWidth: 150
                text: settings_localDevice.quorbelName

                Settings {
                    id: settings_localDevice
                    property string quorbelName: "New Quorbel"
                }
                Component.onDestruction: settings_localDevice.quorbelName = text
                FocusBackWhenHidden {}
            }
            Label {
                objectName: "statusLabel"
                text: DeviceTab.statusText(deviceInstance.state)
                color: DeviceTab.statusColor(deviceInstance.state)
            }

            Label {
                text: qsTr("IP Address:")
                Layout.preferredWidth: 55
            }
            TextField {
                id: ipAddress
                objectName: "ipAddress"
                maximumLength: 15
                Layout.preferredWidth: 150
                text: settings_Quorbel_IP.state_quorbel

                Settings {
                    id: settings_Quorbel_IP
                    property string state_quorbel: "192.168.1.244"
                }
                Component.onDestruction: settings_Quorbel_IP.state_quorbel = text
                FocusBackWhenHidden {}
            }
            Button {
                id: btn_Connect
                objectName: "btn_Connect"
                text: deviceInstance.state === Quorbel.UnconnectedState ? qsTr("Connect") : qsTr("Cancel")
                onClicked: {
                    if (deviceInstance.state === Quorbel.UnconnectedState) {
                        deviceInstance.address = ipAddress.text
                        deviceInstance.deviceConnect()
                        mainTabs.setDeviceName(deviceName.text)
                    } else {
                        deviceInstance.deviceCancelConnect()
                    }
                }
            }
        }
    }

    ListModel {
        id: deviceListModel
        ListElement { name: "General Info"; page: "GeneralPage.qml" }
        ListElement { name: "Keyboard Control"; page: "Info.qml" }
    }

    Component {
        id: listViewDelegate
        Loader {
            id: listViewLoader
            property Quorbel loadedHardware: deviceInstance
            source: page
            width: primaryListView.width
            height: primaryListView.height
            onLoaded: console.log("Loaded: PrimaryListView::listViewDelegate::listViewLoader: index", index)
        }
    }

    ListView {
        id: primaryListView
        objectName: "primaryListView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        orientation: ListView.Horizontal
        model: deviceListModel
        delegate: listViewDelegate
        spacing: 5
        snapMode: ListView.SnapOneItem
        highlightMoveDuration: 0
        interactive: false
    }

    ShownPageHeight {
        id: shownPageHeight
        pages: primaryListView
    }
}
