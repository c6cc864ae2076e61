import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15

// One group of a status pane: a caption over a box of read-only lines.
GridLayout {
    id: group

    property string caption
    property var lines: []
    // objectName of the box that holds the lines.
    property string boxName
    property int boxLeftMargin: 5
    readonly property color textColour: mainAppWindow.mode === "dark" ? "#FFFFFF" : "#000000"

    columns: 2
    Layout.alignment: Qt.AlignTop

    Label {
        text: group.caption
        leftPadding: 10
        color: group.textColour
    }
    Label {}
    GroupBox {
        objectName: group.boxName
        Layout.leftMargin: group.boxLeftMargin
        Layout.rightMargin: 5
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop

        ColumnLayout {
            spacing: 5
            Repeater {
                // A count, not the list: new texts change the lines in place
                // instead of rebuilding them, and a reply that repeats what
                // the box said before changes nothing on screen.
                model: group.lines.length
                Label {
                    objectName: "statusLine"
                    text: group.lines[index]
                    color: group.textColour
                    Layout.fillWidth: true
                    Layout.bottomMargin: index === group.lines.length - 1 ? 7 : 0
                }
            }
        }
    }
}
