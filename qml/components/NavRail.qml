import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumora.Backend

// The navigation rail: compact (icons, label as tooltip, brightness button at the
// bottom) or extended (icon and label, theme row at the bottom).
Rectangle {
    id: rail
    objectName: "navRail"
    property var destinations: []
    property int selectedIndex: 0
    property bool extended: false
    property bool useLightMode: true
    signal selected(int index)
    signal brightnessChange(bool useLightMode)

    readonly property real fullWidth: extended ? 256 : 80
    color: Theme.surface

    Column {
        id: entries
        anchors.top: parent.top
        anchors.topMargin: 12
        width: parent.width
        spacing: 4
        Repeater {
            model: rail.destinations
            delegate: AbstractButton {
                id: entry
                required property var modelData
                readonly property bool current: modelData.index === rail.selectedIndex
                objectName: "railDest_" + modelData.index
                width: rail.width
                height: rail.extended ? 56 : 64
                hoverEnabled: true
                onClicked: rail.selected(modelData.index)
                ToolTip.visible: !rail.extended && hovered
                ToolTip.text: (L10n.revision, L10n.t(modelData.labelKey))
                ToolTip.delay: 500

                Rectangle {
                    id: pill
                    x: rail.extended ? 12 : (entry.width - width) / 2
                    y: rail.extended ? 4 : 8
                    width: rail.extended ? entry.width - 24 : 56
                    height: rail.extended ? 48 : 32
                    radius: height / 2
                    color: entry.current ? Theme.secondaryContainer
                                         : entry.hovered ? Qt.rgba(Theme.onSurface.r, Theme.onSurface.g, Theme.onSurface.b, 0.08) : "transparent"
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: rail.extended ? 16 : (parent.width - 24) / 2
                        spacing: 12
                        MaterialIcon {
                            name: entry.modelData.icon
                            size: 24
                            color: entry.current ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                        }
                        Label {
                            visible: rail.extended
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: (L10n.revision, L10n.t(entry.modelData.labelKey))
                            font.pixelSize: 14
                            font.bold: entry.current
                            color: entry.current ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                        }
                    }
                }
                Label {
                    visible: !rail.extended
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: pill.bottom
                    anchors.topMargin: 2
                    textFormat: Text.PlainText
                    text: (L10n.revision, L10n.t(entry.modelData.labelKey))
                    font.pixelSize: 11
                    color: entry.current ? Theme.onSurface : Theme.onSurfaceVariant
                }
            }
        }
    }

    IconButton {
        objectName: "brightnessButton"
        visible: !rail.extended
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        iconName: rail.useLightMode ? "dark_mode" : "light_mode"
        iconColor: Theme.onSurfaceVariant
        onClicked: rail.brightnessChange(!rail.useLightMode)
    }

    // Scrollable when the window is at most 740 high.
    Flickable {
        id: trailing
        visible: rail.extended
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        x: 3
        width: 250
        height: Math.min(themeRow.height, Math.max(0, rail.height - entries.height - 24))
        contentHeight: themeRow.height
        interactive: Window.height <= 740 && contentHeight > height
        clip: true
        Column {
            id: themeRow
            objectName: "themeRow"
            width: 250
            spacing: 4
            Rectangle { width: parent.width; height: 1; color: Theme.outlineVariant }
            RowLayout {
                width: parent.width
                Label {
                    Layout.leftMargin: 16
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: (L10n.revision, L10n.t("theme"))
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 14
                }
                Switch {
                    objectName: "themeSwitch"
                    checked: rail.useLightMode
                    onToggled: rail.brightnessChange(checked)
                }
            }
        }
    }
}
