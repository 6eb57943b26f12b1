import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// The shop: the price list's plans for the UI locale in tabs, one choice for the whole
// screen, and Pay. Shown by the Profiles screen while GlobalProvider.isShopping.
Rectangle {
    id: shop
    objectName: "subscriptionPage"
    color: Theme.surface

    readonly property var user: GlobalProvider.userAPI
    property string selectedPlanId: ""
    // The catalogue shown; keeps its former value when the price list has none for
    // the current locale.
    property var tabs: []
    // Fixed at the first build, like a tab controller made once per visit.
    property int tabCount: 0

    function rebuild() {
        if (!user)
            return
        const found = user.shopTabs()
        if (found !== undefined && found !== null)
            tabs = found
    }
    function leave() {
        GlobalProvider.isShopping = false
    }
    function choose(planId) {
        selectedPlanId = planId
    }
    function pay(tabIndex) {
        const planId = selectedPlanId
        if (planId !== "")
            selectedPlanId = ""
        if (user)
            user.payFromShop(planId, tabIndex)
    }

    Component.onCompleted: {
        rebuild()
        tabCount = tabs.length
    }
    Connections {
        target: GlobalProvider
        function onChanged() { shop.rebuild() }
    }

    Rectangle {
        id: header
        objectName: "shopHeader"
        width: parent.width
        height: titleRow.height + (tabBar.visible ? tabBar.height : 0)
        color: Theme.surface
        z: 1

        RowLayout {
            id: titleRow
            width: parent.width
            height: 56
            spacing: 4
            IconButton {
                objectName: "shopBackButton"
                Layout.leftMargin: 4
                iconName: "arrow_back"
                iconColor: Theme.onSurface
                onClicked: shop.leave()
            }
            Label {
                objectName: "shopTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: (L10n.revision, L10n.pick("Subscription", "选择订阅", "選擇訂閱"))
                font.pixelSize: 22
                color: Theme.onSurface
            }
        }

        TabBar {
            id: tabBar
            objectName: "shopTabBar"
            anchors.top: titleRow.bottom
            width: parent.width
            visible: shop.tabCount > 0
            currentIndex: pages.currentIndex
            Material.accent: Theme.primary
            background: Rectangle {
                color: Theme.surface
                Rectangle { width: parent.width; height: 1; anchors.bottom: parent.bottom; color: Theme.outlineVariant }
            }
            Repeater {
                model: shop.tabCount
                TabButton {
                    id: tabButton
                    required property int index
                    objectName: "shopTab"
                    readonly property var tab: shop.tabs[index]
                    readonly property string title: tab && tab.tab !== null && tab.tab !== undefined ? String(tab.tab) : ""
                    width: Math.max(100, tabBar.width / Math.max(1, shop.tabCount))
                    contentItem: Label {
                        textFormat: Text.PlainText
                        text: tabButton.title
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.bold: tabButton.checked
                        color: tabButton.checked ? Theme.primary : Theme.onSurfaceVariant
                    }
                }
            }
        }
    }

    SwipeView {
        id: pages
        objectName: "shopPages"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        currentIndex: tabBar.currentIndex

        Repeater {
            model: shop.tabCount
            Item {
                id: tabPage
                required property int index
                objectName: "shopTabPage"
                readonly property var plans: {
                    const tab = shop.tabs[index]
                    return tab && tab.item ? tab.item : []
                }

                ListView {
                    id: planList
                    objectName: "planList"
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: payButton.top
                    anchors.margins: 16
                    anchors.bottomMargin: 12
                    spacing: 12
                    clip: true
                    model: tabPage.plans
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { }
                    delegate: PlanCard {
                        required property var modelData
                        width: planList.width
                        plan: modelData
                        chosen: modelData.id === shop.selectedPlanId
                        onTapped: shop.choose(modelData.id)
                    }
                }

                Button {
                    id: payButton
                    objectName: "payButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 20
                    width: Math.min(parent.width - 32, 360)
                    height: 48
                    hoverEnabled: true
                    onClicked: shop.pay(tabPage.index)
                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            anchors.topMargin: 2
                            anchors.bottomMargin: -2
                            radius: 24
                            color: Theme.shadow
                            opacity: Theme.dark ? 0.5 : 0.2
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 24
                            color: payButton.down ? Qt.darker(Theme.primary, 1.1)
                                                  : payButton.hovered ? Qt.darker(Theme.primary, 1.05) : Theme.primary
                        }
                    }
                    contentItem: Item {
                        Row {
                            anchors.centerIn: parent
                            spacing: 8
                            Text {
                                // "payment" of the Material Icons font
                                text: String.fromCharCode(0xe8a1)
                                textFormat: Text.PlainText
                                font.family: Theme.iconFamily
                                font.pixelSize: 20
                                color: Theme.onPrimary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Label {
                                objectName: "payLabel"
                                textFormat: Text.PlainText
                                text: (L10n.revision, L10n.pick("Pay", "支付", "付款"))
                                font.pixelSize: 16
                                font.bold: true
                                color: Theme.onPrimary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }
    }
}
