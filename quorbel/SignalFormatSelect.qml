import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common"

// The input signal format of single-channel mode: the link (automatic,
// dual-link SDI, 3G level A or B) in bits 8-15 and, for an explicit link,
// the sampling structure in bits 0-7. The radios show only what the box
// reports; a click or key sends the choice and the radios move with the
// box's answer.
GroupBox {
    id: inputSignalFormatSelection
    objectName: "inputSignalFormatSelection"
    // 200 after the automatic link is chosen, 300 after another; 300 at
    // least while the sampling grid is shown, whatever was chosen here (the
    // box may report an explicit link of its own accord), so that the grid
    // stays inside the box.
    property int linkWidth: 300
    implicitWidth: samplingShown ? 300 : linkWidth
    visible: loadedHardware.box_mode == 1

    // The host turns the keys off while the group is out of sight (the
    // tab's other page shown), where the page list does not hide it.
    property bool keysEnabled: visible
    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property int reported: loadedHardware.boxmode1_ch1_signal
    readonly property bool samplingShown: reported >= 256

    readonly property var links: [
        { code: 0, label: "Automatic   [Default]" },
        { code: 1, label: "DL-SDI     [ST-372M]" },
        { code: 2, label: "3G Level A" },
        { code: 3, label: "3G Level B" }
    ]
    // In screen order: two columns, filled row by row.
    readonly property var samplings: [
        { code: 1, label: "YCbCr-422-10" },
        { code: 2, label: "YCbCr-444-10" },
        { code: 3, label: "YCbCr-422-12" },
        { code: 4, label: "YCbCr-444-12" },
        { code: 5, label: "RGB-444-10" },
        { code: 6, label: "RGB-444-12" },
        { code: 0, label: "Auto" }
    ]

    function linkChecked(code) {
        return code === 0 ? reported == 0 : (reported & 0xFF00) === code * 256
    }

    function samplingChecked(code) {
        return (reported & 0xFF) === code
    }

    // A click checks its radio at once (and the exclusive group unchecks the
    // others): put every radio back to what the box reports.
    function showReported() {
        var i
        for (i = 0; i < linkRadios.count; ++i)
            linkRadios.itemAt(i).checked = false
        for (i = 0; i < samplingRadios.count; ++i)
            samplingRadios.itemAt(i).checked = false
        for (i = 0; i < linkRadios.count; ++i) {
            if (linkChecked(links[i].code))
                linkRadios.itemAt(i).checked = true
        }
        for (i = 0; i < samplingRadios.count; ++i) {
            if (samplingChecked(samplings[i].code))
                samplingRadios.itemAt(i).checked = true
        }
    }

    function chooseLink(code) {
        loadedHardware.setInputSignal(code * 256)
        linkWidth = code === 0 ? 200 : 300
        showReported()
    }

    // The link the box reports stays; only the sampling code changes.
    function chooseSampling(code) {
        loadedHardware.setInputSignal((reported & 0xFF00) | code)
        showReported()
    }

    onReportedChanged: showReported()
    Component.onCompleted: showReported()

    ExclusiveGroup { id: signalFormatRG }
    ExclusiveGroup { id: subSignalFormatRG }

    Component {
        id: radioStyle
        RadioStyle {
            textColor: inputSignalFormatSelection.darkLook ? "#FFFFFF" : "#000000"
            textPadding: 4
        }
    }

    ColumnLayout {
        id: columnLayout
        spacing: 10

        Repeater {
            id: linkRadios
            model: inputSignalFormatSelection.links
            RowLayout {
                spacing: 10
                property alias checked: radio.checked
                RadioButton {
                    id: radio
                    objectName: "inputSignalBtn" + modelData.code
                    text: modelData.label
                    exclusiveGroup: signalFormatRG
                    style: radioStyle
                    onClicked: inputSignalFormatSelection.chooseLink(modelData.code)
                }
            }
        }

        // The two columns stand 20 apart: with a wider gap the right column
        // would leave the page at the default window size.
        GridLayout {
            columns: 2
            rows: 4
            rowSpacing: 10
            columnSpacing: 20
            Layout.leftMargin: 20
            visible: inputSignalFormatSelection.samplingShown

            Repeater {
                id: samplingRadios
                model: inputSignalFormatSelection.samplings
                RowLayout {
                    property alias checked: radio.checked
                    RadioButton {
                        id: radio
                        objectName: "signalFormatBtn" + index
                        text: modelData.label
                        exclusiveGroup: subSignalFormatRG
                        style: radioStyle
                        onClicked: inputSignalFormatSelection.chooseSampling(modelData.code)
                    }
                }
            }
        }
    }

    // Keys. "Shift+K" and "Shift+L" also name the automatic and dual-link
    // formats, but the application's main window keeps them as its look keys
    // and lends them to no page: a key pressed for the look must never reach
    // the box. In a window without look keys (the stand-alone box window)
    // they choose those two formats. A window that keeps keys says which
    // through keepsKey().
    function windowKeeps(sequence) {
        try {
            return typeof mainAppWindow !== "undefined" && !!mainAppWindow
                    && typeof mainAppWindow.keepsKey === "function" && mainAppWindow.keepsKey(sequence)
        } catch (e) {
            return false
        }
    }

    Action {
        shortcut: "Shift+K"
        enabled: inputSignalFormatSelection.keysEnabled && !inputSignalFormatSelection.windowKeeps(shortcut)
        onTriggered: inputSignalFormatSelection.chooseLink(0)
    }
    Action {
        shortcut: "Shift+L"
        enabled: inputSignalFormatSelection.keysEnabled && !inputSignalFormatSelection.windowKeeps(shortcut)
        onTriggered: inputSignalFormatSelection.chooseLink(1)
    }
    Action {
        shortcut: "Shift+;"
        enabled: inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseLink(2)
    }
    Action {
        shortcut: "Shift+'"
        enabled: inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseLink(3)
    }

    // Sampling keys act while the box reports an explicit link, and only
    // where the link keys do.
    Action {
        shortcut: "Ctrl+Shift+K"
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(1)
    }
    Action {
        shortcut: "Ctrl+Shift+L"
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(2)
    }
    Action {
        shortcut: "Ctrl+Shift+;"
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(3)
    }
    Action {
        shortcut: "Ctrl+Shift+'"
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(4)
    }
    Action {
        shortcut: "Ctrl+Shift+M"
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(5)
    }
    Action {
        shortcut: "Ctrl+Shift+,"
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(6)
    }
    Action {
        shortcut: "Ctrl+Shift+."
        enabled: inputSignalFormatSelection.samplingShown && inputSignalFormatSelection.keysEnabled
        onTriggered: inputSignalFormatSelection.chooseSampling(0)
    }
}
