import QtQuick 2.15
import QtQuick.Dialogs 1.3

// Profile export and import: the file dialogs, the questions and the
// messages. The host gives it its tab list store and its look store, opens
// the dialogs from its menu and keys, and rebuilds its window on imported().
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
            errorFileRead.open()
            return false
        }
        if (!sessionStore.importProfile(profileStore.getInfo())) {
            errorFileStruct.open()
            return false
        }
        imported()
        return true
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
        id: errorFileRead
        title: "Problem Importing Profile"
        text: qsTr("The file could not be read. Please try another file.")
        icon: StandardIcon.Warning
        standardButtons: StandardButton.Ok
    }
}
