import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import MNCP 1.0
import "qrc:/common"

// "Save..." of a monitor LUT slot: picks a LUT file and stores it in `slot`
// of the LUT that `type` and `func` name. `slot` is read when the file is
// chosen, so it is whatever the slot's own control shows at that moment.
//
// A store that cannot go out as chosen sends nothing and says so: no file,
// a monitor that went away while the dialog was open, or a file the model
// refuses (missing, unreadable, empty or too large). An empty payload would
// empty the stored slot, so nothing is ever sent in place of the file.
PageButton {
    id: storeButton

    property int type: Monitor.LUT_TYPE_1D
    property int func: Monitor.LUT_FUNC_DIT
    property int slot: 0

    label: qsTr("Save...")
    backgroundWidth: 80
    onClicked: saveDialog.open()

    function store(url) {
        console.log("LUT file: " + url)
        var urlText = String(url)
        if (urlText === "") {
            refuse(qsTr("No LUT file was chosen."), qsTr("Nothing was sent to the monitor."))
        } else if (loadedHardware.state !== Monitor.ConnectedState) {
            refuse(qsTr("The monitor is not connected."), qsTr("Nothing was sent to the monitor."))
        } else if (!loadedHardware.saveLutFile(storeButton.type, storeButton.func, storeButton.slot, url)) {
            refuse(qsTr("The LUT file cannot be read: %1").arg(urlText),
                   qsTr("Nothing was sent to the monitor. Choose a LUT file that exists, can be read and is not empty."))
        }
    }

    function refuse(text, detail) {
        storeRefused.open({ text: text, informativeText: detail })
    }

    OnDemandDialog {
        id: saveDialog
        FileDialog {
            objectName: "saveDialog"
            title: qsTr("Select LUT file")
            selectExisting: true
            selectMultiple: false
            nameFilters: storeButton.type == Monitor.LUT_TYPE_1D
                         ? ["1D LUT files (*.lut)", "All files (*)"]
                         : ["3D LUT files (*.dat *.cube)", "All files (*)"]
            onAccepted: storeButton.store(fileUrl)
        }
    }

    OnDemandDialog {
        id: storeRefused
        MessageDialog {
            objectName: "storeRefused"
            title: qsTr("Store LUT")
            icon: StandardIcon.Critical
            standardButtons: StandardButton.Ok
        }
    }
}
