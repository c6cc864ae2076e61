import QtQuick 2.15

// The height a device tab needs for the page its list shows, from the top
// of the tab, as `needed`. Measured when the event loop is next idle rather
// than bound: reading a page layout's implicit height lays the page out on
// the spot, and the new height it announces in the middle of that reading is
// a binding loop. Not an item, so that a layout holding it gives it no room.
QtObject {
    id: measure

    // The tab's list of pages (a ListView of Loaders, one page shown).
    property ListView pages
    readonly property real needed: d.needed

    readonly property Item page: pages && pages.currentItem ? pages.currentItem.item : null

    function measureLater() {
        Qt.callLater(d.measureNow)
    }

    onPageChanged: measureLater()
    Component.onCompleted: measureLater()
    // A measure asked for while the tab closes finds nothing to measure.
    Component.onDestruction: pages = null

    property QtObject d: QtObject {
        property real needed: 0
        function measureNow() {
            var pages = measure.pages
            if (!pages)
                return
            var page = measure.page
            var pageHeight = page ? page.implicitHeight + page.anchors.topMargin + page.anchors.bottomMargin : 0
            needed = pages.y + pageHeight
        }
    }
    property Connections pageGrows: Connections {
        target: measure.page
        function onImplicitHeightChanged() { measure.measureLater() }
    }
    property Connections pagesMove: Connections {
        target: measure.pages
        function onYChanged() { measure.measureLater() }
    }
}
