import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common"

// A numbered LUT slot of the monitor: switch slot Id on or off, store a LUT
// file in slot Id, recall slot Id. The user counts slots from 1 to 16, the
// monitor from 0 to 15. `type` and `func` name the LUT every call goes to.
//
// Nothing here is read back from the monitor: the switch shows what the
// user last did, taken back when the monitor refuses it, and each Id is read
// when its action fires.
GroupBox {
    id: lutBox
    width: implicitWidth

    property int type: Monitor.LUT_TYPE_1D
    property int func: Monitor.LUT_FUNC_DIT

    readonly property bool darkLook: mainAppWindow.mode === "dark"

    // The switch command last sent ({ slot, on }), until the monitor refuses
    // it; a refusal of exactly that command puts the switch back without
    // sending anything.
    property var asked: null
    property bool takingBack: false

    Component {
        id: idSpinStyle
        SlotSpinBoxStyle { dark: lutBox.darkLook }
    }

    ColumnLayout {
        width: implicitWidth
        spacing: 15

        RowLayout {
            id: switchLutRow
            SlotSpinBox {
                id: switchSpin
                objectName: "switchSpin"
                minimumValue: 1
                maximumValue: 16
                prefix: qsTr("Id: ")
                style: idSpinStyle
            }
            Label { Layout.fillWidth: true }
            Switch {
                id: lutSwitch
                objectName: "lutSwitch"
                // Space toggles it too, so every change of state counts,
                // not only clicks.
                onCheckedChanged: {
                    if (lutBox.takingBack)
                        return
                    lutBox.asked = { slot: switchSpin.value - 1, on: checked }
                    loadedHardware.setLut(lutBox.type, lutBox.func, lutBox.asked.slot, checked)
                }
            }
        }

        RowLayout {
            id: saveLutRow
            spacing: 15
            SlotSpinBox {
                id: saveSpin
                objectName: "saveSpin"
                minimumValue: 1
                maximumValue: 16
                prefix: qsTr("Id: ")
                style: idSpinStyle
            }
            LutStoreButton {
                objectName: "saveButton"
                type: lutBox.type
                func: lutBox.func
                slot: saveSpin.value - 1
            }
        }

        RowLayout {
            id: loadLutRow
            spacing: 15
            SlotSpinBox {
                id: loadSpin
                objectName: "loadSpin"
                minimumValue: 1
                maximumValue: 16
                prefix: qsTr("Id: ")
                style: idSpinStyle
            }
            PageButton {
                objectName: "loadButton"
                label: qsTr("Load")
                backgroundWidth: 80
                onClicked: loadedHardware.loadLut(lutBox.type, lutBox.func, loadSpin.value - 1)
            }
        }
    }

    Connections {
        target: loadedHardware
        function onProtocolError(protocol, request, status) {
            var asked = lutBox.asked
            if (!asked || lutSwitch.checked !== asked.on
                    || !loadedHardware.isLutSwitch(protocol, request, lutBox.type, lutBox.func, asked.slot, asked.on))
                return
            lutBox.asked = null
            lutBox.takingBack = true
            lutSwitch.checked = !asked.on
            lutBox.takingBack = false
        }
    }
}
