import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/CheckDeviceType.js" as DevType

// The box's operating mode, the channel controlled in dual-channel mode and
// the input of the current mode and channel. Every button and key sends one
// key to the box; what shows as selected is only what the box reports back.
RowLayout {
    id: rowLay_modeSelect
    objectName: "rowLay_modeSelect"
    spacing: 5
    Layout.alignment: Qt.AlignTop
    visible: loadedHardware.state === Quorbel.ConnectedState && DevType.isQuorbel(seriesModel)

    // The model the controls are laid out for: on the General page the
    // page's, which takes a burst of model replies once; hosted by itself,
    // where no page is around, the box's own.
    readonly property string seriesModel: typeof deviceGeneralPage !== "undefined" && deviceGeneralPage
                                          ? deviceGeneralPage.seriesModel : loadedHardware.model
    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property int boxMode: loadedHardware.box_mode
    readonly property int boxCh: loadedHardware.box_ch
    readonly property bool ch2OutputAllowed: boxMode === 2 && boxCh === 1

    Action { shortcut: "1"; enabled: rowLay_modeSelect.visible; onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_MODE_1) }
    Action { shortcut: "2"; enabled: rowLay_modeSelect.visible; onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_MODE_2) }
    Action { shortcut: "3"; enabled: rowLay_modeSelect.visible; onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_MODE_3) }
    Action {
        shortcut: "4"
        enabled: rowLay_modeSelect.boxMode === 2 && rowLay_modeSelect.visible
        onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_CH_1)
    }
    Action {
        shortcut: "5"
        enabled: rowLay_modeSelect.boxMode === 2 && rowLay_modeSelect.visible
        onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_CH_2)
    }
    Action { shortcut: "Shift+1"; enabled: rowLay_modeSelect.visible; onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_INPUT0) }
    Action { shortcut: "Shift+2"; enabled: rowLay_modeSelect.visible; onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_INPUT1) }
    Action {
        shortcut: "Shift+3"
        enabled: rowLay_modeSelect.ch2OutputAllowed && rowLay_modeSelect.visible
        onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_INPUT2)
    }

    ColumnLayout {
        id: columnLayout
        width: 100
        height: 100

        Text {
            text: "Output Mode Selection"
            leftPadding: 10
            color: rowLay_modeSelect.darkLook ? "#FFFFFF" : "#000000"
        }

        GroupBox {
            id: outputmode
            objectName: "outputmode"
            Layout.leftMargin: 10
            Layout.rightMargin: 2
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignTop

            ColumnLayout {
                anchors.fill: parent
                anchors.topMargin: 1
                anchors.bottomMargin: -1
                spacing: 10

                RowLayout {
                    spacing: 10
                    BoxButton {
                        objectName: "singleChannelBtn"
                        label: qsTr("Single Channel")
                        backgroundWidth: 160; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                        marked: rowLay_modeSelect.boxMode === 1
                        onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_MODE_1)
                    }
                    BoxButton {
                        objectName: "dualChannelBtn"
                        label: qsTr("Dual Channel")
                        Layout.alignment: Qt.AlignHCenter
                        backgroundWidth: 160; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                        enabled: rowLay_modeSelect.seriesModel !== "Quorbel Nano DP"
                        marked: rowLay_modeSelect.boxMode === 2
                        onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_MODE_2)
                    }
                    BoxButton {
                        objectName: "tpgBtn"
                        label: qsTr("Test Pattern Generator")
                        backgroundWidth: 160; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                        marked: rowLay_modeSelect.boxMode === 3
                        onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_MODE_3)
                    }
                }

                RowLayout {
                    spacing: 10
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                    BoxButton {
                        objectName: "ch1Btn"
                        label: qsTr("Ch 1")
                        Layout.alignment: Qt.AlignHCenter
                        backgroundWidth: 75; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                        backgroundOpacity: rowLay_modeSelect.boxMode === 2 ? 1.0 : 0.3
                        enabled: rowLay_modeSelect.boxMode === 2
                        marked: rowLay_modeSelect.boxMode === 2 && rowLay_modeSelect.boxCh === 1
                        onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_CH_1)
                    }
                    BoxButton {
                        objectName: "ch2Btn"
                        label: qsTr("Ch 2")
                        Layout.alignment: Qt.AlignHCenter
                        backgroundWidth: 75; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                        backgroundOpacity: rowLay_modeSelect.boxMode === 2 ? 1.0 : 0.3
                        enabled: rowLay_modeSelect.boxMode === 2
                        marked: rowLay_modeSelect.boxMode === 2 && rowLay_modeSelect.boxCh === 2
                        onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_CH_2)
                    }
                }
            }
        }

        Text {
            text: "Input"
            leftPadding: 10
            color: rowLay_modeSelect.darkLook ? "#FFFFFF" : "#000000"
        }

        GroupBox {
            id: inputgroup
            objectName: "inputgroup"
            Layout.leftMargin: 10
            Layout.rightMargin: 2
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignTop
            visible: rowLay_modeSelect.seriesModel !== "Quorbel Nano DP"

            RowLayout {
                id: sdiRow
                spacing: 10

                readonly property bool inputAllowed: rowLay_modeSelect.boxMode === 2 || rowLay_modeSelect.boxMode === 1

                // Inputs count from 1 here (the keys count from 0).
                function isSelected(sdi_idx) {
                    if (rowLay_modeSelect.boxMode === 1)
                        return loadedHardware.boxmode1_ch1_input === sdi_idx
                    if (rowLay_modeSelect.boxMode === 2)
                        return (rowLay_modeSelect.boxCh === 1 && loadedHardware.boxmode2_ch1_input === sdi_idx)
                            || (rowLay_modeSelect.boxCh === 2 && loadedHardware.boxmode2_ch2_input === sdi_idx)
                    return false
                }

                BoxButton {
                    objectName: "sdi1Btn"
                    label: qsTr("SDI 1")
                    backgroundWidth: 160; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                    enabled: sdiRow.inputAllowed
                    marked: sdiRow.isSelected(1)
                    onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_INPUT0)
                }
                BoxButton {
                    objectName: "sdi2Btn"
                    label: qsTr("SDI 2")
                    backgroundWidth: 160; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                    visible: rowLay_modeSelect.seriesModel === "Quorbel"
                    enabled: sdiRow.inputAllowed
                    marked: sdiRow.isSelected(2)
                    onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_INPUT1)
                }
                BoxButton {
                    objectName: "ch2OutputBtn"
                    label: qsTr("CH2 Output")
                    backgroundWidth: 160; backgroundHeight: 40; backgroundRadius: 2; markedShade: true
                    backgroundOpacity: rowLay_modeSelect.ch2OutputAllowed ? 1.0 : 0.3
                    enabled: rowLay_modeSelect.ch2OutputAllowed
                    marked: rowLay_modeSelect.ch2OutputAllowed && loadedHardware.boxmode2_ch1_input === 3
                    onClicked: loadedHardware.sendKey(Quorbel.MNCP_KEY_INPUT2)
                }
            }
        }
    }
}
