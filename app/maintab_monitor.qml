import QtQuick 2.15
import Qt.labs.settings 1.0
import MNCP 1.0
import "qrc:/common"

// A monitor's device tab (common/DeviceTabHost): owns the tab's Monitor,
// which its one page gets as loadedHardware, and the settings keys of the
// last monitor name and address. Pages and their windows find monitor by
// name, besides what the host offers.
DeviceTabHost {
    id: deviceTabInstance

    device: monitor
    deviceType: "MONITOR"
    pages: monitorListModel
    nameCaption: qsTr("Monitor Name:")
    firmwareNotice: qsTr("Firmware received! Please wait 2 minutes then power cycle the monitor.")
    connectBoxLeftMargin: 12
    nameStore: Settings {
        id: settings_localDevice
        property string monitorName: "New Monitor"
    }
    nameKey: "monitorName"
    addressStore: Settings {
        id: settings_Monitor_IP
        property string state_mon: "192.168.1.111"
    }
    addressKey: "state_mon"

    Monitor {
        id: monitor
        objectName: "monitor"
        onProtocolError: deviceTabInstance.showError(qsTr("Protocol error"),
            qsTr("protocol number: %1\n request number: %2\n status number: %3").arg(protocol).arg(request).arg(status))
    }

    ListModel {
        id: monitorListModel
        ListElement { name: "General Info"; page: "monitor/GeneralPage.qml" }
    }
}
