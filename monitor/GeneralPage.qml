import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// PLACEHOLDER until the monitor's General page is built: only what the
// device tab needs of it (it fills the loader, takes the tab's Monitor as
// loadedHardware and offers deviceGeneralPage with the three close
// functions) and one line of device information. Listed in app/shell.qrc;
// the real page replaces this file and takes that entry over.
ColumnLayout {
    id: general
    property alias deviceGeneralPage: general
    enabled: loadedHardware.state === Monitor.ConnectedState

    function closeSStream_Waveform() {}
    function closeSStream_Vector() {}
    function closeCFrame() {}

    Label {
        Layout.margins: 10
        visible: general.enabled
        text: loadedHardware.model + "  " + loadedHardware.version + "  " + loadedHardware.serial
        color: mainAppWindow.mode === "dark" ? "#ffffff" : "#000000"
    }
    Item { Layout.fillHeight: true }
}
