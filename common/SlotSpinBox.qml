import QtQuick 2.15
import QtQuick.Controls 1.4

// The Id of a LUT or frame slot, or any number that names what a command
// acts on. A Controls 1 spin box steps on every wheel turn over it, even
// while the user scrolls the page past it, which quietly retargets the
// command; this one takes the wheel only while it has the keyboard focus,
// and otherwise leaves it to the page, which scrolls.
SpinBox {
    id: spin

    FocusBackWhenHidden {}

    Component.onCompleted: {
        // The spin box turns the wheel into steps in a mouse area of its
        // own, the one without a name (its arrows' areas have names and
        // leave the wheel alone). Disabled, it lets the wheel through; the
        // text field and the arrows still take clicks and give the focus.
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (child.objectName === "" && child.wheel !== undefined && child.pressAndHold !== undefined) {
                child.enabled = Qt.binding(function () { return spin.activeFocus })
                return
            }
        }
        console.warn("SlotSpinBox: the spin box's wheel area was not found; the wheel steps the Id")
    }
}
