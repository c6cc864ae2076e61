import QtQuick 2.9
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Dialogs 1.2
import QtQuick.Layouts 1.3
import "qrc:/common/ButtonLook.js" as ButtonLook

// A capture window's "Capture and Save" controls, top to bottom: the quick
// save folder, the file name, "Capture and Save", which asks for a frame that
// the window's Capture item writes into the folder when it comes, and
// "Clear". Name and button wait for a folder. The window (a CaptureWindow)
// gives the item, its groups and its look; controls declared inside stand
// between "Capture and Save" and "Clear".
//
//     CaptureAndSaveControls {
//         captureWindow: frameCaptureWindow
//         controlWidth: 200
//         fieldWidth: 145
//     }
ColumnLayout {
    id: saveControls

    property QtObject captureWindow
    // The width of the buttons and the preferred width of the file name
    // field.
    property int controlWidth
    property int fieldWidth
    // The top margin of the rows below the location button.
    property int rowGap: 0
    default property alias beforeClear: beforeClear.data

    readonly property var capture: captureWindow.capture
    readonly property var look: captureWindow.look
    readonly property string locationCaption: qsTr("Capture and Save Location... ")
    readonly property bool folderChosen: quickSaveButton.text !== locationCaption
    // The base name last used with the LUT letter: an emptied field falls
    // back to it rather than to a name made of the letter alone.
    property string lastBase: ""

    // The field shows the base name from then on (its binding to the item's
    // name ends), so a letter added before is never repeated.
    function lutBaseName() {
        var base = captureFileName.text
        if (base.length === 0)
            base = lastBase.length > 0 ? lastBase : capture.quick_save_name
        captureFileName.text = base
        lastBase = base
        return base
    }

    function captureAndSave() {
        if (captureWindow.lutAfterBefore.currentIndex === 1)
            capture.setQuickSaveName(lutBaseName() + (captureWindow.captureRadio.currentIndex === 1 ? "A" : "B"))
        else
            capture.setQuickSaveName(captureFileName.text)
        look.captureNow()
        capture.setQuickSaveCount(capture.quick_save_count + 1)
        console.log(captureWindow.imageFormat.currentText)
    }

    Button {
        id: quickSaveButton
        objectName: "quickSaveButton"
        readonly property int implicitBackgroundWidth: saveControls.controlWidth
        Layout.topMargin: 5
        Layout.minimumWidth: saveControls.controlWidth
        tooltip: qsTr("Capture and Save Location...")
        text: saveControls.locationCaption
        style: captureWindow.buttonStyle
        onClicked: captureLocation.open()

        OnDemandDialog {
            id: captureLocation
            FileDialog {
                objectName: "captureLocation"
                title: qsTr("Select a Location")
                selectFolder: true
                onAccepted: {
                    var path = fileUrl.toString()
                    quickSaveButton.tooltip = path
                    quickSaveButton.text = "../" + path.replace(/[^]+\//, "")
                    capture.setQuickSaveDir(quickSaveButton.tooltip)
                }
            }
        }
    }

    RowLayout {
        Layout.topMargin: saveControls.rowGap
        Label {
            text: qsTr("File Name:")
            // Dimmed while there is no folder to save into, as the field is.
            color: ButtonLook.caption(look.dark, enabled, look.text)
            enabled: saveControls.folderChosen
        }
        TextField {
            id: captureFileName
            objectName: "captureFileName"
            Layout.preferredWidth: saveControls.fieldWidth
            Layout.alignment: Qt.AlignHCenter
            activeFocusOnPress: true
            enabled: saveControls.folderChosen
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
        Layout.topMargin: saveControls.rowGap
        enabled: captureWindow.frameMode
        Button {
            id: btn_captureAndSave
            objectName: "btn_captureAndSave"
            readonly property int implicitBackgroundWidth: saveControls.controlWidth
            Layout.preferredWidth: saveControls.controlWidth
            text: qsTr("Capture and Save")
            enabled: saveControls.folderChosen
            style: captureWindow.buttonStyle
            onClicked: saveControls.captureAndSave()
        }
    }

    ColumnLayout {
        id: beforeClear
        visible: children.length > 0
        spacing: saveControls.spacing
    }

    Button {
        id: btn_clearImage
        objectName: "btn_clearImage"
        readonly property int implicitBackgroundWidth: saveControls.controlWidth
        Layout.topMargin: saveControls.rowGap
        Layout.minimumWidth: saveControls.controlWidth
        text: qsTr("Clear")
        style: captureWindow.buttonStyle
        onClicked: capture.clearFrame()
    }
}
