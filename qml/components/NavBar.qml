import QtQuick
import QtQuick.Controls
import Lumora.Backend

// The bottom navigation bar of narrow windows. It keeps its own selected index, taken
// from the screen index when that changes and set at once on a tap.
Rectangle {
    id: navBar
    objectName: "navBar"
    property var destinations: []
    property int screenIndex: 0
    property int selectedIndex: screenIndex
    signal selected(int index)
    implicitHeight: 80
    color: Theme.surface

    Rectangle { width: parent.width; height: 1; color: Theme.outlineVariant; opacity: 0.6 }

    onScreenIndexChanged: selectedIndex = screenIndex

    Row {
        anchors.fill: parent
        Repeater {
            model: navBar.destinations
            delegate: AbstractButton {
                id: entry
                required property var modelData
                readonly property bool current: modelData.index === navBar.selectedIndex
                objectName: "barDest_" + modelData.index
                width: navBar.width / Math.max(1, navBar.destinations.length)
                height: navBar.height
                onClicked: {
                    navBar.selectedIndex = modelData.index
                    navBar.selected(modelData.index)
                }
                Rectangle {
                    id: pill
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 12
                    width: 64
                    height: 32
                    radius: 16
                    color: entry.current ? Theme.secondaryContainer : "transparent"
                    MaterialIcon {
                        anchors.centerIn: parent
                        name: entry.modelData.icon
                        size: 24
                        color: entry.current ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                    }
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: pill.bottom
                    anchors.topMargin: 4
                    textFormat: Text.PlainText
                    text: (L10n.revision, L10n.t(entry.modelData.labelKey))
                    font.pixelSize: 12
                    font.bold: entry.current
                    color: entry.current ? Theme.onSurface : Theme.onSurfaceVariant
                }
            }
        }
    }
}
