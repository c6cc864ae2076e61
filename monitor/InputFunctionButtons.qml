import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import MNCP 1.0

// The monitor's input-select and function keys. TQ-series monitors and the
// older series label and number their keys differently, so each row comes in
// both layouts and the connected monitor's model picks one. The letter and
// digit keys press the button in the same position of the row shown; they
// answer only while this component is shown (the tab being shown, a monitor
// whose key rows the page shows), so each key has one owner at a time.
ColumnLayout {
    id: inputFKeyColumn

    readonly property bool connected: loadedHardware.state === Monitor.ConnectedState
    // The model the rows are laid out for: on the General page the page's,
    // which takes a burst of model replies once; hosted by itself, where no
    // page is around, the device's own.
    readonly property string seriesModel: typeof deviceGeneralPage !== "undefined" && deviceGeneralPage
                                          ? deviceGeneralPage.seriesModel : loadedHardware.model
    // The same three model codes as the device-type script's TQ list,
    // compared exactly.
    readonly property bool tqSeries: ["TQ293", "TQ361", "TQ372"].indexOf(seriesModel) !== -1
    readonly property bool darkLook: mainAppWindow.mode === "dark"

    function send(key) {
        loadedHardware.sendKey(key)
    }

    // One key for the TQ series, another for the older series; a missing
    // key (undefined) means the shortcut has nothing to press in that
    // series. The trace names the older-series function key.
    function sendBySeries(tqKey, olderKey, trace) {
        if (connected && tqSeries) {
            if (tqKey !== undefined)
                send(tqKey)
        } else if (connected) {
            if (olderKey !== undefined) {
                send(olderKey)
                if (trace)
                    console.log(trace)
            }
        }
    }

    RowLayout {
        id: inputSelectRow
        width: 100
        height: 100

        Action { shortcut: "A"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.send(Monitor.MNCP_KEY_INPUT0) }
        Action { shortcut: "B"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.send(Monitor.MNCP_KEY_INPUT1) }
        Action { shortcut: "C"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_INPUT2, Monitor.MNCP_KEY_INPUT3) }
        Action { shortcut: "D"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_INPUT3, Monitor.MNCP_KEY_INPUT2) }
        Action { shortcut: "E"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(undefined, Monitor.MNCP_KEY_INPUT4) }
        Action { shortcut: "1"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_F0, Monitor.MNCP_KEY_F1, "F1") }
        Action { shortcut: "2"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_F1, Monitor.MNCP_KEY_F2, "F2") }
        Action { shortcut: "3"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_F2, Monitor.MNCP_KEY_F3, "F3") }
        Action { shortcut: "4"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_F3, Monitor.MNCP_KEY_F4, "F4") }
        Action { shortcut: "5"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_F4, Monitor.MNCP_KEY_F5, "F5") }
        Action { shortcut: "6"; enabled: inputFKeyColumn.visible; onTriggered: inputFKeyColumn.sendBySeries(Monitor.MNCP_KEY_F5, undefined) }

        KeyRow {
            id: inputSelect_TQSeries
            objectName: "inputSelect_TQSeries"
            visible: inputFKeyColumn.connected && inputFKeyColumn.tqSeries
            keys: [
                { label: qsTr("SDI 1"), key: Monitor.MNCP_KEY_INPUT0 },
                { label: qsTr("SDI 2"), key: Monitor.MNCP_KEY_INPUT1 },
                { label: qsTr("DP"), key: Monitor.MNCP_KEY_INPUT2 },
                { label: qsTr("DVI"), key: Monitor.MNCP_KEY_INPUT3 }
            ]
        }
        KeyRow {
            id: inputSelect_olderSeries
            objectName: "inputSelect_olderSeries"
            visible: inputFKeyColumn.connected && !inputFKeyColumn.tqSeries
            keys: [
                { label: qsTr("SDI 1"), key: Monitor.MNCP_KEY_INPUT0 },
                { label: qsTr("SDI 2"), key: Monitor.MNCP_KEY_INPUT1 },
                { label: qsTr("YPbPr"), key: Monitor.MNCP_KEY_INPUT3 },
                { label: qsTr("Video"), key: Monitor.MNCP_KEY_INPUT2 },
                { label: qsTr("DVI"), key: Monitor.MNCP_KEY_INPUT4 }
            ]
        }
    }

    ColumnLayout {
        Label {
            text: "Function Keys"
            color: inputFKeyColumn.darkLook ? "#ffffff" : "#000000"
            Layout.alignment: Qt.AlignLeft
        }

        RowLayout {
            id: functionKeysRow
            width: 100
            height: 100

            KeyRow {
                id: functionKeys_TQSeries
                objectName: "functionKeys_TQSeries"
                visible: inputFKeyColumn.connected && inputFKeyColumn.tqSeries
                keys: [
                    { label: qsTr("F1"), key: Monitor.MNCP_KEY_F0 },
                    { label: qsTr("F2"), key: Monitor.MNCP_KEY_F1 },
                    { label: qsTr("F3"), key: Monitor.MNCP_KEY_F2 },
                    { label: qsTr("F4"), key: Monitor.MNCP_KEY_F3 },
                    { label: qsTr("F5"), key: Monitor.MNCP_KEY_F4 },
                    { label: qsTr("F6"), key: Monitor.MNCP_KEY_F5 }
                ]
            }
            KeyRow {
                id: functionKeys_olderSeries
                objectName: "functionKeys_olderSeries"
                visible: inputFKeyColumn.connected && !inputFKeyColumn.tqSeries
                keys: [
                    { label: qsTr("F1"), key: Monitor.MNCP_KEY_F1 },
                    { label: qsTr("F2"), key: Monitor.MNCP_KEY_F2 },
                    { label: qsTr("F3"), key: Monitor.MNCP_KEY_F3 },
                    { label: qsTr("F4"), key: Monitor.MNCP_KEY_F4 },
                    { label: qsTr("F5"), key: Monitor.MNCP_KEY_F5 }
                ]
            }
        }
    }
}
