import QtQuick 2.15
import QtQuick.Layouts 1.15

// The flat colour of the test-pattern generator, as RGB or as YCbCr, each
// component a 10-bit code value. The box reports no colour back: the values
// are the sliders' own, kept while the box is in another mode.
//
// The YCbCr word carries Cr, Y and Cb from the top field down (the places
// of red, green and blue in the RGB word), the order of the rows here.
RowLayout {
    id: slidersGrid
    objectName: "slidersGrid"
    visible: loadedHardware.box_mode == 3

    ColourGroup {
        id: rgbGroup
        objectName: "rgbGroup"
        width: 500
        Layout.leftMargin: 10
        Layout.rightMargin: 2
        Layout.fillHeight: false
        components: [{ label: "RED", name: "red" }, { label: "GREEN", name: "green" },
                     { label: "BLUE", name: "blue" }]
        buttonLabel: qsTr("RGB Signal Set")
        buttonName: "rgbSetButton"
        onSend: loadedHardware.setSignalRGB(values[0], values[1], values[2])
    }

    ColourGroup {
        id: ycbcrGroup
        objectName: "ycbcrGroup"
        Layout.leftMargin: 2
        Layout.rightMargin: 10
        Layout.fillHeight: false
        spacingBetweenColumns: 10
        components: [{ label: qsTr("Cr"), name: "cr" }, { label: qsTr("Y"), name: "y" },
                     { label: qsTr("Cb"), name: "cb" }]
        buttonLabel: qsTr("YCbCr Signal Set")
        buttonName: "ycbcrSetButton"
        onSend: loadedHardware.setSignalYCbCr(values[0], values[1], values[2])
    }
}
