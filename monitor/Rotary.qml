import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15

// One rotary control of the older monitor pages: push the knob, or turn it
// one step either way. The user of the control sets its title and knob.
GroupBox {
    id: rotaryBox

    property int number: 0

    ColumnLayout {
        spacing: 5

        Button {
            objectName: "push"
            text: qsTr("Push")
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: incrementButton.width
            onClicked: loadedHardware.sendRotary(0, rotaryBox.number)
        }
        Button {
            id: incrementButton
            objectName: "increment"
            text: qsTr("Increment (+)")
            Layout.alignment: Qt.AlignHCenter
            onClicked: loadedHardware.sendRotary(1, rotaryBox.number)
        }
        Button {
            objectName: "decrement"
            text: qsTr("Decrement (-)")
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: incrementButton.width
            onClicked: loadedHardware.sendRotary(2, rotaryBox.number)
        }
    }
}
