import QtQuick 2.15
import QtQuick.Layouts 1.15

// PLACEHOLDER: the WZ-series page (LUT slots, key pad, rotary panel) is not
// built yet. This empty column only holds its place in the General page's
// LUT row, so a connected WZ-series monitor shows its header and nothing more.
ColumnLayout {
    id: lutColumn
}
