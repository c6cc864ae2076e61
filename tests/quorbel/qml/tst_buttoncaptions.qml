import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtTest 1.15
import MNCP 1.0
import "qrc:/quorbel"

// The box's buttons draw their captions themselves; a caption keeps the room
// around it that a button with a text of its own has (its style's padding),
// in both looks, also where the button's usual size is too small for it.
Item {
    id: root
    width: 600
    height: 400

    QtObject {
        id: mainAppWindow
        property string mode: "dark"
    }

    // The slot only needs a box to exist; nothing is sent.
    Quorbel { id: loadedHardware }

    // Placed as the General page places it: in a layout, at its own size.
    Component {
        id: frameSlot
        RowLayout {
            property alias slot: slot
            Frame { id: slot }
        }
    }

    TestCase {
        name: "ButtonCaptions"
        when: windowShown

        function test_frame_slot_data() {
            return [
                { tag: "dark", look: "dark" },
                { tag: "light", look: "light" }
            ]
        }

        function test_frame_slot(data) {
            mainAppWindow.mode = data.look
            var slot = createTemporaryObject(frameSlot, root).slot
            verify(slot)
            waitForRendering(slot)
            var names = ["sendButton", "saveButton", "loadButton"]
            for (var i = 0; i < names.length; ++i) {
                var button = findChild(slot, names[i])
                var caption = findChild(button, "caption")
                verify(caption, names[i])
                var padding = button.__style.padding
                verify(caption.implicitWidth > 0 && caption.implicitHeight > 0, names[i])
                verify(button.width >= caption.implicitWidth + padding.left + padding.right,
                       button.label + ": " + button.width + " wide for a caption of " + caption.implicitWidth)
                verify(button.height >= caption.implicitHeight + padding.top + padding.bottom,
                       button.label + ": " + button.height + " high for a caption of " + caption.implicitHeight)
            }
        }
    }
}
