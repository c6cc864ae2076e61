import QtQuick 2.15
import QtTest 1.15

// The older profile window shows the saved tabs and rebuilds on an import.
TestCase {
    name: "DevicesProfile"

    function test_shows_saved_tabs_and_imports() {
        verify(testFiles.write(testFiles.dataHome + "/Kestrabel/TessalinesavedTabs.conf",
                               "0,MONITOR,127.0.0.2,Studio\\, A,dark\n1,QUORBEL,127.0.0.3,Rack,light\n"))
        var c = Qt.createComponent("qrc:/DevicesProfile.qml")
        compare(c.status, Component.Ready, c.errorString())
        var window = createTemporaryObject(c, null)
        verify(window)
        verify(window.title.indexOf("1.6.4") >= 0)
        var tabs = findChild(window, "mainTabs")
        var bar = findChild(window, "leftSidebar")
        compare(tabs.count, 2)
        compare(tabs.getTab(0).title, "Studio, A")
        compare(bar.lsbList.get(1).ipAddress, "127.0.0.3")
        compare(window.mode, "light")

        var path = testFiles.home + "/one.txt"
        verify(testFiles.write(path, "QUORBEL/Box/127.0.0.4/dark,"))
        verify(findChild(window, "profileDialogs").importTabs(testFiles.url(path)))
        compare(tabs.count, 1)
        compare(bar.lsbList.count, 1)
        compare(bar.lsbList.get(0).name, "Box")
        compare(window.mode, "dark")
    }
}
