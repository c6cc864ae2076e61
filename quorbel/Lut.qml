import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "LutIdentity.js" as Identity
import "qrc:/common"

// One LUT of a box: switch it, preview a file in it, store a file in slot 1
// to 16, recall a slot, or clear a slot by storing an identity LUT in it and
// recalling it. `type` and `func` name the LUT; the host binds `status` to
// the box's on/off state of that LUT.
//
// The switch shows only `status`, which the host binds to what the box
// reports: flipping it asks the box and puts the switch back, and the box's
// answer to the model's follow-up query moves it. A refused or ignored
// command thus leaves the switch showing what the box really does.
GroupBox {
    id: lutBox
    width: 150
    visible: true

    property int type: Quorbel.LUT_TYPE_1D
    property int func: Quorbel.LUT_FUNC_DIT
    property bool status: false
    property url new_url1: "qrc:/images/unity17.cube"

    readonly property bool darkLook: mainAppWindow.mode === "dark"

    // True while the store precision dialog asks for the precision of a
    // clear rather than of a file.
    property bool clearPending: false

    // What the slot keeps between showings of its dialogs, which are made
    // only while shown: the file last accepted in each flow, and each
    // precision dialog's choice and check box.
    property url send_url
    property url save_url
    property int sendCubebit: 3
    property int saveCubebit: 3
    property bool sendSetDefault: false
    property bool saveSetDefault: false

    readonly property var fileFilters: type === Quorbel.LUT_TYPE_1D
                                       ? [qsTr("1D LUT files (*.lut)"), qsTr("All files (*)")]
                                       : [qsTr("3D LUT files (*.dat *.cube)"), qsTr("All files (*)")]

    LoggingCategory {
        id: lutTrace
        name: "tessaline.lut"
    }

    function toggleSwitch() {
        var wanted = lutSwitch.checked
        console.log("LutBox #" + type + "  OnChanged()" + " Previous LutBox Status:  " + status
                    + ".  New ToggleSwitch State:  " + wanted)
        if (wanted !== status) {
            lutSwitch.checked = status
            loadedHardware.setLut(type, func, 0, wanted)
        }
        console.log("   Current  LutBox Status:  " + status + ".  ToggleSwitch State:  " + lutSwitch.checked)
    }

    // Any one character followed by "cube", anywhere in the URL.
    function isCubeFile(url) {
        return /.cube/.test(url.toString())
    }

    // A file the model refuses (missing, unreadable, empty, too large) has
    // sent nothing: the user must not believe the box has it.
    function tellNotSent(url) {
        notSentMessage.open({
            text: qsTr("The LUT file cannot be read: %1").arg(url.toString()),
            informativeText: qsTr("Nothing was sent to the box. Choose a LUT file that exists, can be read and is not empty.")
        })
    }

    function preview(url, bits) {
        if (!loadedHardware.sendLutFile(type, func, 0, url, bits))
            tellNotSent(url)
    }

    function store(url, bits) {
        if (!loadedHardware.saveLutFile(type, func, saveSpin.value - 1, url, bits))
            tellNotSent(url)
    }

    // A file accepted in the preview (save false) or store (save true) flow.
    function fileChosen(save, url) {
        console.log("LUT file: " + url)
        if (save)
            clearPending = false
        if (!isCubeFile(url)) {
            save ? store(url, 0) : preview(url, 0)
        } else if (loadedHardware.cube_bit_def === 0) {
            (save ? savebitDialog : sendbitDialog).open()
        } else {
            save ? store(url, loadedHardware.cube_bit_def) : preview(url, loadedHardware.cube_bit_def)
        }
    }

    // The identity cube for the box's mode: 33 points in single-channel
    // mode, 17 in dual-channel mode; in the test-pattern mode the cube size
    // the box reports for it. Empty when there is none to store.
    function identityCube() {
        switch (loadedHardware.box_mode) {
        case 1: return Identity.identityCube33()
        case 2: return Identity.identityCube17()
        case 3: return Identity.identityCube(loadedHardware.boxmode3_3dlut_size)
        default: return ""
        }
    }

    function storeIdentity(text, bits) {
        var slot = deleteSpin.value - 1
        loadedHardware.saveLutArray(type, func, slot, text, bits)
        loadedHardware.loadLut(type, func, slot)
    }

    function clearSlot() {
        // The whole cube goes to a category of its own, so that it can be
        // silenced without losing the slot's other traces.
        console.log("==========")
        console.log(lutTrace, Identity.identityCube17())
        console.log("==========")
        if (type === Quorbel.LUT_TYPE_1D) {
            storeIdentity(Identity.identity1D(), 0)
            return
        }
        if (identityCube().length === 0) {
            notSentMessage.open({
                text: qsTr("LUT slot %1 cannot be cleared in the box's current mode.").arg(deleteSpin.value),
                informativeText: qsTr("Nothing was sent to the box.")
            })
            return
        }
        if (loadedHardware.cube_bit_def === 0) {
            // Asked like a store, and cleared at the precision chosen.
            clearPending = true
            savebitDialog.open()
            return
        }
        storeIdentity(identityCube(), loadedHardware.cube_bit_def)
    }

    Component {
        id: spinStyle
        SlotSpinBoxStyle {
            dark: lutBox.darkLook
            // A narrower arrow column than the platform's leaves room for the
            // widest id within the row's share of the page.
            padding.right: 16
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        width: 134

        RowLayout {
            id: switchLutRow
            Layout.alignment: Qt.AlignHCenter
            Switch {
                id: lutSwitch
                objectName: "lutSwitch"
                // A click, a drag or Space sets `checked` itself; this keeps
                // it following `status` all the same.
                Binding on checked { value: lutBox.status }
                onCheckedChanged: if (checked !== lutBox.status) lutBox.toggleSwitch()
            }
        }

        RowLayout {
            id: previewLutRow
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            Text {
                id: name
                width: 62
                Layout.preferredWidth: 62
                text: ""
            }
            BoxButton {
                objectName: "previewButton"
                label: qsTr("Preview...   ")
                backgroundWidth: 90
                backgroundHeight: 25
                onClicked: sendDialog.open()
            }
        }

        RowLayout {
            id: saveLutRow
            SlotSpinBox {
                id: saveSpin
                objectName: "saveSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
                style: spinStyle
            }
            BoxButton {
                objectName: "saveButton"
                label: qsTr("Save LUT...")
                backgroundWidth: 90
                backgroundHeight: 25
                onClicked: saveDialog.open()
            }
        }

        RowLayout {
            id: loadLutRow
            SlotSpinBox {
                id: loadSpin
                objectName: "loadSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
                style: spinStyle
            }
            BoxButton {
                objectName: "loadButton"
                label: qsTr("Recall LUT ")
                backgroundWidth: 90
                backgroundHeight: 25
                onClicked: loadedHardware.loadLut(lutBox.type, lutBox.func, loadSpin.value - 1)
            }
        }

        RowLayout {
            id: deleteRow
            SlotSpinBox {
                id: deleteSpin
                objectName: "deleteSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
                style: spinStyle
            }
            BoxButton {
                objectName: "deleteButton"
                label: qsTr("Delete LUT ")
                backgroundWidth: 90
                backgroundHeight: 25
                onClicked: deleteDialog.open()
            }
        }
    }

    OnDemandDialog {
        id: sendDialog
        FileDialog {
            objectName: "sendDialog"
            title: qsTr("Select LUT file")
            selectExisting: true
            selectMultiple: false
            nameFilters: lutBox.fileFilters
            onAccepted: {
                lutBox.send_url = fileUrl
                lutBox.fileChosen(false, lutBox.send_url)
            }
        }
    }

    OnDemandDialog {
        id: saveDialog
        FileDialog {
            objectName: "saveDialog"
            title: qsTr("Select LUT file")
            selectExisting: true
            selectMultiple: false
            nameFilters: lutBox.fileFilters
            onAccepted: {
                lutBox.save_url = fileUrl
                lutBox.fileChosen(true, lutBox.save_url)
            }
        }
    }

    OnDemandDialog {
        id: sendbitDialog
        Dialog {
            objectName: "sendbitDialog"
            title: qsTr("Select LUT Processing Precision")
            width: 500
            standardButtons: StandardButton.Ok
            CubePrecision {
                id: sendbitselect
                namePrefix: "sendbit"
                cubebit: lutBox.sendCubebit
                setAsDefault: lutBox.sendSetDefault
                onCubebitChanged: lutBox.sendCubebit = cubebit
                onSetAsDefaultChanged: lutBox.sendSetDefault = setAsDefault
            }
            onAccepted: {
                lutBox.preview(lutBox.send_url, lutBox.sendCubebit)
                if (lutBox.sendSetDefault)
                    loadedHardware.setCube(lutBox.sendCubebit)
            }
        }
    }

    OnDemandDialog {
        id: savebitDialog
        Dialog {
            objectName: "savebitDialog"
            title: qsTr("Select cube file bit")
            width: 500
            standardButtons: StandardButton.Ok
            CubePrecision {
                id: savebitselect
                namePrefix: "savebit"
                ownIndicator: true
                cubebit: lutBox.saveCubebit
                setAsDefault: lutBox.saveSetDefault
                onCubebitChanged: lutBox.saveCubebit = cubebit
                onSetAsDefaultChanged: lutBox.saveSetDefault = setAsDefault
            }
            onAccepted: {
                if (lutBox.clearPending) {
                    lutBox.clearPending = false
                    var cube = lutBox.identityCube()
                    if (cube.length > 0)
                        lutBox.storeIdentity(cube, lutBox.saveCubebit)
                } else {
                    lutBox.store(lutBox.save_url, lutBox.saveCubebit)
                }
                if (lutBox.saveSetDefault)
                    loadedHardware.setCube(lutBox.saveCubebit)
            }
            onRejected: lutBox.clearPending = false
        }
    }

    OnDemandDialog {
        id: deleteDialog
        MessageDialog {
            objectName: "deleteDialog"
            text: "Are you sure you wish to clear LUT data from slot " + deleteSpin.value + "? This cannot be undone."
            standardButtons: StandardButton.Yes | StandardButton.No
            onYes: lutBox.clearSlot()
        }
    }

    OnDemandDialog {
        id: notSentMessage
        MessageDialog {
            objectName: "notSentMessage"
            title: qsTr("LUT not sent")
            icon: StandardIcon.Warning
            standardButtons: StandardButton.Ok
        }
    }
}
