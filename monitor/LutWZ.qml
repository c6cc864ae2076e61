import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common"
import "qrc:/common/ButtonLook.js" as ButtonLook

// A colour-space LUT slot of the monitor: store a LUT file in the slot of a
// colour space, recall the slot of a colour space. The monitor numbers these
// slots from 1, in the order of the list. `type` and `func` name the LUT
// every call goes to. A choice in a list sends nothing by itself.
GroupBox {
    id: lutBox

    property int type: Monitor.LUT_TYPE_1D
    property int func: Monitor.LUT_FUNC_CALIBRATION

    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property var colourSpaces: ["Rec 709", "DCI P3", "BT.2020", "BT. 2020 - ST 2084",
                                         "P3-D65 - ST 2084", "HLG-2020"]

    function traceChoice(combo) {
        console.info("ComboBox Changed.   Index: " + combo.currentIndex + "   Value:  " + combo.currentText)
    }

    Component {
        id: comboStyle
        ComboBoxStyle {
            textColor: lutBox.darkLook ? "#ffffff" : "#000000"
            // The list opens on the platform's light face in either look: its
            // entries take the light look's text colour, which reads there.
            __dropDownStyle: MenuStyle {
                __labelColor: "#000000"
                __selectedLabelColor: "#000000"
                __maxPopupHeight: 600
                __menuItemType: "comboboxitem"
                __scrollerStyle: ScrollViewStyle {}
            }
            background: Rectangle {
                implicitHeight: 30
                border.width: 1
                border.color: lutBox.darkLook ? "#000000" : "#999999"
                gradient: Gradient {
                    GradientStop {
                        position: 0
                        color: lutBox.darkLook ? (control.pressed ? "#000000" : "#323232")
                                               : (control.pressed ? "#cacaca" : "#ededed")
                    }
                    GradientStop {
                        position: 1
                        color: lutBox.darkLook ? (control.pressed ? "#000000" : "#222222")
                                               : (control.pressed ? "#ababab" : "#cdcdcd")
                    }
                }
                // A face of its own leaves out the platform's arrow: without
                // one the list reads as a button.
                Text {
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\u25be"
                    font.pixelSize: 12
                    color: ButtonLook.caption(lutBox.darkLook, control.enabled,
                                              lutBox.darkLook ? "#ffffff" : "#000000")
                }
            }
        }
    }

    ColumnLayout {
        spacing: 15

        RowLayout {
            id: saveLutRow
            spacing: 15
            SlotComboBox {
                id: save_cal3DCombo
                objectName: "save_cal3DCombo"
                Layout.minimumWidth: 130
                activeFocusOnPress: true
                model: lutBox.colourSpaces
                style: comboStyle
                onCurrentTextChanged: lutBox.traceChoice(save_cal3DCombo)
            }
            LutStoreButton {
                objectName: "saveButton"
                type: lutBox.type
                func: lutBox.func
                slot: save_cal3DCombo.currentIndex + 1
            }
        }

        RowLayout {
            id: loadLutRow
            spacing: 15
            SlotComboBox {
                id: load_cal3DCombo
                objectName: "load_cal3DCombo"
                Layout.minimumWidth: 130
                activeFocusOnPress: true
                model: lutBox.colourSpaces
                style: comboStyle
                onCurrentTextChanged: lutBox.traceChoice(load_cal3DCombo)
            }
            PageButton {
                objectName: "loadButton"
                label: qsTr("Load")
                backgroundWidth: 80
                onClicked: loadedHardware.loadLut(lutBox.type, lutBox.func, load_cal3DCombo.currentIndex + 1)
            }
        }
    }
}
