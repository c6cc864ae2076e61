import QtQuick 2.15
import QtTest 1.15
import MNCP 1.0
import "../../support/qml"

// Profile export and import as the dialogs drive them, against the real
// stores and files in this test file's private folders.
Item {
    id: host
    width: 400
    height: 300

    SignalSpy { id: importedSpy; signalName: "imported" }

    PageTestCase {
        name: "ProfileDialogs"
        when: windowShown

        property var sessions: null
        property var profiles: null
        property var dialogs: null
        readonly property string tabList: testFiles.dataHome + "/Kestrabel/TessalinesavedTabs.conf"

        function init() {
            testFiles.remove(tabList)
            sessions = createTemporaryQmlObject("import MNCP 1.0; SessionManager {}", host)
            profiles = createTemporaryQmlObject("import MNCP 1.0; DeviceProfile {}", host)
            var c = Qt.createComponent("qrc:/ProfileDialogs.qml")
            compare(c.status, Component.Ready, c.errorString())
            dialogs = createTemporaryObject(c, host, { "sessionStore": sessions, "profileStore": profiles })
            importedSpy.target = dialogs
            importedSpy.clear()
        }

        function cleanup() {
            var names = ["exportMessage", "exportFailed", "errorMessage", "errorFileStruct", "errorFileRead"]
            for (var i = 0; i < names.length; ++i)
                dialogs[names[i]].close()
        }

        function shown() {
            var names = ["exportMessage", "exportFailed", "errorFileStruct", "errorFileRead"]
            var out = []
            for (var i = 0; i < names.length; ++i) {
                if (dialogs[names[i]].visible)
                    out.push(names[i])
            }
            return out
        }

        function twoTabs() {
            verify(sessions.addTab(0, "MONITOR", "127.0.0.2", "Studio A", "light"))
            verify(sessions.addTab(1, "QUORBEL", "127.0.0.3", "Rack", "light"))
        }

        // The look switch of the main window names no tab with this value.
        function test_no_tab_value_changes_only_the_looks() {
            twoTabs()
            compare(SessionManager.NoTab, 255)
            verify(SessionManager.NoTab >= SessionManager.MaxTabs)
            sessions.replaceTab(SessionManager.NoTab, "", "", "", "dark")
            compare(testFiles.read(tabList), "0,MONITOR,127.0.0.2,Studio A,dark\n1,QUORBEL,127.0.0.3,Rack,dark\n")
        }

        function test_export_writes_the_saved_tabs() {
            twoTabs()
            var path = testFiles.home + "/profile #1 50%?.txt"
            verify(dialogs.exportTabs(testFiles.url(path)))
            compare(testFiles.read(path), "MONITOR/Studio A/127.0.0.2/light,QUORBEL/Rack/127.0.0.3/light,")
            compare(shown(), ["exportMessage"])
            compare(dialogs.exportMessage.dialog.text, "Your profile has been saved.")
        }

        function test_export_failures_are_shown_data() {
            return [
                { tag: "no saved tabs", tabs: false, file: "/p.txt",
                  text: "There are no saved tabs to export." },
                { tag: "folder missing", tabs: true, file: "/no/such/folder/p.txt",
                  text: "Your profile could not be saved." }
            ]
        }

        function test_export_failures_are_shown(data) {
            if (data.tabs)
                twoTabs()
            var path = testFiles.home + data.file
            verify(!dialogs.exportTabs(testFiles.url(path)))
            verify(!testFiles.exists(path))
            compare(shown(), ["exportFailed"])
            compare(dialogs.exportFailed.dialog.text, data.text)
        }

        function test_import_replaces_every_record() {
            twoTabs()
            verify(sessions.addTab(2, "MONITOR", "127.0.0.4", "Third", "light"))
            var path = testFiles.home + "/in #2.txt"
            verify(testFiles.write(path, "QUORBEL/Grün\\, 1/127.0.0.9/dark,\n"))
            verify(dialogs.importTabs(testFiles.url(path)))
            compare(importedSpy.count, 1)
            compare(shown(), [])
            compare(testFiles.read(tabList), "0,QUORBEL,127.0.0.9,Grün\\, 1,dark\n")
            var tabs = sessions.savedTabs()
            compare(tabs.length, 1)
            compare(tabs[0].name, "Grün, 1")
        }

        // No file at all is said as such, not as a file without a name.
        function test_import_of_nothing() {
            twoTabs()
            verify(!dialogs.importTabs(""))
            compare(importedSpy.count, 0)
            compare(shown(), ["errorFileRead"])
            compare(dialogs.errorFileRead.dialog.text,
                    "The profile could not be read: no file was chosen. Please try another file.")
            compare(sessions.savedTabs().length, 2)
        }

        // Where the tab list cannot be locked, the window says why and asks
        // only what can be done: moving away what is in the way, taking off
        // a mark that lets no one change the file, asking the owner of
        // another user's file this user may neither use nor move, or mending
        // the folder or its file system.
        function test_lock_trouble_says_what_can_be_done_data() {
            var what = "Tessaline cannot use the lock of its tab list, /home/a %2/tablist.lock: %1. The tabs of this "
                + "window are saved all the same, but a second Tessaline window may not know of this one, and then "
                + "each would save over the other's tabs. "
            return [
                { tag: "in the way", remedy: SessionManager.MoveItAway, why: "it is a folder",
                  text: what.replace("%1", "it is a folder") + "Move it away so that the list can be locked again." },
                { tag: "marked", remedy: SessionManager.TakeOffItsMark,
                  why: "it cannot be opened for writing (Operation not permitted)",
                  text: what.replace("%1", "it cannot be opened for writing (Operation not permitted)")
                      + "The system lets no one change it or move it: it may be marked immutable or append-only "
                      + "(lsattr shows such marks, and chattr, run as root, takes them off). Once it can be written, "
                      + "the list can be locked again." },
                { tag: "another user's", remedy: SessionManager.AskItsOwner,
                  why: "it cannot be opened for writing (Permission denied)",
                  text: what.replace("%1", "it cannot be opened for writing (Permission denied)")
                      + "It is another user's, and you may neither use it nor move it away: that user, or root, "
                      + "can let you write it or remove it, and then the list can be locked again." },
                { tag: "folder or file system", remedy: SessionManager.FixFolderOrFileSystem,
                  why: "it cannot be made in the folder (Permission denied)",
                  text: what.replace("%1", "it cannot be made in the folder (Permission denied)")
                      + "The list can be locked again once its folder can be written and its file system allows "
                      + "locks (on NFS, a mount with locking)." }
            ]
        }

        function test_lock_trouble_says_what_can_be_done(data) {
            sessions.tabListLockUnusable("/home/a %2/tablist.lock", data.why, data.remedy)
            compare(dialogs.tabListText, data.text)
            tryVerify(function () { return dialogs.tabListMessage.visible }, waitMs)
            compare(dialogs.tabListMessage.dialog.text, data.text)
            dialogs.tabListMessage.close()
        }

        function test_import_refusals_change_nothing_data() {
            return [
                { tag: "unreadable file", file: "/missing.txt", content: null, dialog: "errorFileRead" },
                { tag: "empty file", file: "/empty.txt", content: "", dialog: "errorFileStruct" },
                { tag: "no closing comma", file: "/a.txt", content: "MONITOR/A/127.0.0.2/dark", dialog: "errorFileStruct" },
                { tag: "piece without fields", file: "/b.txt", content: "hello,", dialog: "errorFileStruct" },
                { tag: "line break between records", file: "/c.txt",
                  content: "MONITOR/A/127.0.0.2/dark,\nMONITOR/B/127.0.0.3/dark,", dialog: "errorFileStruct" }
            ]
        }

        function test_import_refusals_change_nothing(data) {
            twoTabs()
            var before = testFiles.read(tabList)
            // A good import first: its text must not stand in for a bad file.
            var good = testFiles.home + "/good.txt"
            verify(testFiles.write(good, "MONITOR/Good/127.0.0.7/dark,"))
            verify(profiles.importTabs(good))

            var path = testFiles.home + data.file
            if (data.content !== null)
                verify(testFiles.write(path, data.content))
            verify(!dialogs.importTabs(testFiles.url(path)))
            compare(importedSpy.count, 0)
            compare(shown(), [data.dialog])
            compare(testFiles.read(tabList), before)
            compare(sessions.savedTabs().length, 2)
        }
    }
}
