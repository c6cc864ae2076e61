.pragma library

// How a button shows that it cannot be used, in either look: its caption and
// its frame fade toward its face, so it reads as out of use at a glance
// while the caption stays legible. Enabled buttons keep their own colours.

function caption(dark, enabled, colour) {
    return enabled ? colour : (dark ? "#808080" : "#8c8c8c")
}

function frame(dark, enabled, colour) {
    return enabled ? colour : (dark ? "#303030" : "#c4c4c4")
}
