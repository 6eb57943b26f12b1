import QtQuick
import Lumora.Backend

// A Material Icons glyph by codepoint, for icons the shared icon table lacks.
Text {
    property int code: 0
    property real size: 22
    text: String.fromCharCode(code)
    textFormat: Text.PlainText
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.primary
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
