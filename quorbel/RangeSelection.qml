import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// The input range of the box's active signal path: one button and one
// letter key per range code. The mark shows the range the box reports for
// the active mode and channel (the low four bits of its range word).
GroupBox {
    id: rangeSelection
    objectName: "rangeSelection"
    Layout.alignment: Qt.AlignTop
    Layout.leftMargin: 2
    Layout.rightMargin: 10
    Layout.fillWidth: false

    readonly property var ranges: [
        { code: 1, label: qsTr("Video [64,940]") },
        { code: 2, label: qsTr("Extended [64,1019]") },
        { code: 3, label: qsTr("SMPTE Full [4,1019]") },
        { code: 4, label: qsTr("Full Range [0,1023]") }
    ]

    // The range code in force, or -1 where no word applies (mode 2 with a
    // channel other than 1 or 2, or no mode reported).
    readonly property int codeInForce: {
        var mode = loadedHardware.box_mode
        var word
        if (mode === 1)
            word = loadedHardware.boxmode1_ch1_range
        else if (mode === 2 && loadedHardware.box_ch === 1)
            word = loadedHardware.boxmode2_ch1_range
        else if (mode === 2 && loadedHardware.box_ch === 2)
            word = loadedHardware.boxmode2_ch2_range
        else if (mode === 3)
            word = loadedHardware.boxmode3_ch1_range
        else
            return -1
        return word & 0xF
    }

    Action { shortcut: "U"; enabled: rangeSelection.visible; onTriggered: loadedHardware.setRange(1) }
    Action { shortcut: "I"; enabled: rangeSelection.visible; onTriggered: loadedHardware.setRange(2) }
    Action { shortcut: "O"; enabled: rangeSelection.visible; onTriggered: loadedHardware.setRange(3) }
    Action { shortcut: "P"; enabled: rangeSelection.visible; onTriggered: loadedHardware.setRange(4) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 2

        Repeater {
            model: rangeSelection.ranges
            BoxButton {
                objectName: "rangeButton" + modelData.code
                label: modelData.label
                Layout.alignment: Qt.AlignHCenter
                backgroundWidth: 180
                backgroundHeight: 35
                backgroundRadius: 2
                marked: rangeSelection.codeInForce === modelData.code
                onClicked: loadedHardware.setRange(modelData.code)
            }
        }
    }
}
