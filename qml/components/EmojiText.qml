import QtQuick
import QtQuick.Controls
import Lumora.Backend

// One line of outside text, cut with an ellipsis, whose emoji sequences are drawn in
// the emoji font. Every run is plain text.
Item {
    id: root
    property string text
    property color color: Theme.onSurface
    property real pixelSize: 14
    property bool bold: false
    property string family: Theme.fontFamily

    readonly property var runs: Format.emojiRuns(text)
    // Advance of each run, and where it starts.
    readonly property var advances: {
        const list = []
        for (let i = 0; i < runs.length; ++i)
            list.push((runs[i].emoji ? emojiMetrics : textMetrics).advanceWidth(runs[i].text))
        return list
    }
    readonly property real totalAdvance: advances.reduce((a, b) => a + b, 0)

    implicitWidth: Math.ceil(totalAdvance)
    implicitHeight: Math.ceil(Math.max(textMetrics.height, runs.some(r => r.emoji) ? emojiMetrics.height : 0))
    clip: true

    FontMetrics {
        id: textMetrics
        font.family: root.family
        font.pixelSize: root.pixelSize
        font.bold: root.bold
    }
    FontMetrics {
        id: emojiMetrics
        font.family: Theme.emojiFamily
        font.pixelSize: root.pixelSize
    }

    Repeater {
        model: root.runs
        delegate: Label {
            required property var modelData
            required property int index
            readonly property real start: {
                let x = 0
                for (let i = 0; i < index; ++i)
                    x += root.advances[i] || 0
                return x
            }
            objectName: modelData.emoji ? "emojiRun" : "textRun"
            x: start
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(root.advances[index] || 0, root.width - start))
            visible: width > 0
            text: modelData.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            color: root.color
            font.family: modelData.emoji ? Theme.emojiFamily : root.family
            font.pixelSize: root.pixelSize
            font.bold: modelData.emoji ? false : root.bold
        }
    }
}
