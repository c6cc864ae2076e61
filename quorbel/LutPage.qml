import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common"

// An older page of one box: seven LUT slots and a capture strip with a view
// of its own. No page of the application loads it; a loader that offers the
// box as loadedHardware can.
//
// The strip asks the device for a frame by location and takes frames from
// a frameCaptured signal. The box model offers neither, and the view is
// never registered with the box (that would take the frames from the
// capture window), so against a box the strip stays inert and says so.
ColumnLayout {
    id: lutPage
    anchors.fill: parent
    anchors.margins: 5
    spacing: 5
    enabled: loadedHardware.state == Quorbel.ConnectedState

    // A slot's switch shows what the box reports. The box reports the state
    // of its front, 3D and back LUTs (the DIT and box functions) for the
    // active mode and channel, and none for its calibration LUTs.
    readonly property string record: loadedHardware.box_mode === 1 ? "boxmode1_ch1_"
                                   : loadedHardware.box_mode === 2 ? (loadedHardware.box_ch === 2 ? "boxmode2_ch2_" : "boxmode2_ch1_")
                                   : loadedHardware.box_mode === 3 ? "boxmode3_ch1_" : ""

    function reported(item) {
        return record !== "" && loadedHardware[record + item] !== 0
    }

    // The calibration LUTs' switches have no reported state to wait for, so
    // they keep the slot's plain toggling: a flip takes the switch's new state
    // and sends it. Waiting for a report would leave them off and send "on"
    // at every flip.
    function toggleUnreported(slot) {
        var wanted = !slot.status
        console.log("LutBox #" + slot.type + "  OnChanged()" + " Previous LutBox Status:  " + slot.status
                    + ".  New ToggleSwitch State:  " + wanted)
        slot.status = wanted
        loadedHardware.setLut(slot.type, slot.func, 0, slot.status)
        console.log("   Current  LutBox Status:  " + slot.status + ".  ToggleSwitch State:  " + wanted)
    }

    function captureAt(location) {
        if (typeof loadedHardware.captureFrame === "function")
            loadedHardware.captureFrame(location)
        else
            console.log("LutPage: this device offers no frame capture by location")
    }

    RowLayout {
        Lut { id: calibration1D; objectName: "calibration1D"; title: qsTr("Calibration 1D LUT"); type: Quorbel.LUT_TYPE_1D; func: Quorbel.LUT_FUNC_CALIBRATION; Layout.fillWidth: true
              function toggleSwitch() { lutPage.toggleUnreported(calibration1D) } }
        Lut { id: calibration3D; objectName: "calibration3D"; title: qsTr("Calibration 3D LUT"); type: Quorbel.LUT_TYPE_3D; func: Quorbel.LUT_FUNC_CALIBRATION; Layout.fillWidth: true
              function toggleSwitch() { lutPage.toggleUnreported(calibration3D) } }
        Lut { objectName: "dit1D"; title: qsTr("DIT 1D LUT"); type: Quorbel.LUT_TYPE_1D; func: Quorbel.LUT_FUNC_DIT; Layout.fillWidth: true
              status: lutPage.reported("1dlut1_state") }
        Lut { objectName: "dit3D"; title: qsTr("DIT 3D LUT"); type: Quorbel.LUT_TYPE_3D; func: Quorbel.LUT_FUNC_DIT; Layout.fillWidth: true
              status: lutPage.reported("3dlut_state") }
    }

    RowLayout {
        Lut { objectName: "boxFront1D"; title: qsTr("BOX FRONT 1D LUT"); type: Quorbel.LUT_TYPE_1D; func: Quorbel.LUT_FUNC_DIT; Layout.fillWidth: true
              status: lutPage.reported("1dlut1_state") }
        Lut { objectName: "box3D"; title: qsTr("BOX 3D LUT"); type: Quorbel.LUT_TYPE_3D; func: Quorbel.LUT_FUNC_DIT; Layout.fillWidth: true
              status: lutPage.reported("3dlut_state") }
        Lut { objectName: "boxBack1D"; title: qsTr("BOX BACK 1D LUT"); type: Quorbel.LUT_TYPE_1D; func: Quorbel.LUT_FUNC_BOX; Layout.fillWidth: true
              status: lutPage.reported("1dlut2_state") }
    }

    RowLayout {
        Layout.fillWidth: true
        SlotSpinBox {
            id: captureBox
            objectName: "captureBox"
            minimumValue: 0
            maximumValue: 4
            prefix: qsTr("Location: ")
        }
        Button {
            objectName: "captureButton"
            text: qsTr("Capture")
            onClicked: lutPage.captureAt(captureBox.value)
        }
        Button {
            objectName: "imageSaveButton"
            text: qsTr("Save...")
            onClicked: saveDialog.open()
            OnDemandDialog {
                id: saveDialog
                FileDialog {
                    objectName: "imageSaveDialog"
                    title: qsTr("Save image file")
                    selectExisting: false
                    nameFilters: [qsTr("Image files (*.bmp *.jpg)"), qsTr("All files (*)")]
                    onAccepted: {
                        console.log("Image file: " + fileUrl)
                        capture.saveImage(fileUrl)
                    }
                }
            }
        }
        Label { Layout.fillWidth: true }
        Button {
            objectName: "clearButton"
            text: qsTr("Clear")
            onClicked: capture.clearFrame()
        }
    }

    // A capture that could not be written is said, never passed over.
    OnDemandDialog {
        id: saveFailedMessage
        MessageDialog {
            objectName: "saveFailedMessage"
            title: qsTr("Capture not saved")
            icon: StandardIcon.Warning
        }
    }

    Capture {
        id: capture
        objectName: "capture"
        Layout.fillWidth: true
        Layout.fillHeight: true
        onSaveFailed: saveFailedMessage.open({ text: message })
        MouseArea {
            anchors.fill: parent
            onClicked: lutPage.captureAt(captureBox.value)
        }
    }

    Connections {
        target: loadedHardware
        ignoreUnknownSignals: true
        // Frames reach the view only through the box model's own path.
        function onFrameCaptured(frameData) {
            if (typeof capture.receiveFrame === "function")
                capture.receiveFrame(frameData)
            else
                console.log("LutPage: a captured frame has no way into the view")
        }
    }
}
