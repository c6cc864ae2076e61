// Would create the channel box of one channel of the importing document's
// device (`loadedHardware`) inside its item `chGrid`. Nothing calls it, and no
// document declares chGrid. The monitor, box and application resources all
// serve this one file beside their documents, so "ChannelComponent.qml" is
// looked up in the importer's own folder.
var chComponent
var chObject

function channelCreate(gid) {
    chComponent = Qt.createComponent("ChannelComponent.qml")
    if (chComponent.status === Component.Ready)
        finishCreation(gid)
    else if (chComponent.status === Component.Error)
        console.log("Error loading chComponent:", chComponent.errorString())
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
