.pragma library

// Texts a device tab shows for its device's connection state. The states
// are the values of QAbstractSocket::SocketState, which both device types
// give QML as UnconnectedState, ConnectingState and ConnectedState.
var UnconnectedState = 0
var ConnectingState = 2
var ConnectedState = 3

function statusText(state) {
    if (state === ConnectedState)
        return qsTr("Connected")
    if (state === UnconnectedState)
        return qsTr("Disconnected")
    if (state === ConnectingState)
        return qsTr("Connecting")
    return qsTr("Unknown: ") + state
}

// The older box window's colours.
function statusColor(state) {
    return state === ConnectedState ? "green" : "red"
}

// The device tabs' and headers' colours: green while connected, red in any
// other state, so that the state reads at a glance. Plain "green" and "red"
// fall short of 4.5:1 on the dark look's grey; these shades read at 8.3:1
// and 6.3:1 on its "#222222", and at 5.4:1 and 5.6:1 on the light look's
// "#ececec".
function stateColour(state, dark) {
    if (state === ConnectedState)
        return dark ? "#5fd35f" : "#1b6e20"
    return dark ? "#ff7b7b" : "#b71c1c"
}

function buttonText(state) {
    if (state === UnconnectedState)
        return qsTr("Connect")
    if (state === ConnectedState)
        return qsTr("Disconnect")
    return qsTr("Cancel")
}

// The height the tab shown in a window's tab view needs (0 while none is
// built); the window makes its tab view that tall.
function shownTabHeight(tabView) {
    var tab = tabView.count > 0 && tabView.currentIndex >= 0 ? tabView.getTab(tabView.currentIndex) : null
    return tab && tab.item && tab.item.contentHeight ? tab.item.contentHeight : 0
}
