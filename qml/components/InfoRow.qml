import QtQuick
import Lumora.Backend
import QtQuick.Controls

// One row of the Info card: icon and label at the left, the value filling the rest.
Item {
    id: row
    property string iconName
    property string label
    default property alias value: valueHolder.data
    width: parent ? parent.width : 0
    height: 28
    Row {
        id: labelRow
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        MaterialIcon { name: row.iconName; size: 20; color: Theme.primary }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: row.label
            color: Theme.onSurface
        }
    }
    Item {
        id: valueHolder
        anchors.left: labelRow.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        height: parent.height
    }
}
