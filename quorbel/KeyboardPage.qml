import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import MNCP 1.0
import "qrc:/common"

// The older remote-control page of one box: menu key pad, static address,
// Wi-Fi, input, mode, channel and function keys, rotary controls, UMD text,
// tally lamps and firmware update. Every control acts on the box at once;
// nothing the box reports is shown. For a page loader that offers the box
// as loadedHardware; the application's box tab does not load it.
ColumnLayout {
    id: keyboardPage
    objectName: "keyboardPage"

    anchors.fill: parent
    anchors.margins: 5
    spacing: 5
    enabled: loadedHardware.state === Quorbel.ConnectedState

    function setIp() {
        var address = [address1.text, address2.text, address3.text, address4.text].join(".")
        var mask = [mask1.text, mask2.text, mask3.text, mask4.text].join(".")
        var gate = [gate1.text, gate2.text, gate3.text, gate4.text].join(".")
        var fields = [address1, address2, address3, address4, mask1, mask2, mask3, mask4, gate1, gate2, gate3, gate4]
        var complete = fields.every(function (f) { return f.text.length > 0 })
        if (!complete) {
            console.log("SetIP  address %s", address)
            console.log("SetIP  mask    %s", mask)
            console.log("SetIP  gate    %s", gate)
        }
        // Nothing goes out for an empty field or a number the box would not
        // take; the user is told, as on the box tab's own page.
        if (!complete || !loadedHardware.setUserIP(address, mask, gate))
            ip_message.open()
    }

    function setWifi() {
        // Refused (nothing sent) for a name holding ":", which on the wire
        // separates the name from the password.
        if (!loadedHardware.setUserWIFI(iwssid.text, iwpasswd.text))
            wifi_message.open()
    }

    OnDemandDialog {
        id: ip_message
        MessageDialog {
            objectName: "ip_message"
            icon: StandardIcon.Warning
            title: qsTr("IP Address Not Changed")
            text: qsTr("Every part of the address, subnet mask and gateway must be a number from 0 to 255. Nothing was sent.")
        }
    }

    OnDemandDialog {
        id: wifi_message
        MessageDialog {
            objectName: "wifi_message"
            icon: StandardIcon.Warning
            title: qsTr("Wi-Fi Not Changed")
            text: qsTr("The network name must not contain \":\": on its way to the box, \":\" separates the name from the password. Nothing was sent.")
        }
    }

    component OctetField: TextField {
        validator: IntValidator { bottom: 0; top: 255 }
        inputMethodHints: Qt.ImhDigitsOnly
        activeFocusOnPress: true
        Layout.preferredWidth: 40
        Layout.alignment: Qt.AlignHCenter
    }

    component KeyButton: Button {
        property int key
        onClicked: loadedHardware.sendKey(key)
    }

    component CentredLabel: Label {
        Layout.alignment: Qt.AlignHCenter
    }

    // ---- key pad, network, Wi-Fi -------------------------------------------------

    RowLayout {
        spacing: 5
        Layout.fillWidth: true

        GroupBox {
            GridLayout {
                columns: 5
                columnSpacing: 10
                rowSpacing: 20

                Label {}
                Label {}
                KeyButton { objectName: "upKey"; text: qsTr("Up"); key: Quorbel.MNCP_KEY_MENU_UP }
                Label {}
                Label {}

                KeyButton { objectName: "menuKey"; text: qsTr("Menu"); key: Quorbel.MNCP_KEY_MENU }
                Button {
                    objectName: "leftKey"
                    text: qsTr("Left")
                    // Two steps to the left for one click.
                    onClicked: {
                        loadedHardware.sendKey(Quorbel.MNCP_KEY_MENU_LEFT)
                        loadedHardware.sendKey(Quorbel.MNCP_KEY_MENU_LEFT)
                    }
                }
                Label {}
                KeyButton { objectName: "rightKey"; text: qsTr("Right"); key: Quorbel.MNCP_KEY_MENU_RIGHT }
                KeyButton { objectName: "enterKey"; text: qsTr("Enter"); key: Quorbel.MNCP_KEY_MENU_ENTER }

                Label {}
                Label {}
                KeyButton { objectName: "downKey"; text: qsTr("Down"); key: Quorbel.MNCP_KEY_MENU_DOWN }
                Label {}
                Label {}
            }
        }

        GroupBox {
            GridLayout {
                columns: 5
                columnSpacing: 10
                rowSpacing: 5

                CentredLabel { text: qsTr("Address:") }
                OctetField { id: address1; objectName: "address1"; text: "192" }
                OctetField { id: address2; objectName: "address2"; text: "168" }
                OctetField { id: address3; objectName: "address3"; text: "1" }
                OctetField { id: address4; objectName: "address4"; text: "233" }

                CentredLabel { text: qsTr("Mask:") }
                OctetField { id: mask1; objectName: "mask1"; text: "255" }
                OctetField { id: mask2; objectName: "mask2"; text: "255" }
                OctetField { id: mask3; objectName: "mask3"; text: "255" }
                OctetField { id: mask4; objectName: "mask4"; text: "0" }

                CentredLabel { text: qsTr("Gateway:") }
                OctetField { id: gate1; objectName: "gate1"; text: "192" }
                OctetField { id: gate2; objectName: "gate2"; text: "168" }
                OctetField { id: gate3; objectName: "gate3"; text: "1" }
                OctetField { id: gate4; objectName: "gate4"; text: "1" }

                Label {}
                Label {}
                Button {
                    objectName: "setIpButton"
                    text: qsTr("SetIP")
                    onClicked: keyboardPage.setIp()
                }
            }
        }

        GroupBox {
            GridLayout {
                columns: 2
                columnSpacing: 10
                rowSpacing: 5

                Label { text: qsTr("SSID:") }
                TextField {
                    id: iwssid
                    objectName: "iwssid"
                    text: "YourSSID"
                    inputMethodHints: Qt.ImhPreferLatin
                    Layout.preferredWidth: 150
                }

                Label { text: qsTr("PASSWORD:") }
                TextField {
                    id: iwpasswd
                    objectName: "iwpasswd"
                    text: "QmAVBQVVLPWL"
                    inputMethodHints: Qt.ImhPreferLatin
                    Layout.preferredWidth: 150
                }

                Label {}
                Button {
                    objectName: "wifiSetButton"
                    text: qsTr("WIFI SET")
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: keyboardPage.setWifi()
                }

                Button {
                    objectName: "wifiOnButton"
                    text: qsTr("WiFi ON")
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: loadedHardware.setWiFi(true)
                }
                Button {
                    objectName: "wifiOffButton"
                    text: qsTr("WiFi OFF")
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: loadedHardware.setWiFi(false)
                }
            }
        }
    }

    // ---- inputs, modes, channels, functions ------------------------------------------

    RowLayout {
        objectName: "inputRow"
        spacing: 5
        Layout.fillWidth: true

        KeyButton { text: qsTr("SDI 1"); key: Quorbel.MNCP_KEY_INPUT0 }
        KeyButton { text: qsTr("SDI 2"); key: Quorbel.MNCP_KEY_INPUT1 }
        KeyButton { text: qsTr("YPbPr"); key: Quorbel.MNCP_KEY_INPUT2 }
        KeyButton { text: qsTr("Video"); key: Quorbel.MNCP_KEY_INPUT3 }
        KeyButton { text: qsTr("DVI-D"); key: Quorbel.MNCP_KEY_INPUT4 }
        KeyButton { text: qsTr("DVI-A"); key: Quorbel.MNCP_KEY_INPUT5 }
        KeyButton { text: qsTr("MODE-1"); key: Quorbel.MNCP_KEY_MODE_1 }
        KeyButton { text: qsTr("CH-1"); key: Quorbel.MNCP_KEY_CH_1 }
    }

    RowLayout {
        objectName: "functionRow"
        spacing: 5
        Layout.fillWidth: true

        KeyButton { text: qsTr("F1"); key: Quorbel.MNCP_KEY_F0 }
        KeyButton { text: qsTr("F2"); key: Quorbel.MNCP_KEY_F1 }
        KeyButton { text: qsTr("F3"); key: Quorbel.MNCP_KEY_F2 }
        KeyButton { text: qsTr("F4"); key: Quorbel.MNCP_KEY_F3 }
        KeyButton { text: qsTr("F5"); key: Quorbel.MNCP_KEY_F4 }
        KeyButton { text: qsTr("F6"); key: Quorbel.MNCP_KEY_F5 }
        KeyButton { text: qsTr("MODE-2"); key: Quorbel.MNCP_KEY_MODE_2 }
        KeyButton { text: qsTr("CH-2"); key: Quorbel.MNCP_KEY_CH_2 }
    }

    RowLayout {
        objectName: "rotaryRow"
        spacing: 5
        Layout.fillWidth: true
        Layout.margins: 5

        Rotary { title: qsTr("Bright"); number: 0 }
        Rotary { title: qsTr("Contrast"); number: 1 }
        Rotary { title: qsTr("Chroma"); number: 2 }
        Rotary { title: qsTr("Hue"); number: 3 }
        Rotary { title: qsTr("Volume"); number: 4 }
    }

    Label {
        Layout.fillHeight: true
    }

    // ---- UMD, tally, firmware ------------------------------------------------------

    RowLayout {
        spacing: 5
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        GroupBox {
            id: umdGroupBox
            objectName: "umdGroupBox"
            Layout.fillWidth: true

            RowLayout {
                anchors.fill: parent

                CheckBox {
                    id: umdCheck
                    objectName: "umdCheck"
                    text: qsTr("UMD")
                    onCheckedChanged: loadedHardware.setUMD(checked, umdTextFiled.text)
                }
                TextField {
                    id: umdTextFiled
                    objectName: "umdTextFiled"
                    maximumLength: 16
                    Layout.fillWidth: true
                }
            }
        }

        GroupBox {
            Layout.preferredHeight: umdGroupBox.height

            RowLayout {
                CheckBox {
                    id: redTally
                    objectName: "redTally"
                    text: qsTr("Red")
                    onCheckedChanged: loadedHardware.setTally(redTally.checked, greenTally.checked)
                }
                CheckBox {
                    id: greenTally
                    objectName: "greenTally"
                    text: qsTr("Green")
                    onCheckedChanged: loadedHardware.setTally(redTally.checked, greenTally.checked)
                }
            }
        }

        GroupBox {
            Layout.preferredHeight: umdGroupBox.height

            Button {
                objectName: "updateFirmwareButton"
                text: qsTr("Update firmware...")
                onClicked: update_firmware_dialog.open()
            }

            OnDemandDialog {
                id: update_firmware_dialog
                FileDialog {
                    objectName: "update_firmware_dialog"
                    title: qsTr("Select a firmware file")
                    nameFilters: ["img (*.img)", "All files (*)"]
                    onAccepted: update_firmware_message.open({
                        firmwareUrl: fileUrl,
                        text: qsTr("Firmware file: ") + fileUrl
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
                    informativeText: qsTr("This procedure cannot be cancel, are you sure to update this firmware?")
                    standardButtons: StandardButton.Ok
                    onAccepted: {
                        if (!loadedHardware.updateFirmware(firmwareUrl))
                            firmware_file_error.open({ text: qsTr("The firmware file cannot be read: %1").arg(firmwareUrl.toString()) })
                    }
                }
            }

            // A missing, empty or unreadable file is refused before anything
            // is sent; the user has to know that nothing happened.
            OnDemandDialog {
                id: firmware_file_error
                MessageDialog {
                    objectName: "firmware_file_error"
                    title: qsTr("Update Firmware")
                    icon: StandardIcon.Warning
                }
            }
        }
    }
}
