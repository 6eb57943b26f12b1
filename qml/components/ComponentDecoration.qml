import QtQuick
import Lumora.Backend
import QtQuick.Controls

// A dashboard card: a centred heading with a small icon, above an outlined card 450
// wide with the content centred. A tap gives the card the keyboard focus.
FocusScope {
    id: deco
    property string title
    property string iconName
    default property alias content: holder.data
    implicitWidth: 450
    implicitHeight: heading.height + 8 + card.height

    Row {
        id: heading
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6
        Label {
            textFormat: Text.PlainText
            text: deco.title
            font.pixelSize: 16
            font.bold: true
            color: Theme.onSurface
            anchors.verticalCenter: parent.verticalCenter
        }
        MaterialIcon {
            name: deco.iconName
            size: 18
            color: Theme.primary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    Rectangle {
        id: card
        anchors.top: heading.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        width: 450
        height: holder.childrenRect.height + 24
        radius: 12
        color: deco.activeFocus ? Theme.surfaceContainerLow : Theme.surface
        border.color: deco.activeFocus ? Theme.primary : Theme.outlineVariant
        border.width: 1
        TapHandler { onTapped: deco.forceActiveFocus() }
        Item {
            id: holder
            x: 16
            y: 12
            width: parent.width - 32
            height: childrenRect.height
        }
    }
}
