import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumora.Backend

// The dialog frame the account screens share: rounded surface, plain-text title.
Dialog {
    id: dialog
    property int titleGlyph: 0
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 24
    topPadding: 8
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
        border.color: Theme.outlineVariant
        border.width: Theme.dark ? 1 : 0
    }
    header: Row {
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        spacing: 10
        Text {
            visible: dialog.titleGlyph !== 0
            anchors.verticalCenter: parent.verticalCenter
            text: String.fromCharCode(dialog.titleGlyph)
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 24
            color: Theme.primary
        }
        Label {
            objectName: dialog.objectName + "Title"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: dialog.title
            font.pixelSize: 22
            color: Theme.onSurface
        }
    }
}
