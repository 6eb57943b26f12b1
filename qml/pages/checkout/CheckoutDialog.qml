import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumora.Backend

// Answers the Prompter's "checkout" question: "refresh" (paid), "cancel" (not paid),
// or none when the user taps outside.
Dialog {
    id: dialog
    objectName: "checkoutDialog"
    readonly property var request: Prompter.current
    readonly property bool asking: request !== null && request.kind === "checkout"
    readonly property var params: asking ? request.params : ({})

    modal: true
    // A dark scrim in both themes: the dark style's own dim is light.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    // Opened and closed by the question rather than bound: closing by a tap outside
    // would otherwise break a binding on `visible`.
    property var shownRequest: null
    onAskingChanged: asking ? open() : close()
    Component.onCompleted: if (asking) open()
    onAboutToShow: shownRequest = request
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 48)
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 24
    topPadding: 8
    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
        border.color: Theme.outlineVariant
        border.width: Theme.dark ? 1 : 0
    }
    header: Label {
        objectName: "checkoutTitle"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        textFormat: Text.PlainText
        text: dialog.params.title || ""
        font.pixelSize: 22
        color: Theme.onSurface
    }

    function reply(value) {
        if (request && asking)
            request.answer(value)
    }
    // Closed without a choice: none (an answered question ignores this).
    onClosed: {
        if (shownRequest !== null && shownRequest === Prompter.current)
            Prompter.current.answer(null)
        shownRequest = null
    }

    contentItem: Label {
        objectName: "checkoutMessage"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: dialog.params.message || ""
        color: Theme.onSurfaceVariant
    }
    // Centred: the text button "cancel", then the raised button "refresh".
    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        Row {
            id: buttons
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            spacing: 12
            Button {
                objectName: "checkoutCancel"
                flat: true
                text: dialog.params.cancelText || ""
                Material.foreground: Theme.primary
                onClicked: dialog.reply("cancel")
            }
            Button {
                id: refreshButton
                objectName: "checkoutRefresh"
                text: dialog.params.confirmText || ""
                hoverEnabled: true
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: 40
                leftPadding: 24
                rightPadding: 24
                // Drawn here: the style's raised look needs the elevation shader.
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 2
                        anchors.bottomMargin: -2
                        radius: 20
                        color: Theme.shadow
                        opacity: Theme.dark ? 0.5 : 0.2
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 20
                        color: refreshButton.down ? Qt.darker(Theme.primary, 1.1)
                                                  : refreshButton.hovered ? Qt.darker(Theme.primary, 1.05) : Theme.primary
                    }
                }
                contentItem: Label {
                    textFormat: Text.PlainText
                    text: refreshButton.text
                    font.bold: true
                    color: Theme.onPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: dialog.reply("refresh")
            }
        }
    }
}
