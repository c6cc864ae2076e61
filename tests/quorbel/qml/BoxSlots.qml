import QtQuick 2.15
import MNCP 1.0
import "qrc:/quorbel"

// What the box General page gives its slots, reduced to one row: the tab's
// Quorbel as loadedHardware, and the three LUT slots and the frame slot of
// the active mode with `status` following the box's state of their LUT or
// frame. The test file around it declares mainAppWindow.
Item {
    id: host
    width: 900
    height: 400

    property alias device: loadedHardware
    property alias front: front
    property alias cube: cube
    property alias back: back
    property alias frame: frame

    // Connects to a SimulatedDevice (never to any other address).
    function connectTo(sim) {
        loadedHardware.address = sim.address
        loadedHardware.deviceConnect()
    }

    Quorbel {
        id: loadedHardware
    }

    readonly property int mode: loadedHardware.box_mode
    readonly property string record: mode === 1 ? "boxmode1_ch1_"
                                   : mode === 2 ? (loadedHardware.box_ch === 2 ? "boxmode2_ch2_" : "boxmode2_ch1_")
                                   : "boxmode3_ch1_"

    Row {
        spacing: 10
        Lut { id: front; objectName: "front"; type: Quorbel.LUT_TYPE_1D; func: Quorbel.LUT_FUNC_DIT; height: 260 }
        Lut { id: cube; objectName: "cube"; type: Quorbel.LUT_TYPE_3D; func: Quorbel.LUT_FUNC_DIT; height: 260 }
        Lut { id: back; objectName: "back"; type: Quorbel.LUT_TYPE_1D; func: Quorbel.LUT_FUNC_BOX; height: 260 }
        Frame { id: frame; objectName: "frame"; height: 260 }
    }

    // As the General page binds them: Binding elements outlive the slots'
    // own writes of `status`.
    Binding { target: front; property: "status"; value: loadedHardware[host.record + "1dlut1_state"] !== 0 }
    Binding { target: cube; property: "status"; value: loadedHardware[host.record + "3dlut_state"] !== 0 }
    Binding { target: back; property: "status"; value: loadedHardware[host.record + "1dlut2_state"] !== 0 }
    Binding { target: frame; property: "status"; value: loadedHardware[host.record + "frm_state"] !== 0 }
}
