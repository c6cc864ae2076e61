import QtQuick 2.15
import MNCP 1.0

// What a box tab gives its pages: the tab's root, its Quorbel
// (`deviceInstance`, handed to each page as loadedHardware), its address
// field and its page list of two pages, the General page first. The test
// file around it declares mainAppWindow.
Item {
    id: deviceTabInstance
    width: 1400
    height: 1000

    property alias device: deviceInstance
    property alias pageList: primaryListView
    property string secondPage: "SecondPage.qml"

    // The page at `index` (0: the General page), once its loader has it.
    function page(index) {
        var loader = primaryListView.itemAtIndex(index === undefined ? 0 : index)
        return loader ? loader.item : null
    }

    // Connects to a SimulatedDevice (never to any other address).
    function connectTo(sim) {
        ipAddress.text = sim.address
        deviceInstance.address = sim.address
        deviceInstance.deviceConnect()
    }

    Quorbel {
        id: deviceInstance
    }

    QtObject {
        id: ipAddress
        property string text: ""
    }

    ListView {
        id: primaryListView
        anchors.fill: parent
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightMoveDuration: 0
        interactive: false
        spacing: 5
        model: ListModel {
            ListElement { name: "General Info"; page: "qrc:/quorbel/GeneralPage.qml" }
            ListElement { name: "Keyboard Control"; page: "" }
        }
        delegate: Loader {
            property Quorbel loadedHardware: deviceInstance
            width: primaryListView.width
            height: primaryListView.height
            source: page !== "" ? page : deviceTabInstance.secondPage
        }
    }
}
