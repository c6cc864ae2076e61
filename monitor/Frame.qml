import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common"

// A frame slot: switch the frame callback, send a raw frame, store a frame
// in slot 1 to 16 or recall one. Only a box model offers the four frame
// operations; no monitor page places this slot.
GroupBox {
    id: frameback
    width: 150

    property bool status: false

    // The switch command last sent, until the device refuses it: nothing
    // reports the frame state to this slot, so a refusal of exactly that
    // command is what puts the switch back.
    property var asked: null

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Switch {
                id: frameSwitch
                objectName: "frameSwitch"
                // A click breaks a plain binding; this one holds, so a
                // change of `status` from outside still moves the switch.
                Binding on checked { value: frameback.status }
                onCheckedChanged: {
                    console.log("Frame CallBack  OnChanged()" + "  Previous CallBack Status:  " + frameback.status
                                + ".  New ToggleSwitch State:  " + checked)
                    if (checked !== frameback.status) {
                        frameback.status = checked
                        frameback.asked = { on: frameback.status }
                        loadedHardware.setFrame(0, frameback.status)
                    }
                    console.log("       Current  CallBack Status:  " + frameback.status
                                + ".  ToggleSwitch State:  " + checked)
                }
            }
        }

        RowLayout {
            Label { text: qsTr("Select a Frame  "); Layout.fillWidth: true }
            Button {
                objectName: "sendButton"
                text: qsTr("Send...")
                Layout.fillWidth: true
                onClicked: sendDialog.open()
            }
        }

        RowLayout {
            Label { text: qsTr("Store "); Layout.fillWidth: true }
            SlotSpinBox {
                id: saveSpin
                objectName: "saveSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
            }
            Button {
                objectName: "saveButton"
                text: qsTr("Save Frame")
                onClicked: saveDialog.open()
            }
        }

        RowLayout {
            Label { text: qsTr("Recall "); Layout.fillWidth: true }
            SlotSpinBox {
                id: loadSpin
                objectName: "loadSpin"
                prefix: qsTr("Id: ")
                minimumValue: 1
                maximumValue: 16
            }
            Button {
                objectName: "loadButton"
                text: qsTr("Load Frame")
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
                loadedHardware.sendFrame(0, fileUrl)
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
                loadedHardware.saveFrame(saveSpin.value - 1, fileUrl)
            }
        }
    }

    Connections {
        target: loadedHardware
        ignoreUnknownSignals: true
        function onProtocolError(protocol, request, status) {
            var asked = frameback.asked
            if (!asked || frameback.status !== asked.on || typeof loadedHardware.isFrameSwitch !== "function"
                    || !loadedHardware.isFrameSwitch(protocol, request, 0, asked.on))
                return
            frameback.asked = null
            // Through `status`, as the switch does: equal to it then, the
            // switch sends nothing.
            frameback.status = !asked.on
        }
    }
}
