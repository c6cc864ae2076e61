import QtQuick 2.15
import Qt.labs.settings 1.0
import MNCP 1.0
import "qrc:/common"

// A Quorbel box's device tab (common/DeviceTabHost), built like the
// monitor's: owns the tab's Quorbel, which its two pages get as
// loadedHardware, and the settings keys of the last box name and address.
// Pages find deviceInstance by name, besides what the host offers.
DeviceTabHost {
    id: deviceTabInstance

    device: deviceInstance
    deviceType: "QUORBEL"
    pages: quorbelListModel
    nameCaption: qsTr("Quorbel Name:")
    firmwareNotice: qsTr("Firmware received! Please wait 2 minutes then power cycle Quorbel.")
    nameStore: Settings {
        id: settings_localDevice
        property string quorbelName: "New Quorbel"
    }
    nameKey: "quorbelName"
    addressStore: Settings {
        id: settings_Quorbel_IP
        property string state_quorbel: "192.168.1.244"
    }
    addressKey: "state_quorbel"
    buttonConnectLog: "UPADTE TO _________" + mainAppWindow.mode
    keyConnectLog: mainAppWindow.mode

    function changeOfFocus() {
        console.debug("tabFocusChanged")
        deviceInstance.onGuiFocus()
    }

    function setMode(mode) {
        mainAppWindow.mode = mode
    }

    Quorbel {
        id: deviceInstance
        objectName: "deviceInstance"
        onProtocolError: deviceTabInstance.showError(qsTr("Protocol error"),
            qsTr("Error Status: %3\nProtocol number: %1\nHeader Request: %2\n\nDetails:  %4").arg(protocol).arg(request)
                .arg(status).arg(deviceInstance.getProtocolMessage(protocol)))
    }

    ListModel {
        id: quorbelListModel
        ListElement { name: "General Info"; page: "quorbel/GeneralPage.qml" }
        ListElement { name: "Keyboard Control"; page: "quorbel/Info.qml" }
    }
}
