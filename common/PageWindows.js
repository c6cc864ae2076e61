// The scope and capture windows of a General page, at most one of each kind
// per page. A page keeps each window in a property of its own with a flag
// beside it ("created and not closed since"); these functions work on those
// two properties by name. Not a shared library: the windows are created in
// the calling page's context, so they find loadedHardware, mainAppWindow and
// the page's other names there.

// Creates the window the first time (parented to `parent`, titled `title`),
// shows it again afterwards. `url` should be absolute (Qt.resolvedUrl).
function open(page, windowProperty, flagProperty, url, properties, parent, title) {
    // A window that went with something else is made anew.
    if (page[flagProperty] === true && !page[windowProperty])
        page[flagProperty] = false
    if (page[flagProperty] !== true) {
        var component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            if (component.status === Component.Error)
                console.debug("Error: " + component.errorString())
            return
        }
        var window = properties === undefined ? component.createObject(parent)
                                              : component.createObject(parent, properties)
        if (window === null) {
            console.debug("Error: " + url + " made no window")
            return
        }
        page[windowProperty] = window
        // Closing only hides it: while closed it costs no more than its items.
        MainWindows.releaseWhenClosed(window)
        window.title = title
        window.show()
        page[flagProperty] = true
    } else {
        var shown = page[windowProperty]
        if (shown.visible == false) {
            shown.visible = true
        } else {
            shown.showNormal()
            shown.raise()
        }
    }
}

// Closing runs the window's own closing handling (a scope stops its
// playback); the window is then destroyed, not kept hidden, since the next
// launch makes a new one. Does nothing while the flag is down.
function close(page, windowProperty, flagProperty, message) {
    if (page[flagProperty] !== true)
        return
    var window = page[windowProperty]
    page[flagProperty] = false
    page[windowProperty] = null
    if (window) {
        window.releaseResources()
        window.close()
        window.destroy()
    }
    console.debug(message)
}
