import QtQuick 2.15
import QtQuick.Controls 1.4

// A button whose label wraps inside it: a little larger than its inner
// button, the label centred and clipped.
Item {
    id: newButton
    property alias text: label.text
    signal clicked()

    implicitWidth: button.implicitWidth + 5
    implicitHeight: button.implicitHeight + 10

    Button {
        id: button
        anchors.fill: parent
        onClicked: newButton.clicked()

        Text {
            id: label
            objectName: "newButtonLabel"
            anchors.fill: parent
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            clip: true
        }
    }
}
