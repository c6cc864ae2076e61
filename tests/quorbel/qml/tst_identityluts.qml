import QtQuick 2.15
import QtTest 1.15
import "qrc:/quorbel/LutIdentity.js" as Identity

// The identity LUTs with which a slot is cleared, byte for byte: sizes,
// first and last lines, and grid values that show the rounding.
TestCase {
    name: "IdentityLuts"

    function lines(text) {
        verify(text.charAt(text.length - 1) === "\n", "ends with a line feed")
        verify(text.indexOf("\r") === -1, "no carriage return")
        return text.slice(0, -1).split("\n")
    }

    function test_texts_data() {
        return [
            { tag: "1D", text: Identity.identity1D(), size: 73779, count: 4099,
              head: ["LUT_1D_SIZE 4096", "LUT_1D_BITS 12", "LUT_1D_NAME Image2", "    0     0     0"],
              samples: { 4: "    1     1     1", 1002: "  999   999   999", 1003: " 1000  1000  1000" },
              last: " 4095  4095  4095" },
            { tag: "17 points", text: Identity.identityCube17(), size: 162144, count: 4914,
              head: ["LUT_3D_SIZE 17", "0.00000000 0.00000000 0.00000000"],
              samples: { 2: "0.06250095 0.00000000 0.00000000", 18: "0.00000000 0.06250095 0.00000000",
                         290: "0.00000000 0.00000000 0.06250095" },
              last: "1.00000000 1.00000000 1.00000000" },
            { tag: "33 points", text: Identity.identityCube33(), size: 970314, count: 35938,
              head: ["LUT_3D_SIZE 33", "0.000000 0.000000 0.000000", "0.031250 0.000000 0.000000"],
              samples: { 34: "0.000000 0.031250 0.000000", 1090: "0.000000 0.000000 0.031250" },
              last: "1.000000 1.000000 1.000000" }
        ]
    }

    function test_texts(data) {
        compare(data.text.length, data.size)
        var all = lines(data.text)
        compare(all.length, data.count)
        for (var i = 0; i < data.head.length; ++i)
            compare(all[i], data.head[i])
        for (var n in data.samples)
            compare(all[n], data.samples[n], "line " + n)
        compare(all[all.length - 1], data.last)
        // Made once: the same text on every call.
        verify(data.text === (data.tag === "1D" ? Identity.identity1D()
                              : data.tag === "17 points" ? Identity.identityCube17() : Identity.identityCube33()))
    }

    // Grid value i is the line whose red field runs through the grid.
    function test_grid_values_data() {
        return [
            { tag: "17/1", n: 17, i: 1, text: "0.06250095" },
            { tag: "17/8 half up", n: 17, i: 8, text: "0.50000763" },
            { tag: "17/9", n: 17, i: 9, text: "0.56249332" },
            { tag: "17/15", n: 17, i: 15, text: "0.93749905" },
            { tag: "17/16", n: 17, i: 16, text: "1.00000000" },
            { tag: "33/1", n: 33, i: 1, text: "0.031250" },
            { tag: "33/2", n: 33, i: 2, text: "0.062501" },
            { tag: "33/16 half up", n: 33, i: 16, text: "0.500008" },
            { tag: "33/17", n: 33, i: 17, text: "0.531243" },
            { tag: "33/31", n: 33, i: 31, text: "0.968750" },
            { tag: "33/32", n: 33, i: 32, text: "1.000000" }
        ]
    }

    function test_grid_values(data) {
        var text = data.n === 17 ? Identity.identityCube17() : Identity.identityCube33()
        var line = lines(text)[1 + data.i]
        compare(line.split(" ")[0], data.text)
    }

    function test_cube_by_size() {
        compare(Identity.identityCube(17), Identity.identityCube17())
        compare(Identity.identityCube(33), Identity.identityCube33())
        compare(Identity.identityCube(65), "")
        compare(Identity.identityCube(0), "")
    }
}
