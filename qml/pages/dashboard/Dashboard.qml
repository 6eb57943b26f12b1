import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// Home screen: start/stop, the Info and mode cards, and the traffic card.
Item {
    id: page
    objectName: "dashboardPage"
    readonly property int coreStatus: GlobalProvider.coreStatus // 0 stopped, 1 loading, 2 running
    readonly property bool running: coreStatus === 2
    readonly property bool busy: GlobalProvider.isLoadingProfile || coreStatus === 1

    AppBar {
        id: appBar
        width: parent.width
        title: (L10n.revision, L10n.t("homePageTitle"))
    }

    Flickable {
        id: list
        objectName: "dashboardList"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Scrollable even when everything fits.
        contentHeight: Math.max(content.height + 96, height + 1)
        boundsBehavior: Flickable.DragAndOvershootBounds
        clip: true
        ScrollBar.vertical: ScrollBar { }

        Column {
            id: content
            width: list.width
            topPadding: 8
            spacing: 24

            // Info and mode.
            Flow {
                id: inboundAndRoute
                anchors.horizontalCenter: parent.horizontalCenter
                // Side by side when both fit, else one above the other.
                width: parent.width - 32 >= 924 ? 924 : 450
                spacing: 24

                ComponentDecoration {
                    objectName: "infoCard"
                    title: (L10n.revision, L10n.pick("Info", "信息状态", "資訊"))
                    iconName: "info"
                    Column {
                        width: parent.width
                        spacing: 10
                        InfoRow {
                            iconName: "account_circle"
                            label: (L10n.revision, L10n.pick("Device", "本机", "本機"))
                            Label {
                                objectName: "deviceText"
                                anchors.fill: parent
                                horizontalAlignment: Text.AlignRight
                                verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                text: GlobalProvider.userAPI ? GlobalProvider.userAPI.deviceInfo : ""
                                color: Theme.onSurfaceVariant
                            }
                        }
                        InfoRow {
                            iconName: "signal_cellular_alt"
                            label: (L10n.revision, L10n.pick("Remote", "远程", "遠端伺服器"))
                            EmojiText {
                                objectName: "remoteText"
                                visible: page.running
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.right: parent.right
                                width: Math.min(implicitWidth, parent.width)
                                text: (L10n.revision, GlobalProvider.selectedNodeText)
                                color: Theme.onSurfaceVariant
                            }
                            Row {
                                objectName: "remoteStopped"
                                visible: !page.running
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                MaterialIcon { name: "dangerous"; size: 18; color: Theme.grey }
                                Label {
                                    textFormat: Text.PlainText
                                    text: (L10n.revision, L10n.pick("Stopped", "未运行", "尚未啟動"))
                                    color: Theme.grey
                                }
                            }
                        }
                    }
                }

                ComponentDecoration {
                    objectName: "modeCard"
                    title: (L10n.revision, L10n.t("routeType"))
                    iconName: "all_inclusive"
                    // Three segments in one outlined pill; the chosen one is filled.
                    Item {
                        id: segments
                        readonly property var modes: [
                            { key: "rules", icon: "call_split" },
                            { key: "proxy", icon: "merge" },
                            { key: "direct", icon: "arrow_upward" }
                        ]
                        readonly property real segmentWidth: 120
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: segmentWidth * 3
                        height: 40

                        Repeater {
                            model: segments.modes
                            delegate: AbstractButton {
                                id: segment
                                required property var modelData
                                required property int index
                                readonly property bool chosen: GlobalProvider.routeType === index
                                objectName: "modeSegment_" + index
                                x: index * segments.segmentWidth
                                width: segments.segmentWidth
                                height: segments.height
                                onClicked: GlobalProvider.selectRouteType(index)
                                background: Item {
                                    // Rounded on the outer side only.
                                    Rectangle {
                                        visible: segment.chosen
                                        anchors.fill: parent
                                        radius: segment.index === 1 ? 0 : height / 2
                                        color: Theme.secondaryContainer
                                    }
                                    Rectangle {
                                        visible: segment.chosen && segment.index !== 1
                                        x: segment.index === 0 ? parent.width / 2 : 0
                                        width: parent.width / 2
                                        height: parent.height
                                        color: Theme.secondaryContainer
                                    }
                                }
                                contentItem: Item {
                                    Row {
                                        anchors.centerIn: parent
                                        spacing: 6
                                        MaterialIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: segment.chosen ? "check" : segment.modelData.icon
                                            size: 18
                                            color: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
                                        }
                                        Label {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 60
                                            horizontalAlignment: Text.AlignHCenter
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            text: (L10n.revision, L10n.t(segment.modelData.key))
                                            color: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
                                        }
                                    }
                                }
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: "transparent"
                            border.color: Theme.outline
                            border.width: 1
                        }
                        Repeater {
                            model: 2
                            delegate: Rectangle {
                                required property int index
                                x: (index + 1) * segments.segmentWidth
                                width: 1
                                height: segments.height
                                color: Theme.outline
                            }
                        }
                    }
                }
            }

            ComponentDecoration {
                objectName: "trafficCard"
                anchors.horizontalCenter: parent.horizontalCenter
                title: (L10n.revision, L10n.t("networkStatus"))
                iconName: "insights"
                RowLayout {
                    width: parent.width
                    Repeater {
                        model: [
                            { key: "upload", icon: "upload" },
                            { key: "download", icon: "download" },
                            { key: "memory", icon: "memory" },
                            { key: "links", icon: "link" }
                        ]
                        delegate: Column {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 4
                            Row {
                                anchors.horizontalCenter: parent.horizontalCenter
                                spacing: 4
                                MaterialIcon { name: modelData.icon; size: 16; color: Theme.primary }
                                Label {
                                    textFormat: Text.PlainText
                                    text: (L10n.revision, L10n.t(modelData.key))
                                    font.pixelSize: 12
                                    color: Theme.onSurfaceVariant
                                }
                            }
                            Label {
                                objectName: "traffic_" + modelData.key
                                anchors.horizontalCenter: parent.horizontalCenter
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                font.bold: true
                                color: Theme.onSurface
                                text: {
                                    if (!page.running)
                                        return "-"
                                    switch (modelData.key) {
                                    case "upload": return Format.formatBytes(GlobalProvider.uploadTotal)
                                    case "download": return Format.formatBytes(GlobalProvider.downloadTotal)
                                    case "memory": return Format.formatBytes(GlobalProvider.memory)
                                    default: return String(GlobalProvider.connections)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Start / stop.
    Fab {
        id: startButton
        objectName: "startButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        readonly property string coreState: page.busy ? "loading" : page.running ? "running" : "stopped"
        busy: page.busy
        iconName: page.running ? "pause" : "play_arrow"
        label: (L10n.revision, page.busy ? L10n.t("loading")
                                         : page.running ? Format.formatTime(GlobalProvider.elapsedSeconds) : L10n.t("start"))
        labelItem.objectName: "startButtonLabel"
        onClicked: {
            if (page.busy)
                return
            GlobalProvider.isShopping = false
            if (page.running)
                GlobalProvider.startStopCore()
            else
                GlobalProvider.startRestartCore()
        }
        // Swapped in with a short scale when the core starts running.
        onCoreStateChanged: if (coreState === "running") popIn.restart()
        NumberAnimation { id: popIn; target: startButton; property: "scale"; from: 0.6; to: 1; duration: 100 }
    }
}
