import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import MNCP 1.0
import "../../support/qml"

// The older monitor documents that the application does not load, each with
// a stand-in device that records what it is asked: they must still load and
// do what they say.
Item {
    id: root
    width: 900
    height: 900

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
        property QtObject primaryTabsStack: QtObject {
            property int currentIndex: 0
            function getTab(index) { return { "title": "Monitor " + index } }
        }
    }

    // Stands in for a device: records every call.
    QtObject {
        id: loadedHardware
        property var calls: []
        property int state: 0
        property string model: ""
        property string serial: ""
        signal destroyChannel()
        signal protocolError(int protocol, int request, int status)
        function record(name, args) { calls = calls.concat([[name].concat(Array.prototype.slice.call(args))]) }
        function sendRotary(type, number) { record("sendRotary", arguments) }
        function sendKey(key) { record("sendKey", arguments) }
        function setFrame(id, on) { record("setFrame", arguments) }
        function sendFrame(id, url) { record("sendFrame", [id, String(url)]) }
        function saveFrame(id, url) { record("saveFrame", [id, String(url)]) }
        function loadFrame(id) { record("loadFrame", arguments) }
        function isFrameSwitch(protocol, request, id, on) { return box.isFrameSwitch(protocol, request, id, on) }
    }
    // The one device that has the frame operations tells which command a
    // refusal is about.
    Quorbel { id: box }

    PageTestCase {
        name: "LeftOverDocuments"
        when: windowShown

        function make(url, properties, parent) {
            var c = Qt.createComponent(url)
            compare(c.status, Component.Ready, c.errorString())
            var object = createTemporaryObject(c, parent || root, properties || {})
            verify(object, url)
            return object
        }

        function init() {
            loadedHardware.calls = []
            loadedHardware.state = 0
            loadedHardware.model = ""
        }

        function test_rotaryBar() {
            var bar = make("qrc:/monitor/RotaryBar.qml")
            waitForRendering(bar)
            var titles = []
            for (var i = 0; i < bar.children.length; ++i) {
                var knob = bar.children[i]
                titles.push(knob.title)
                mouseClick(findChild(knob, "push"))
                mouseClick(findChild(knob, "increment"))
                mouseClick(findChild(knob, "decrement"))
            }
            compare(titles, ["Phase", "Chroma", "Bright", "Contrast", "Volume"])
            var expected = []
            for (var n = 0; n < 5; ++n)
                expected.push(["sendRotary", 0, n], ["sendRotary", 1, n], ["sendRotary", 2, n])
            compare(loadedHardware.calls, expected)
        }

        function test_channelComponent_data() {
            return [
                { tag: "monitor copy", url: "qrc:/monitor/ChannelComponent.qml" },
                { tag: "box copy", url: "qrc:/quorbel/ChannelComponent.qml" }
            ]
        }

        // Follows its record, sides by index, and goes when the device resets.
        function test_channelComponent(data) {
            var record = Qt.createQmlObject("import MNCP 1.0; Channel { name: 'SDI 1'; mode: '1080p50' }", root)
            record.id = 3
            var grid = createTemporaryQmlObject("import QtQuick.Layouts 1.15; GridLayout { columns: 1; width: 600; columnSpacing: 10 }", root)
            var left = make(data.url, { "channel": record, "gid": 2 }, grid)
            var right = make(data.url, { "channel": record, "gid": 5 }, grid)
            compare(left.title, "SDI 1")
            tryCompare(left, "width", 290, waitMs)
            compare(left.x, 0)
            tryCompare(right, "x", 310, waitMs)
            record.bright = 70
            var texts = []
            function collect(item) {
                for (var i = 0; i < item.children.length; ++i) {
                    if (item.children[i].text !== undefined)
                        texts.push(item.children[i].text)
                    collect(item.children[i])
                }
            }
            collect(left)
            verify(texts.indexOf("ID: 3") !== -1, texts)
            verify(texts.indexOf("Mode: 1080p50") !== -1, texts)
            verify(texts.indexOf("Bright: 70") !== -1, texts)

            var gone = 0
            left.Component.destruction.connect(function () { ++gone })
            right.Component.destruction.connect(function () { ++gone })
            loadedHardware.destroyChannel()
            tryVerify(function () { return gone === 2 }, waitMs)
            record.destroy()
        }

        function test_frameSlot() {
            var slot = make("qrc:/monitor/Frame.qml")
            waitForRendering(slot)
            var sw = findChild(slot, "frameSwitch")
            mouseClick(sw)
            verify(slot.status)
            handleAtRest(sw)
            mouseClick(sw)
            verify(!slot.status)
            // From outside: the switch follows, nothing is sent.
            slot.status = true
            verify(sw.checked)
            compare(loadedHardware.calls, [["setFrame", 0, true], ["setFrame", 0, false]])

            // Nothing reports the frame state here: a refusal of the switch
            // command just sent takes it back, sending nothing; a refusal
            // of any other command leaves it.
            loadedHardware.calls = []
            slot.status = false
            handleAtRest(sw)
            mouseClick(sw)
            verify(slot.status)
            loadedHardware.protocolError(0x0401, 0x000, 3)
            loadedHardware.protocolError(0x0301, 0x100, 3)
            verify(slot.status)
            loadedHardware.protocolError(0x0401, 0x100, 3)
            verify(!slot.status)
            verify(!sw.checked)
            compare(loadedHardware.calls, [["setFrame", 0, true]])

            loadedHardware.calls = []
            findChild(slot, "loadSpin").value = 16
            mouseClick(findChild(slot, "loadButton"))
            findChild(slot, "loadSpin").value = 0 // held at 1
            mouseClick(findChild(slot, "loadButton"))
            compare(loadedHardware.calls, [["loadFrame", 15], ["loadFrame", 0]])

            // Sending goes to slot 0 whatever the spin boxes show; storing to
            // the shown Id minus one.
            loadedHardware.calls = []
            var url = testFiles.url(testFiles.home + "/frame.raw")
            verify(testFiles.write(testFiles.home + "/frame.raw", "frame"))
            findChild(slot, "saveSpin").value = 5
            // Each button makes its dialog, which exists only while shown.
            var opened = [["sendButton", "sendDialog"], ["saveButton", "saveDialog"]]
            for (var i = 0; i < opened.length; ++i) {
                verify(!findChild(slot, opened[i][1]))
                mouseClick(findChild(slot, opened[i][0]))
                var dialog = findChild(slot, opened[i][1])
                verify(dialog && dialog.visible, opened[i][1])
                dialog.clearSelection()
                dialog.addSelection(url)
                dialog.accept()
            }
            compare(loadedHardware.calls, [["sendFrame", 0, url], ["saveFrame", 4, url]])
        }

        // Hosted by itself, outside a General page, the input and function
        // keys follow the device's own model: the older series' rows while
        // the model is still empty, the TQ series' once it names one.
        function test_inputFunctionButtons_alone() {
            var keys = make("qrc:/monitor/InputFunctionButtons.qml")
            var rows = ["inputSelect_TQSeries", "functionKeys_TQSeries", "inputSelect_olderSeries", "functionKeys_olderSeries"]
            function shown() {
                return rows.map(function (name) { return findChild(keys, name).visible })
            }
            compare(shown(), [false, false, false, false])
            // Shortcuts answer in the active window; a dialog of another test
            // may have been the last one.
            root.Window.window.requestActivate()
            tryVerify(function () { return root.Window.window.active }, waitMs)
            loadedHardware.state = Monitor.ConnectedState
            compare(shown(), [false, false, true, true])
            keyClick(Qt.Key_C)
            loadedHardware.model = "TQ293"
            compare(shown(), [true, true, false, false])
            keyClick(Qt.Key_C)
            compare(loadedHardware.calls, [["sendKey", Monitor.MNCP_KEY_INPUT3], ["sendKey", Monitor.MNCP_KEY_INPUT2]])
        }

        function test_olderTabView() {
            var view = make("qrc:/monitor/main.qml")
            compare(view.count, 1)
            compare(view.getTab(0).title, "Monitor 1")
            var add = findChild(view, "addNewTab")
            for (var i = 0; i < 7; ++i)
                mouseClick(add)
            compare(view.count, 6)
            compare(view.getTab(5).title, "Monitor 6")
            compare(view.currentIndex, 5)
            // Each tab is an older single-monitor tab with its own device.
            var tab = view.getTab(5).item
            verify(tab)
            compare(findChild(tab, "btn_Connect").text, "Connect")
            compare(findChild(tab, "statusLabel").text, "Disconnected")
        }
    }
}
