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

    // A fixed set of run labels, so a new text never creates or destroys items (the
    // node grid re-uses its cards on every loop pass); runs past the last label are
    // joined into it.
    readonly property int slots: 6
    Repeater {
        model: root.slots
        delegate: Label {
            required property int index
            readonly property bool used: index < root.runs.length
            readonly property bool emoji: used && root.runs[index].emoji
            readonly property real start: {
                let x = 0
                for (let i = 0; i < index && i < root.advances.length; ++i)
                    x += root.advances[i]
                return x
            }
            readonly property real advance: {
                if (!used)
                    return 0
                if (index < root.slots - 1)
                    return root.advances[index]
                let rest = 0
                for (let i = index; i < root.advances.length; ++i)
                    rest += root.advances[i]
                return rest
            }
            objectName: !used ? "" : emoji ? "emojiRun" : "textRun"
            x: start
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(advance, root.width - start))
            visible: used && width > 0
            text: {
                if (!used)
                    return ""
                if (index < root.slots - 1)
                    return root.runs[index].text
                let rest = ""
                for (let i = index; i < root.runs.length; ++i)
                    rest += root.runs[i].text
                return rest
            }
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            color: root.color
            font.family: emoji ? Theme.emojiFamily : root.family
            font.pixelSize: root.pixelSize
            font.bold: emoji ? false : root.bold
        }
    }
}
