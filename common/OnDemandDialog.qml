import QtQuick 2.15

// Holds a dialog that is made only when it opens and destroyed once it has
// closed. A QtQuick.Dialogs dialog costs megabytes whether it is shown or
// not (without a native dialog it is a whole QML window), so a page builds
// the dialogs it is showing and no others:
//
//     OnDemandDialog {
//         id: askDialog
//         MessageDialog { objectName: "askDialog"; ... }
//     }
//     ... askDialog.open()
//
// The dialog is a child of its holder, so it can be found under the page
// while it exists. State that must outlive one showing belongs to the page,
// which hands it in through open()'s properties or the dialog's bindings.
QtObject {
    id: holder

    default property Component component

    // The dialog from open() until it has closed, otherwise null.
    property QtObject dialog: null
    readonly property bool visible: dialog !== null && dialog.visible

    // Opens the dialog, made with `properties` as its initial values; one
    // that is already open is given them and raised again rather than made
    // twice. Returns the dialog, or null when it could not be made.
    function open(properties) {
        if (dialog === null) {
            var made = component.createObject(holder, properties || {})
            if (made === null) {
                console.warn("A dialog could not be made: " + component.errorString())
                return null
            }
            holder.fitToContent(made)
            made.visibilityChanged.connect(function () {
                if (made.visible)
                    return
                if (holder.dialog === made)
                    holder.dialog = null
                // Later, not now: this runs inside the dialog's own closing,
                // before its accepted or rejected handlers.
                made.destroy()
            })
            dialog = made
        } else if (properties) {
            for (var name in properties)
                dialog[name] = properties[name]
        }
        dialog.open()
        return dialog
    }

    // A dialog's window takes its content's size only as its minimum, which
    // only a window manager enforces: elsewhere a Dialog opens one pixel
    // tall (or at whatever width it asks for) and shows nothing of its
    // question or its buttons. The dialog grows to hold its content, now
    // and whenever the content grows; a size it asks for that is larger
    // stays.
    function fitToContent(dialog) {
        var content = dialog.contentItem
        if (!content)
            return
        var fit = function () {
            var w = Math.ceil(content.implicitWidth)
            var h = Math.ceil(content.implicitHeight)
            if (dialog.width < w)
                dialog.width = w
            if (dialog.height < h)
                dialog.height = h
        }
        content.implicitWidthChanged.connect(fit)
        content.implicitHeightChanged.connect(fit)
        fit()
    }

    function close() {
        if (dialog !== null)
            dialog.close()
    }
}
