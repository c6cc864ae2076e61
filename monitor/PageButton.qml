import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "qrc:/common/ButtonLook.js" as ButtonLook

// The look every button of the monitor pages shares: no text of its own, a
// centred caption over a bordered two-stop gradient that darkens while
// pressed. Colours follow mainAppWindow.mode ("dark" or any other look).
Button {
    id: pageButton

    property string label
    property int backgroundWidth: 70
    property int backgroundHeight: 30
    readonly property bool darkLook: mainAppWindow.mode === "dark"
    property color labelColor: darkLook ? "#ffffff" : "#000000"

    Text {
        anchors.fill: parent
        text: pageButton.label
        color: ButtonLook.caption(pageButton.darkLook, pageButton.enabled, pageButton.labelColor)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    style: ButtonStyle {
        background: Rectangle {
            implicitWidth: pageButton.backgroundWidth
            implicitHeight: pageButton.backgroundHeight
            border.width: 1
            border.color: ButtonLook.frame(pageButton.darkLook, control.enabled, pageButton.darkLook ? "#000000" : "#999999")
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: pageButton.darkLook ? (control.pressed ? "#000000" : "#323232")
                                               : (control.pressed ? "#cacaca" : "#ededed")
                }
                GradientStop {
                    position: 1
                    color: pageButton.darkLook ? (control.pressed ? "#000000" : "#222222")
                                               : (control.pressed ? "#ababab" : "#cdcdcd")
                }
            }
        }
    }
}
