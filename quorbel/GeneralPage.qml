import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// PLACEHOLDER until the box's General page is built: only what the device
// tab needs of it (it fills the loader, takes the tab's Quorbel as
// loadedHardware, offers deviceGeneralPage with the three close functions
// and switches to the tab's other page with "Shift+S") and one line of
// device information while connected. Listed in app/shell.qrc; the real
// page replaces this file and takes that entry over.
ColumnLayout {
    id: general
    property alias deviceGeneralPage: general
    enabled: loadedHardware.state === Quorbel.ConnectedState

    function closeSStream_Waveform() {}
    function closeSStream_Vector() {}
    function closeCFrame() {}

    Action {
        shortcut: "Shift+S"
        enabled: general.visible
        onTriggered: {
            if (primaryListView.currentIndex === 0)
                primaryListView.incrementCurrentIndex()
            else
                primaryListView.decrementCurrentIndex()
        }
    }

    Label {
        Layout.margins: 10
        visible: deviceInstance.state === Quorbel.ConnectedState
        text: loadedHardware.model + "  " + loadedHardware.version + "  " + loadedHardware.serial
        color: mainAppWindow.mode === "dark" ? "#ffffff" : "#000000"
    }
    Item { Layout.fillHeight: true }
}
