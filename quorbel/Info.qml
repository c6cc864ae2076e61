import QtQuick 2.15
import QtQuick.Layouts 1.15
import MNCP 1.0

// PLACEHOLDER until the box's information and keyboard page is built: the
// second page of the box tab, shown and enabled only while the box is
// connected. Listed in app/shell.qrc; the real page replaces this file and
// takes that entry over.
ColumnLayout {
    id: infoPage
    visible: loadedHardware.state === Quorbel.ConnectedState
    enabled: visible
    Item { Layout.fillHeight: true }
}
