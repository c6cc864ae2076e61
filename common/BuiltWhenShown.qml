import QtQuick 2.15

// A part of a page built the first time it is shown (`shown` true) and then
// kept for the page's life, with whatever the user left in it: a page builds
// what is on screen, and the parts of other modes or models cost megabytes
// that most tabs never use.
Loader {
    property bool shown: false

    visible: shown
    active: false
    onShownChanged: if (shown) active = true
    Component.onCompleted: if (shown) active = true
}
