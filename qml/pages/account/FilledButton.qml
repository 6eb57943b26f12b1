import QtQuick
import QtQuick.Controls
import Lumora.Backend

// A raised button drawn here (the style's raised button relies on an elevation effect
// that the software renderer leaves out).
Button {
    id: button
    property color fill: Theme.primary
    property color ink: Theme.onPrimary
    property string iconText: ""
    implicitHeight: 44
    leftPadding: 20
    rightPadding: 20
    background: Rectangle {
        radius: height / 2
        color: button.fill
        opacity: button.enabled ? (button.down ? 0.85 : 1) : 0.45
    }
    contentItem: Row {
        spacing: 8
        Text {
            visible: button.iconText !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: button.iconText
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: 20
            color: button.ink
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: button.text
            color: button.ink
            font.pixelSize: 15
            font.weight: Font.Medium
        }
    }
}
