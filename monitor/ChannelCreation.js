// Would create one channel box per channel of the tab's device inside the
// grid `chGrid` of the importing document. Nothing calls it, and no document
// declares chGrid.
var chComponent
var chObject

function channelCreate(id) {
    chComponent = Qt.createComponent("ChannelComponent.qml")
    if (chComponent.status === Component.Ready)
        finishCreation(id)
    else if (chComponent.status === Component.Error)
        console.log("Error loading chComponent:", chComponent.errorString())
}

function finishCreation(id) {
    chObject = chComponent.createObject(chGrid, { "channel": loadedHardware.channels[id], "gid": id })
    if (chObject === null)
        console.log("Error creating channel object")
}
