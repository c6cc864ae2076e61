.pragma library

// What kind of device a tab talks to, from the model name it reports and, for
// the WZ series, its serial number. Names compare exactly: case, blanks and
// type all count.

var quorbels = ["Quorbel", "Quorbel Nano DP", "Quorbel Nano SDI"];

var monitors = ["PL613", "PL657", "PL824", "PL958",
                "RV403", "RV516", "RV538", "RV549",
                "SN287", "SN288", "SN364", "SN375", "SN436GK", "SN542GK", "SN671GK",
                "TQ293", "TQ361", "TQ372",
                "WZ784", "WZ784V", "0x10040065", "0x10050065"];

var tqSeries = ["TQ293", "TQ361", "TQ372"];

var wzSeries = ["WZ784", "WZ784V", "0x10040065", "0x10050065"];

function inList(list, model) {
    for (var i = 0; i < list.length; ++i) {
        if (list[i] === model)
            return true;
    }
    return false;
}

// Only "wz" and "WZ" count; "Wz" and "wZ" do not.
function hasWzSerial(serial) {
    return typeof serial === "string" && (serial.indexOf("wz") === 0 || serial.indexOf("WZ") === 0);
}

function isQuorbel(model) {
    return inList(quorbels, model);
}

function isMonitor(model) {
    return inList(monitors, model);
}

function isMonitor2(model, serial) {
    if (hasWzSerial(serial))
        return true;
    return isMonitor(model);
}

function isTQseries(model) {
    return inList(tqSeries, model);
}

function isWZseries(model, serial) {
    if (hasWzSerial(serial))
        return true;
    return inList(wzSeries, model);
}
