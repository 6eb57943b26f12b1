import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumora.Backend

// One plan of the price list: "data1" and "data2" at the left, "price" at the right.
Item {
    id: card
    objectName: "planCard"
    property var plan
    property bool chosen: false
    readonly property string planId: plan ? String(plan.id) : ""
    readonly property int elevation: chosen ? 4 : 2
    signal tapped()

    implicitHeight: Math.max(72, row.implicitHeight + 28)

    // Elevation as a soft offset shadow: the software renderer has no shadow effect.
    Rectangle {
        anchors.fill: surface
        anchors.topMargin: card.elevation / 2
        anchors.bottomMargin: -card.elevation
        anchors.leftMargin: -card.elevation / 4
        anchors.rightMargin: -card.elevation / 4
        radius: surface.radius
        color: Theme.shadow
        opacity: Theme.dark ? 0.45 : 0.06 * card.elevation
    }
    Rectangle {
        id: surface
        objectName: "planSurface"
        anchors.fill: parent
        radius: 12
        color: card.chosen ? Theme.secondaryContainer : Theme.surface
        border.width: card.chosen ? 2 : 1
        border.color: card.chosen ? Theme.primary : Theme.outlineVariant
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: card.width * 0.6
            spacing: 4
            Label {
                objectName: "planData1"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: card.plan && card.plan.data1 !== null && card.plan.data1 !== undefined ? String(card.plan.data1) : ""
                font.bold: true
                font.pixelSize: 16
                elide: Text.ElideRight
                color: card.chosen ? Theme.onSecondaryContainer : Theme.onSurface
            }
            Label {
                objectName: "planData2"
                Layout.fillWidth: true
                visible: text !== ""
                textFormat: Text.PlainText
                text: card.plan && card.plan.data2 !== null && card.plan.data2 !== undefined ? String(card.plan.data2) : ""
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.grey
            }
        }
        Label {
            objectName: "planPrice"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: card.plan && card.plan.price !== null && card.plan.price !== undefined ? String(card.plan.price) : ""
            font.bold: true
            font.pixelSize: 18
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideLeft
            color: card.chosen ? Theme.onSecondaryContainer : Theme.onSurface
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.tapped()
    }
}
