import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// Settings: for now the theme switch and the way to the logs; the other settings
// sections join here.
Item {
    id: page
    objectName: "settingsPage"

    AppBar {
        id: appBar
        width: parent.width
        title: (L10n.revision, L10n.t("settingPageTitle"))
        IconButton {
            objectName: "openLogsButton"
            iconName: "article"
            iconColor: Theme.onSurface
            tip: (L10n.revision, L10n.t("log"))
            onClicked: page.Window.window.openLogs()
        }
    }

    Flickable {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: sections.height + 40
        clip: true

        Column {
            id: sections
            x: Math.max(16, (parent.width - width) / 2)
            y: 8
            width: Math.min(page.width - 32, 640)
            spacing: 8

            Rectangle {
                width: parent.width
                height: 56
                radius: 12
                color: Theme.surfaceContainer
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    MaterialIcon { name: "palette"; size: 22; color: Theme.primary }
                    Label {
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        textFormat: Text.PlainText
                        text: (L10n.revision, L10n.t("theme"))
                        color: Theme.onSurface
                    }
                    Switch {
                        objectName: "settingsThemeSwitch"
                        checked: !GlobalProvider.useDarkMode
                        onToggled: GlobalProvider.handleBrightnessChange(checked)
                    }
                }
            }
            ItemDelegate {
                objectName: "logsEntry"
                width: parent.width
                height: 56
                background: Rectangle { radius: 12; color: Theme.surfaceContainer }
                onClicked: page.Window.window.openLogs()
                contentItem: RowLayout {
                    MaterialIcon { Layout.leftMargin: 0; name: "article"; size: 22; color: Theme.primary }
                    Label {
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        textFormat: Text.PlainText
                        text: (L10n.revision, L10n.t("log"))
                        color: Theme.onSurface
                    }
                    MaterialIcon { name: "chevron_right"; size: 22; color: Theme.onSurfaceVariant }
                }
            }
        }
    }
}
