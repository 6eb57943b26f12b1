import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumora.Backend

// Answers the Prompter's open question with a dialog ("confirm": title, message,
// bold warning, Cancel and Confirm centred).
Dialog {
    id: dialog
    objectName: "promptDialog"
    readonly property var request: Prompter.current
    readonly property var params: request ? request.params : ({})

    modal: true
    visible: request !== null && request.kind === "confirm"
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    closePolicy: Popup.NoAutoClose
    title: params.title || ""
    padding: 24
    topPadding: 8
    // Drawn here rather than by the style, whose elevation shader the software
    // renderer cannot draw.
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
        border.color: Theme.outlineVariant
        border.width: Theme.dark ? 1 : 0
    }
    header: Label {
        objectName: "promptTitle"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        textFormat: Text.PlainText
        text: dialog.title
        font.pixelSize: 22
        color: Theme.onSurface
    }

    function reply(value) {
        if (request)
            request.answer(value)
    }

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            objectName: "promptMessage"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: dialog.params.message || ""
            color: Theme.onSurfaceVariant
        }
        Label {
            objectName: "promptWarning"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: dialog.params.warning || ""
            font.bold: true
            color: Theme.onSurface
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignHCenter
        background: Item {}
        Button {
            objectName: "promptCancel"
            flat: true
            text: dialog.params.cancelText || ""
            onClicked: dialog.reply(false)
        }
        Button {
            objectName: "promptConfirm"
            flat: true
            text: dialog.params.confirmText || ""
            Material.foreground: Theme.error
            onClicked: dialog.reply(true)
        }
    }
}
