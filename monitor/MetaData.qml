import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/CheckDeviceType.js" as DevType
import "qrc:/DeviceTab.js" as DeviceTab
import "qrc:/common"

// The connected monitor's identity, its Disconnect button and, for the WZ
// series, the firmware update. Shown only while the monitor is connected;
// the tab's own address row with Connect takes its place otherwise.
GroupBox {
    id: metaDataGroupBox
    Layout.fillWidth: true
    visible: loadedHardware.state === Monitor.ConnectedState

    readonly property bool darkLook: mainAppWindow.mode === "dark"

    RowLayout {
        anchors.fill: parent

        // The device's texts may be long and without a blank (up to the 256
        // characters the link keeps): they wrap within this column, whole,
        // rather than widen the header and push the page's controls off the
        // screen.
        ColumnLayout {
            Layout.minimumWidth: 480
            Layout.preferredWidth: 480
            Layout.fillWidth: false
            Layout.margins: 5
            spacing: 5

            Label {
                objectName: "addressLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Address: %1").arg(loadedHardware.address)
                color: metaDataGroupBox.darkLook ? "#ffffff" : "#000000"
            }
            Label {
                objectName: "modelLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Model: %1").arg(loadedHardware.model)
                color: metaDataGroupBox.darkLook ? "#ffffff" : "#000000"
            }
            Label {
                objectName: "versionLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Firmware Version: %1").arg(loadedHardware.version)
                color: metaDataGroupBox.darkLook ? "#ffffff" : "#000000"
            }
            Label {
                objectName: "serialLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Serial Number: %1").arg(loadedHardware.serial)
                color: metaDataGroupBox.darkLook ? "#ffffff" : "#000000"
            }
        }

        ColumnLayout {
            Label {
                objectName: "connectedLabel"
                Layout.alignment: Qt.AlignLeft
                text: monitor.state === Monitor.ConnectedState ? qsTr("Connected") : ""
                color: DeviceTab.stateColour(monitor.state, metaDataGroupBox.darkLook)
            }

            RowLayout {
                spacing: 20

                PageButton {
                    id: disconnectBtn
                    objectName: "disconnectBtn"
                    label: qsTr("Disconnect")
                    backgroundWidth: 80
                    backgroundHeight: 25
                    onClicked: {
                        if (primaryListView.currentIndex > 0)
                            primaryListView.currentIndex = 0
                        deviceGeneralPage.closeSStream_Waveform()
                        deviceGeneralPage.closeSStream_Vector()
                        deviceGeneralPage.closeCFrame()
                        monitor.deviceDisconnect()
                    }
                }

                PageButton {
                    id: updateFirmwareBtn
                    objectName: "updateFirmwareBtn"
                    label: qsTr("Update Firmware...")
                    backgroundWidth: 125
                    backgroundHeight: 30
                    visible: loadedHardware.state === Monitor.ConnectedState
                             && DevType.isWZseries(loadedHardware.model, loadedHardware.serial)
                    onClicked: update_firmware_dialog.open()
                }
            }
        }
    }

    OnDemandDialog {
        id: update_firmware_dialog
        FileDialog {
            objectName: "update_firmware_dialog"
            title: qsTr("Select a firmware file")
            selectExisting: true
            selectMultiple: false
            nameFilters: [qsTr("img (*.img)"), qsTr("All files (*)")]
            onAccepted: update_firmware_message.open({
                firmwareUrl: fileUrl,
                text: qsTr("Firmware file: ") + fileUrl.toString()
            })
        }
    }

    OnDemandDialog {
        id: update_firmware_message
        MessageDialog {
            objectName: "update_firmware_message"
            // The file chosen, asked about here.
            property url firmwareUrl
            title: qsTr("Update Firmware")
            icon: StandardIcon.Warning
            informativeText: qsTr("This procedure cannot be canceled. \nAre you sure you want to update this Monitor's firmware?")
            standardButtons: StandardButton.Ok | StandardButton.Cancel
            // The URL goes to the monitor as chosen: the model makes the local
            // path of it and picks the request from its name.
            onAccepted: {
                if (!loadedHardware.updateFirmware(firmwareUrl))
                    firmware_file_error.open({ text: qsTr("The firmware file cannot be read: %1").arg(firmwareUrl.toString()) })
            }
        }
    }

    // A file that is missing, unreadable, empty or too large is refused
    // before anything is sent; the user has to know that nothing happened.
    OnDemandDialog {
        id: firmware_file_error
        MessageDialog {
            objectName: "firmware_file_error"
            title: qsTr("Update Firmware")
            icon: StandardIcon.Critical
            informativeText: qsTr("Nothing was sent to the monitor. Choose a firmware file that exists, can be read and is not empty.")
            standardButtons: StandardButton.Ok
        }
    }
}
