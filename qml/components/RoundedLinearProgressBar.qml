import QtQuick
import Lumora.Backend

// A 9-unit bar with rounded ends: track in surface-variant, filled part and border in
// the primary colour (faded unless selected).
Rectangle {
    id: bar
    property real value: 0
    property bool isSelected: false
    readonly property color tint: isSelected ? Theme.primary : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
    readonly property real clamped: Math.max(0, Math.min(1, value))

    implicitHeight: 9
    radius: height / 2
    color: Theme.surfaceVariant
    border.color: tint
    border.width: 1

    Rectangle {
        objectName: "barFill"
        height: parent.height
        width: parent.width * bar.clamped
        radius: parent.radius
        color: bar.tint
        visible: bar.clamped > 0
    }
}
