import QtQuick
import Lumora.Backend
import QtQuick.Controls

// A round icon button with an optional tooltip.
ToolButton {
    id: button
    property string iconName
    property color iconColor: Theme.onSurfaceVariant
    property real iconSize: 22
    property string tip

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    contentItem: MaterialIcon {
        name: button.iconName
        size: button.iconSize
        color: button.enabled ? button.iconColor : Theme.lightGrey
    }
    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    ToolTip.delay: 600
}
