import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumora.Backend
import "components"
import "pages/dashboard"
import "pages/profile"
import "pages/settings"
import "pages/proxies"
import "pages/logs"

// The one window: frameless, with its own title bar above the root navigator (the
// shell, with pages pushed over it), the toast overlay and the prompt dialog.
ApplicationWindow {
    id: root
    property bool startHidden: false
    readonly property bool useLightMode: !GlobalProvider.useDarkMode

    title: "Orvane"
    flags: Qt.Window | Qt.FramelessWindowHint
    width: 1100
    height: 720
    minimumWidth: 480
    minimumHeight: 560
    color: Theme.surface
    font.family: Theme.fontFamily
    locale: (L10n.revision, Qt.locale(L10n.localeName))

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    function handleBrightnessChange(useLightMode) {
        GlobalProvider.handleBrightnessChange(useLightMode)
    }
    // The profile editor: a new profile (no id), an existing one, or an import.
    function openEditor(profileId, isQuickAdd, name, url) {
        return rootStack.push(editorPage, {
            profileId: profileId || "",
            isQuicAdd: !!isQuickAdd,
            initialName: name || "",
            initialUrl: url || ""
        })
    }
    function openLogs() {
        return rootStack.push(logPage)
    }
    // Back to the shell, closing every pushed page.
    function popToShell() {
        rootStack.pop(null, StackView.Immediate)
    }

    TitleBar {
        id: titleBar
        window: root
        width: parent.width
        z: 2
    }

    StackView {
        id: rootStack
        objectName: "rootStack"
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        initialItem: Home {
            useLightMode: root.useLightMode
            onBrightnessChange: value => root.handleBrightnessChange(value)
        }
    }

    Component { id: editorPage; EditProfilePage { } }
    Component { id: logPage; LogPage { } }

    ToastView { }
    PromptHost { }

    // Frameless: the edges resize the window.
    Repeater {
        model: [
            { edges: Qt.LeftEdge, x: 0, y: 0, w: 4, h: -1, cursor: Qt.SizeHorCursor },
            { edges: Qt.RightEdge, x: -4, y: 0, w: 4, h: -1, cursor: Qt.SizeHorCursor },
            { edges: Qt.BottomEdge, x: 0, y: -4, w: -1, h: 4, cursor: Qt.SizeVerCursor },
            { edges: Qt.RightEdge | Qt.BottomEdge, x: -8, y: -8, w: 8, h: 8, cursor: Qt.SizeFDiagCursor }
        ]
        delegate: MouseArea {
            required property var modelData
            z: 3
            x: modelData.x < 0 ? root.width + modelData.x : modelData.x
            y: modelData.y < 0 ? root.height + modelData.y : modelData.y
            width: modelData.w < 0 ? root.width : modelData.w
            height: modelData.h < 0 ? root.height : modelData.h
            cursorShape: modelData.cursor
            enabled: root.visibility !== Window.Maximized
            onPressed: root.startSystemResize(modelData.edges)
        }
    }
}
