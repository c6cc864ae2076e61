import QtQuick 2.9
import QtQuick.Controls 1.5
import QtQuick.Layouts 1.3
import "qrc:/common"

// The monitor's frame-capture window: the capture window every device has
// (common/CaptureWindow), with the capture and save controls below its
// groups, "Capture Image" among them. loadedHardware and mainAppWindow come
// by name from the page that creates the window.
CaptureWindow {
    id: frameCaptureWindow

    readonly property alias capturefile: frameCaptureWindow.includeGroup

    title: qsTr("Monitor Capture Frame")
    fixedHeight: 450
    buttonHeight: 30

    CaptureAndSaveControls {
        captureWindow: frameCaptureWindow
        controlWidth: 220
        fieldWidth: 151
        rowGap: 2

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
    }
}
