import QtQuick
import Lumora.Backend

// A small circular spinner: a three-quarter arc turning.
Item {
    id: spinner
    property color color: Theme.primary
    property real stroke: 2
    property bool running: visible
    implicitWidth: 20
    implicitHeight: 20

    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.stroke
            ctx.strokeStyle = spinner.color
            ctx.lineCap = "round"
            const r = Math.min(width, height) / 2 - spinner.stroke
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, Math.max(r, 1), 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0; to: 360; duration: 900
            loops: Animation.Infinite
            running: spinner.running
        }
    }
    onColorChanged: canvas.requestPaint()
}
