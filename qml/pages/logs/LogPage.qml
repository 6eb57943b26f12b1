import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../../components"
import Lumora.Backend

// The in-memory log, one entry per line; copy it all, clear it, jump to the end.
Page {
    id: page
    objectName: "logPage"
    background: Rectangle { color: Theme.surface }

    function max() {
        toEnd.to = Math.max(list.originY, list.contentHeight - list.height + list.originY)
        toEnd.restart()
    }

    header: AppBar {
        width: page.width
        showBack: true
        title: (L10n.revision, L10n.t("log"))
        onBack: if (page.StackView.view) page.StackView.view.pop()
        IconButton {
            objectName: "copyLogsButton"
            iconName: "content_copy"
            iconColor: Theme.onSurface
            tip: (L10n.revision, L10n.t("copied"))
            onClicked: GlobalProvider.copyLogs()
        }
        IconButton {
            objectName: "clearLogsButton"
            iconName: "cleaning_services"
            iconColor: Theme.onSurface
            tip: (L10n.revision, L10n.t("clearCache"))
            onClicked: GlobalProvider.clearLogs()
        }
    }

    EmptyState {
        objectName: "logsEmpty"
        visible: LogList.count === 0
        anchors.centerIn: parent
        iconName: "feed"
        title: (L10n.revision, L10n.t("emptyNode1"))
        text: (L10n.revision, L10n.pick("Nothing to show.", "没有可展示的日志", "沒有可顯示的日誌"))
    }

    ListView {
        id: list
        objectName: "logList"
        visible: LogList.count > 0
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        model: LogList.lines
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }
        delegate: Label {
            required property string modelData
            width: ListView.view.width
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            text: modelData
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 12
            color: Theme.onSurface
            bottomPadding: 4
        }
    }
    NumberAnimation {
        id: toEnd
        target: list
        property: "contentY"
        duration: 300
        easing.type: Easing.OutCubic
    }
    // Opens at the newest lines.
    Timer {
        interval: 0
        running: true
        onTriggered: if (LogList.count > 0) page.max()
    }

    Fab {
        objectName: "scrollEndButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        implicitWidth: 56
        iconName: "arrow_downward"
        onClicked: page.max()
    }
}
