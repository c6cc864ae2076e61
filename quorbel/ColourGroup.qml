import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.15
import "qrc:/common"

// One group of the test-pattern colour: three 10-bit code values, each a
// label, a slider and a field, and a button. `send` carries the three
// current values: when a slider is pressed, when it is released, and on
// the button. A typed value only moves its slider.
GroupBox {
    id: colourGroup

    // { label, name }: name gives the objectNames name + "Slider" / "Text".
    property var components: []
    property string buttonLabel
    property string buttonName
    property int spacingBetweenColumns: 20
    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property color textColour: darkLook ? "#FFFFFF" : "#000000"

    signal send(var values)

    function values() {
        var out = []
        for (var i = 0; i < rows.count; ++i)
            out.push(rows.itemAt(i).value)
        return out
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 5

        Repeater {
            id: rows
            model: colourGroup.components

            RowLayout {
                readonly property alias value: slider.value
                spacing: colourGroup.spacingBetweenColumns

                Label {
                    Layout.preferredWidth: 45
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData.label
                    color: colourGroup.textColour
                }

                Slider {
                    id: slider
                    objectName: modelData.name + "Slider"
                    Layout.preferredWidth: 246
                    minimumValue: 0
                    maximumValue: 1023
                    stepSize: 1
                    updateValueWhileDragging: true
                    value: 0
                    // A wheel turned to scroll the page would move the value
                    // under the pointer and stop the page: the slider takes the
                    // wheel only while it has the keyboard focus.
                    wheelEnabled: activeFocus
                    onPressedChanged: colourGroup.send(colourGroup.values())
                }

                TextField {
                    objectName: modelData.name + "Text"
                    Layout.preferredWidth: 42
                    Layout.alignment: Qt.AlignHCenter
                    activeFocusOnPress: true
                    validator: IntValidator { bottom: 0; top: 1023 }
                    // Typing into the field would end a plain binding.
                    Binding on text { value: String(Math.round(slider.value)) }
                    onEditingFinished: slider.value = parseInt(text, 10)
                    FocusBackWhenHidden {}
                    style: TextFieldStyle {
                        textColor: colourGroup.textColour
                        background: Rectangle {
                            implicitWidth: 42
                            implicitHeight: 24
                            color: colourGroup.darkLook ? "#171717" : "#ffffff"
                        }
                    }
                }
            }
        }

        BoxButton {
            objectName: colourGroup.buttonName
            Layout.alignment: Qt.AlignHCenter
            label: colourGroup.buttonLabel
            pressedShade: false
            onClicked: colourGroup.send(colourGroup.values())
        }
    }
}
