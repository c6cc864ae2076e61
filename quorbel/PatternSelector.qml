import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.15
import "qrc:/common/ButtonLook.js" as ButtonLook

// A circular selector of the test-pattern groups with its label: lit by
// what the box reports (`lit`), not by the click.
RowLayout {
    id: selector

    property alias label: selectorLabel.text
    property bool lit: false
    readonly property bool darkLook: mainAppWindow.mode === "dark"

    signal clicked()

    Button {
        objectName: selector.objectName + "Button"
        Layout.alignment: Qt.AlignRight
        onClicked: selector.clicked()
        style: ButtonStyle {
            background: Rectangle {
                implicitWidth: 20
                implicitHeight: 20
                radius: 10
                border.width: 2
                border.color: ButtonLook.frame(mainAppWindow.mode === "dark", control.enabled, "#000000")
                color: selector.lit ? "#66ff33" : "#ccc"
            }
        }
    }
    Label {
        id: selectorLabel
        Layout.alignment: Qt.AlignLeft
        color: selector.darkLook ? "#ffffff" : "#000000"
    }
}
