import QtQuick 2.15
import QtQuick.Controls.Styles 1.4

// The look of a device tab's text fields.
TextFieldStyle {
    readonly property bool dark: mainAppWindow.mode === "dark"
    textColor: dark ? "#ffffff" : "#000000"
    background: Rectangle {
        color: dark ? "#171717" : "#ffffff"
        implicitWidth: 150
        implicitHeight: 24
    }
}
