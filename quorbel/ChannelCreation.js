// Would create the channel box of one channel of the box inside the item
// `chGrid` of the importing document, which must also offer loadedHardware.
// Nothing calls it.
var chComponent
var chObject

function channelCreate(gid) {
    chComponent = Qt.createComponent("ChannelComponent.qml")
    if (chComponent.status === Component.Ready)
        finishCreation(gid)
}

function finishCreation(gid) {
    if (chComponent.status === Component.Ready) {
        chObject = chComponent.createObject(chGrid, { "channel": loadedHardware.channels[gid], "gid": gid })
        if (chObject === null)
            console.log("Error creating channel object")
    } else if (chComponent.status === Component.Error) {
        console.log("Error loading chComponent:", chComponent.errorString())
    }
}
