// Builds one "ChannelComponent.qml" object per channel record of a device,
// under parentItem. Returns the objects made; a component that cannot be
// loaded makes none and says why.
function channelCreate(parentItem, hardware) {
    var made = []
    if (!hardware || !hardware.channels)
        return made
    var component = Qt.createComponent("ChannelComponent.qml")
    if (component.status !== Component.Ready) {
        console.log("ChannelCreation: " + component.errorString())
        return made
    }
    for (var i = 0; i < hardware.channels.length; ++i) {
        var object = component.createObject(parentItem, { "channel": hardware.channels[i] })
        if (object)
            made.push(object)
        else
            console.log("ChannelCreation: channel " + i + " could not be created")
    }
    return made
}
