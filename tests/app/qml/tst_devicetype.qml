import QtQuick 2.15
import QtTest 1.15
import "qrc:/CheckDeviceType.js" as DevType

TestCase {
    name: "DeviceType"

    function test_classification_data() {
        // fn, model, serial, expected
        return [
            { tag: "WZ784 is a monitor", fn: "isMonitor", model: "WZ784", expected: true },
            { tag: "lower case is not", fn: "isMonitor", model: "wz784", expected: false },
            { tag: "trailing blank is not", fn: "isMonitor", model: "WZ784 ", expected: false },
            { tag: "empty model is nothing", fn: "isMonitor", model: "", expected: false },
            { tag: "number is not its text", fn: "isMonitor", model: 10040065, expected: false },
            { tag: "box is no monitor", fn: "isMonitor", model: "Quorbel", expected: false },
            { tag: "box is a box", fn: "isQuorbel", model: "Quorbel Nano SDI", expected: true },
            { tag: "monitor is no box", fn: "isQuorbel", model: "TQ293", expected: false },
            { tag: "WZ serial makes the box a monitor", fn: "isMonitor2", model: "Quorbel", serial: "WZ0001", expected: true },
            { tag: "wz serial too", fn: "isMonitor2", model: "", serial: "wz0001", expected: true },
            { tag: "Wz serial does not", fn: "isMonitor2", model: "Quorbel", serial: "Wz0001", expected: false },
            { tag: "else the model decides", fn: "isMonitor2", model: "SN671GK", serial: "", expected: true },
            { tag: "WZ serial whatever the model", fn: "isWZseries", model: "TQ293", serial: "WZ123", expected: true },
            { tag: "wz serial, empty model", fn: "isWZseries", model: "", serial: "wz", expected: true },
            { tag: "wZ serial does not count", fn: "isWZseries", model: "TQ293", serial: "wZ123", expected: false },
            { tag: "serial prefix only at the start", fn: "isWZseries", model: "", serial: "AWZ", expected: false },
            { tag: "hex model id", fn: "isWZseries", model: "0x10040065", serial: "", expected: true },
            { tag: "hex model id with X", fn: "isWZseries", model: "0X10040065", serial: "", expected: false },
            { tag: "WZ784V", fn: "isWZseries", model: "WZ784V", serial: "", expected: true },
            { tag: "TQ is not WZ", fn: "isWZseries", model: "TQ361", serial: "", expected: false },
            { tag: "TQ ignores the serial", fn: "isTQseries", model: "TQ372", serial: "WZ1", expected: true },
            { tag: "WZ is not TQ", fn: "isTQseries", model: "WZ784", expected: false }
        ]
    }

    function test_classification(data) {
        compare(DevType[data.fn](data.model, data.serial === undefined ? "" : data.serial), data.expected)
    }

    function test_lists() {
        compare(DevType.monitors.length, 22)
        compare(DevType.quorbels.length, 3)
        var series = DevType.tqSeries.concat(DevType.wzSeries)
        for (var i = 0; i < series.length; ++i)
            verify(DevType.isMonitor(series[i]), series[i])
        for (i = 0; i < DevType.quorbels.length; ++i)
            verify(!DevType.isMonitor(DevType.quorbels[i]), DevType.quorbels[i])
    }
}
