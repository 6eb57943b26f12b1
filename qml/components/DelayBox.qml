import QtQuick
import QtQuick.Controls
import Lumora.Backend

// A node's delay: a spinner while it is tested, else half the measured value coloured
// by the measured value. A tap tests this node again.
Item {
    id: box
    property string nodeName
    property int delay: -1
    property bool testing: false
    implicitWidth: Math.max(28, label.implicitWidth + 8)
    implicitHeight: 22

    Spinner {
        objectName: "delaySpinner"
        visible: box.testing
        anchors.centerIn: parent
        width: 15
        height: 15
        stroke: 2
        color: Theme.primary
    }
    Label {
        id: label
        objectName: "delayText"
        visible: !box.testing
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: Format.delayText(box.delay)
        color: Format.delayColor(box.delay)
        font.pixelSize: 13
        font.bold: true
    }
    MouseArea {
        objectName: "delayTap"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: GlobalProvider.startUpdateSingleDelay(box.nodeName)
    }
}
