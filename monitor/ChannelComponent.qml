import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// The settings of one channel of the tab's device. It goes away when the
// device resets its channel list (on every disconnection), as the record
// itself does just after. Even-numbered channels sit on the left,
// odd ones on the right. Only the channel script would create it, and
// nothing calls that.
GroupBox {
    id: chGroup

    property Channel channel
    property int gid: 0

    title: channel ? channel.name : ""
    Layout.preferredWidth: parent && parent.columnSpacing !== undefined
                           ? parent.width / 2 - parent.columnSpacing : -1
    Layout.alignment: gid % 2 === 0 ? Qt.AlignLeft : Qt.AlignRight

    Connections {
        target: loadedHardware
        function onDestroyChannel() { chGroup.destroy() }
    }

    ColumnLayout {
        spacing: 5

        Label { Layout.fillWidth: true; text: qsTr("ID: ") + (chGroup.channel ? chGroup.channel.id : "") }
        Label { Layout.fillWidth: true; text: qsTr("Port: ") + (chGroup.channel ? chGroup.channel.port : "") }
        Label { Layout.fillWidth: true; text: qsTr("Mode: ") + (chGroup.channel ? chGroup.channel.mode : "") }
        Label { Layout.fillWidth: true; text: qsTr("Bright: ") + (chGroup.channel ? chGroup.channel.bright : "") }
        Label { Layout.fillWidth: true; text: qsTr("Contrast: ") + (chGroup.channel ? chGroup.channel.contrast : "") }
        Label { Layout.fillWidth: true; text: qsTr("Chroma: ") + (chGroup.channel ? chGroup.channel.chroma : "") }
        Label { Layout.fillWidth: true; text: qsTr("Hue: ") + (chGroup.channel ? chGroup.channel.hue : "") }
        Label { Layout.fillWidth: true; text: qsTr("Volume: ") + (chGroup.channel ? chGroup.channel.volume : "") }
    }
}
