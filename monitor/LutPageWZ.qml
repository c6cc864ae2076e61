import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// The page of a WZ-series monitor, in place of the General page's menu and
// input rows: its LUT slots, its menu, input and function keys and its five
// rotary knobs. The General page shows it only for a connected WZ-series
// monitor in the tab being shown, and every key binding here answers only
// while it is shown, so the keys it shares with the other monitor rows
// ("A" to "E", "1" to "5", the arrows) have one owner at a time.
ColumnLayout {
    id: lutColumn
    spacing: 20

    // The four less-used slots; kept for the tab's life, across reconnections.
    property bool showAdvanced: false

    readonly property bool darkLook: mainAppWindow.mode === "dark"

    component SlotTitle: Label {
        color: lutColumn.darkLook ? "#ffffff" : "#000000"
    }

    PageButton {
        id: showAdvancedButton
        objectName: "showAdvancedButton"
        label: lutColumn.showAdvanced === true ? "<<  Collapse" : "More  >>"
        // White, as the other captions of the dark look; on the light look's
        // face it would not read, so the light look's text colour there.
        labelColor: lutColumn.darkLook ? "#FFFFFF" : "#000000"
        tooltip: qsTr("Show LUT Boxes")
        backgroundWidth: 80
        Layout.minimumWidth: 100
        onClicked: lutColumn.showAdvanced = lutColumn.showAdvanced === true ? false : true
    }

    Action { shortcut: "A"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_INPUT1) }
    Action { shortcut: "B"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_INPUT2) }
    Action { shortcut: "C"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_INPUT3) }
    Action { shortcut: "D"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_INPUT4) }
    Action { shortcut: "E"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_INPUT5) }
    Action { shortcut: "1"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_F1) }
    Action { shortcut: "2"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_F2) }
    Action { shortcut: "3"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_F3) }
    Action { shortcut: "4"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_F4) }
    Action { shortcut: "5"; enabled: lutColumn.visible; onTriggered: loadedHardware.sendKey(Monitor.MNCP_KEY_F5) }

    RowLayout {
        spacing: 5

        // The type and function pair alone says which of the monitor's LUTs
        // a slot works on. A hidden cell takes no place, so the visible ones
        // fill the columns in this order.
        GridLayout {
            id: lutGrid
            objectName: "lutGrid"
            columns: 3
            rowSpacing: 20
            columnSpacing: 10
            Layout.margins: 5
            enabled: loadedHardware.state === Monitor.ConnectedState

            GridLayout {
                columns: 2
                visible: lutColumn.showAdvanced === true
                SlotTitle { text: qsTr("Front DIT 1D LUT") }
                Label {}
                Lut {
                    id: frontdit1dlut
                    objectName: "frontdit1dlut"
                    visible: lutColumn.showAdvanced === true
                    type: Monitor.LUT_TYPE_1D
                    func: Monitor.LUT_FUNC_DIT
                }
            }
            GridLayout {
                columns: 2
                visible: lutColumn.showAdvanced === true
                SlotTitle { text: qsTr("DIT 3D LUT") }
                Label {}
                Lut {
                    id: dit3dlut
                    objectName: "dit3dlut"
                    visible: lutColumn.showAdvanced === true
                    type: Monitor.LUT_TYPE_3D
                    func: Monitor.LUT_FUNC_DIT
                }
            }
            GridLayout {
                columns: 2
                visible: lutColumn.showAdvanced === true
                SlotTitle { text: qsTr("Post DIT 1D LUT") }
                Label {}
                Lut {
                    id: postdit1dlut
                    objectName: "postdit1dlut"
                    visible: lutColumn.showAdvanced === true
                    type: Monitor.LUT_TYPE_1D
                    func: Monitor.LUT_FUNC_POST_DIT
                }
            }
            GridLayout {
                columns: 2
                visible: lutColumn.showAdvanced === true
                SlotTitle { text: qsTr("Front Calibration 1D  LUT") }
                Label {}
                LutWZ {
                    id: frontcalibration1dLut
                    objectName: "frontcalibration1dLut"
                    visible: lutColumn.showAdvanced === true
                    type: Monitor.LUT_TYPE_1D
                    func: Monitor.LUT_FUNC_CALIBRATION
                }
            }
            GridLayout {
                columns: 2
                SlotTitle { text: qsTr("Calibration 3D LUT") }
                Label {}
                LutWZ {
                    id: calibration3dLut
                    objectName: "calibration3dLut"
                    type: Monitor.LUT_TYPE_3D
                    func: Monitor.LUT_FUNC_CALIBRATION
                }
            }
            GridLayout {
                columns: 2
                SlotTitle { text: qsTr("Post Calibration 1D LUT") }
                Label {}
                LutWZ {
                    id: postcalibration1dLut
                    objectName: "postcalibration1dLut"
                    type: Monitor.LUT_TYPE_1D
                    func: Monitor.LUT_FUNC_POST_CALIBRATION
                }
            }
        }
    }

    RowLayout {
        id: keyRow
        spacing: 40

        // Up, Menu, Enter and Down in a cross; the arrow keys press them
        // (Left is Menu, Right is Enter) while this page is shown.
        MenuButtonsOSD {
            id: keyPad
            objectName: "keyPad"
        }

        ColumnLayout {
            spacing: 5

            KeyRow {
                id: inputSelectKeys
                objectName: "inputSelectKeys"
                keys: [
                    { label: qsTr("SDI 1"), key: Monitor.MNCP_KEY_INPUT1, trace: "SDI1" },
                    { label: qsTr("SDI 2"), key: Monitor.MNCP_KEY_INPUT2 },
                    { label: qsTr("SDI 3"), key: Monitor.MNCP_KEY_INPUT3 },
                    { label: qsTr("SDI 4"), key: Monitor.MNCP_KEY_INPUT4 },
                    { label: qsTr("DP"), key: Monitor.MNCP_KEY_INPUT5 }
                ]
            }
            KeyRow {
                id: functionKeys
                objectName: "functionKeys"
                keys: [
                    { label: qsTr("F1"), key: Monitor.MNCP_KEY_F1 },
                    { label: qsTr("F2"), key: Monitor.MNCP_KEY_F2 },
                    { label: qsTr("F3"), key: Monitor.MNCP_KEY_F3 },
                    { label: qsTr("F4"), key: Monitor.MNCP_KEY_F4 },
                    { label: qsTr("F5"), key: Monitor.MNCP_KEY_F5 }
                ]
            }
        }
    }

    RowLayout {
        spacing: 5

        // No keys of their own: the General page's knob keys already act
        // while this page is shown.
        GridLayout {
            id: rotaryGrid
            objectName: "rotaryGrid"
            columns: 5
            columnSpacing: 2

            // The Phase knob's number is the base of the knob numbers.
            KnobControl {
                id: rotaryBox
                objectName: "rotaryBox"
                name: "Phase"
                number: 0
                matchWidth: rotaryBox.anticlockwiseWidth
            }
            KnobControl {
                id: rotaryBox2
                objectName: "rotaryBox2"
                name: "Chroma"
                number: rotaryBox.number + 1
                matchWidth: rotaryBox.anticlockwiseWidth
            }
            KnobControl {
                id: rotaryBox3
                objectName: "rotaryBox3"
                name: "Brightness"
                number: rotaryBox.number + 2
                matchWidth: rotaryBox.anticlockwiseWidth
            }
            KnobControl {
                id: rotaryBox4
                objectName: "rotaryBox4"
                name: "Contrast"
                number: rotaryBox.number + 3
                matchWidth: rotaryBox.anticlockwiseWidth
            }
            KnobControl {
                id: rotaryBox5
                objectName: "rotaryBox5"
                name: "Volume"
                number: rotaryBox.number + 4
                matchWidth: rotaryBox.anticlockwiseWidth
            }
        }
    }
}
