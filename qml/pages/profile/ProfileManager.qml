import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../../components"
import "../checkout"
import Lumora.Backend

// The profiles as a grid of cards, the add button and the Shop button.
Item {
    id: page
    objectName: "profilesPage"
    property bool shopLoading: false
    readonly property var profiles: GlobalProvider.profiles
    // Columns by window width: 1, 2, 2, 3, 4.
    readonly property int columns: [1, 2, 2, 3, 4][Format.breakPoint(Window.width)]
    // Distance scrolled from the top of the grid.
    readonly property real scrollOffset: grid.contentY + grid.topMargin
    // Advances once a minute so "time ago" texts stay true.
    property int minuteTick: 0
    Timer { interval: 60000; running: page.visible; repeat: true; onTriggered: page.minuteTick++ }

    function setLoading(value) { shopLoading = value }
    function openShop() {
        if (shopLoading)
            return
        setLoading(true)
        const job = GlobalProvider.openShop()
        const done = function (ok) {
            if (ok) {
                GlobalProvider.isShopping = true
            }
            page.setLoading(false)
        }
        if (job.done)
            done(job.ok)
        else
            job.finished.connect(done)
    }
    function scrollToProfile() {
        const id = GlobalProvider.profileToRevealId
        if (id === "")
            return
        let index = -1
        for (let i = 0; i < profiles.count && index < 0; ++i) {
            if (profiles.data(profiles.index(i, 0), 256 + 2) === id)
                index = i
        }
        GlobalProvider.clearProfileToReveal()
        if (index < 0)
            return
        const target = Math.floor(index / columns) * 130
        const maxOffset = Math.max(0, grid.contentHeight + grid.topMargin + grid.bottomMargin - grid.height)
        revealAnimation.to = Math.min(target, maxOffset) - grid.topMargin
        revealAnimation.restart()
    }
    Connections {
        target: GlobalProvider
        function onChanged() { if (GlobalProvider.profileToRevealId !== "") Qt.callLater(page.scrollToProfile) }
    }
    onVisibleChanged: if (visible) Qt.callLater(scrollToProfile)
    NumberAnimation {
        id: revealAnimation
        target: grid
        property: "contentY"
        duration: 200
        easing.type: Easing.InOutQuad
    }

    AppBar {
        id: appBar
        width: parent.width
        visible: !GlobalProvider.isShopping
        title: (L10n.revision, L10n.t("profilePageTitle"))
        IconButton {
            objectName: "addProfileButton"
            iconName: "add"
            iconColor: Theme.onSurface
            onClicked: page.Window.window.openEditor("", false)
        }
    }

    // The shop takes the whole screen while shopping; leaving it discards its state.
    Loader {
        objectName: "shopLoader"
        anchors.fill: parent
        active: GlobalProvider.isShopping
        sourceComponent: SubscriptionPage { }
    }
    // The payment questions of the service client (Prompter kinds "paymentMethod", "checkout").
    PaymentMethodSheet { }
    CheckoutDialog { }

    Item {
        id: body
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !GlobalProvider.isShopping

        EmptyState {
            objectName: "profilesEmpty"
            visible: page.profiles.count === 0
            anchors.centerIn: parent
            title: (L10n.revision, L10n.pick("None", "可用订阅为空", "沒有可用訂閱"))
            text: (L10n.revision, L10n.pick("Please Add Profile", "请添加订阅", "請新增訂閱"))
        }

        GridView {
            id: grid
            objectName: "profileGrid"
            visible: page.profiles.count > 0
            x: 15 - 5
            width: parent.width - 30 + 10
            height: parent.height
            topMargin: 15 - 5
            bottomMargin: 80 - 5
            cellWidth: width / page.columns
            cellHeight: 130
            model: page.profiles
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }
            delegate: Item {
                required property var profile
                width: grid.cellWidth
                height: grid.cellHeight
                ProfileCard {
                    x: 5
                    y: 5
                    width: parent.width - 10
                    height: 120
                    profile: parent.profile
                    minuteTick: page.minuteTick
                }
            }
        }

        // A restart is under way: the grid waits.
        Rectangle {
            objectName: "profilesBusy"
            anchors.fill: parent
            visible: GlobalProvider.isLoadingProfile
            color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.5)
            MouseArea { anchors.fill: parent; hoverEnabled: true }
            Spinner { anchors.centerIn: parent; width: 36; height: 36; stroke: 3 }
        }
    }

    Fab {
        objectName: "shopButton"
        visible: !GlobalProvider.isShopping
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        busy: page.shopLoading
        iconName: "shopping_cart"
        label: (L10n.revision, page.shopLoading ? L10n.t("loading") : L10n.pick("Shop", "购买", "購買"))
        labelItem.objectName: "shopLabel"
        onClicked: page.openShop()
    }
}
