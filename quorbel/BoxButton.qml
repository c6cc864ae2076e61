import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "qrc:/common/ButtonLook.js" as ButtonLook

// The look every button of the box pages shares: no text of its own, a
// centred caption over a bordered two-stop gradient. Colours follow
// mainAppWindow.mode ("dark" or any other look).
//
// `marked` draws the green border of a selected choice (the state the box
// reports, never the click); `markedShade` also tints the lower stop while
// marked. `pressedShade` false keeps the gradient the same while pressed.
Button {
    id: boxButton

    property string label
    property int backgroundWidth: 120
    property int backgroundHeight: 30
    property int backgroundRadius: 0
    property real backgroundOpacity: 1.0
    property bool marked: false
    property bool markedShade: false
    property bool pressedShade: true
    readonly property bool darkLook: mainAppWindow.mode === "dark"

    Text {
        id: caption
        objectName: "caption"
        anchors.fill: parent
        text: boxButton.label
        color: ButtonLook.caption(boxButton.darkLook, boxButton.enabled, boxButton.darkLook ? "#ffffff" : "#000000")
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    style: ButtonStyle {
        background: Rectangle {
            readonly property bool down: boxButton.pressedShade && control.pressed
            // A caption that outgrows the size asked for still keeps the
            // style's padding, as the text of a plain button does.
            implicitWidth: Math.max(boxButton.backgroundWidth, caption.implicitWidth + padding.left + padding.right)
            implicitHeight: Math.max(boxButton.backgroundHeight, caption.implicitHeight + padding.top + padding.bottom)
            radius: boxButton.backgroundRadius
            opacity: boxButton.backgroundOpacity
            border.width: boxButton.marked ? 2 : 1
            border.color: boxButton.marked ? "#669933"
                                           : ButtonLook.frame(boxButton.darkLook, control.enabled,
                                                              boxButton.darkLook ? "#000000" : "#999999")
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: boxButton.darkLook ? (down ? "#000000" : "#323232")
                                              : (down ? "#cacaca" : "#ededed")
                }
                GradientStop {
                    position: 1
                    color: down ? (boxButton.darkLook ? "#000000" : "#ababab")
                                : boxButton.marked && boxButton.markedShade
                                  ? (boxButton.darkLook ? "#223622" : "#ced7ce")
                                  : (boxButton.darkLook ? "#222222" : "#cdcdcd")
                }
            }
        }
    }
}
