import QtQuick 2.9
import QtQuick.Window 2.3
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Dialogs 1.2
import QtQuick.Layouts 1.3
import MNCP 1.0
import "qrc:/common/ButtonLook.js" as ButtonLook

// What the monitor's and the box's frame-capture windows share: the Capture
// item, which asks for frames, decodes, draws and writes them and keeps the
// quick-save settings; the capture point, file-name letter and file type
// groups; the picture, where a left click captures and a right click saves;
// Shift+Q. Each window's document sets its title and sizes and adds its own
// controls below the groups, CaptureAndSaveControls among them. The window
// registers its item with the device once the item is made; closing only
// hides it. loadedHardware and mainAppWindow come by name from the page that
// creates the window.
//
//     CaptureWindow {
//         id: frameCaptureWindow
//         title: qsTr("...")
//         fixedHeight: 450
//         buttonHeight: 30
//         CaptureAndSaveControls { captureWindow: frameCaptureWindow; ... }
//     }
Window {
    id: frameCaptureWindow

    // The window's height, which the user cannot change.
    property int fixedHeight
    // The implicit height of the window's buttons.
    property int buttonHeight
    // Whether the device has frames to capture now: only then is the
    // picture shown and "Capture and Save" usable.
    property bool frameMode: true
    // The group of the capture point and file-name letter radios, for the
    // window's document to name as its own.
    readonly property alias includeGroup: includeGroup

    // For the documents' own controls.
    readonly property alias capture: capture
    readonly property alias look: look
    readonly property alias captureRadio: captureRadio
    readonly property alias lutAfterBefore: lutAfterBefore
    readonly property alias imageFormat: imageFormat
    readonly property alias buttonStyle: buttonStyle
    default property alias controls: controlColumn.data

    visible: true
    width: 900
    minimumWidth: 900
    maximumWidth: 950
    height: fixedHeight
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight
    color: look.dark ? "#1d1f21" : "#ececec"

    // A capture that could not be written is said, never passed over.
    OnDemandDialog {
        id: saveFailedMessage
        MessageDialog {
            objectName: "saveFailedMessage"
            title: qsTr("Capture not saved")
            icon: StandardIcon.Warning
        }
    }

    OnDemandDialog {
        id: saveDialog
        FileDialog {
            objectName: "saveDialog"
            title: qsTr("Save image file")
            selectExisting: false
            nameFilters: ["Image files (*.bmp)", "All files (*)"]
            onAccepted: {
                console.log("Image file: " + fileUrl)
                capture.saveImage(fileUrl)
            }
        }
    }

    QtObject {
        id: look
        readonly property bool dark: mainAppWindow.mode === "dark"
        readonly property color text: dark ? "#ffffff" : "#000000"

        // The face of the window's buttons and lists, top and bottom.
        function faceTop(pressed) {
            return pressed ? (dark ? "#000000" : "#cacaca") : (dark ? "#323232" : "#ededed")
        }
        function faceBottom(pressed) {
            return pressed ? (dark ? "#000000" : "#ababab") : (dark ? "#222222" : "#cdcdcd")
        }

        function extensionOf(type) {
            switch (type) {
            case 1: return ".jpg"
            case 2: return ".bmp"
            case 3: return ".raw"
            default: return ""
            }
        }

        // Every capture goes through the item the device holds now, which
        // is this window's own once it has registered.
        function captureNow() {
            var item = loadedHardware.cCaptureFrame
            if (item)
                item.captureFrame(captureRadio.currentIndex)
        }
    }

    Action {
        shortcut: "Shift+Q"
        enabled: frameCaptureWindow.visible
        onTriggered: frameCaptureWindow.close()
    }

    ExclusiveGroup {
        id: captureRadio
        property int currentIndex: 0
        onCurrentIndexChanged: {
            button1.checked = currentIndex === 0
            button2.checked = currentIndex === 1
        }
    }

    ExclusiveGroup {
        id: lutAfterBefore
        property int currentIndex: 0
        onCurrentIndexChanged: {
            lutAfterBefore1.checked = currentIndex === 0
            lutAfterBefore2.checked = currentIndex === 1
        }
    }

    ExclusiveGroup {
        id: imageFormat
        property int currentIndex: capture.quick_save_type
        readonly property string currentText: look.extensionOf(currentIndex)
    }

    // A button's face is as wide as the button asks with
    // implicitBackgroundWidth, where it does.
    Component {
        id: buttonStyle
        ButtonStyle {
            background: Rectangle {
                implicitWidth: control.implicitBackgroundWidth || 0
                implicitHeight: frameCaptureWindow.buttonHeight
                border.width: 1
                border.color: ButtonLook.frame(look.dark, control.enabled, look.dark ? "#000000" : "#999999")
                gradient: Gradient {
                    GradientStop { position: 0; color: look.faceTop(control.pressed) }
                    GradientStop { position: 1; color: look.faceBottom(control.pressed) }
                }
            }
            label: Text {
                anchors.fill: parent
                text: control.text
                color: ButtonLook.caption(look.dark, control.enabled, look.text)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    Component {
        id: radioStyle
        RadioStyle { textColor: look.text }
    }

    RowLayout {
        id: frameCapture
        anchors.fill: parent

        ColumnLayout {
            id: controlColumn
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 10
            Layout.fillWidth: false

            GridLayout {
                columns: 2
                Label {
                    text: qsTr("Capture           Include in File Name")
                    color: look.text
                }
                Label {}
                GroupBox {
                    id: includeGroup
                    Layout.alignment: Qt.AlignTop
                    Layout.minimumWidth: 220
                    Layout.fillWidth: false
                    RowLayout {
                        ColumnLayout {
                            RadioButton {
                                id: button1
                                objectName: "button1"
                                text: qsTr("Before LUTs")
                                checked: true
                                exclusiveGroup: captureRadio
                                style: radioStyle
                                onClicked: captureRadio.currentIndex = 0
                            }
                            RadioButton {
                                id: button2
                                objectName: "button2"
                                text: qsTr("After LUTs")
                                exclusiveGroup: captureRadio
                                style: radioStyle
                                onClicked: captureRadio.currentIndex = 1
                            }
                        }
                        ColumnLayout {
                            Layout.leftMargin: 60
                            RadioButton {
                                id: lutAfterBefore1
                                objectName: "lutAfterBefore1"
                                Layout.leftMargin: 20
                                text: qsTr("Off")
                                checked: true
                                exclusiveGroup: lutAfterBefore
                                style: radioStyle
                                onClicked: lutAfterBefore.currentIndex = 0
                            }
                            RadioButton {
                                id: lutAfterBefore2
                                objectName: "lutAfterBefore2"
                                Layout.leftMargin: 20
                                text: qsTr("On")
                                exclusiveGroup: lutAfterBefore
                                style: radioStyle
                                onClicked: lutAfterBefore.currentIndex = 1
                            }
                        }
                    }
                }
            }

            GridLayout {
                columns: 2
                Label {
                    text: qsTr("Capture and Save Format")
                    color: look.text
                }
                Label {}
                GroupBox {
                    id: capturesaveformat
                    Layout.minimumWidth: 220
                    Layout.fillWidth: false
                    RowLayout {
                        RadioButton {
                            id: formatButton1
                            objectName: "formatButton1"
                            text: ".JPG"
                            exclusiveGroup: imageFormat
                            style: radioStyle
                            onClicked: capture.setQuickSaveType(1)
                        }
                        RadioButton {
                            id: formatButton2
                            objectName: "formatButton2"
                            Layout.leftMargin: 50
                            text: ".BMP"
                            exclusiveGroup: imageFormat
                            style: radioStyle
                            onClicked: capture.setQuickSaveType(2)
                        }
                        RadioButton {
                            id: formatButton3
                            objectName: "formatButton3"
                            Layout.leftMargin: 50
                            text: ".RAW"
                            exclusiveGroup: imageFormat
                            style: radioStyle
                            onClicked: capture.setQuickSaveType(3)
                        }
                    }
                }
            }

            // A click on a radio button sets its checked state itself; these
            // keep the three following the item's type all the same.
            Binding { target: formatButton1; property: "checked"; value: imageFormat.currentIndex === 1 }
            Binding { target: formatButton2; property: "checked"; value: imageFormat.currentIndex === 2 }
            Binding { target: formatButton3; property: "checked"; value: imageFormat.currentIndex === 3 }
        }

        GridLayout {
            columns: 2
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                text: "Captured Frame Image"
                color: look.text
            }
            Label {}
            GroupBox {
                id: frameBoxWindow
                objectName: "frameBoxWindow"
                // 650 x 400 where the window leaves room for it; the cell
                // gives it what is left beside the controls. Filling the
                // height, it would reach the window's bottom edge, which
                // cuts off its bottom border: it keeps as far from that edge
                // as from the right one.
                Layout.preferredWidth: 650
                Layout.preferredHeight: 400
                Layout.minimumWidth: 200
                Layout.minimumHeight: 150
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                Layout.leftMargin: -4
                Layout.rightMargin: 10
                Layout.bottomMargin: 10

                Capture {
                    id: capture
                    objectName: "capture"
                    anchors.fill: parent
                    visible: frameCaptureWindow.frameMode
                    enabled: frameCaptureWindow.frameMode
                    // An ANC view (the box's) is drawn on the window's own
                    // background.
                    textColor: look.text

                    onSaveFailed: {
                        saveFailedMessage.open({ text: message })
                    }

                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: {
                            if (mouse.button === Qt.RightButton)
                                saveDialog.open()
                            else
                                look.captureNow()
                        }
                    }

                    Component.onCompleted: loadedHardware.registerFeature(capture, 2)
                }
            }
        }
    }

    onClosing: console.debug("Capture Frame Window closing")
}
