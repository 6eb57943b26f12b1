import QtQuick
import QtQuick.Controls
import Lumora.Backend

// Shows the Toaster's one toast: plain at the top centre in primary-container, no close
// button, closing by itself; error (error-container) and warning (filled primary) with a
// close button, staying until closed or replaced.
Item {
    id: view
    anchors.fill: parent
    z: 1000

    readonly property int kind: Toaster.kind
    readonly property color background: kind === 1 ? Theme.errorContainer : kind === 2 ? Theme.primary : Theme.primaryContainer
    readonly property color foreground: kind === 1 ? Theme.onErrorContainer : kind === 2 ? Theme.onPrimary : Theme.onPrimaryContainer

    Rectangle {
        id: toast
        objectName: "toast"
        visible: Toaster.visible
        anchors.horizontalCenter: parent.horizontalCenter
        y: 48
        width: Math.min(view.width - 48, row.implicitWidth + 32)
        height: row.implicitHeight + 20
        radius: 12
        color: view.background
        border.width: view.kind === 0 ? 0 : 1
        border.color: Qt.darker(view.background, 1.1)

        // Error and warning toasts slide in; the plain one appears at once.
        onVisibleChanged: if (visible && view.kind !== 0) slideIn.restart()
        NumberAnimation {
            id: slideIn
            target: toast; property: "y"; from: 8; to: 48; duration: 200
            easing.type: Easing.OutCubic
        }

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            MaterialIcon {
                visible: view.kind !== 0
                name: view.kind === 1 ? "dangerous" : "info"
                size: 20
                color: view.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                objectName: "toastText"
                width: Math.min(implicitWidth, view.width - 140)
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: Toaster.text
                color: view.foreground
                font.pixelSize: 14
            }
            IconButton {
                objectName: "toastClose"
                visible: view.kind !== 0
                iconName: "close"
                iconColor: view.foreground
                iconSize: 18
                implicitWidth: 28
                implicitHeight: 28
                anchors.verticalCenter: parent.verticalCenter
                onClicked: Toaster.dismiss()
            }
        }
    }
}
