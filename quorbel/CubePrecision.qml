import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import "qrc:/common"

// What a cube precision dialog of a LUT slot asks: 8, 10 or 12 bits, and
// whether the choice becomes the default. The choice and the check box
// keep their state for the life of the slot.
ColumnLayout {
    id: precision

    // 1 8 bits, 2 10 bits, 3 12 bits.
    property int cubebit: 3
    property alias setAsDefault: defaultBox.checked
    // Names the radios and the check box for finding them: prefix + 1..3,
    // prefix + "set".
    property string namePrefix
    // The store dialog draws its own indicators; the preview one keeps the
    // platform's.
    property bool ownIndicator: false

    readonly property var captions: [qsTr("8 bits"), qsTr("10 bits"), qsTr("12 bits")]

    width: parent ? parent.width : implicitWidth

    ExclusiveGroup { id: group }

    Component { id: indicatorStyle; RadioIndicatorStyle {} }

    Label {
        text: qsTr("Select LUT Processing Precision")
        horizontalAlignment: Text.AlignHCenter
        Layout.leftMargin: 60
        Layout.fillWidth: true
    }

    GridLayout {
        columns: 3
        columnSpacing: 30
        Layout.leftMargin: 30
        Layout.topMargin: 10

        Repeater {
            model: 3
            RadioButton {
                id: radio
                readonly property int code: index + 1
                objectName: precision.namePrefix + code
                text: precision.captions[index]
                exclusiveGroup: group
                Component.onCompleted: {
                    if (precision.ownIndicator)
                        style = indicatorStyle
                }
                onClicked: precision.cubebit = code
                // A click sets `checked` itself; this keeps it following.
                Binding { target: radio; property: "checked"; value: precision.cubebit === radio.code }
            }
        }
    }

    CheckBox {
        id: defaultBox
        objectName: precision.namePrefix + "set"
        Layout.topMargin: 10
        text: precision.cubebit >= 1 && precision.cubebit <= 3
              ? qsTr("set %1 as default").arg(precision.captions[precision.cubebit - 1])
              : qsTr("set as default")
    }

    Label {
        text: qsTr("LUTs will be processed at the designated precision, without asking you again,") + "\n"
              + qsTr("when a selection is set as default. To change this later go to:")
    }

    Label {
        text: qsTr("[Settings -> Set Cube LUT Processing Precision]")
    }
}
