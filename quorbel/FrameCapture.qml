import QtQuick 2.9
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.3
import "qrc:/common/ButtonLook.js" as ButtonLook
import "qrc:/common"

// The box's frame and ANC capture window: the capture window every device
// has (common/CaptureWindow), with the capture and save controls in a group
// of their own and the ANC group below it. The window hands the box's ANC replies to its
// Capture item and lists the ids a scan found. loadedHardware and
// mainAppWindow come by name from the page that creates the window.
CaptureWindow {
    id: frameCaptureWindow

    readonly property alias includeName: frameCaptureWindow.includeGroup

    title: qsTr("Quorbel Capture Frame")
    fixedHeight: 550
    buttonHeight: 25
    // Frames exist only in the single- and dual-channel modes. The window
    // can outlive its box for a moment when the tab that holds both goes.
    frameMode: !!loadedHardware && (loadedHardware.box_mode === 1 || loadedHardware.box_mode === 2)

    QtObject {
        id: anc

        // The selected entry of the id list, or -1 when there is none that
        // the item still holds.
        function selected() {
            var idx = anciID.currentIndex
            return idx >= 0 && idx < capture.anci_count ? idx : -1
        }

        function refill() {
            var count = capture.anci_count
            ancimodel.clear()
            if (count > 0) {
                for (var i = 0; i < count; ++i)
                    ancimodel.append({ "name": capture.getListItem(i) })
                anciID.currentIndex = count - 1
            } else {
                anciID.currentIndex = -1
            }
        }
    }

    Connections {
        target: loadedHardware
        function onFrameClear() { capture.clearFrame() }
        function onAnciCaptured(data, type) { capture.receiveAnci(data, type) }
    }

    Connections {
        target: capture
        function onAnci_countChanged() { anc.refill() }
    }

    GridLayout {
        columns: 2
        Label {
            text: qsTr("Capture and Save")
            color: look.text
        }
        Label {}
        GroupBox {
            id: cb_captureAndSave
            CaptureAndSaveControls {
                captureWindow: frameCaptureWindow
                controlWidth: 200
                fieldWidth: 145
            }
        }
    }

    ListModel {
        id: ancimodel
        ListElement { name: "" }
    }

    GridLayout {
        columns: 2
        Label {
            text: qsTr("Ancillary Data:  ID(DID:SDID)")
            color: look.text
        }
        Label {}
        GroupBox {
            id: ancData
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            ColumnLayout {
                GridLayout {
                    columns: 2
                    Button {
                        objectName: "btn_scanId"
                        readonly property int implicitBackgroundWidth: 100
                        Layout.minimumWidth: 100
                        text: qsTr("Scan ID")
                        style: buttonStyle
                        onClicked: {
                            ancimodel.clear()
                            anciID.currentIndex = -1
                            loadedHardware.setAnci(3)
                        }
                    }
                    SlotComboBox {
                        id: anciID
                        objectName: "anciID"
                        Layout.minimumWidth: 100
                        editable: false
                        model: ancimodel
                        textRole: "name"
                        style: ComboBoxStyle {
                            textColor: look.text
                            // The list opens on the platform's light face in either look: its
                            // entries take the light look's text colour, which reads there.
                            __dropDownStyle: MenuStyle {
                                __labelColor: "#000000"
                                __selectedLabelColor: "#000000"
                                __maxPopupHeight: 600
                                __menuItemType: "comboboxitem"
                                __scrollerStyle: ScrollViewStyle {}
                            }
                            background: Rectangle {
                                implicitWidth: 100
                                implicitHeight: 25
                                border.width: 1
                                border.color: look.dark ? "#000000" : "#999999"
                                gradient: Gradient {
                                    GradientStop { position: 0; color: look.faceTop(control.pressed) }
                                    GradientStop { position: 1; color: look.faceBottom(control.pressed) }
                                }
                                // A face of its own leaves out the platform's arrow:
                                // without one the list reads as a button.
                                Text {
                                    anchors.right: parent.right
                                    anchors.rightMargin: 6
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u25be"
                                    font.pixelSize: 12
                                    color: ButtonLook.caption(look.dark, control.enabled, look.text)
                                }
                            }
                        }
                    }
                    Button {
                        objectName: "btn_captureSelect"
                        readonly property int implicitBackgroundWidth: 100
                        text: qsTr("Capture Select")
                        style: buttonStyle
                        onClicked: {
                            var idx = anc.selected()
                            if (idx < 0)
                                return
                            var id = capture.getListItem(idx)
                            // Which occurrence of this id the entry is.
                            var index = 0
                            for (var i = 0; i < idx; ++i) {
                                if (capture.getListItem(i) === id)
                                    ++index
                            }
                            loadedHardware.captureAnci(id, index)
                        }
                    }
                    Button {
                        objectName: "btn_captureData"
                        readonly property int implicitBackgroundWidth: 100
                        Layout.minimumWidth: 100
                        text: qsTr("Capture Data")
                        style: buttonStyle
                        onClicked: {
                            var idx = anc.selected()
                            if (idx >= 0)
                                loadedHardware.captureAnci(capture.getListItem(idx))
                        }
                    }
                }

                Button {
                    id: btn_captureImage
                    objectName: "btn_captureImage"
                    readonly property int implicitBackgroundWidth: 200
                    Layout.minimumWidth: 200
                    text: qsTr("Capture Image")
                    tooltip: "Display viewable frame here."
                    enabled: frameMode
                    style: buttonStyle
                    onClicked: look.captureNow()
                }
            }
        }
    }
}
