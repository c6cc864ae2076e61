import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import "qrc:/DeviceTab.js" as DeviceTab
import "qrc:/common/ButtonLook.js" as ButtonLook
import "qrc:/" as Shell

// What a monitor's and a box's device tabs share: the name and address
// fields with Connect while the device is not connected, the one message
// dialog for the device's failures, and the list of the tab's pages, each of
// which gets the device as loadedHardware. The tab's document owns the
// device, its pages and its settings keys, and shows the failures whose
// texts are its own. Pages and their windows find deviceTabInstance,
// ipAddress, error_message and primaryListView by name.
//
//     DeviceTabHost {
//         id: deviceTabInstance
//         device: monitor
//         deviceType: "MONITOR"
//         ...
//         Monitor { id: monitor; onProtocolError: ... }
//     }
ColumnLayout {
    id: deviceTabInstance
    objectName: "deviceTabInstance"

    // "null": not given; the fields then show the stored values.
    property string dname: "null"
    property string ipadd: "null"

    // The tab's device (a Monitor or a Quorbel), its type as the tab list
    // names it, and its pages (a list model of `name` and `page`).
    property QtObject device
    property string deviceType
    property alias pages: primaryListView.model

    // The name field's label.
    property string nameCaption
    // What the message says once the device has taken a firmware file.
    property string firmwareNotice
    property int connectBoxLeftMargin: 10
    // The settings store's objects and keys that keep the last name and
    // address used for this kind of device.
    property QtObject nameStore
    property string nameKey
    property QtObject addressStore
    property string addressKey
    // Logged after a connect the button or Ctrl+C has started, when given.
    property var buttonConnectLog
    property var keyConnectLog

    // The parts that other documents and tests reach by name from the
    // tab's root, as they did when each tab's document held them.
    readonly property alias error_message: error_message
    readonly property alias newDeviceGroupBox: newDeviceGroupBox
    readonly property alias deviceName: deviceName
    readonly property alias statusLabel: statusLabel
    readonly property alias ipAddress: ipAddress
    readonly property alias btn_Connect: btn_Connect
    readonly property alias btn_ConnectLabel: btn_ConnectLabel
    readonly property alias primaryListView: primaryListView

    readonly property bool dark: mainAppWindow.mode === "dark"
    // The height the page shown needs, from the top of the tab; the main
    // window keeps its tab view at least this tall.
    readonly property real contentHeight: shownPageHeight.needed

    function setNameIP(name, ip) {
        deviceName.text = name
        ipAddress.text = ip
    }

    // Leaves the device unconnected (used when the window is rebuilt).
    function releaseDevice() {
        if (device.state === DeviceTab.ConnectedState)
            device.deviceDisconnect()
        else if (device.state !== DeviceTab.UnconnectedState)
            device.deviceCancelConnect()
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
        if (device.state === DeviceTab.UnconnectedState) {
            if (noAddress())
                return
            device.address = ipAddress.text
            device.deviceConnect()
            mainTabs.updateDeviceInfo(deviceType, ipAddress.text, deviceName.text, mainAppWindow.mode)
            if (logLine !== undefined)
                console.log(logLine)
            deviceName.focus = false
            ipAddress.focus = false
        } else if (device.state === DeviceTab.ConnectedState) {
            device.deviceDisconnect()
        } else {
            device.deviceCancelConnect()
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

    // The failures both kinds of device report alike; the tab's document
    // shows the others.
    Connections {
        target: deviceTabInstance.device
        function onCommError(protocol, request, status) {
            deviceTabInstance.showError(qsTr("Communication error"),
                qsTr("protocol number: %1\n request number: %2\n error number: %3").arg(protocol).arg(request).arg(status))
        }
        function onUpdateFirmwareComplete() {
            deviceTabInstance.showError(qsTr("Wait for Firmware Update"), deviceTabInstance.firmwareNotice)
        }
        function onSocketReadException(emsg, action) { deviceTabInstance.showError(qsTr("Socket Read Error"), qsTr(emsg)) }
        function onSocketWriteException(emsg, action) { deviceTabInstance.showError(qsTr("Socket Write Error"), qsTr(emsg)) }
        function onChannelsChanged() { console.debug("channel count: " + deviceTabInstance.device.channels.length) }
    }

    GroupBox {
        id: newDeviceGroupBox
        visible: device.state !== DeviceTab.ConnectedState
        Layout.leftMargin: deviceTabInstance.connectBoxLeftMargin
        Layout.rightMargin: 10
        Layout.topMargin: 10
        Layout.bottomMargin: 10

        GridLayout {
            columns: 3
            rowSpacing: 10
            columnSpacing: 10

            Label {
                text: deviceTabInstance.nameCaption
                color: deviceTabInstance.dark ? "#ffffff" : "#000000"
            }
            TextField {
                id: deviceName
                objectName: "deviceName"
                maximumLength: 32
                Layout.preferredWidth: 150
                text: deviceTabInstance.dname !== "null" ? deviceTabInstance.dname : nameStore[nameKey]
                style: Shell.TabFieldStyle {}
                FocusBackWhenHidden {}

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
                Component.onDestruction: if (text.trim() !== "") nameStore[nameKey] = text
            }
            Label {
                id: statusLabel
                objectName: "statusLabel"
                text: DeviceTab.statusText(device.state)
                color: DeviceTab.stateColour(device.state, deviceTabInstance.dark)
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
                text: deviceTabInstance.ipadd !== "null" ? deviceTabInstance.ipadd : addressStore[addressKey]
                style: Shell.TabFieldStyle {}
                FocusBackWhenHidden {}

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
                Component.onDestruction: if (text.trim() !== "") addressStore[addressKey] = text
            }
            Button {
                id: btn_Connect
                objectName: "btn_Connect"
                implicitWidth: 75
                implicitHeight: 35
                style: Shell.TabButtonStyle {}
                onClicked: deviceTabInstance.connectOrDisconnect(deviceTabInstance.buttonConnectLog)

                Text {
                    id: btn_ConnectLabel
                    anchors.centerIn: parent
                    text: DeviceTab.buttonText(device.state)
                    color: ButtonLook.caption(deviceTabInstance.dark, btn_Connect.enabled,
                                              deviceTabInstance.dark ? "#ffffff" : "#000000")
                }
            }
        }

        Action {
            shortcut: "Ctrl+C"
            enabled: deviceTabInstance.enabled && deviceTabInstance.visible
            onTriggered: deviceTabInstance.connectOrDisconnect(deviceTabInstance.keyConnectLog)
        }
    }

    Component {
        id: listViewDelegate
        Loader {
            id: listViewLoader
            property QtObject loadedHardware: deviceTabInstance.device
            // Pages are named from the shell's folder, where the tab
            // documents are.
            source: "qrc:/" + page
            width: primaryListView.width
            height: primaryListView.height
            // The first page is built with the tab; the others the first
            // time they are shown, and kept from then on.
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

    ShownPageHeight {
        id: shownPageHeight
        pages: primaryListView
    }

    ListView {
        id: primaryListView
        objectName: "primaryListView"
        Layout.fillWidth: true
        Layout.fillHeight: true
        orientation: ListView.Horizontal
        delegate: listViewDelegate
        snapMode: ListView.SnapOneItem
        spacing: 5
        highlightMoveDuration: 0
        interactive: false
    }
}
