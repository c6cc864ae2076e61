import QtQuick 2.15
import QtQuick.Layouts 1.15
import "qrc:/quorbel"

// A box tab's second page as far as the header goes: the header alone.
ColumnLayout {
    DeviceMetaConnect {
        objectName: "secondHeader"
        Layout.leftMargin: 10
        Layout.rightMargin: 2
    }
    Item { Layout.fillHeight: true }
}
