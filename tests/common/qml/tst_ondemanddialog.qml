import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtTest 1.15
import "qrc:/common"
import "../../support/qml"

// A dialog made on demand holds its content in its window when it opens and
// whenever the content grows while it is open: a longer text, a row shown.
Item {
    id: root
    width: 400
    height: 300

    OnDemandDialog {
        id: question
        Dialog {
            objectName: "question"
            title: "Question"
            standardButtons: StandardButton.Ok
            property alias text: label.text
            property alias rowsShown: rows.visible
            ColumnLayout {
                Label { id: label; text: "Which one?" }
                ColumnLayout {
                    id: rows
                    visible: false
                    Repeater {
                        model: 4
                        CheckBox { text: "A choice shown only when asked for, number " + index }
                    }
                }
            }
        }
    }

    PageTestCase {
        name: "OnDemandDialog"
        when: windowShown

        // The dialog's window once it holds its content, and the content's
        // size then.
        function holds(dialog, what) {
            var content = dialog.contentItem
            var w = null
            tryVerify(function () { w = content.Window.window; return w !== null && w.visible }, waitMs, "no window")
            tryVerify(function () {
                return w.width >= Math.floor(content.implicitWidth) && w.height >= Math.floor(content.implicitHeight)
            }, waitMs, what + ": window " + w.width + "x" + w.height + " for content "
               + content.implicitWidth + "x" + content.implicitHeight)
            return { width: w.width, height: w.height, area: content.implicitWidth * content.implicitHeight }
        }

        function test_content_grows_data() {
            return [
                { tag: "a longer text", change: function (d) {
                    d.text = "Which one of the choices below, each of which the box takes at once, do you mean?"
                } },
                { tag: "rows shown", change: function (d) { d.rowsShown = true } }
            ]
        }

        function test_content_grows(data) {
            var d = question.open()
            verify(d)
            var before = holds(d, "opened")
            data.change(d)
            tryVerify(function () { return d.contentItem.implicitWidth * d.contentItem.implicitHeight > before.area },
                      waitMs, "the content did not grow")
            var after = holds(d, data.tag)
            verify(after.width * after.height > before.width * before.height)
        }

        function cleanup() {
            question.close()
            tryVerify(function () { return question.dialog === null }, waitMs)
        }
    }
}
