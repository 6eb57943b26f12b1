import QtQuick
import Lumora.Backend
import QtQuick.Controls
import QtQuick.Layouts

// A screen's title row: optional back button, title, and actions at the right.
Rectangle {
    id: appBar
    property string title
    property bool showBack: false
    default property alias actions: actionRow.data
    signal back()
    implicitHeight: 56
    color: Theme.surface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: appBar.showBack ? 4 : 20
        anchors.rightMargin: 12
        spacing: 4
        IconButton {
            objectName: "backButton"
            visible: appBar.showBack
            iconName: "arrow_back"
            iconColor: Theme.onSurface
            onClicked: appBar.back()
        }
        Label {
            objectName: "pageTitle"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: appBar.title
            font.pixelSize: 22
            color: Theme.onSurface
        }
        Row {
            id: actionRow
            spacing: 4
        }
    }
}
