import QtQuick
import Lumora.Backend
import QtQuick.Controls

// The window's own title bar: logo, a drag area (double-click maximises or restores)
// and the minimise / maximise / close buttons.
Rectangle {
    id: bar
    objectName: "titleBar"
    required property var window
    height: 38
    color: Theme.surfaceContainer

    function toggleMaximized() {
        if (window.visibility === Window.Maximized)
            window.showNormal()
        else
            window.showMaximized()
    }

    Label {
        id: logo
        objectName: "logo"
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: "Orvane"
        color: Theme.primary
        font.pixelSize: 20
        font.bold: true
    }
    MouseArea {
        objectName: "dragArea"
        anchors.left: logo.right
        anchors.right: buttons.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        onPressed: bar.window.startSystemMove()
        onDoubleClicked: bar.toggleMaximized()
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        WindowButton {
            objectName: "btnMinimize"
            iconName: "minimize"
            iconColor: Theme.primary
            hoverColor: Theme.primaryContainer
            onClicked: bar.window.showMinimized()
        }
        WindowButton {
            objectName: "btnMaximize"
            iconName: bar.window.visibility === Window.Maximized ? "filter_none" : "crop_square"
            iconColor: Theme.primary
            hoverColor: Theme.primaryContainer
            onClicked: bar.toggleMaximized()
        }
        WindowButton {
            objectName: "btnClose"
            iconName: "close"
            iconColor: hovered ? Theme.onError : Theme.error
            hoverColor: Theme.error
            onClicked: bar.window.close()
        }
    }

    component WindowButton: AbstractButton {
        id: wb
        property string iconName
        property color iconColor
        property color hoverColor
        width: 46
        height: bar.height
        hoverEnabled: true
        background: Rectangle { color: wb.hovered ? wb.hoverColor : "transparent" }
        contentItem: MaterialIcon { name: wb.iconName; size: 18; color: wb.iconColor }
    }
}
