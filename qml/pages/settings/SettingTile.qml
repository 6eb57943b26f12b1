import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumora.Backend

// One settings row: leading glyph, title, and whatever the row puts at its right.
ItemDelegate {
    id: tile
    property int glyph: 0
    property string title
    property bool busy: false
    default property alias trailing: trailingRow.data

    width: parent ? parent.width : 0
    height: 56
    leftPadding: 16
    rightPadding: 12
    hoverEnabled: true
    background: Rectangle {
        color: tile.hovered && tile.enabled ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.05) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 12
        Item {
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Glyph { anchors.centerIn: parent; code: tile.glyph; visible: tile.glyph !== 0 }
        }
        Label {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: tile.title
            elide: Text.ElideRight
            color: Theme.onSurface
            font.pixelSize: 15
        }
        RowLayout {
            id: trailingRow
            spacing: 6
        }
    }
}
