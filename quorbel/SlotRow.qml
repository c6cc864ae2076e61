import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// One row of the General page's slots: the front 1D, 3D and back 1D LUTs
// and (where the mode has one) the frame callback of one mode and channel,
// each titled, each following the state the box reports for it, each with
// its key. The page shows at most one row, so each key has one owner.
RowLayout {
    id: slotRow

    // Names the row's state properties: record + "1dlut1_state" and so on.
    property string record
    property string titlePrefix: ""
    property bool hasFrame: true
    readonly property bool darkLook: mainAppWindow.mode === "dark"

    // A key asks the box for the opposite of what the slot shows (the
    // active LUT or frame, slot 0) and leaves the slot alone: the box's
    // answer to the model's re-query moves it, through the slot's Binding,
    // and a refusal leaves it showing what the box still does.
    function toggle(slot, lut) {
        var wanted = !slot.status
        console.log("LutBox #" + slot.type + "  OnChanged()" + " Previous LutBox Status:  " + slot.status
                    + ".  New ToggleSwitch State:  " + slot.checked)
        if (lut)
            loadedHardware.setLut(slot.type, slot.func, 0, wanted)
        else
            loadedHardware.setFrame(0, wanted)
        console.log("   Current  LutBox Status:  " + slot.status + ".  ToggleSwitch State:  " + slot.checked)
    }

    function state(item) {
        return loadedHardware[record + item] !== 0
    }

    GridLayout {
        columns: 2
        Layout.leftMargin: 10
        Layout.rightMargin: 2
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignTop
        Text { text: slotRow.titlePrefix + qsTr("Front 1D LUT"); leftPadding: 10; color: slotRow.darkLook ? "#FFFFFF" : "Black" }
        Label {}
        Lut {
            id: front
            objectName: slotRow.objectName + "_front"
            type: Quorbel.LUT_TYPE_1D
            func: Quorbel.LUT_FUNC_DIT
            Binding on status { value: slotRow.state("1dlut1_state") }
            Action { shortcut: "Shift+F"; enabled: slotRow.visible; onTriggered: slotRow.toggle(front, true) }
        }
    }

    GridLayout {
        columns: 2
        Layout.leftMargin: 2
        Layout.rightMargin: 2
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignTop
        Text { text: slotRow.titlePrefix + qsTr("3D LUT"); leftPadding: 10; color: slotRow.darkLook ? "#FFFFFF" : "Black" }
        Label {}
        Lut {
            id: cube
            objectName: slotRow.objectName + "_cube"
            type: Quorbel.LUT_TYPE_3D
            func: Quorbel.LUT_FUNC_DIT
            Binding on status { value: slotRow.state("3dlut_state") }
            Action { shortcut: "Shift+G"; enabled: slotRow.visible; onTriggered: slotRow.toggle(cube, true) }
        }
    }

    GridLayout {
        columns: 2
        Layout.leftMargin: 2
        Layout.rightMargin: slotRow.hasFrame ? 2 : 10
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignTop
        Text { text: slotRow.titlePrefix + qsTr("Back 1D LUT"); leftPadding: 10; color: slotRow.darkLook ? "#FFFFFF" : "Black" }
        Label {}
        Lut {
            id: back
            objectName: slotRow.objectName + "_back"
            type: Quorbel.LUT_TYPE_1D
            func: Quorbel.LUT_FUNC_BOX
            Binding on status { value: slotRow.state("1dlut2_state") }
            Action { shortcut: "Shift+H"; enabled: slotRow.visible; onTriggered: slotRow.toggle(back, true) }
        }
    }

    GridLayout {
        columns: 2
        Layout.leftMargin: 2
        Layout.rightMargin: 10
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignTop
        visible: slotRow.hasFrame
        Text { text: slotRow.titlePrefix + qsTr("Frame Callback"); leftPadding: 10; color: slotRow.darkLook ? "#FFFFFF" : "Black" }
        Label {}
        Frame {
            id: frame
            objectName: slotRow.objectName + "_frame"
            Binding on status { value: slotRow.hasFrame && slotRow.state("frm_state") }
            Action { shortcut: "Shift+J"; enabled: slotRow.visible && slotRow.hasFrame; onTriggered: slotRow.toggle(frame, false) }
        }
    }
}
