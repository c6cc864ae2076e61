import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import MNCP 1.0
import "qrc:/common/PageWindows.js" as PageWindows
import "qrc:/CheckDeviceType.js" as DevType
import "qrc:/common"

// The box tab's first page, "General Info": the header, the operating mode,
// channel and input, the LUT and frame slots of the active mode and channel,
// the test-pattern colour, pattern and output format, the range and input
// format, and the scope and capture launchers.
//
// Every key the page binds answers only while the row that holds it is
// shown in the tab being shown, so one key never has two owners. The page
// changes the box only through keys and commands; what it shows as selected
// is what the box reports back.
//
// The page owns the tab's scope and capture windows, at most one of each
// kind: a launcher brings back the window it made, and the close functions
// (the header's Disconnect) destroy them, so windows never pile up across
// reconnections.
ColumnLayout {
    id: general
    objectName: "general"
    anchors.fill: parent
    anchors.topMargin: 5
    spacing: 10
    enabled: boxConnected

    property alias deviceGeneralPage: general

    property var sStream_WaveformWindow: null
    property var sStream_VectorWindow: null
    property var cFrameWindow: null
    property bool sStream_WaveformWindowExists: false
    property bool sStream_VectorWindowExists: false
    property bool cFrameWindoweExists: false

    readonly property bool boxConnected: loadedHardware.state === Quorbel.ConnectedState
    // The model the rows are laid out for. It follows the box's, but a burst
    // of replies that flips it lays the page out once, when the event loop
    // next runs, rather than once per reply.
    property string seriesModel: ""
    readonly property int boxMode: loadedHardware.box_mode
    readonly property int boxCh: loadedHardware.box_ch
    readonly property bool darkLook: mainAppWindow.mode === "dark"
    readonly property color textColour: darkLook ? "#ffffff" : "#000000"
    // The modes in which the box serves scope streams and frame captures.
    readonly property bool scopesServed: boxMode === 1 || (boxMode === 2 && boxCh === 1)
    readonly property bool capturesServed: boxMode === 1 || boxMode === 2

    function takeSeries() {
        seriesModel = loadedHardware.model
    }

    Component.onCompleted: takeSeries()

    Connections {
        target: loadedHardware
        function onModelChanged() { Qt.callLater(general.takeSeries) }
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
                    "Quorbel: closeSStream_Waveform(): Destroying Window")
    }

    function closeSStream_Vector() {
        closeWindow("sStream_VectorWindow", "sStream_VectorWindowExists",
                    "Quorbel: closeSStream_Vector(): Destroying Window")
    }

    function closeCFrame() {
        closeWindow("cFrameWindow", "cFrameWindoweExists", "Quorbel GeneralPage: closeCFrame()")
    }

    Action {
        objectName: "settingsPageAction"
        shortcut: "Shift+S"
        enabled: general.visible
        onTriggered: {
            if (primaryListView.currentIndex === 0)
                primaryListView.incrementCurrentIndex()
            else
                primaryListView.decrementCurrentIndex()
        }
    }
    // Only to a connected box: a key pressed while disconnected would fail
    // to write and take the tab's link down with a write error.
    Action {
        objectName: "osdMenuAction"
        shortcut: "Shift+O"
        enabled: general.visible && general.boxConnected
        onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_MENU)
    }
    Action {
        shortcut: "Shift+W"
        enabled: general.visible && general.enabled && general.scopesServed
        onTriggered: {
            waveformButton.openWaveform()
            console.log("Open WaveForm")
        }
    }
    Action {
        shortcut: "Shift+C"
        enabled: general.visible && general.enabled && general.capturesServed
        onTriggered: {
            launchCFame.openCFrame()
            console.log("Open CaptureFrame")
        }
    }
    Action {
        shortcut: "Shift+V"
        enabled: general.visible && general.enabled && general.scopesServed
        onTriggered: {
            vectorButton.openVector()
            console.log("Open Vector")
        }
    }

    RowLayout {
        id: headerRow
        objectName: "headerRow"
        spacing: 5
        visible: deviceInstance.state === Quorbel.ConnectedState

        DeviceMetaConnect {
            id: deviceMetaConnect
            objectName: "deviceMetaConnect"
            Layout.leftMargin: 10
            Layout.rightMargin: 2
            Layout.fillWidth: false
            Layout.fillHeight: false
        }
    }

    ModeSelection {
        id: sdiModeSelect
        objectName: "sdiModeSelect"
    }

    // Each slot row is built the first time its mode and channel are shown
    // and then kept, with what its slots hold: a box mostly stays in one mode.

    BuiltWhenShown {
        shown: general.boxMode === 1
        sourceComponent: SlotRow {
            objectName: "lutRow1"
            record: "boxmode1_ch1_"
        }
    }
    BuiltWhenShown {
        shown: general.boxMode === 2 && general.boxCh === 1
        sourceComponent: SlotRow {
            objectName: "lutRow2"
            record: "boxmode2_ch1_"
            titlePrefix: qsTr("Channel 1 ")
        }
    }
    // The second channel has no frame callback.
    BuiltWhenShown {
        shown: general.boxMode === 2 && general.boxCh === 2
        sourceComponent: SlotRow {
            objectName: "lutRow3"
            record: "boxmode2_ch2_"
            titlePrefix: qsTr("Channel 2 ")
            hasFrame: false
        }
    }
    BuiltWhenShown {
        shown: general.boxMode === 3
        sourceComponent: SlotRow {
            objectName: "lutRow4"
            record: "boxmode3_ch1_"
        }
    }

    ColorSignalSet {
        id: slidersGrid
    }

    GroupBox {
        id: patternGroup
        objectName: "patternGroup"
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.fillWidth: true
        visible: general.boxMode === 3

        RowLayout {
            anchors.fill: parent

            BoxButton {
                id: loadRawFrame
                objectName: "loadRawFrame"
                label: qsTr("Load Raw Frame")
                pressedShade: false
                onClicked: inputFrame.open()

                OnDemandDialog {
                    id: inputFrame
                    FileDialog {
                        objectName: "inputFrame"
                        title: qsTr("Select input frame file")
                        selectExisting: true
                        selectMultiple: false
                        nameFilters: ["frame raw files (*.raw)", "All files (*)"]
                        onAccepted: {
                            var url = fileUrl
                            if (!loadedHardware.sendFrameFile(url))
                                frameNotSent.open({ text: qsTr("The frame file cannot be read: %1").arg(url.toString()) })
                        }
                    }
                }
            }

            Label {
                text: qsTr("Pattern:")
                Layout.leftMargin: 40
                color: general.textColour
            }

            Repeater {
                // The values do not follow the screen order.
                model: [{ label: qsTr("IRE Field"), value: 2 }, { label: qsTr("IRE 50% Window"), value: 1 },
                        { label: qsTr("IRE 10% Window"), value: 3 }, { label: qsTr("IRE 5% Window"), value: 4 }]
                PatternSelector {
                    objectName: "patternForm" + modelData.value
                    label: modelData.label
                    lit: loadedHardware.boxmode3_output_form === modelData.value
                    onClicked: loadedHardware.setSignalForm(modelData.value)
                }
            }
        }
    }

    // A frame file the box model refuses (missing, unreadable, empty, too
    // large) has sent nothing: the user must not believe the box has it.
    OnDemandDialog {
        id: frameNotSent
        MessageDialog {
            objectName: "frameNotSent"
            title: qsTr("Load Raw Frame")
            icon: StandardIcon.Warning
            informativeText: qsTr("Nothing was sent to the box. Choose a frame file that exists, can be read and is not empty.")
            standardButtons: StandardButton.Ok
        }
    }

    GroupBox {
        id: outputGroup
        objectName: "outputGroup"
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.fillWidth: true
        visible: general.boxMode === 3

        GridLayout {
            columns: 1
            columnSpacing: 10
            rowSpacing: 5

            Label {
                text: qsTr("TPG Output Format")
                Layout.leftMargin: 40
                color: general.textColour
            }

            ColumnLayout {
                Layout.leftMargin: 40
                Repeater {
                    model: [{ label: qsTr("Output HD 422 1080P 30"), value: 1 },
                            { label: qsTr("Output HD 422 1080P 29.97"), value: 2 },
                            { label: qsTr("Output HD 422 1080P 25"), value: 3 },
                            { label: qsTr("Output HD 422 1080P 24"), value: 4 },
                            { label: qsTr("Output HD 422 1080P 23.98"), value: 5 },
                            { label: qsTr("Output 3G Level A 1080P 60"), value: 17 }]
                    PatternSelector {
                        objectName: "outputType" + modelData.value
                        label: modelData.label
                        lit: loadedHardware.boxmode3_output_type === modelData.value
                        onClicked: loadedHardware.setSignalOut(modelData.value)
                    }
                }
            }
        }
    }

    RowLayout {
        id: toolsRow
        objectName: "toolsRow"
        Layout.alignment: Qt.AlignLeft | Qt.AlignTop
        visible: general.boxConnected && DevType.isQuorbel(general.seriesModel)

        GridLayout {
            columns: 2
            Layout.alignment: Qt.AlignTop

            Label {
                text: qsTr("Launch Components")
                leftPadding: 10
                color: general.textColour
            }
            Label {}

            GroupBox {
                id: launchGroup
                objectName: "launchGroup"
                Layout.leftMargin: 10
                Layout.rightMargin: 2
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                visible: general.seriesModel !== ""

                ColumnLayout {
                    BoxButton {
                        id: waveformButton
                        objectName: "waveformButton"
                        label: qsTr("ScopeStream Waveform")
                        tooltip: "Launch ScopeStream Window"
                        backgroundWidth: 220
                        backgroundHeight: 35
                        Layout.minimumWidth: 220
                        Layout.topMargin: 2
                        enabled: general.scopesServed
                        function openWaveform() {
                            general.openWindow("sStream_WaveformWindow", "sStream_WaveformWindowExists",
                                               "qrc:/common/scopestream.qml", { "scopeView": "waveform" })
                        }
                        onClicked: openWaveform()
                    }
                    BoxButton {
                        id: vectorButton
                        objectName: "vectorButton"
                        label: qsTr("ScopeStream Vector")
                        tooltip: "Launch ScopeStream Window"
                        backgroundWidth: 220
                        backgroundHeight: 35
                        Layout.minimumWidth: 220
                        Layout.topMargin: 2
                        enabled: general.scopesServed
                        function openVector() {
                            general.openWindow("sStream_VectorWindow", "sStream_VectorWindowExists",
                                               "qrc:/common/scopestream.qml", { "scopeView": "vector" })
                        }
                        onClicked: openVector()
                    }
                    BoxButton {
                        id: launchCFame
                        objectName: "launchCFame"
                        label: qsTr("Capture Frame")
                        tooltip: qsTr("Open Capture Frame Window")
                        backgroundWidth: 220
                        backgroundHeight: 35
                        Layout.minimumWidth: 220
                        Layout.topMargin: 2
                        enabled: general.capturesServed
                        function openCFrame() {
                            general.openWindow("cFrameWindow", "cFrameWindoweExists", "FrameCapture.qml")
                        }
                        onClicked: openCFrame()
                    }
                }
            }
        }

        GridLayout {
            columns: 2
            Layout.alignment: Qt.AlignTop

            Label {
                text: qsTr("Range Selection")
                leftPadding: 10
                color: general.textColour
            }
            Label {}

            RangeSelection {
                id: rangeSelect
                Layout.leftMargin: 10
                Layout.rightMargin: 2
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignTop
            }
        }

        GridLayout {
            columns: 2
            Layout.alignment: Qt.AlignTop

            Label {
                text: qsTr("Input Format")
                visible: general.boxMode === 1
                color: general.textColour
            }
            Label {}

            SignalFormatSelect {
                id: signalFormatSelect
                keysEnabled: visible && primaryListView.currentIndex === 0
                width: 200
                Layout.leftMargin: 2
                Layout.rightMargin: 2
                Layout.fillWidth: false
                Layout.alignment: Qt.AlignTop
            }
        }
    }

    Item { Layout.fillHeight: true }
}
