import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import MNCP 1.0
import "qrc:/common"

// The box tab's second page: what the General page does not hold. Under the
// same header it sets the box's static address and its Wi-Fi, chooses the
// LUT interpolation and the cube precision, and shows the stored state of
// each operating mode. Shown, and taking input, only while the tab's device
// is connected; everything here acts on that one object.
ColumnLayout {
    id: infoPage
    objectName: "infoPage"

    property string ip: loadedHardware.address

    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property color textColour: darkLook ? "#FFFFFF" : "#000000"

    // The version text without its dots, read as a number: 1.5.6 is 156,
    // 1.10.2 is 1102; no leading digit hides the group.
    readonly property bool interpolationShown:
        parseInt(loadedHardware.version.split(".").join(""), 10) >= 156

    // The address fields are filled from the address the first time the page
    // is shown on each connection; while it stays up they keep what the user
    // types, and a reconnection (at the new address, normally) fills them anew.
    property bool addressFilled: false

    visible: loadedHardware.state === Quorbel.ConnectedState
    enabled: visible

    function fillAddress() {
        var parts = ip.split(".")
        var fields = [address1, address2, address3, address4]
        for (var i = 0; i < fields.length; ++i)
            fields[i].text = i < parts.length ? parts[i] : ""
        addressFilled = true
    }

    function joined(fields) {
        return fields.map(function (f) { return f.text }).join(".")
    }

    function tell(title, text, icon) {
        update_ip_address.open({ title: title, text: text, icon: icon })
    }

    function setIp() {
        var addressFields = [address1, address2, address3, address4]
        var maskFields = [mask1, mask2, mask3, mask4]
        var gateFields = [gate1, gate2, gate3, gate4]
        var address = joined(addressFields)
        var mask = joined(maskFields)
        var gate = joined(gateFields)
        var complete = addressFields.concat(maskFields, gateFields).every(function (f) { return f.text.length > 0 })
        if (!complete) {
            console.log("SetIP  address %s", address)
            console.log("SetIP  mask    %s", mask)
            console.log("SetIP  gate    %s", gate)
        }
        // The box takes only dotted numbers up to 255; anything else, an empty
        // field included, is never sent, the connection stays, and the user
        // is told so.
        if (!complete || !loadedHardware.setUserIP(address, mask, gate)) {
            tell(qsTr("IP Address Not Changed"),
                 qsTr("Every part of the address, subnet mask and gateway must be a number from 0 to 255. Nothing was sent."),
                 StandardIcon.Warning)
            return
        }
        tell(qsTr("IP Address Updated"), qsTr("The IP Address has been updated, please reconnect."),
             StandardIcon.NoIcon)
        loadedHardware.deviceDisconnect()
    }

    function setWifi() {
        // Refused (nothing sent) for a name holding ":", which on the wire
        // separates the name from the password.
        if (!loadedHardware.setUserWIFI(iwssid.text, iwpasswd.text))
            wifi_message.open()
    }

    // Texts of the status rows.
    function onOff(value) {
        return value !== 0 ? qsTr("On") : qsTr("Off")
    }

    function slotText(value) {
        return value === 0 ? "" : String(value)
    }

    function portText(value, channel2Output) {
        if (value === 1)
            return qsTr("input-port: SDI 1")
        if (value === 2)
            return qsTr("input-port: SDI 2")
        if (value === 3 && channel2Output)
            return qsTr("input-port: CH2_Output")
        return qsTr("input-port: %1").arg(value)
    }

    function rangeText(value, capitalFull) {
        switch (value) {
        case 1: return qsTr("input-range: video range")
        case 2: return qsTr("input-range: extended range")
        case 3: return qsTr("input-range: SMPTE full range")
        case 4: return capitalFull ? qsTr("input-range: Full range") : qsTr("input-range: full range")
        }
        return qsTr("input-range: %1").arg(value)
    }

    function inputTypeText(value) {
        return value === 2 ? qsTr("RGB") : value === 1 ? qsTr("YCbCr") : ""
    }

    function outputFormText(value) {
        switch (value) {
        case 1: return qsTr("output-form: ire 50% window")
        case 2: return qsTr("output-form: ire field")
        case 3: return qsTr("output-form: ire 10% window")
        case 4: return qsTr("output-form: ire 5% window")
        }
        return qsTr("output-form: ")
    }

    function outputTypeText(value) {
        switch (value) {
        case 1: return qsTr("output-type: HD 1080P 30")
        case 2: return qsTr("output-type: HD 1080P 29.97")
        case 3: return qsTr("output-type: HD 1080P 25")
        case 4: return qsTr("output-type: HD 1080P 24")
        case 5: return qsTr("output-type: HD 1080p 23.98")
        case 17: return qsTr("output-type: 3G Level A 1080p 60")
        }
        return qsTr("output-type: %1").arg(value)
    }

    // The six rows every channel state starts with; `prefix` names the mode
    // and channel (boxmode2_ch1_).
    function lutRows(prefix) {
        var hw = loadedHardware
        return [
            qsTr("front-1dlut-state: %1").arg(onOff(hw[prefix + "1dlut1_state"])),
            qsTr("front-1dlut-load: %1").arg(slotText(hw[prefix + "1dlut1_load"])),
            qsTr("3dlut-state: %1").arg(onOff(hw[prefix + "3dlut_state"])),
            qsTr("3dlut-load: %1").arg(slotText(hw[prefix + "3dlut_load"])),
            qsTr("back-1dlut-state: %1").arg(onOff(hw[prefix + "1dlut2_state"])),
            qsTr("back-1dlut-load: %1").arg(slotText(hw[prefix + "1dlut2_load"]))
        ]
    }

    function frameRows(frameState, frameLoad) {
        return [qsTr("frame-load-state: %1").arg(onOff(frameState)), qsTr("frame-load: %1").arg(slotText(frameLoad))]
    }

    function attrRows(title1d, inbit1d, outbit1d, title3d, inbit3d, outbit3d, size3d) {
        return [title1d, qsTr("inbit: %1").arg(inbit1d), qsTr("outbit: %1").arg(outbit1d),
                title3d, qsTr("inbit: %1").arg(inbit3d), qsTr("outbit: %1").arg(outbit3d), qsTr("size: %1").arg(size3d)]
    }

    Component.onCompleted: {
        if (visible)
            fillAddress()
    }
    onVisibleChanged: {
        if (visible && !addressFilled)
            fillAddress()
    }

    Connections {
        target: loadedHardware
        function onStateChanged() {
            if (loadedHardware.state !== Quorbel.ConnectedState)
                infoPage.addressFilled = false
        }
    }

    // The title and text are set by the click that opens it.
    OnDemandDialog {
        id: update_ip_address
        MessageDialog {
            objectName: "update_ip_address"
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

    // ---- header -----------------------------------------------------------------

    RowLayout {
        spacing: 5
        Layout.topMargin: 5

        DeviceMetaConnect {
            id: deviceMetaConnect
            objectName: "deviceMetaConnect"
            Layout.leftMargin: 10
            Layout.rightMargin: 2
            Layout.fillWidth: false
            Layout.fillHeight: false
        }
    }

    // ---- network and Wi-Fi ------------------------------------------------------

    GridLayout {
        columns: 2
        Layout.fillWidth: true

        Label {
            text: qsTr("Change Network Settings")
            Layout.leftMargin: 15
            Layout.topMargin: 8
            Layout.fillWidth: true
            color: infoPage.textColour
        }
        Label {
            Layout.topMargin: 8
            Layout.fillWidth: true
        }

        GroupBox {
            id: networkGroup
            Layout.leftMargin: 10
            Layout.rightMargin: 5
            Layout.fillWidth: true

            GridLayout {
                anchors.fill: parent
                columns: 5
                columnSpacing: 10
                rowSpacing: 5

                Label { text: qsTr("Change IP Address To:"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
                InfoField { id: address1; objectName: "address1" }
                InfoField { id: address2; objectName: "address2" }
                InfoField { id: address3; objectName: "address3" }
                InfoField { id: address4; objectName: "address4" }

                Label { text: qsTr("Change Subnet Mask To:"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
                InfoField { id: mask1; objectName: "mask1"; text: "255" }
                InfoField { id: mask2; objectName: "mask2"; text: "255" }
                InfoField { id: mask3; objectName: "mask3"; text: "255" }
                InfoField { id: mask4; objectName: "mask4"; text: "0" }

                Label { text: qsTr("Change Gateway To:"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
                InfoField { id: gate1; objectName: "gate1" }
                InfoField { id: gate2; objectName: "gate2" }
                InfoField { id: gate3; objectName: "gate3" }
                InfoField { id: gate4; objectName: "gate4" }

                BoxButton {
                    objectName: "setIpButton"
                    backgroundWidth: 70
                    backgroundHeight: 25
                    label: qsTr("SetIP")
                    Layout.alignment: Qt.AlignLeft
                    onClicked: infoPage.setIp()
                }
            }
        }

        GroupBox {
            id: wifiGroup
            Layout.leftMargin: 5
            Layout.rightMargin: 10
            Layout.fillWidth: true
            Layout.fillHeight: false

            GridLayout {
                anchors.fill: parent
                columns: 2
                columnSpacing: 10
                rowSpacing: 5

                Label { text: qsTr("Change SSID To:"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
                InfoField {
                    id: iwssid
                    objectName: "iwssid"
                    text: "YourSSID"
                    validator: null
                    inputMethodHints: Qt.ImhPreferLatin
                    Layout.preferredWidth: 150
                }

                Label { text: qsTr("Change Password To:"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
                InfoField {
                    id: iwpasswd
                    objectName: "iwpasswd"
                    text: "QmAVBQVVLPWL"
                    validator: null
                    inputMethodHints: Qt.ImhPreferLatin
                    Layout.preferredWidth: 150
                }

                Label {}
                BoxButton {
                    objectName: "wifiSetButton"
                    backgroundWidth: 70
                    backgroundHeight: 25
                    Layout.alignment: Qt.AlignHCenter
                    label: qsTr("WiFi SET")
                    onClicked: infoPage.setWifi()
                }

                BoxButton {
                    objectName: "wifiOnButton"
                    backgroundWidth: 70
                    backgroundHeight: 25
                    Layout.alignment: Qt.AlignHCenter
                    label: qsTr("WiFi ON")
                    onClicked: loadedHardware.setWiFi(true)
                }
                BoxButton {
                    objectName: "wifiOffButton"
                    backgroundWidth: 70
                    backgroundHeight: 25
                    Layout.alignment: Qt.AlignHCenter
                    label: qsTr("WiFi OFF")
                    onClicked: loadedHardware.setWiFi(false)
                }
            }
        }
    }

    // ---- LUT interpolation and cube precision -------------------------------------

    Label {
        objectName: "interpolationTitle"
        Layout.leftMargin: 15
        Layout.topMargin: 8
        Layout.fillWidth: true
        color: infoPage.textColour
        text: "LUT Interpolation"
        visible: infoPage.interpolationShown
    }

    GroupBox {
        objectName: "interpolationGroup"
        visible: infoPage.interpolationShown
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.fillWidth: true
        Layout.fillHeight: false

        GridLayout {
            id: lutInterpolation
            columns: 2
            columnSpacing: 15

            RowLayout {
                Indicator {
                    objectName: "tetrahedralButton"
                    lit: loadedHardware.box_lut_interpolation == 1
                    onClicked: {
                        loadedHardware.sendKey(Quorbel.MNCP_KEY_LUT_INTERPOLATION_2)
                        console.log(loadedHardware.box_lut_interpolation)
                    }
                }
                Label { text: qsTr("Tetrahedral"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
            }
            RowLayout {
                Indicator {
                    objectName: "trilinearButton"
                    lit: loadedHardware.box_lut_interpolation == 0
                    onClicked: {
                        loadedHardware.sendKey(Quorbel.MNCP_KEY_LUT_INTERPOLATION_1)
                        console.log(loadedHardware.box_lut_interpolation)
                    }
                }
                Label { text: qsTr("Trilinear"); color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
            }
        }
    }

    Label {
        text: qsTr("Set Cube LUT Processing Precision")
        Layout.leftMargin: 15
        Layout.topMargin: 8
        Layout.fillWidth: true
        color: infoPage.textColour
    }

    GroupBox {
        objectName: "cubePrecisionGroup"
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.fillWidth: true
        Layout.fillHeight: false

        GridLayout {
            columns: 7
            columnSpacing: 40

            Repeater {
                model: [qsTr("Ask on LUT Upload"), qsTr("8 bit"), qsTr("10 bit"), qsTr("12 bit")]
                RowLayout {
                    Indicator {
                        objectName: "cubeButton" + index
                        diameter: 16
                        lit: loadedHardware.cube_bit_def == index
                        onClicked: loadedHardware.setCube(index)
                    }
                    Label { text: modelData; color: infoPage.textColour; Layout.alignment: Qt.AlignLeft }
                }
            }
        }
    }

    // ---- status of the three operating modes -------------------------------------

    GridLayout {
        id: statusSection
        columns: 1
        Layout.leftMargin: 10
        Layout.fillWidth: true

        // Which panes are open; each header toggles its own.
        property bool singleOpen: false
        property bool dualOpen: false
        property bool tpgOpen: false

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: qsTr("Status")
                Layout.leftMargin: 15
                Layout.topMargin: 8
                Layout.fillWidth: true
                color: infoPage.textColour
            }
            Label { Layout.topMargin: 8; Layout.fillWidth: true }
            Label { Layout.topMargin: 8; Layout.fillWidth: true }
        }

        BoxButton {
            id: button1row
            objectName: "button1row"
            backgroundWidth: 200
            backgroundHeight: 25
            label: "Single Channel Status"
            onClicked: statusSection.singleOpen = !statusSection.singleOpen
        }

        RowLayout {
            id: mode1row
            visible: statusSection.singleOpen

            StatusGroup {
                id: mode1attr
                objectName: "mode1attr"
                boxName: "mode1boxattr"
                visible: statusSection.singleOpen
                caption: qsTr("MODE1-LUT-ATTR")
                lines: infoPage.attrRows(qsTr("Mode1-Lut1d:"), loadedHardware.boxmode1_1dlut_inbit,
                                         loadedHardware.boxmode1_1dlut_outbit, qsTr("Mode1-Lut3d:"),
                                         loadedHardware.boxmode1_3dlut_inbit, loadedHardware.boxmode1_3dlut_outbit,
                                         loadedHardware.boxmode1_3dlut_size)
            }
            StatusGroup {
                id: mode1lut
                objectName: "mode1lut"
                boxName: "mode1gbox"
                boxLeftMargin: 10
                visible: statusSection.singleOpen
                caption: qsTr("MODE1-LUT-STATE")
                lines: infoPage.lutRows("boxmode1_ch1_").concat(
                           infoPage.frameRows(loadedHardware.boxmode1_ch1_frm_state, loadedHardware.boxmode1_ch1_frm_load),
                           [infoPage.portText(loadedHardware.boxmode1_ch1_input, false),
                            infoPage.rangeText(loadedHardware.boxmode1_ch1_range, true)])
            }
            Label {
                id: mode2ch2sateholderlabel
                visible: statusSection.singleOpen
                Layout.preferredWidth: 150
                Layout.preferredHeight: 250
            }
        }

        BoxButton {
            id: button2row
            objectName: "button2row"
            backgroundWidth: 200
            backgroundHeight: 25
            label: "Dual Channel Status"
            onClicked: statusSection.dualOpen = !statusSection.dualOpen
        }

        RowLayout {
            id: mode2row
            visible: statusSection.dualOpen

            StatusGroup {
                id: mode2attr
                objectName: "mode2attr"
                boxName: "mode2boxattr"
                visible: statusSection.dualOpen
                caption: qsTr("MODE2-LUT-ATTR")
                lines: infoPage.attrRows(qsTr("Mode2-Lut1d:"), loadedHardware.boxmode2_1dlut_inbit,
                                         loadedHardware.boxmode2_1dlut_outbit, qsTr("Mode2-Lut3d:"),
                                         loadedHardware.boxmode2_3dlut_inbit, loadedHardware.boxmode2_3dlut_outbit,
                                         loadedHardware.boxmode2_3dlut_size)
            }
            StatusGroup {
                id: mode2ch1state
                objectName: "mode2ch1state"
                boxName: "mode2statebox"
                visible: statusSection.dualOpen
                caption: qsTr("MODE2-CH1-STATE")
                lines: infoPage.lutRows("boxmode2_ch1_").concat(
                           infoPage.frameRows(loadedHardware.boxmode2_ch1_frm_state, loadedHardware.boxmode2_ch1_frm_load),
                           [infoPage.portText(loadedHardware.boxmode2_ch1_input, true),
                            infoPage.rangeText(loadedHardware.boxmode2_ch1_range, false)])
            }
            StatusGroup {
                id: mode2ch2state
                objectName: "mode2ch2state"
                boxName: "mode2state2box"
                visible: statusSection.dualOpen
                caption: qsTr("MODE2-CH2-STATE")
                lines: infoPage.lutRows("boxmode2_ch2_").concat(
                           [infoPage.portText(loadedHardware.boxmode2_ch2_input, false),
                            infoPage.rangeText(loadedHardware.boxmode2_ch2_range, false)])
            }
        }

        BoxButton {
            id: button3row
            objectName: "button3row"
            backgroundWidth: 200
            backgroundHeight: 25
            label: "TPG Status"
            onClicked: statusSection.tpgOpen = !statusSection.tpgOpen
        }

        RowLayout {
            id: mode3row
            visible: statusSection.tpgOpen

            StatusGroup {
                id: mode3ch1lut
                objectName: "mode3ch1lut"
                boxName: "mode3statebox"
                visible: statusSection.tpgOpen
                caption: qsTr("MODE3-CH1-STATE")
                lines: infoPage.lutRows("boxmode3_ch1_").concat(
                           infoPage.frameRows(loadedHardware.boxmode3_ch1_frm_state, loadedHardware.boxmode3_ch1_frm_load),
                           [qsTr("input-port: "), infoPage.rangeText(loadedHardware.boxmode3_ch1_range, false)])
            }
            StatusGroup {
                id: mode3signal
                objectName: "mode3signal"
                boxName: "mode3state2box"
                visible: statusSection.tpgOpen
                caption: qsTr("MODE3-Signal-State")
                lines: [qsTr("input-type: %1").arg(infoPage.inputTypeText(loadedHardware.boxmode3_input_type)),
                        infoPage.outputFormText(loadedHardware.boxmode3_output_form),
                        infoPage.outputTypeText(loadedHardware.boxmode3_output_type)]
            }
        }
    }

    Label {
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
}
