import QtQuick 2.15
import QtQuick.Controls 1.4

// A button whose label wraps inside it: a little larger than its inner
// button, the label centred and clipped. It keeps the platform's face, which
// has no look of its own for a disabled button: the whole button fades.
Item {
    id: newButton
    property alias text: label.text
    signal clicked()

    implicitWidth: button.implicitWidth + 5
    implicitHeight: button.implicitHeight + 10

    Button {
        id: button
        anchors.fill: parent
        opacity: enabled ? 1 : 0.5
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
