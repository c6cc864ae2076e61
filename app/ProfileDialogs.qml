import QtQuick 2.15
import QtQuick.Dialogs 1.3

// Profile export and import: the file dialogs, the questions and the
// messages, and the tab list store's own messages (a list kept aside, a
// failed write). The host gives it its tab list store and its look store,
// opens the dialogs from its menu and keys, and rebuilds its window on
// imported().
Item {
    id: profileDialogs

    property var sessionStore: null   // SessionManager
    property var profileStore: null   // DeviceProfile

    // The store now holds the profile's records (and the tab list file says
    // so); the host replaces its tabs with them.
    signal imported()

    property alias fileDialog3: fileDialog3
    property alias exportMessage: exportMessage
    property alias exportFailed: exportFailed
    property alias fileDialog: fileDialog
    property alias errorMessage: errorMessage
    property alias errorFileStruct: errorFileStruct
    property alias errorFileRead: errorFileRead
    property alias tabListMessage: tabListMessage

    function openExport() {
        fileDialog3.open()
    }

    function openImport() {
        fileDialog.open()
    }

    // Writes the saved tab records to the file at url (a file URL or a
    // path) and says so; true when the file holds them.
    function exportTabs(url) {
        var where = String(url)
        var ok = false
        if (!sessionStore.readFromDisk()) {
            exportFailed.text = qsTr("There are no saved tabs to export.")
        } else if (where === "") {
            exportFailed.text = qsTr("Your profile could not be saved.")
        } else {
            var text = sessionStore.profileText()
            console.log(text)
            console.log(where)
            ok = profileStore.exportTabs("", where, text)
            if (!ok)
                exportFailed.text = qsTr("Your profile could not be saved.")
        }
        if (ok)
            exportMessage.open()
        else
            exportFailed.open()
        return ok
    }

    // Reads the profile at url and, when it is sound, replaces every saved
    // record with its records and emits imported(). Otherwise it says why
    // and changes nothing.
    function importTabs(url) {
        var where = String(url)
        console.log(where)
        if (!profileStore.importTabs(where)) {
            errorFileRead.text = qsTr("The profile could not be read: %1. Please try another file.")
                                     .arg(profileStore.importError())
            errorFileRead.open()
            return false
        }
        var text = profileStore.getInfo()
        var problem = sessionStore.profileProblem(text)
        if (problem !== "") {
            console.warn("Profile refused: " + problem)
            errorFileStruct.open()
            return false
        }
        if (!sessionStore.importProfile(text)) {
            // A sound profile whose tab list could not be written: the store
            // has said why (saveFailed), this says what it means.
            tellTabList(qsTr("The profile was not imported; your tabs are as they were."))
            return false
        }
        imported()
        return true
    }

    // One message for all the store has to say: a list kept aside and a
    // failed write may come together, and neither may hide the other.
    function tellTabList(line) {
        var text = tabListMessage.text
        if (text.split("\n\n").indexOf(line) < 0)
            text = text === "" ? line : text + "\n\n" + line
        tabListMessage.text = text
        // Opened once the caller is done: the store also speaks while the
        // window is still being built.
        Qt.callLater(tabListMessage.open)
    }

    Connections {
        target: profileDialogs.sessionStore
        function onSaveFailed(reason) {
            profileDialogs.tellTabList(qsTr("The tab list could not be saved: %1").arg(reason))
        }
        function onTabListKeptAside(asidePath, why) {
            var text = qsTr("The saved tab list could not be read whole (%1). It has been kept, as it was, in %2.")
            profileDialogs.tellTabList(text.arg(why).arg(asidePath))
        }
    }

    FileDialog {
        id: fileDialog3
        title: "Please choose a file"
        selectExisting: false
        nameFilters: ["Text Files (*.txt)"]
        folder: shortcuts.desktop
        onAccepted: profileDialogs.exportTabs(fileDialog3.fileUrl)
        onRejected: console.log("Canceled")
    }

    MessageDialog {
        id: exportMessage
        title: "Exported Tabs"
        text: "Your profile has been saved."
        icon: StandardIcon.Question
        standardButtons: StandardButton.Ok
    }

    MessageDialog {
        id: exportFailed
        title: "Problem Exporting Profile"
        text: qsTr("Your profile could not be saved.")
        icon: StandardIcon.Warning
        standardButtons: StandardButton.Ok
    }

    FileDialog {
        id: fileDialog
        title: "Please choose a file to import"
        nameFilters: ["Text Files (*.txt)", "All files (*)"]
        folder: shortcuts.desktop
        onAccepted: errorMessage.open()
        onRejected: console.log("Canceled")
    }

    MessageDialog {
        id: errorMessage
        title: "Import Tabs"
        text: "All current tabs will be deleted. Continue?"
        icon: StandardIcon.Question
        standardButtons: StandardButton.Yes | StandardButton.No
        onYes: profileDialogs.importTabs(fileDialog.fileUrl)
        onNo: console.log("aborted")
    }

    MessageDialog {
        id: errorFileStruct
        title: "Problem Importing Profile"
        text: "Incorrect file structure. Please try another file."
        icon: StandardIcon.Question
        standardButtons: StandardButton.Ok
    }

    MessageDialog {
        id: tabListMessage
        title: qsTr("Tab List")
        icon: StandardIcon.Warning
        standardButtons: StandardButton.Ok
        // Read and closed: the next message starts afresh.
        onVisibilityChanged: if (!visible) text = ""
    }

    MessageDialog {
        id: errorFileRead
        title: "Problem Importing Profile"
        text: qsTr("The file could not be read. Please try another file.")
        icon: StandardIcon.Warning
        standardButtons: StandardButton.Ok
    }
}
