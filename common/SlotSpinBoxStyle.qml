import QtQuick 2.15
import QtQuick.Controls.Styles 1.4
import "qrc:/common/ButtonLook.js" as ButtonLook

// The look of a slot's Id spin box: its text and field in the page's look,
// and arrows drawn in a colour that reads on that field. The platform's
// arrows are dark pictures, near black, which vanish on the dark look's
// field.
//
//     Component { id: spinStyle; SlotSpinBoxStyle { dark: page.darkLook } }
SpinBoxStyle {
    id: slotSpinStyle

    property bool dark: true
    // The field is at least this wide, and wide enough for "Id: 16".
    property int minimumWidth: 60

    textColor: ButtonLook.caption(dark, control.enabled, dark ? "#ffffff" : "#000000")

    background: Rectangle {
        implicitWidth: Math.max(slotSpinStyle.minimumWidth, styleData.contentWidth + padding.left + padding.right)
        implicitHeight: 25
        color: slotSpinStyle.dark ? "#171717" : "#ffffff"
    }

    incrementControl: Item {
        implicitWidth: padding.right
        Text {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 1
            text: "\u25b4"
            font.pixelSize: 12
            color: slotSpinStyle.arrowColour(styleData.upPressed)
        }
    }

    decrementControl: Item {
        implicitWidth: padding.right
        Text {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -1
            text: "\u25be"
            font.pixelSize: 12
            color: slotSpinStyle.arrowColour(styleData.downPressed)
        }
    }

    // Softer than the text until pressed, and dimmed as a disabled
    // button's caption is.
    function arrowColour(pressed) {
        var colour = pressed ? (dark ? "#ffffff" : "#000000") : (dark ? "#b4b4b4" : "#4a4a4a")
        return ButtonLook.caption(dark, control.enabled, colour)
    }
}
