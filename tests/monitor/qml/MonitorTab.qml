import QtQuick 2.15
import MNCP 1.0

// What a monitor tab gives its General page: the tab's root, its Monitor
// (`monitor`, handed to the page as loadedHardware) and its page list. The
// test file around it declares mainAppWindow.
Item {
    id: deviceTabInstance
    width: 1400
    height: 900

    property alias device: monitor
    property alias page: listViewLoader.item
    property alias pageList: primaryListView

    // Connects to a SimulatedDevice (never to any other address).
    function connectTo(sim) {
        monitor.address = sim.address
        monitor.deviceConnect()
    }

    Monitor {
        id: monitor
    }

    QtObject {
        id: primaryListView
        property int currentIndex: 0
    }

    Loader {
        id: listViewLoader
        property Monitor loadedHardware: monitor
        anchors.fill: parent
        source: "qrc:/monitor/GeneralPage.qml"
    }
}
