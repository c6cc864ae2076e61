.pragma library

// The identity LUTs with which a box LUT slot is cleared. Each text is made
// once, on first use, and then shared by every slot of the engine: the
// 33-point cube alone is close to a megabyte.
//
// Every line ends with a single line feed; fields are separated by one
// blank. 1D values are right-aligned in five columns; cube values are the
// grid's 16-bit code divided by 65535, correctly rounded to a fixed number
// of decimals. Integer arithmetic throughout, so no floating-point rounding
// can move a digit.

var texts = ({})

function pad(text, width) {
    while (text.length < width)
        text = " " + text
    return text
}

// Text of round(numerator / denominator) (exact half up) with `decimals`
// digits after the point; numerator * 10^decimals stays below 2^53.
function fixed(numerator, denominator, decimals) {
    var scale = Math.pow(10, decimals)
    var scaled = Math.floor((2 * numerator * scale + denominator) / (2 * denominator))
    var whole = Math.floor(scaled / scale)
    var fraction = String(scaled - whole * scale)
    while (fraction.length < decimals)
        fraction = "0" + fraction
    return whole + "." + fraction
}

function make1D() {
    var lines = ["LUT_1D_SIZE 4096", "LUT_1D_BITS 12", "LUT_1D_NAME Image2"]
    for (var i = 0; i < 4096; ++i) {
        var v = pad(String(i), 5)
        lines.push(v + " " + v + " " + v)
    }
    return lines.join("\n") + "\n"
}

// Grid value i of an n-point cube: code q = round(i * 65535 / (n - 1)).
function gridValues(n, decimals) {
    var values = []
    for (var i = 0; i < n; ++i) {
        var q = Math.floor((2 * i * 65535 + (n - 1)) / (2 * (n - 1)))
        values.push(fixed(q, 65535, decimals))
    }
    return values
}

// Red runs fastest, then green, then blue.
function makeCube(n, decimals) {
    var v = gridValues(n, decimals)
    var lines = ["LUT_3D_SIZE " + n]
    for (var b = 0; b < n; ++b)
        for (var g = 0; g < n; ++g)
            for (var r = 0; r < n; ++r)
                lines.push(v[r] + " " + v[g] + " " + v[b])
    return lines.join("\n") + "\n"
}

function cached(key, make) {
    if (texts[key] === undefined)
        texts[key] = make()
    return texts[key]
}

// 4096 entries, 12 bits: every 1D slot.
function identity1D() {
    return cached("1d", make1D)
}

// 33 points, six decimals: the 3D slot in single-channel mode.
function identityCube33() {
    return cached("33", function () { return makeCube(33, 6) })
}

// 17 points, eight decimals: the 3D slot in dual-channel mode.
function identityCube17() {
    return cached("17", function () { return makeCube(17, 8) })
}

// The identity cube for a cube of `points` points; empty for any other size.
function identityCube(points) {
    if (points === 33)
        return identityCube33()
    if (points === 17)
        return identityCube17()
    return ""
}
