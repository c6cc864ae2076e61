import QtQuick 2.9
import QtQuick.Window 2.3
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Dialogs 1.2
import QtQuick.Layouts 1.3
import MNCP 1.0
import "qrc:/common/ButtonLook.js" as ButtonLook
import "qrc:/common"

// The monitor's frame-capture window. The Capture item does the asking,
// decoding, drawing and file writing; the window configures it, registers it
// with the device and triggers captures. loadedHardware and mainAppWindow
// come by name from the page that creates the window.
Window {
    id: frameCaptureWindow

    title: qsTr("Monitor Capture Frame")
    visible: true
    width: 900
    minimumWidth: 900
    maximumWidth: 950
    height: 450
    minimumHeight: 450
    maximumHeight: 450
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

    QtObject {
        id: look
        readonly property bool dark: mainAppWindow.mode === "dark"
        readonly property color text: dark ? "#ffffff" : "#000000"
        readonly property string locationCaption: qsTr("Capture and Save Location... ")
        readonly property bool folderChosen: quickSaveButton.text !== locationCaption
        // The base name last used with the LUT letter: an emptied field
        // falls back to it rather than to a name made of the letter alone.
        property string lastBase: ""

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

        // The field shows the base name from then on (its binding to the
        // item's name ends), and the item takes the base and the letter.
        function lutBaseName() {
            var base = captureFileName.text
            if (base.length === 0)
                base = lastBase.length > 0 ? lastBase : capture.quick_save_name
            captureFileName.text = base
            lastBase = base
            return base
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
        property string currentText: ".jpg"
        onCurrentIndexChanged: currentText = look.extensionOf(currentIndex)
        Component.onCompleted: currentText = look.extensionOf(currentIndex)
    }

    Component {
        id: buttonStyle
        ButtonStyle {
            background: Rectangle {
                implicitHeight: 30
                border.width: 1
                border.color: ButtonLook.frame(look.dark, control.enabled, look.dark ? "#000000" : "#999999")
                gradient: Gradient {
                    GradientStop {
                        position: 0
                        color: control.pressed ? (look.dark ? "#000000" : "#cacaca")
                                               : (look.dark ? "#323232" : "#ededed")
                    }
                    GradientStop {
                        position: 1
                        color: control.pressed ? (look.dark ? "#000000" : "#ababab")
                                               : (look.dark ? "#222222" : "#cdcdcd")
                    }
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
        RadioButtonStyle {
            label: Text {
                text: control.text
                color: look.text
                leftPadding: 20
            }
            indicator: Rectangle {
                implicitWidth: 16
                implicitHeight: 16
                radius: 9
                border.width: 1
                border.color: control.activeFocus ? "darkblue" : "gray"
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 9
                    color: "#669933"
                    visible: control.checked
                }
            }
        }
    }

    RowLayout {
        id: frameCapture
        anchors.fill: parent

        ColumnLayout {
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
                    id: capturefile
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

            Button {
                id: quickSaveButton
                objectName: "quickSaveButton"
                Layout.topMargin: 5
                Layout.minimumWidth: 220
                tooltip: qsTr("Capture and Save Location...")
                text: look.locationCaption
                style: buttonStyle
                onClicked: captureLocation.open()

                OnDemandDialog {
                    id: captureLocation
                    FileDialog {
                        objectName: "captureLocation"
                        title: qsTr("Select a Location")
                        selectFolder: true
                        onAccepted: {
                            var urlText = fileUrl.toString()
                            var lastPart = urlText.replace(/[^]+\//, "")
                            quickSaveButton.tooltip = urlText
                            quickSaveButton.text = "../" + lastPart
                            capture.setQuickSaveDir(quickSaveButton.tooltip)
                        }
                    }
                }
            }

            RowLayout {
                Layout.topMargin: 2
                Label {
                    text: qsTr("File Name:")
                    // Dimmed while there is no folder to save into, as the field is.
                    color: ButtonLook.caption(look.dark, enabled, look.text)
                    enabled: look.folderChosen
                }
                TextField {
                    id: captureFileName
                    objectName: "captureFileName"
                    Layout.preferredWidth: 151
                    Layout.alignment: Qt.AlignHCenter
                    activeFocusOnPress: true
                    enabled: look.folderChosen
                    text: capture.quick_save_name
                    onEditingFinished: capture.setQuickSaveName(text)
                    style: TextFieldStyle {
                        // Typing does nothing until a folder is chosen: the field says so.
                        textColor: ButtonLook.caption(look.dark, control.enabled, look.text)
                        background: Rectangle {
                            color: look.dark ? "#171717" : "#ffffff"
                            border.width: 1
                            border.color: ButtonLook.frame(look.dark, control.enabled, look.dark ? "#000000" : "#999999")
                        }
                    }
                }
            }

            RowLayout {
                visible: true
                Layout.topMargin: 2
                Layout.rightMargin: 10
                Layout.fillWidth: true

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

                Button {
                    id: btn_captureAndSave
                    objectName: "btn_captureAndSave"
                    Layout.preferredWidth: 220
                    Layout.preferredHeight: 30
                    text: qsTr("Capture and Save")
                    enabled: look.folderChosen
                    style: buttonStyle
                    onClicked: {
                        if (lutAfterBefore.currentIndex === 1)
                            capture.setQuickSaveName(look.lutBaseName() + (captureRadio.currentIndex === 1 ? "A" : "B"))
                        else
                            capture.setQuickSaveName(captureFileName.text)
                        look.captureNow()
                        capture.setQuickSaveCount(capture.quick_save_count + 1)
                        console.log(imageFormat.currentText)
                    }
                }
            }

            Button {
                id: btn_captureImage
                objectName: "btn_captureImage"
                Layout.topMargin: 5
                Layout.minimumWidth: 220
                text: qsTr("Capture Image")
                tooltip: "Display viewable frame here."
                style: buttonStyle
                onClicked: look.captureNow()
            }

            Button {
                id: btn_clearImage
                objectName: "btn_clearImage"
                Layout.topMargin: 2
                Layout.minimumWidth: 220
                text: qsTr("Clear")
                style: buttonStyle
                onClicked: capture.clearFrame()
            }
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
                // gives it what is left beside the controls.
                Layout.preferredWidth: 650
                Layout.preferredHeight: 400
                Layout.minimumWidth: 200
                Layout.minimumHeight: 150
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                Layout.leftMargin: -4
                Layout.rightMargin: 10

                Capture {
                    id: capture
                    objectName: "capture"
                    anchors.fill: parent
                    enabled: true
                    visible: true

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
