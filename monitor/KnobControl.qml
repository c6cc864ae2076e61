import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15

// One rotary knob of the monitor: its name over a box of three buttons that
// push it or turn it one step either way, and the keys that do the same.
GridLayout {
    id: knobCell
    columns: 2

    property string name
    property int number: 0
    // Empty for a knob without keys.
    property string pushShortcut
    property string clockwiseShortcut
    property string anticlockwiseShortcut
    property bool shortcutsEnabled: false
    // Preferred width of the "Push" and "clockwise" buttons; 0 keeps their own.
    property real matchWidth: 0
    readonly property real anticlockwiseWidth: acwButton.width

    readonly property bool darkLook: mainAppWindow.mode === "dark"

    function turn(type) {
        loadedHardware.sendRotary(type, knobCell.number)
    }

    Label {
        text: knobCell.name
        color: knobCell.darkLook ? "#ffffff" : "#000000"
    }
    Label {}

    GroupBox {
        id: knobBox

        Action { shortcut: knobCell.pushShortcut; enabled: knobCell.shortcutsEnabled; onTriggered: knobCell.turn(0) }
        Action { shortcut: knobCell.clockwiseShortcut; enabled: knobCell.shortcutsEnabled; onTriggered: knobCell.turn(1) }
        Action { shortcut: knobCell.anticlockwiseShortcut; enabled: knobCell.shortcutsEnabled; onTriggered: knobCell.turn(2) }

        ColumnLayout {
            spacing: 5

            PageButton {
                objectName: "push"
                label: qsTr("Push")
                backgroundWidth: 90
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: knobCell.matchWidth > 0 ? knobCell.matchWidth : -1
                onClicked: knobCell.turn(0)
            }
            PageButton {
                objectName: "clockwise"
                label: qsTr("clockwise")
                backgroundWidth: 90
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: knobCell.matchWidth > 0 ? knobCell.matchWidth : -1
                onClicked: knobCell.turn(1)
            }
            PageButton {
                id: acwButton
                objectName: "anticlockwise"
                label: qsTr("anticlockwise")
                backgroundWidth: 90
                Layout.alignment: Qt.AlignHCenter
                onClicked: knobCell.turn(2)
            }
        }
    }
}
