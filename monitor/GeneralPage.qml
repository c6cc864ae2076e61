import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common/PageWindows.js" as PageWindows
import "qrc:/CheckDeviceType.js" as DevType
import "qrc:/common"

// The monitor tab's page. Which rows show follows the connection and the
// series of the connected monitor (TQ, WZ or the older series); every key
// binding on the page answers only while the row that holds it is shown in
// the tab being shown, so one key never has two owners.
//
// The page also owns the tab's scope and capture windows, at most one of
// each kind: a launcher brings back the window it made, and the close
// functions (the header's Disconnect) destroy it, so windows never pile up
// across reconnections.
ColumnLayout {
    id: general
    objectName: "general"
    // The page's margins are the layout's own: the page loader sizes the
    // page to itself whenever it is resized, before the anchors take the
    // margins off, and a layout laid out for that passing size keeps it.
    anchors.fill: parent
    spacing: 20
    enabled: monitorConnected

    property alias deviceGeneralPage: general

    property var sStream_WaveformWindow: null
    property var sStream_VectorWindow: null
    property var cFrameWindow: null
    property bool sStream_WaveformWindowExists: false
    property bool sStream_VectorWindowExists: false
    property bool cFrameWindoweExists: false

    readonly property bool monitorConnected: loadedHardware.state === Monitor.ConnectedState
    // The model and serial the rows are laid out for. They follow the
    // monitor's, but a burst of replies that flips them lays the page out
    // once, when the event loop next runs, rather than once per reply.
    property string seriesModel: ""
    property string seriesSerial: ""
    readonly property bool monitorIsTQ: DevType.isTQseries(seriesModel)
    readonly property bool monitorIsWZ: DevType.isWZseries(seriesModel, seriesSerial)
    readonly property bool darkLook: mainAppWindow.mode === "dark"

    function takeSeries() {
        seriesModel = loadedHardware.model
        seriesSerial = loadedHardware.serial
    }

    Component.onCompleted: takeSeries()

    Connections {
        target: loadedHardware
        function onModelChanged() { Qt.callLater(general.takeSeries) }
        function onSerialChanged() { Qt.callLater(general.takeSeries) }
    }

    function currentTabTitle() {
        var tabs = mainAppWindow.primaryTabsStack
        return tabs.getTab(tabs.currentIndex).title
    }

    function openWindow(windowProperty, flagProperty, url, properties) {
        PageWindows.open(general, windowProperty, flagProperty, Qt.resolvedUrl(url), properties, deviceTabInstance,
                         currentTabTitle())
    }

    function closeWindow(windowProperty, flagProperty, message) {
        PageWindows.close(general, windowProperty, flagProperty, message)
    }

    function closeSStream_Waveform() {
        closeWindow("sStream_WaveformWindow", "sStream_WaveformWindowExists",
                    "Monitor GeneralPage: closeSStream_Waveform(): Destroying Window")
    }

    function closeSStream_Vector() {
        closeWindow("sStream_VectorWindow", "sStream_VectorWindowExists",
                    "Monitor GeneralPage: closeSStream_Vector(): Destroying Window")
    }

    function closeCFrame() {
        closeWindow("cFrameWindow", "cFrameWindoweExists", "Monitor GeneralPage: closeCFrame()")
    }

    ColumnLayout {
        id: mainColumn
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 5
        Layout.leftMargin: 10
        Layout.rightMargin: 5
        Layout.bottomMargin: 5
        spacing: 20

        RowLayout {
            id: metaDataRow
            objectName: "metaDataRow"
            Layout.fillWidth: true

            MetaData {
                id: metaData
                objectName: "metaData"
            }
        }

        RowLayout {
            id: osdMenuRow
            objectName: "osdMenuRow"
            visible: general.monitorConnected && DevType.isMonitor(general.seriesModel) && !general.monitorIsWZ

            GridLayout {
                columns: 2
                Label {
                    text: "OSD Menu Controls"
                    color: general.darkLook ? "#ffffff" : "#000000"
                }
                Label {}
                MenuButtonsOSD {
                    id: menuButtons
                    objectName: "menuButtons"
                }
            }

            GridLayout {
                columns: 2
                Label {
                    text: "Input Select"
                    color: general.darkLook ? "#ffffff" : "#000000"
                }
                Label {}
                InputFunctionButtons {
                    id: inputFunctionButtons
                    objectName: "inputFunctionButtons"
                    width: 100
                    height: 100
                }
            }
        }

        RowLayout {
            id: componentRow
            objectName: "componentRow"
            Layout.fillWidth: true
            visible: general.monitorConnected && general.monitorIsTQ

            GridLayout {
                columns: 2
                Label {
                    text: qsTr("Launch Components")
                    color: general.darkLook ? "#ffffff" : "#000000"
                }
                Label {}

                GroupBox {
                    id: captureFrameGBox
                    objectName: "captureFrameGBox"
                    Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                    Layout.rightMargin: 2
                    Layout.fillWidth: false

                    readonly property bool launchersEnabled: general.monitorConnected && general.monitorIsTQ && general.visible

                    Action { shortcut: "Shift+W"; enabled: captureFrameGBox.launchersEnabled; onTriggered: waveformButton.openWaveform() }
                    Action { shortcut: "Shift+V"; enabled: captureFrameGBox.launchersEnabled; onTriggered: vectorButton.openVector() }
                    Action { shortcut: "Shift+C"; enabled: captureFrameGBox.launchersEnabled; onTriggered: cFrameButton.openCFrame() }

                    ColumnLayout {
                        PageButton {
                            id: waveformButton
                            objectName: "waveformButton"
                            label: qsTr("ScopeStream Waveform")
                            tooltip: "Launch ScopeStream Window"
                            backgroundWidth: 190
                            Layout.minimumWidth: 180
                            Layout.topMargin: 2
                            function openWaveform() {
                                general.openWindow("sStream_WaveformWindow", "sStream_WaveformWindowExists",
                                                   "qrc:/common/scopestream.qml", { "scopeView": "waveform" })
                            }
                            onClicked: openWaveform()
                        }
                        PageButton {
                            id: vectorButton
                            objectName: "vectorButton"
                            label: qsTr("ScopeStream Vector")
                            tooltip: "Launch ScopeStream Window"
                            backgroundWidth: 190
                            Layout.minimumWidth: 180
                            Layout.topMargin: 2
                            function openVector() {
                                general.openWindow("sStream_VectorWindow", "sStream_VectorWindowExists",
                                                   "qrc:/common/scopestream.qml", { "scopeView": "vector" })
                            }
                            onClicked: openVector()
                        }
                        PageButton {
                            id: cFrameButton
                            objectName: "cFrameButton"
                            label: qsTr("Capture Frame")
                            tooltip: qsTr("Open Capture Frame Window")
                            backgroundWidth: 190
                            Layout.minimumWidth: 180
                            Layout.topMargin: 2
                            function openCFrame() {
                                general.openWindow("cFrameWindow", "cFrameWindoweExists", "FrameCapture.qml")
                            }
                            onClicked: openCFrame()
                        }
                    }
                }
            }

            GridLayout {
                id: rotaryGrid
                columns: 5
                columnSpacing: 1

                // Knob keys act on any connected monitor in the tab being
                // shown, whichever rows its series shows.
                readonly property bool shortcutsEnabled: general.visible && general.monitorConnected

                // The Phase knob's number is the base of the knob numbers:
                // each knob sends it plus its place in the row.
                KnobControl {
                    id: rotaryBox
                    objectName: "rotaryBox"
                    name: "Phase"
                    number: 0
                    shortcutsEnabled: rotaryGrid.shortcutsEnabled
                }
                KnobControl {
                    id: rotaryBox2
                    objectName: "rotaryBox2"
                    name: "Chroma"
                    number: rotaryBox.number + 1
                    pushShortcut: "M"; clockwiseShortcut: "Shift+M"; anticlockwiseShortcut: "Ctrl+M"
                    shortcutsEnabled: rotaryGrid.shortcutsEnabled
                    matchWidth: rotaryBox.anticlockwiseWidth
                }
                KnobControl {
                    id: rotaryBox3
                    objectName: "rotaryBox3"
                    name: "Brightness"
                    number: rotaryBox.number + 2
                    pushShortcut: ","; clockwiseShortcut: "Shift+,"; anticlockwiseShortcut: "Ctrl+,"
                    shortcutsEnabled: rotaryGrid.shortcutsEnabled
                    matchWidth: rotaryBox.anticlockwiseWidth
                }
                KnobControl {
                    id: rotaryBox4
                    objectName: "rotaryBox4"
                    name: "Contrast"
                    number: rotaryBox.number + 3
                    pushShortcut: "."; clockwiseShortcut: "Shift+."; anticlockwiseShortcut: "Ctrl+."
                    shortcutsEnabled: rotaryGrid.shortcutsEnabled
                    matchWidth: rotaryBox.anticlockwiseWidth
                }
                KnobControl {
                    id: rotaryBox5
                    objectName: "rotaryBox5"
                    name: "Volume"
                    number: rotaryBox.number + 4
                    pushShortcut: "/"; clockwiseShortcut: "Shift+/"; anticlockwiseShortcut: "Ctrl+/"
                    shortcutsEnabled: rotaryGrid.shortcutsEnabled
                    matchWidth: rotaryBox.anticlockwiseWidth
                }
            }
        }

        RowLayout {
            id: lutBoxRow
            objectName: "lutBoxRow"
            visible: general.monitorConnected && general.monitorIsWZ

            BuiltWhenShown {
                shown: general.monitorConnected && general.monitorIsWZ
                sourceComponent: LutPageWZ {
                    objectName: "lutPageWZ"
                }
            }
        }
    }
}
