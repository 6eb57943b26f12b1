import QtQuick
import Lumora.Backend
import QtQuick.Controls

// The panel list screens show when they have nothing: icon, title and text, centred.
Column {
    id: panel
    property string title
    property string text
    property string iconName: "inbox"
    spacing: 8
    width: Math.min(parent ? parent.width - 32 : 400, 480)

    MaterialIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: panel.iconName
        size: 80
        color: Theme.lightGrey
    }
    Label {
        objectName: "emptyTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: panel.title
        font.pixelSize: 24
        font.bold: true
        color: Theme.grey
    }
    Label {
        objectName: "emptyText"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: panel.text
        font.pixelSize: 16
        color: Theme.grey
    }
}
