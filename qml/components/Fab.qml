import QtQuick
import QtQuick.Controls
import Lumora.Backend

// An extended floating action button: icon (or a spinner) and label on the
// primary-container colour, with a soft shadow.
AbstractButton {
    id: fab
    property string iconName
    property bool busy: false
    property string label
    readonly property alias labelItem: labelText

    implicitHeight: 56
    implicitWidth: content.implicitWidth + 40
    hoverEnabled: true

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.leftMargin: 1
            anchors.rightMargin: -1
            anchors.bottomMargin: -3
            radius: 16
            color: Theme.shadow
            opacity: Theme.dark ? 0.5 : 0.18
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: fab.down ? Qt.darker(Theme.primaryContainer, 1.08)
                            : fab.hovered ? Qt.darker(Theme.primaryContainer, 1.04) : Theme.primaryContainer
        }
    }
    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 10
            Spinner {
                objectName: "fabSpinner"
                visible: fab.busy
                width: 20
                height: 20
                color: Theme.onPrimaryContainer
                anchors.verticalCenter: parent.verticalCenter
            }
            MaterialIcon {
                visible: !fab.busy && fab.iconName !== ""
                name: fab.iconName
                size: 24
                color: Theme.onPrimaryContainer
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                id: labelText
                visible: fab.label !== ""
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: fab.label
                font.pixelSize: 15
                font.bold: true
                color: Theme.onPrimaryContainer
            }
        }
    }
}
