import QtQuick 2.15
import QtQuick.Controls.Styles 1.4

// The round indicator of the box's and the capture windows' radio buttons,
// the same in both looks: a grey ring ("darkblue" while the button has the
// focus) with a green dot while it is selected. The caption stays the
// platform's; RadioStyle draws it in the page's look.
//
//     Component { id: radioStyle; RadioIndicatorStyle {} }
RadioButtonStyle {
    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        radius: 9
        border.width: 1
        border.color: control.activeFocus ? "darkblue" : "gray"
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 9
            color: "#669933"
            visible: control.checked
        }
    }
}
