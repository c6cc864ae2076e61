import QtQuick 2.15
import QtQuick.Controls.Styles 1.4
import "qrc:/common/ButtonLook.js" as ButtonLook

// The look of a device tab's buttons (the label is a Text of the button,
// dimmed with ButtonLook.caption while the button is disabled).
ButtonStyle {
    readonly property bool dark: mainAppWindow.mode === "dark"
    background: Rectangle {
        border.width: 1
        border.color: ButtonLook.frame(dark, control.enabled, dark ? "#000000" : "#999999")
        gradient: Gradient {
            GradientStop {
                position: 0
                color: control.pressed ? (dark ? "#000000" : "#cacaca") : (dark ? "#323232" : "#ededed")
            }
            GradientStop {
                position: 1
                color: control.pressed ? (dark ? "#000000" : "#ababab") : (dark ? "#222222" : "#cdcdcd")
            }
        }
    }
}
