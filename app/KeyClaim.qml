import QtQuick 2.15

// Holds the main window's claim on one key sequence while `active` is true
// (see claimKey in main.qml): while it holds the claim, the window's own
// action for that key is disabled and the page's action has the key alone.
// Give it the page action's key and bind `active` to the action's enabled:
//
//   Action { id: pageExport; shortcut: "Ctrl+S"; enabled: page.visible }
//   KeyClaim { sequence: "Ctrl+S"; active: pageExport.enabled }
//
// The claim goes back when `active` turns false, the sequence changes or the
// object is destroyed. The look keys cannot be claimed (see main.qml). Without a main window around (a page tested on its
// own) it does nothing.
QtObject {
    id: keyClaim
    property string sequence: ""
    property bool active: false

    property var claimWindow: null // the window that holds our claim
    property string heldSequence: ""
    property bool completed: false

    function hostWindow() {
        try {
            return typeof mainAppWindow !== "undefined" && mainAppWindow && mainAppWindow.claimKey
                ? mainAppWindow : null
        } catch (e) {
            return null
        }
    }

    function release() {
        if (claimWindow && heldSequence !== "") {
            try {
                claimWindow.releaseKey(heldSequence)
            } catch (e) {
                // The window is being torn down with us.
            }
        }
        claimWindow = null
        heldSequence = ""
    }

    function sync() {
        if (!completed)
            return
        var want = active && sequence !== "" ? sequence : ""
        if (want === heldSequence && (want === "" || claimWindow))
            return
        release()
        var w = want !== "" ? hostWindow() : null
        if (w) {
            w.claimKey(want)
            claimWindow = w
            heldSequence = want
        }
    }

    onActiveChanged: sync()
    onSequenceChanged: sync()
    Component.onCompleted: {
        completed = true
        sync()
    }
    Component.onDestruction: release()
}
