import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "qrc:/common/ButtonLook.js" as ButtonLook

// A round button that is lit while the value it stands for is the one the
// box reported (or the model holds); a click only asks, the light follows
// the value.
Button {
    id: indicator

    property bool lit: false
    property int diameter: 20

    style: ButtonStyle {
        background: Rectangle {
            implicitWidth: indicator.diameter
            implicitHeight: indicator.diameter
            radius: 10
            border.color: ButtonLook.frame(mainAppWindow.mode === "dark", control.enabled, "#000000")
            border.width: 2
            color: indicator.lit ? "#66ff33" : "#CCC"
        }
    }
}
