import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15

// A titleless group of key buttons, left to right; each click sends its key
// to the tab's monitor once. `keys` lists { label, key } pairs; a pair may add
// a `trace` line for the debug log, written after the key is sent.
GroupBox {
    id: keyRow
    Layout.fillWidth: true

    property var keys: []

    RowLayout {
        anchors.fill: parent
        spacing: 5

        Repeater {
            model: keyRow.keys
            PageButton {
                objectName: "key_" + modelData.label
                label: modelData.label
                Layout.alignment: Qt.AlignHCenter
                onClicked: {
                    loadedHardware.sendKey(modelData.key)
                    if (modelData.trace !== undefined)
                        console.debug(modelData.trace)
                }
            }
        }
    }
}
