import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// The running core's nodes as a grid of cards, with delay tests and node choice.
Item {
    id: page
    objectName: "nodesPage"
    property bool groupTesting: false
    readonly property var nodes: GlobalProvider.nodes
    readonly property bool showEmpty: nodes.count === 0 || GlobalProvider.coreStatus === 0
    // Columns by window width: 2, 3, 4, 5, 6.
    readonly property int columns: [2, 3, 4, 5, 6][Format.breakPoint(Window.width)]
    // A modal panel left open would cover the next screen.
    onVisibleChanged: if (!visible) sidePanel.close()

    function testAll() {
        if (groupTesting)
            return
        groupTesting = true
        const job = GlobalProvider.testAllDelays()
        if (job.done)
            groupTesting = false
        else
            job.finished.connect(function () { page.groupTesting = false })
    }

    AppBar {
        id: appBar
        width: parent.width
        title: (L10n.revision, L10n.t("nodesPageTitle") + "  " + GlobalProvider.allNodeCount + "(" + page.nodes.count + ")")
        IconButton {
            objectName: "nodesMenuButton"
            iconName: "menu"
            iconColor: Theme.onSurface
            onClicked: sidePanel.open()
        }
    }

    EmptyState {
        objectName: "nodesEmpty"
        visible: page.showEmpty
        anchors.centerIn: parent
        iconName: "arrow_downward"
        title: (L10n.revision, L10n.t("emptyNode1"))
        text: (L10n.revision, L10n.t("emptyNode2"))
    }

    GridView {
        id: grid
        objectName: "nodeGrid"
        visible: !page.showEmpty
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        x: 15 - 5
        width: parent.width - 30 + 10
        topMargin: 15 - 5
        bottomMargin: 80 - 5
        cellWidth: width / page.columns
        cellHeight: 80
        model: page.showEmpty ? null : page.nodes
        clip: true
        reuseItems: true
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }
        delegate: Item {
            required property string name
            required property string type
            required property string now
            required property int delay
            required property bool testing
            width: grid.cellWidth
            height: grid.cellHeight
            ProxyItem {
                x: 5
                y: 5
                width: parent.width - 10
                height: 70
                nodeName: parent.name
                nodeType: parent.type
                now: parent.now
                delay: parent.delay
                testing: parent.testing
            }
        }
    }

    Fab {
        objectName: "testButton"
        visible: !page.showEmpty && page.nodes.count > 0
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        iconName: "speed"
        label: (L10n.revision, L10n.t("test"))
        onClicked: page.testAll()
    }

    Drawer {
        id: sidePanel
        objectName: "nodesSidePanel"
        edge: Qt.RightEdge
        width: 300
        height: page.Window.height
        Material.background: Theme.surfaceContainerLow
        Column {
            anchors.fill: parent
            anchors.topMargin: 48
            anchors.margins: 12
            spacing: 4
            CheckBox {
                objectName: "filterTimeoutBox"
                width: parent.width
                checked: GlobalProvider.filterTimeout
                text: (L10n.revision, L10n.t("filterTimeout"))
                onToggled: GlobalProvider.filterTimeout = checked
            }
            CheckBox {
                objectName: "sortByDelayBox"
                width: parent.width
                checked: GlobalProvider.sortNodesByDelay
                text: (L10n.revision, L10n.t("sortByDelay"))
                onToggled: GlobalProvider.sortNodesByDelay = checked
            }
        }
    }
}
