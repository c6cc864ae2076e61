import QtQuick 2.15
import QtQuick.Controls 1.4

// A list whose choice names what a command acts on (the slot of a colour
// space, the ANC packet to capture). A Controls 1 combo box steps through its
// list on every wheel turn over it, even while the user scrolls the page past
// it, which quietly retargets the next command; this one takes the wheel only
// while it has the keyboard focus, and otherwise leaves it to the page, which
// scrolls.
ComboBox {
    id: combo

    // The combo box's own mouse area both opens the list on a press and steps
    // on the wheel, so it cannot be switched off as the spin box's is.
    property MouseArea __ownArea: null

    function __takePresses() {
        if (__ownArea)
            __ownArea.enabled = true
    }

    Component.onCompleted: {
        for (var i = 0; i < children.length; ++i) {
            var child = children[i]
            if (child !== wheelGuard && child.wheel !== undefined && child.pressAndHold !== undefined) {
                __ownArea = child
                return
            }
        }
        console.warn("SlotComboBox: the combo box's mouse area was not found; the wheel steps the choice")
    }

    // Sees every wheel turn and press first and passes it on. Without the
    // focus, the combo box's area sits a turn out, so the turn goes past it to
    // the page; it is back for the next press or focused turn, even one that
    // comes in the same batch of input events.
    MouseArea {
        id: wheelGuard
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.AllButtons
        onPressed: {
            combo.__takePresses()
            mouse.accepted = false
        }
        onWheel: {
            if (combo.activeFocus) {
                combo.__takePresses()
            } else if (combo.__ownArea && combo.__ownArea.enabled) {
                combo.__ownArea.enabled = false
                Qt.callLater(combo.__takePresses)
            }
            wheel.accepted = false
        }
    }
}
