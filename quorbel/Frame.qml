import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common"

// The frame callback of a box: switch it, send a raw frame for immediate
// use, store a raw frame in slot 1 to 16, or recall a slot. The host binds
// `status` to the box's frame state; like the LUT slot's, the switch shows
// only that: flipping it asks the box and puts the switch back until the
// box's answer moves it.
GroupBox {
    id: frameback
    width: 150

    property bool status: false

    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property color textColor: darkLook ? "#FFFFFF" : "Black"

    // A file the model refuses has sent nothing: say so.
    function checkSent(ok, url) {
        if (!ok)
            notSentMessage.open({ text: qsTr("The frame file cannot be read: %1").arg(url.toString()) })
    }

    Component {
        id: spinStyle
        SlotSpinBoxStyle {
            dark: frameback.darkLook
            minimumWidth: 63
            // A narrower arrow column than the platform's leaves room for the
            // widest id within the row's share of the page.
            padding.right: 16
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        width: 134

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Switch {
                id: frameSwitch
                objectName: "frameSwitch"
                // A click sets `checked` itself; this keeps it following
                // `status` all the same.
                Binding on checked { value: frameback.status }
                onCheckedChanged: {
                    console.log("Frame CallBack  OnChanged()" + "  Previous CallBack Status:  " + frameback.status
                                + ".  New ToggleSwitch State:  " + checked)
                    if (checked !== frameback.status) {
                        var wanted = checked
                        checked = frameback.status
                        loadedHardware.setFrame(0, wanted)
                    }
                    console.log("       Current  CallBack Status:  " + frameback.status
                                + ".  ToggleSwitch State:  " + checked)
                }
            }
        }

        RowLayout {
            Label {
                text: qsTr("Select a Frame  ")
                color: frameback.textColor
                Layout.fillWidth: true
            }
            BoxButton {
                objectName: "sendButton"
                label: qsTr("Send...")
                backgroundWidth: 65
                backgroundHeight: 25
                Layout.fillWidth: true
                onClicked: sendDialog.open()
            }
        }

        RowLayout {
            Label {
                text: qsTr("Store ")
                color: frameback.textColor
                Layout.fillWidth: true
            }
            SlotSpinBox {
                id: saveSpin
                objectName: "saveSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
                style: spinStyle
            }
            BoxButton {
                objectName: "saveButton"
                label: qsTr("Save Frame")
                backgroundWidth: 75
                backgroundHeight: 25
                onClicked: saveDialog.open()
            }
        }

        RowLayout {
            Label {
                text: qsTr("Recall ")
                color: frameback.textColor
                Layout.fillWidth: true
            }
            SlotSpinBox {
                id: loadSpin
                objectName: "loadSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
                style: spinStyle
            }
            BoxButton {
                objectName: "loadButton"
                label: qsTr("Load Frame")
                backgroundWidth: 75
                backgroundHeight: 25
                onClicked: loadedHardware.loadFrame(loadSpin.value - 1)
            }
        }
    }

    OnDemandDialog {
        id: sendDialog
        FileDialog {
            objectName: "sendDialog"
            title: qsTr("Select Frame file")
            selectExisting: true
            selectMultiple: false
            nameFilters: [qsTr("Frame raw file (*.raw)"), qsTr("ALL files (*)")]
            onAccepted: {
                console.log("Frame file: " + fileUrl)
                frameback.checkSent(loadedHardware.sendFrame(0, fileUrl), fileUrl)
            }
        }
    }

    OnDemandDialog {
        id: saveDialog
        FileDialog {
            objectName: "saveDialog"
            title: qsTr("Select Frame file")
            selectExisting: true
            selectMultiple: false
            nameFilters: [qsTr("Frame raw file (*.raw)"), qsTr("All files (*)")]
            onAccepted: {
                console.log("Frame file: " + fileUrl)
                frameback.checkSent(loadedHardware.saveFrame(saveSpin.value - 1, fileUrl), fileUrl)
            }
        }
    }

    OnDemandDialog {
        id: notSentMessage
        MessageDialog {
            objectName: "notSentMessage"
            title: qsTr("Frame not sent")
            icon: StandardIcon.Warning
            informativeText: qsTr("Nothing was sent to the box. Choose a frame file that exists, can be read and is not empty.")
            standardButtons: StandardButton.Ok
        }
    }
}
