import QtQuick 2.15
import QtQuick.Dialogs 1.3
import MNCP 1.0
import "qrc:/common"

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

    // The dialogs are made when they open and destroyed once closed; what
    // outlives them is kept here: the files last chosen to export to and to
    // import from, and the tab list message while it gathers lines.
    property url exportUrl
    property url importUrl
    property string tabListText: ""

    function openExport() {
        fileDialog3.open()
    }

    function openImport() {
        fileDialog.open()
    }

    // The desktop folder, or the home folder where there is no desktop
    // folder: a dialog set to a folder that does not exist shows its name
    // over the list of another.
    function startFolder(shortcuts) {
        return profileStore.firstExistingFolder([shortcuts.desktop, shortcuts.home])
    }

    // Writes the saved tab records to the file at url (a file URL or a
    // path) and says so; true when the file holds them. The store reloads
    // the tab list first, unless its last write failed: then the records it
    // holds are newer than the file, and they are what is exported.
    function exportTabs(url) {
        var where = String(url)
        var ok = false
        var failure = qsTr("Your profile could not be saved.")
        if (!sessionStore.readFromDisk()) {
            failure = qsTr("There are no saved tabs to export.")
        } else if (where !== "") {
            var text = sessionStore.profileText()
            console.log(text)
            console.log(where)
            ok = profileStore.exportTabs("", where, text)
        }
        if (ok)
            exportMessage.open()
        else
            exportFailed.open({ text: failure })
        return ok
    }

    // Reads the profile at url and, when it is sound, replaces every saved
    // record with its records and emits imported(). Otherwise it says why
    // and changes nothing.
    function importTabs(url) {
        var where = String(url)
        console.log(where)
        if (!profileStore.importTabs(where)) {
            var why = where === "" ? qsTr("no file was chosen") : profileStore.importError()
            errorFileRead.open({ text: qsTr("The profile could not be read: %1. Please try another file.").arg(why) })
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
        var text = tabListText
        if (text.split("\n\n").indexOf(line) < 0)
            text = text === "" ? line : text + "\n\n" + line
        tabListText = text
        // Opened once the caller is done: the store also speaks while the
        // window is still being built.
        Qt.callLater(showTabList)
    }

    function showTabList() {
        tabListMessage.open({ text: tabListText })
    }

    Connections {
        target: profileDialogs.sessionStore
        function onSaveFailed(reason) {
            profileDialogs.tellTabList(qsTr("The tab list could not be saved: %1").arg(reason))
        }
        function onTabListLockUnusable(path, why, remedy) {
            var advice
            if (remedy === SessionManager.MoveItAway)
                advice = qsTr("Move it away so that the list can be locked again.")
            else if (remedy === SessionManager.AskItsOwner)
                advice = qsTr("It is another user's, and you may neither use it nor move it away: that user, or "
                              + "root, can let you write it or remove it, and then the list can be locked again.")
            else if (remedy === SessionManager.TakeOffItsMark)
                advice = qsTr("The system lets no one change it or move it: it may be marked immutable or append-only "
                              + "(lsattr shows such marks, and chattr, run as root, takes them off). Once it can be "
                              + "written, the list can be locked again.")
            else
                advice = qsTr("The list can be locked again once its folder can be written and its file system "
                              + "allows locks (on NFS, a mount with locking).")
            var text = qsTr("Tessaline cannot use the lock of its tab list, %1: %2. The tabs of this window are saved "
                            + "all the same, but a second Tessaline window may not know of this one, and then each "
                            + "would save over the other's tabs. ") + advice
            // In one pass: the path may hold "%2".
            profileDialogs.tellTabList(text.replace(/%([12])/g, function (marker, n) {
                return n === "1" ? path : why
            }))
        }
        function onTabListKeptAside(asidePath, why) {
            var text = qsTr("The saved tab list could not be read whole (%1). It has been kept, as it was, in %2.")
            // In one pass: the reason quotes the file, which may hold "%2".
            profileDialogs.tellTabList(text.replace(/%([12])/g, function (marker, n) {
                return n === "1" ? why : asidePath
            }))
        }
    }

    OnDemandDialog {
        id: fileDialog3
        FileDialog {
            title: "Please choose a file"
            selectExisting: false
            nameFilters: ["Text Files (*.txt)"]
            folder: profileDialogs.startFolder(shortcuts)
            onAccepted: {
                profileDialogs.exportUrl = fileUrl
                profileDialogs.exportTabs(fileUrl)
            }
            onRejected: console.log("Canceled")
        }
    }

    OnDemandDialog {
        id: exportMessage
        MessageDialog {
            title: "Exported Tabs"
            text: "Your profile has been saved."
            icon: StandardIcon.Question
            standardButtons: StandardButton.Ok
        }
    }

    OnDemandDialog {
        id: exportFailed
        MessageDialog {
            title: "Problem Exporting Profile"
            text: qsTr("Your profile could not be saved.")
            icon: StandardIcon.Warning
            standardButtons: StandardButton.Ok
        }
    }

    OnDemandDialog {
        id: fileDialog
        FileDialog {
            title: "Please choose a file to import"
            nameFilters: ["Text Files (*.txt)", "All files (*)"]
            folder: profileDialogs.startFolder(shortcuts)
            onAccepted: {
                // "Open" with no file selected accepts the folder shown,
                // which is no profile: say so, naming it, without asking to
                // replace the tabs first.
                if (String(fileUrl) === "") {
                    profileDialogs.importUrl = folder
                    profileDialogs.importTabs(folder)
                    return
                }
                profileDialogs.importUrl = fileUrl
                errorMessage.open()
            }
            onRejected: console.log("Canceled")
        }
    }

    OnDemandDialog {
        id: errorMessage
        MessageDialog {
            title: "Import Tabs"
            text: "All current tabs will be deleted. Continue?"
            icon: StandardIcon.Question
            standardButtons: StandardButton.Yes | StandardButton.No
            onYes: profileDialogs.importTabs(profileDialogs.importUrl)
            onNo: console.log("aborted")
        }
    }

    OnDemandDialog {
        id: errorFileStruct
        MessageDialog {
            title: "Problem Importing Profile"
            text: "Incorrect file structure. Please try another file."
            icon: StandardIcon.Question
            standardButtons: StandardButton.Ok
        }
    }

    OnDemandDialog {
        id: tabListMessage
        MessageDialog {
            title: qsTr("Tab List")
            icon: StandardIcon.Warning
            standardButtons: StandardButton.Ok
            // Read and closed: the next message starts afresh.
            onVisibilityChanged: if (!visible) profileDialogs.tabListText = ""
        }
    }

    OnDemandDialog {
        id: errorFileRead
        MessageDialog {
            title: "Problem Importing Profile"
            text: qsTr("The file could not be read. Please try another file.")
            icon: StandardIcon.Warning
            standardButtons: StandardButton.Ok
        }
    }
}
