import QtQuick 2.9
import QtQuick.Window 2.3
import QtQuick.Controls 1.5
import QtQuick.Controls.Styles 1.4
import QtQuick.Layouts 1.3
import QtDataVisualization 1.3
import MNCP 1.0
import "qrc:/common/ButtonLook.js" as ButtonLook

// One scope of one device, waveform or vector, seen from directly above.
// The creating page sets scopeView and finds loadedHardware and
// mainAppWindow for it by name; the device's stream does all the talking.
//
// Closing only hides the window, to be shown again as the user left it, but
// a closed window gives back its graphics: the 3D view goes with them and is
// built anew when the window is shown again, from what the window keeps
// (trace colour, the zoom of its gain).
Window {
    id: scopeStreamWindow

    property string scopeView: ""
    property ScopeStream sscope: loadedHardware.cScopeStream
    property string scopeColor: "green"
    property int iScopeView: scopeView === "waveform" ? 1 : 2
    property int sampleRows: 128
    property int sampleColumns: scopeView === "waveform" ? 240 : 128
    // The gain this window's view is zoomed to: the stream's gain is shared
    // by the device's two windows, and a new window resets it.
    property int zoomGain: 1
    // Closed by the user or its page, not shown again since.
    property bool closed: false

    title: qsTr("ScopeStream")
    visible: true
    width: 800
    height: 540
    minimumWidth: 320
    minimumHeight: 240
    color: look.dark ? "#1d1f21" : "#ececec"

    QtObject {
        id: look
        readonly property bool dark: mainAppWindow.mode === "dark"
        readonly property bool waveform: scopeView === "waveform"
        readonly property bool vector: scopeView === "vector"

        function applyGain(factor) {
            zoomGain = factor
            if (sceneLoader.item)
                sceneLoader.item.applyZoom()
            sscope.vectorGain = factor
        }

        function focusIfCurrent(button) {
            if (sscope.vectorGain === button.gainFactor)
                button.forceActiveFocus()
        }
    }

    // Shortcuts of a window act only while it has the focus, so each scope
    // window's Shift+Q closes that window alone.
    Action {
        shortcut: "Shift+Q"
        enabled: scopeStreamWindow.visible
        onTriggered: {
            scopeStreamWindow.close()
            sscope.stopPlayback(iScopeView)
        }
    }

    Component {
        id: scopeButtonStyle
        ButtonStyle {
            background: Rectangle {
                implicitWidth: typeof control.gainFactor === "number" ? 30 : 100
                implicitHeight: 30
                border.width: 1
                border.color: ButtonLook.frame(look.dark, control.enabled, look.dark ? "#000000" : "#999999")
                gradient: Gradient {
                    GradientStop {
                        position: 0
                        color: control.pressed ? (look.dark ? "#000000" : "#cacaca")
                                               : (look.dark ? "#323232" : "#ededed")
                    }
                    GradientStop {
                        position: 1
                        color: control.pressed ? (look.dark ? "#000000" : "#ababab")
                                               : (look.dark ? "#222222" : "#cdcdcd")
                    }
                }
            }
            label: Text {
                anchors.fill: parent
                text: control.text
                color: ButtonLook.caption(look.dark, control.enabled, look.dark ? "#ffffff" : "#000000")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    ColumnLayout {
        id: scopeStreamColumn
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: buttonLayout
            spacing: 0
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredHeight: 30
            Layout.minimumHeight: 30
            Layout.maximumHeight: 30

            Button {
                id: startStop
                objectName: "startStop"
                Layout.preferredWidth: 100
                Layout.minimumWidth: 100
                Layout.maximumWidth: 100
                Layout.fillHeight: true
                style: scopeButtonStyle
                text: sscope.isPlaying === 3 || sscope.isPlaying === iScopeView ? qsTr("Stop") : qsTr("Start")
                // A box plays its scopes only on the channel the pages control
                // in single- and dual-channel mode; any other model always can.
                enabled: loadedHardware.model !== "Quorbel"
                         || loadedHardware.box_mode === 1
                         || (loadedHardware.box_mode === 2 && loadedHardware.box_ch === 1)
                onClicked: {
                    sscope.startStopPlayback(iScopeView)
                    console.debug("ScopeStream startStop: iScopeView", iScopeView, "isPlaying", sscope.isPlaying)
                }
            }

            Button {
                id: toggleColor
                objectName: "toggleColor"
                Layout.preferredWidth: 100
                Layout.minimumWidth: 100
                Layout.maximumWidth: 100
                Layout.fillHeight: true
                style: scopeButtonStyle
                text: qsTr("Trace Color")
                onClicked: scopeColor = scopeColor === "green" ? "white" : "green"
            }

            Button {
                id: toggleGain1
                readonly property int gainFactor: 1
                objectName: "toggleGain1"
                visible: look.vector
                Layout.preferredWidth: 30
                Layout.minimumWidth: 30
                Layout.maximumWidth: 30
                Layout.fillHeight: true
                activeFocusOnPress: true
                style: scopeButtonStyle
                text: "1x"
                onClicked: look.applyGain(gainFactor)
                Component.onCompleted: look.focusIfCurrent(toggleGain1)
            }

            Button {
                id: toggleGain2
                readonly property int gainFactor: 2
                objectName: "toggleGain2"
                visible: look.vector
                Layout.preferredWidth: 30
                Layout.minimumWidth: 30
                Layout.maximumWidth: 30
                Layout.fillHeight: true
                activeFocusOnPress: true
                style: scopeButtonStyle
                text: "2x"
                onClicked: look.applyGain(gainFactor)
                Component.onCompleted: look.focusIfCurrent(toggleGain2)
            }

            Button {
                id: toggleGain4
                readonly property int gainFactor: 4
                objectName: "toggleGain4"
                visible: look.vector
                Layout.preferredWidth: 30
                Layout.minimumWidth: 30
                Layout.maximumWidth: 30
                Layout.fillHeight: true
                activeFocusOnPress: true
                style: scopeButtonStyle
                text: "4x"
                onClicked: look.applyGain(gainFactor)
                Component.onCompleted: look.focusIfCurrent(toggleGain4)
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "gray"
                radius: 0
                border.width: 0
            }
        }

        // Everything the graph takes over (theme, axes, input handler, the
        // graticule) is built with it: a graph may not outlive the graphics
        // context it was drawn with.
        Loader {
            id: sceneLoader
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: !scopeStreamWindow.closed
            sourceComponent: Item {
                id: dataView

                // Zoom times mesh scaling stays 320: the graticule keeps its
                // size on screen while the data is magnified.
                function applyZoom() {
                    vectorMesh.scaling = Qt.vector3d(3.2 / zoomGain, 16, 3.2 / zoomGain)
                    surfaceGraph.scene.activeCamera.zoomLevel = 100 * zoomGain
                    surfaceGraph.scene.activeCamera.cameraPreset = Camera3D.CameraPresetDirectlyAbove
                }

                TouchInputHandler3D {
                    id: customInputHandler
                    rotationEnabled: false
                }

                Theme3D {
                    id: customTheme
                    lightStrength: 0
                    ambientLightStrength: 1
                    backgroundEnabled: false
                    gridLineColor: "#80888800"
                    gridEnabled: look.waveform
                    labelTextColor: look.waveform ? "white" : "#000000"
                    labelBorderEnabled: false
                    labelBackgroundEnabled: false
                }

                ColorGradient {
                    id: surfaceGradientGreen
                    ColorGradientStop { position: 0; color: "#000000" }
                    ColorGradientStop { position: 1; color: "#00ff00" }
                }

                ColorGradient {
                    id: surfaceGradientWhite
                    ColorGradientStop { position: 0; color: "#000000" }
                    ColorGradientStop { position: 1; color: "#ffffff" }
                }

                Custom3DItem {
                    id: vectorMesh
                    meshFile: ":models/Vector-large-collapsed-ai-mathed3.obj"
                    textureFile: ":models/yellow50.png"
                    visible: look.vector
                    scaling: Qt.vector3d(3.2, 16, 3.2)
                    position: Qt.vector3d(316, 255, 0)
                }

                ValueAxis3D {
                    id: xAxis
                    min: 0
                    max: look.waveform ? 240 : 360
                    segmentCount: look.waveform ? 1 : 4
                    labelFormat: look.waveform ? "" : "%i°"
                }

                ValueAxis3D {
                    id: yAxis
                    min: 0
                    max: 256
                    segmentCount: 8
                    labelFormat: look.waveform ? "%d Y" : "%i %"
                }

                ValueAxis3D {
                    id: zAxisWave
                    min: 0
                    max: 127
                    segmentCount: 12
                    subSegmentCount: 1
                    labelFormat: "%.2f z"
                    reversed: false
                    formatter: CustomLabelsWaveform {}
                }

                ValueAxis3D {
                    id: zAxisVector
                    min: 0
                    max: 90
                    segmentCount: 5
                    reversed: false
                }

                Surface3D {
                    id: surfaceGraph
                    objectName: "surfaceGraph"
                    width: dataView.width
                    height: dataView.height
                    orthoProjection: true
                    polar: !look.waveform
                    radialLabelOffset: 0.05
                    flipHorizontalGrid: look.waveform
                    shadowQuality: AbstractGraph3D.ShadowQualityNone
                    selectionMode: AbstractGraph3D.SelectionNone
                    // Drawn straight onto the window's background, under the
                    // buttons. The window clears that background itself at
                    // every frame (BackgroundClear, scopestream.cpp): a graph
                    // that clears it does so through a list the 3D module
                    // shares unguarded between the render threads of all
                    // windows, which brought the program down when two scope
                    // windows played at once.
                    renderingMode: AbstractGraph3D.RenderDirectToBackground_NoClear
                    antialiasing: true
                    scene.activeCamera.cameraPreset: Camera3D.CameraPresetDirectlyAbove
                    theme: customTheme
                    inputHandler: customInputHandler
                    axisX: xAxis
                    axisY: yAxis
                    axisZ: look.waveform ? zAxisWave : zAxisVector

                    Surface3DSeries {
                        id: surfaceSeries
                        objectName: "surfaceSeries"
                        drawMode: Surface3DSeries.DrawSurface
                        colorStyle: Theme3D.ColorStyleRangeGradient
                        baseGradient: scopeColor === "green" ? surfaceGradientGreen : surfaceGradientWhite
                        meshSmooth: true
                        flatShadingEnabled: false
                        itemLabelVisible: false
                        itemLabelFormat: "@xLabel, @zLabel: @yLabel"

                        Component.onCompleted: {
                            sscope.generateData_KBL(scopeView, sampleRows, sampleColumns)
                            if (scopeView === "waveform")
                                sscope.setDataSeries_Wave(surfaceSeries)
                            else if (scopeView === "vector")
                                sscope.setDataSeries_Vector(surfaceSeries)
                            console.debug("ScopeStream series ready:", scopeView)
                        }
                    }

                    Component.onCompleted: {
                        if (scopeView === "vector")
                            addCustomItem(vectorMesh)
                        dataView.applyZoom()
                        console.debug("ScopeStream graph: renderingMode", renderingMode, "msaaSamples", msaaSamples)
                        console.debug("ScopeStream graph: sampleRows", sampleRows, "sampleColumns", sampleColumns)
                    }
                }
            }
        }
    }

    // Every window opens at gain 1, whatever another scope window of the
    // device had chosen.
    Component.onCompleted: {
        sscope.vectorGain = 1
        console.debug("ScopeStream Window opened")
        console.debug("ScopeStream model:", loadedHardware.model, "scopeView:", scopeView,
                      "iScopeView:", iScopeView, "isPlaying:", sscope.isPlaying)
    }

    onClosing: {
        sscope.stopPlayback(iScopeView)
        closed = true
        console.debug("ScopeStream Window onClose(): Stopping Playback, Hiding Window")
    }

    onVisibleChanged: if (visible) closed = false
}
