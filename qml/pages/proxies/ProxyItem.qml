import QtQuick
import QtQuick.Controls
import "../../components"
import Lumora.Backend

// The card of one node.
Rectangle {
    id: card
    objectName: "nodeCard"
    property string nodeName
    property string nodeType
    property string now
    property int delay: -1
    property bool testing: false
    readonly property bool isGroup: nodeName === "autoSelect"
    readonly property bool isSelected: GlobalProvider.selectedNodeName !== "" && GlobalProvider.selectedNodeName === nodeName

    radius: 12
    color: isSelected ? Theme.secondaryContainer
                      : Qt.rgba(Theme.surfaceContainer.r, Theme.surfaceContainer.g, Theme.surfaceContainer.b, 0.3)
    border.color: isSelected ? Theme.primary : Theme.outlineVariant
    border.width: 1

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: GlobalProvider.startSwitchNode(card.nodeName)
    }

    EmojiText {
        objectName: "nodeTitle"
        x: 14
        y: 12
        width: parent.width - 28
        pixelSize: 14
        bold: true
        text: card.isGroup ? (card.now === "" ? (L10n.revision, L10n.t("autoSelect")) : card.now) : card.nodeName
        color: card.isGroup ? Theme.grey : (card.isSelected ? Theme.onSecondaryContainer : Theme.onSurface)
    }
    Label {
        objectName: "nodeSubtitle"
        x: 14
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        width: parent.width - 28 - delay.width - 8
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 12
        text: card.isGroup && card.now !== "" ? (L10n.revision, L10n.t("autoSelect")) : card.nodeType
        color: card.isGroup && card.now !== "" ? Theme.onSurfaceVariant : Theme.grey
    }
    DelayBox {
        id: delay
        objectName: "delayBox"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        nodeName: card.nodeName
        delay: card.delay
        testing: card.testing
    }
}
