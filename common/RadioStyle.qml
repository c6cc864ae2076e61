import QtQuick 2.15

// A radio button of the box's and the capture windows' own look: the round
// indicator, and the caption as plain text in the page's colour, set off
// from the indicator by `textPadding`.
//
//     Component { id: radioStyle; RadioStyle { textColor: look.text } }
RadioIndicatorStyle {
    id: radioStyle

    property color textColor
    property real textPadding: 20

    label: Text {
        text: control.text
        color: radioStyle.textColor
        leftPadding: radioStyle.textPadding
    }
}
