import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import Qt.labs.settings 1.0
import MNCP 1.0
import "DeviceTab.js" as DeviceTab
import "qrc:/common/ButtonLook.js" as ButtonLook
import "qrc:/common"

// A Quorbel box's device tab, built like the monitor's: owns the tab's
// Quorbel, names it, connects it to the address typed here, shows its
// errors, and holds its two pages, each of which gets the Quorbel as
// loadedHardware. Pages find deviceTabInstance, deviceInstance, ipAddress,
// error_message and primaryListView by name.
ColumnLayout {
    id: deviceTabInstance
    objectName: "deviceTabInstance"

    // "null": not given; the fields then show the stored values.
    property string dname: "null"
    property string ipadd: "null"

    readonly property bool dark: mainAppWindow.mode === "dark"
    // The height the page shown needs, from the top of the tab; the main
    // window keeps its tab view at least this tall.
    readonly property real contentHeight: {
        var loader = primaryListView.currentItem
        var page = loader ? loader.item : null
        var pageHeight = page ? page.implicitHeight + page.anchors.topMargin + page.anchors.bottomMargin : 0
        return primaryListView.y + pageHeight
    }
    readonly property string deviceType: "QUORBEL"

    function setNameIP(name, ip) {
        deviceName.text = name
        ipAddress.text = ip
    }

    function changeOfFocus() {
        console.debug("tabFocusChanged")
        deviceInstance.onGuiFocus()
    }

    function setMode(mode) {
        mainAppWindow.mode = mode
    }

    // Leaves the device unconnected (used when the window is rebuilt).
    function releaseDevice() {
        if (deviceInstance.state === Quorbel.ConnectedState)
            deviceInstance.deviceDisconnect()
        else if (deviceInstance.state !== Quorbel.UnconnectedState)
            deviceInstance.deviceCancelConnect()
    }

    // True, once the user has been told, when the address field names no
    // device: an empty address would connect to nothing, silently, and be
    // saved as the tab's address.
    function noAddress() {
        if (ipAddress.text.trim() !== "")
            return false
        showError(qsTr("Not connected"),
                  qsTr("No IP address is given, so nothing was sent and nothing was saved. Type the device's address, then connect."))
        return true
    }

    // logLine, when given, is logged after a connect has been started.
    function connectOrDisconnect(logLine) {
        if (deviceInstance.state === Quorbel.UnconnectedState) {
            if (noAddress())
                return
            deviceInstance.address = ipAddress.text
            deviceInstance.deviceConnect()
            mainTabs.updateDeviceInfo(deviceType, ipAddress.text, deviceName.text, mainAppWindow.mode)
            if (logLine !== undefined)
                console.log(logLine)
            deviceName.focus = false
            ipAddress.focus = false
        } else if (deviceInstance.state === Quorbel.ConnectedState) {
            deviceInstance.deviceDisconnect()
        } else {
            deviceInstance.deviceCancelConnect()
            deviceName.focus = false
            ipAddress.focus = false
        }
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
        onProtocolError: deviceTabInstance.showError(qsTr("Protocol error"),
            qsTr("Error Status: %3\nProtocol number: %1\nHeader Request: %2\n\nDetails:  %4").arg(protocol).arg(request)
                .arg(status).arg(deviceInstance.getProtocolMessage(protocol)))
        onCommError: deviceTabInstance.showError(qsTr("Communication error"),
            qsTr("protocol number: %1\n request number: %2\n error number: %3").arg(protocol).arg(request).arg(status))
        onUpdateFirmwareComplete: deviceTabInstance.showError(qsTr("Wait for Firmware Update"),
            qsTr("Firmware received! Please wait 2 minutes then power cycle Quorbel."))
        onSocketReadException: deviceTabInstance.showError(qsTr("Socket Read Error"), qsTr(emsg))
        onSocketWriteException: deviceTabInstance.showError(qsTr("Socket Write Error"), qsTr(emsg))
        onChannelsChanged: console.debug("channel count: " + channels.length)
    }

    GroupBox {
        id: newDeviceGroupBox
        visible: deviceInstance.state !== Quorbel.ConnectedState
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.topMargin: 10
        Layout.bottomMargin: 10

        GridLayout {
            columns: 3
            rowSpacing: 10
            columnSpacing: 10

            Label {
                text: qsTr("Quorbel Name:")
                color: deviceTabInstance.dark ? "#ffffff" : "#000000"
            }
            TextField {
                id: deviceName
                objectName: "deviceName"
                maximumLength: 32
                Layout.preferredWidth: 150
                text: deviceTabInstance.dname !== "null" ? deviceTabInstance.dname : settings_localDevice.quorbelName
                style: TabFieldStyle {}

                Settings {
                    id: settings_localDevice
                    property string quorbelName: "New Quorbel"
                }

                Component.onCompleted: {
                    if (deviceTabInstance.dname === "null") {
                        var answer = mainTabs.requestTabName()
                        if (answer !== "") {
                            deviceTabInstance.dname = answer
                            text = answer
                        }
                    }
                }
                // An empty field leaves the stored name as it was.
                Component.onDestruction: if (text.trim() !== "") settings_localDevice.quorbelName = text
            }
            Label {
                id: statusLabel
                objectName: "statusLabel"
                text: DeviceTab.statusText(deviceInstance.state)
                color: DeviceTab.stateColour(deviceInstance.state, deviceTabInstance.dark)
            }

            Label {
                text: qsTr("IP Address:")
                color: deviceTabInstance.dark ? "#ffffff" : "#000000"
            }
            TextField {
                id: ipAddress
                objectName: "ipAddress"
                maximumLength: 15
                Layout.preferredWidth: 150
                text: deviceTabInstance.ipadd !== "null" ? deviceTabInstance.ipadd : settings_Quorbel_IP.state_quorbel
                style: TabFieldStyle {}

                Settings {
                    id: settings_Quorbel_IP
                    property string state_quorbel: "192.168.1.244"
                }

                Component.onCompleted: {
                    if (deviceTabInstance.ipadd === "null") {
                        var answer = mainTabs.requestTabIp()
                        if (answer !== "0000") {
                            deviceTabInstance.ipadd = answer
                            text = answer
                        }
                    }
                }
                onEditingFinished: focus = false
                // An empty field leaves the stored address as it was.
                Component.onDestruction: if (text.trim() !== "") settings_Quorbel_IP.state_quorbel = text
            }
            Button {
                id: btn_Connect
                objectName: "btn_Connect"
                implicitWidth: 75
                implicitHeight: 35
                style: TabButtonStyle {}
                onClicked: deviceTabInstance.connectOrDisconnect("UPADTE TO _________" + mainAppWindow.mode)

                Text {
                    id: btn_ConnectLabel
                    anchors.centerIn: parent
                    text: DeviceTab.buttonText(deviceInstance.state)
                    color: ButtonLook.caption(deviceTabInstance.dark, btn_Connect.enabled,
                                              deviceTabInstance.dark ? "#ffffff" : "#000000")
                }
            }
        }

        Action {
            shortcut: "Ctrl+C"
            enabled: deviceTabInstance.enabled && deviceTabInstance.visible
            onTriggered: deviceTabInstance.connectOrDisconnect(mainAppWindow.mode)
        }
    }

    ListModel {
        id: quorbelListModel
        ListElement { name: "General Info"; page: "quorbel/GeneralPage.qml" }
        ListElement { name: "Keyboard Control"; page: "quorbel/Info.qml" }
    }

    Component {
        id: listViewDelegate
        Loader {
            id: listViewLoader
            property Quorbel loadedHardware: deviceInstance
            source: page
            width: primaryListView.width
            height: primaryListView.height
            // The General page is built with the tab; the second page the
            // first time it is shown, and kept from then on.
            active: index === 0
            onLoaded: console.log("Loaded: PrimaryListView::listViewDelegate::listViewLoader: index", index)
            Connections {
                target: primaryListView
                function onCurrentIndexChanged() {
                    if (primaryListView.currentIndex === index)
                        listViewLoader.active = true
                }
            }
        }
    }

    ListView {
        id: primaryListView
        objectName: "primaryListView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        orientation: ListView.Horizontal
        model: quorbelListModel
        delegate: listViewDelegate
        snapMode: ListView.SnapOneItem
        spacing: 5
        highlightMoveDuration: 0
        interactive: false
    }
}
