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

// The older box window's colours; the device tabs show the state in their
// look's text colour, as neither green nor red reads on their backgrounds.
function statusColor(state) {
    return state === ConnectedState ? "green" : "red"
}

function buttonText(state) {
    if (state === UnconnectedState)
        return qsTr("Connect")
    if (state === ConnectedState)
        return qsTr("Disconnect")
    return qsTr("Cancel")
}
