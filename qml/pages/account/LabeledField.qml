import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumora.Backend

// A text input with its label above and an optional leading glyph.
ColumnLayout {
    id: field
    property string label
    property string hint
    property int glyph: 0
    property alias input: textField
    property alias text: textField.text
    spacing: 4
    Label {
        textFormat: Text.PlainText
        text: field.label
        color: Theme.onSurfaceVariant
        font.pixelSize: 13
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            visible: field.glyph !== 0
            text: String.fromCharCode(field.glyph)
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 22
            color: Theme.onSurfaceVariant
        }
        TextField {
            id: textField
            objectName: field.objectName + "Input"
            Layout.fillWidth: true
            placeholderText: field.hint
            color: Theme.onSurface
            selectByMouse: true
        }
    }
}
