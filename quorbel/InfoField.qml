import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.15

// A text field of the box's second page, in the page's look. By default one
// part of a dotted address: digits only, up to 255 once complete.
TextField {
    id: field

    readonly property bool darkLook: mainAppWindow.mode === "dark"

    validator: IntValidator { bottom: 0; top: 255 }
    inputMethodHints: Qt.ImhDigitsOnly
    activeFocusOnPress: true
    Layout.preferredWidth: 40
    Layout.alignment: Qt.AlignHCenter

    style: TextFieldStyle {
        textColor: field.darkLook ? "#FFFFFF" : "#000000"
        background: Rectangle {
            color: field.darkLook ? "#171717" : "#ffffff"
            implicitWidth: 40
            implicitHeight: 24
        }
    }
}
