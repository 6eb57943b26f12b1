import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Lumora.Backend

// Answers the Prompter's "paymentMethod" question: a sheet from the bottom with one
// radio entry per method; choosing one answers its name, closing it otherwise none.
Drawer {
    id: sheet
    objectName: "paymentSheet"
    readonly property var request: Prompter.current
    readonly property bool asking: request !== null && request.kind === "paymentMethod"
    readonly property var params: asking ? request.params : ({})

    edge: Qt.BottomEdge
    width: parent ? parent.width : 400
    height: Math.min(content.implicitHeight + 48, (parent ? parent.height : 600) * 0.8)
    modal: true
    // A dark scrim in both themes: the dark style's own dim is light.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    interactive: asking
    // Opened and closed by the question rather than bound: closing by a tap outside
    // would otherwise break a binding on `visible`.
    property var shownRequest: null
    onAskingChanged: asking ? open() : close()
    Component.onCompleted: if (asking) open()
    onAboutToShow: shownRequest = request
    background: Rectangle {
        color: Theme.surfaceContainerLow
        radius: 28
        Rectangle { width: parent.width; height: parent.radius; anchors.bottom: parent.bottom; color: parent.color }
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

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 8
        Label {
            objectName: "paymentSheetTitle"
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: sheet.params.title || ""
            font.bold: true
            font.pixelSize: 18
            color: Theme.onSurface
        }
        Label {
            objectName: "paymentSheetProfile"
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: sheet.params.subtitle || ""
            color: Theme.onSurfaceVariant
        }
        Repeater {
            model: sheet.params.options || []
            RadioButton {
                id: option
                required property var modelData
                objectName: "paymentOption"
                Layout.fillWidth: true
                checked: false
                text: String(modelData)
                contentItem: Label {
                    leftPadding: option.indicator.width + option.spacing
                    textFormat: Text.PlainText
                    text: String(modelData)
                    verticalAlignment: Text.AlignVCenter
                    color: Theme.onSurface
                }
                onClicked: sheet.reply(String(modelData))
            }
        }
    }
}
