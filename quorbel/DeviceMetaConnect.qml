import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/CheckDeviceType.js" as DevType
import "qrc:/DeviceTab.js" as DeviceTab
import "qrc:/common"

// The header of a box tab's pages: the box's identity, the connection state
// of the tab's device, its menu key, the switch between the tab's two pages,
// connecting and disconnecting, and the firmware update.
//
// Both pages of the tab hold one. Disconnecting closes the scope and capture
// windows of the tab's General page first; the header inside that page
// reaches it as deviceGeneralPage, the one on the other page through the
// tab's page list.
GroupBox {
    id: deviceMetaConnect

    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property color textColour: darkLook ? "#ffffff" : "#000000"
    readonly property bool knownBox: loadedHardware.state === Quorbel.ConnectedState
                                     && DevType.isQuorbel(loadedHardware.model)

    function statusText(state) {
        if (state === Quorbel.ConnectedState)
            return qsTr("Connected")
        if (state === Quorbel.UnconnectedState)
            return qsTr("Disconnected")
        if (state === Quorbel.ConnectingState)
            return qsTr("Connecting")
        return qsTr("Unknown: " + state)
    }

    // The tab's General page, or null where there is none (a page shown on
    // its own).
    function generalPage() {
        try {
            if (deviceGeneralPage)
                return deviceGeneralPage
        } catch (e) {
            // Not inside the General page.
        }
        try {
            var loader = primaryListView.itemAtIndex(0)
            if (loader && loader.item && loader.item.closeCFrame !== undefined)
                return loader.item
        } catch (e2) {
            // A page list without delegates.
        }
        return null
    }

    function disconnectOrConnect() {
        if (deviceInstance.state == Quorbel.ConnectedState) {
            if (primaryListView.currentIndex > 0)
                primaryListView.currentIndex = 0
            var page = generalPage()
            if (page) {
                page.closeSStream_Waveform()
                page.closeSStream_Vector()
                page.closeCFrame()
            }
            deviceInstance.deviceDisconnect()
        } else if (!addressMissing()) {
            deviceInstance.address = ipAddress.text
            deviceInstance.deviceConnect()
        }
    }

    // The tab tells the user when its address field is empty; a page shown
    // without the tab's function only refuses.
    function addressMissing() {
        try {
            if (deviceTabInstance.noAddress)
                return deviceTabInstance.noAddress()
        } catch (e) {
            // Not inside a device tab.
        }
        return String(ipAddress.text).trim() === ""
    }

    RowLayout {
        anchors.fill: parent

        // The device's texts may be long and without a blank (up to the 256
        // characters the link keeps): they wrap within this column, whole,
        // rather than widen the header and push its buttons off the screen.
        ColumnLayout {
            spacing: 5
            Layout.minimumWidth: 480
            Layout.preferredWidth: 480

            Label {
                objectName: "addressLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Address: %1").arg(loadedHardware.address)
                color: deviceMetaConnect.textColour
            }
            Label {
                objectName: "serialLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Serial: %1").arg(loadedHardware.serial)
                color: deviceMetaConnect.textColour
            }
            Label {
                objectName: "modelLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Model: %1").arg(loadedHardware.model)
                color: deviceMetaConnect.textColour
            }
            Label {
                objectName: "versionLabel"
                Layout.fillWidth: true
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: qsTr("Firmware Version: %1").arg(loadedHardware.version)
                color: deviceMetaConnect.textColour
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignBottom

            Label {
                objectName: "statusLabel"
                Layout.alignment: Qt.AlignHCenter
                Layout.fillHeight: true
                text: deviceMetaConnect.statusText(deviceInstance.state)
                color: DeviceTab.stateColour(deviceInstance.state, deviceMetaConnect.darkLook)
            }

            // The buttons fill their row's height only: a header made tall by
            // wrapped texts leaves them their size.
            RowLayout {
                Layout.fillHeight: false
                BoxButton {
                    id: onScreenDisplayBtn
                    objectName: "onScreenDisplayBtn"
                    label: qsTr("OSD Menu")
                    Layout.fillWidth: true
                    backgroundWidth: 85
                    backgroundHeight: 25
                    onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_MENU)
                }
                BoxButton {
                    id: settingsToggleBtn
                    objectName: "settingsToggleBtn"
                    label: primaryListView.currentIndex === 0 ? qsTr("Settings") : qsTr("Controls")
                    visible: deviceMetaConnect.knownBox
                    Layout.fillHeight: true
                    backgroundWidth: 60
                    backgroundHeight: 25
                    onClicked: {
                        if (primaryListView.currentIndex === 0)
                            primaryListView.incrementCurrentIndex()
                        else
                            primaryListView.decrementCurrentIndex()
                    }
                }
            }

            RowLayout {
                Layout.fillHeight: false
                BoxButton {
                    id: disconnectBtn
                    objectName: "disconnectBtn"
                    label: deviceInstance.state == Quorbel.ConnectedState ? qsTr("Disconnect") : qsTr("Connect")
                    Layout.fillHeight: true
                    backgroundWidth: 80
                    backgroundHeight: 25
                    onClicked: deviceMetaConnect.disconnectOrConnect()
                }
                BoxButton {
                    id: updateFirmwareBtn
                    objectName: "updateFirmwareBtn"
                    label: qsTr("Update Firmware...")
                    visible: deviceMetaConnect.knownBox
                    backgroundWidth: 130
                    backgroundHeight: 25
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
            nameFilters: ["img (*.img)", "All files (*)"]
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
            informativeText: qsTr("This procedure cannot be canceled, are you sure you want to update this firmware?")
            standardButtons: StandardButton.Ok | StandardButton.Cancel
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
            informativeText: qsTr("Nothing was sent to the box. Choose a firmware file that exists, can be read and is not empty.")
            standardButtons: StandardButton.Ok
        }
    }
}
