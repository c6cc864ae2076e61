import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// The box tab's first page, "General Info": the header with the box's
// identity, and (while connected) the page's keys.
//
// The page owns the tab's scope and capture windows, at most one of each
// kind: the close functions (the header's Disconnect) destroy them, so
// windows never pile up across reconnections.
ColumnLayout {
    id: general
    objectName: "general"
    anchors.fill: parent
    anchors.topMargin: 5
    spacing: 10
    enabled: loadedHardware.state === Quorbel.ConnectedState

    property alias deviceGeneralPage: general

    property var sStream_WaveformWindow: null
    property var sStream_VectorWindow: null
    property var cFrameWindow: null
    property bool sStream_WaveformWindowExists: false
    property bool sStream_VectorWindowExists: false
    property bool cFrameWindoweExists: false

    // Closing runs the window's own closing handling (a scope stops its
    // playback); the window is then destroyed, not kept hidden, since the
    // next launch makes a new one.
    function closeWindow(windowProperty, flagProperty, message) {
        if (general[flagProperty] !== true)
            return
        var window = general[windowProperty]
        general[flagProperty] = false
        general[windowProperty] = null
        if (window) {
            window.releaseResources()
            window.close()
            window.destroy()
        }
        console.debug(message)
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
    Action {
        objectName: "osdMenuAction"
        shortcut: "Shift+O"
        enabled: general.visible
        onTriggered: loadedHardware.sendKey(Quorbel.MNCP_KEY_MENU)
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

    Item { Layout.fillHeight: true }
}
