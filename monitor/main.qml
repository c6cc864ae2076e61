import QtQuick 2.15
import QtQuick.Controls 1.4

// The older monitor tab view: up to six numbered monitor tabs, each an
// older single-monitor tab. The application starts from its own main
// window; nothing loads this document.
TabView {
    id: mainTabs
    width: 550
    height: 800

    function loadTab() {
        var n = count + 1
        addTab("Monitor " + n, Qt.createComponent("maintab.qml"))
        currentIndex = count - 1
    }

    Button {
        id: addNewTab
        objectName: "addNewTab"
        text: qsTr("+")
        implicitWidth: 27
        implicitHeight: 21
        x: 452
        y: -30
        anchors.right: parent.right
        anchors.bottom: parent.top
        anchors.rightMargin: 0
        anchors.bottomMargin: 0
        onClicked: {
            if (mainTabs.count < 6)
                mainTabs.loadTab()
        }
    }

    Component.onCompleted: addTab("Monitor 1", Qt.createComponent("maintab.qml"))
}
