import QtQuick 2.15
import QtTest 1.15

// The wrapping button: a little larger than its inner button, its label
// wrapped and clipped inside, its click passed on.
Item {
    id: host
    width: 300
    height: 200

    SignalSpy { id: clickSpy; signalName: "clicked" }

    TestCase {
        name: "NewButton"
        when: windowShown

        function test_size_label_and_click() {
            var c = Qt.createComponent("qrc:/common/NewButton.qml")
            compare(c.status, Component.Ready, c.errorString())
            var b = createTemporaryObject(c, host, { "text": "A label long enough to wrap", "width": 80 })
            var inner = b.children[0]
            compare(b.implicitWidth, inner.implicitWidth + 5)
            compare(b.implicitHeight, inner.implicitHeight + 10)
            var label = findChild(b, "newButtonLabel")
            compare(label.text, "A label long enough to wrap")
            compare(label.wrapMode, Text.WordWrap)
            verify(label.clip)
            verify(label.lineCount > 1)
            clickSpy.target = b
            mouseClick(b)
            compare(clickSpy.count, 1)
        }
    }
}
