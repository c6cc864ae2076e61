import QtQuick 2.15
import QtQuick.Layouts 1.15

// The older monitor pages' row of the five rotary controls. No document
// of the running application places it.
RowLayout {
    id: rotaryRow
    spacing: 10

    Rotary { title: qsTr("Phase"); number: 0; Layout.alignment: Qt.AlignHCenter }
    Rotary { title: qsTr("Chroma"); number: 1; Layout.alignment: Qt.AlignHCenter }
    Rotary { title: qsTr("Bright"); number: 2; Layout.alignment: Qt.AlignHCenter }
    Rotary { title: qsTr("Contrast"); number: 3; Layout.alignment: Qt.AlignHCenter }
    Rotary { title: qsTr("Volume"); number: 4; Layout.alignment: Qt.AlignHCenter }
}
