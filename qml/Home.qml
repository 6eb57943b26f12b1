import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumora.Backend
import "components"
import "pages/dashboard"
import "pages/profile"
import "pages/settings"
import "pages/proxies"
import "pages/logs"

// The navigation frame: the rail (wide windows) or the bottom bar (narrow ones) and
// the current main screen. Crossing 1000 wide animates over one second: first the bar
// leaves, then the rail comes in (or the reverse). The first layout does not animate.
Item {
    id: home
    objectName: "home"
    property bool useLightMode: true
    signal brightnessChange(bool useLightMode)

    readonly property bool railMode: width > 1000
    readonly property bool large: width > 1500
    readonly property bool medium: railMode && !large
    // 0: bottom bar; 1: rail.
    property real layoutProgress: 0
    property bool layoutReady: false

    readonly property bool coreRunning: GlobalProvider.isCoreRunning
    readonly property var destinations: {
        const list = [
            { index: 0, labelKey: "navHome", icon: "home" },
            { index: 1, labelKey: "navProfiles", icon: "folder" },
            { index: 2, labelKey: "navSettings", icon: "settings" }
        ]
        if (coreRunning)
            list.push({ index: 3, labelKey: "navNodes", icon: "location_on" })
        return list
    }
    // The Nodes screen needs a running core; without one the dashboard shows.
    readonly property int currentScreen: (GlobalProvider.screenIndex === 3 && !coreRunning) ? 0 : GlobalProvider.screenIndex

    function select(index) {
        GlobalProvider.screenIndex = index
    }
    function fixScreenIndex() {
        if (GlobalProvider.screenIndex === 3 && !GlobalProvider.isCoreRunning)
            GlobalProvider.screenIndex = 0
    }
    Connections {
        target: GlobalProvider
        function onChanged() { if (GlobalProvider.screenIndex === 3 && !GlobalProvider.isCoreRunning) Qt.callLater(home.fixScreenIndex) }
    }

    onRailModeChanged: {
        if (!layoutReady)
            return
        layoutAnimation.stop()
        layoutAnimation.to = railMode ? 1 : 0
        layoutAnimation.duration = 1000 * Math.abs(layoutAnimation.to - layoutProgress)
        layoutAnimation.start()
    }
    onWidthChanged: if (!layoutReady && width > 0) settleLayout()
    Component.onCompleted: if (width > 0) settleLayout()
    function settleLayout() {
        layoutProgress = railMode ? 1 : 0
        layoutReady = true
    }
    NumberAnimation {
        id: layoutAnimation
        objectName: "layoutAnimation"
        target: home
        property: "layoutProgress"
    }

    // Emphasised in-out curve, applied to sub-intervals of each half.
    function ease(t) { return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2 }
    function part(t, a, b) { return Math.max(0, Math.min(1, (t - a) / (b - a))) }
    readonly property real firstHalf: Math.max(0, Math.min(1, layoutProgress * 2))
    readonly property real secondHalf: Math.max(0, Math.min(1, layoutProgress * 2 - 1))
    readonly property real barSize: 1 - ease(part(firstHalf, 0.2, 0.8))
    readonly property real barSlide: ease(part(firstHalf, 0.4, 1.0))
    readonly property real railSize: ease(part(secondHalf, 0.2, 0.8))
    readonly property real railSlide: ease(part(secondHalf, 0.4, 1.0))

    Item {
        id: frame
        anchors.fill: parent
        clip: true
        // What the bottom bar leaves for the rail and the screen.
        readonly property real contentHeight: Math.min(height, bar.y)

        NavRail {
            id: rail
            visible: home.railSize > 0
            extended: home.large
            destinations: home.destinations
            selectedIndex: home.currentScreen
            useLightMode: home.useLightMode
            x: -(1 - home.railSlide) * fullWidth
            width: fullWidth * home.railSize
            height: frame.contentHeight
            onSelected: index => home.select(index)
            onBrightnessChange: value => home.brightnessChange(value)
        }
        Rectangle {
            visible: rail.visible
            x: rail.x + rail.width
            width: 1
            height: rail.height
            color: Theme.outlineVariant
            opacity: 0.6
        }

        StackLayout {
            id: screens
            objectName: "screens"
            x: Math.max(0, rail.x + rail.width)
            width: frame.width - x
            height: frame.contentHeight
            currentIndex: home.currentScreen
            Dashboard { }
            ProfileManager { }
            SettingsPage { }
            ProxyNodes { }
        }

        NavBar {
            id: bar
            visible: home.barSize > 0
            destinations: home.destinations
            screenIndex: home.currentScreen
            width: frame.width
            height: 80 * home.barSize
            y: frame.height - height + home.barSlide * 80
            onSelected: index => home.select(index)
        }
    }
}
