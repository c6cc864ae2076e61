import QtQuick 2.15
import QtQuick.Window 2.15

// Declared inside a field that takes the keyboard focus in a part of a page
// that hides (a mode's group, a slot row, the address box of a device that
// connects): when the field is hidden while it holds the focus, the focus
// goes back to its window. Qt leaves the focus with a hidden item, and a
// text field would go on taking every key that types something - the
// window's and the page's keys among them - until Tab moved it on.
Item {
    width: 0
    height: 0
    // Hidden with the field it is declared in.
    onVisibleChanged: {
        if (visible || !parent || !parent.activeFocus)
            return
        // The outermost item of the focus chain holds the focus for the
        // whole window; once it lets go, the window's root has it, as
        // before anything was clicked.
        var holder = parent
        for (var p = parent.parent; p && p !== Window.contentItem; p = p.parent) {
            if (p.activeFocus)
                holder = p
        }
        holder.focus = false
    }
}
