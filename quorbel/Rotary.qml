import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15

// One rotary control of the box: push the knob, or turn it one step either
// way. The page that places it sets its title and knob number.
GroupBox {
    id: rotaryBox

    property int number: 0

    ColumnLayout {
        spacing: 5

        Button {
            objectName: "push"
            text: qsTr("Push")
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: acwButton.width
            onClicked: loadedHardware.sendRotary(0, rotaryBox.number)
        }
        Button {
            objectName: "clockwise"
            text: qsTr("clockwise")
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: acwButton.width
            onClicked: loadedHardware.sendRotary(1, rotaryBox.number)
        }
        Button {
            id: acwButton
            objectName: "anticlockwise"
            text: qsTr("anticlockwise")
            Layout.alignment: Qt.AlignHCenter
            onClicked: loadedHardware.sendRotary(2, rotaryBox.number)
        }
    }
}
