import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// The profile editor pushed over the window: a new profile (add button), an existing
// one (card menu "edit") or an import (quick add). One tab, the remote form.
Page {
    id: page
    objectName: "editProfilePage"
    property string profileId
    property bool isQuicAdd: false
    property string initialName
    property string initialUrl

    readonly property var profile: profileId === "" ? null : GlobalProvider.profileForEditor(profileId)
    readonly property bool isAdd: profile === null
    // Local-content profiles are not edited by this version: no tab, no form.
    readonly property bool hasRemoteTab: isAdd || (profile !== null && profile.isRemote)
    property bool busy: false

    background: Rectangle { color: Theme.surface }

    function close() {
        if (StackView.view && StackView.status !== StackView.Inactive)
            StackView.view.pop()
    }
    function save() {
        if (!hasRemoteTab)
            return
        form.save()
    }
    // An import from the browser brings the window forward after a second.
    function startQuicAdd() {
        quickAddTimer.start()
    }
    Timer {
        id: quickAddTimer
        interval: 1000
        onTriggered: {
            const w = page.Window.window
            if (w) {
                w.show()
                w.raise()
                w.requestActivate()
            }
        }
    }
    Component.onCompleted: {
        if (isQuicAdd) {
            isQuicAdd = false
            startQuicAdd()
        }
    }

    header: Column {
        AppBar {
            width: page.width
            showBack: true
            title: (L10n.revision, page.isAdd ? L10n.pick("Add Config", "添加配置", "新增設定") : L10n.t("editProfile"))
            onBack: page.close()
        }
        TabBar {
            objectName: "editorTabs"
            visible: page.hasRemoteTab
            width: page.width
            Material.background: Theme.surface
            Material.accent: Theme.primary
            TabButton {
                text: (L10n.revision, L10n.pick("Remote", "订阅", "訂閱"))
                width: implicitWidth + 32
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: form.implicitHeight + 120
        clip: true
        visible: page.hasRemoteTab

        ColumnLayout {
            id: form
            objectName: "remoteForm"
            // New profiles and imports show only the URL field.
            readonly property bool isQuicAdd: page.isAdd
            x: 24
            y: 20
            width: Math.min(parent.width - 48, 720)
            spacing: 18

            function save() {
                const name = nameField.visible ? nameField.text : page.initialName
                const job = GlobalProvider.saveRemoteProfile(page.profileId, name, urlField.text,
                                                             intervalField.visible ? intervalField.text : "", form.isQuicAdd)
                if (!job)
                    return
                if (job.done) {
                    page.close()
                    return
                }
                page.busy = true
                job.finished.connect(function () {
                    page.busy = false
                    page.close()
                })
            }

            FieldLabel { visible: !form.isQuicAdd; text: (L10n.revision, L10n.t("name")) }
            TextField {
                id: nameField
                objectName: "nameField"
                visible: !form.isQuicAdd
                Layout.fillWidth: true
                text: page.profile ? page.profile.name : page.initialName
                background: FieldFrame { active: nameField.activeFocus }
                leftPadding: 12
                rightPadding: 12
                // Names stay on one line.
                onTextChanged: {
                    if (/[\n\r\t]/.test(text)) {
                        const pos = cursorPosition
                        const removed = text.substring(0, pos).length - text.substring(0, pos).replace(/[\n\r\t]/g, "").length
                        text = text.replace(/[\n\r\t]/g, "")
                        cursorPosition = Math.max(0, pos - removed)
                    }
                }
            }

            FieldLabel { text: (L10n.revision, L10n.pick("URL", "订阅链接", "訂閱連結")) }
            TextArea {
                id: urlField
                objectName: "urlField"
                Layout.fillWidth: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                text: page.profile ? page.profile.content : page.initialUrl
                background: FieldFrame { active: urlField.activeFocus }
                leftPadding: 12
                rightPadding: 12
                topPadding: 12
                bottomPadding: 12
                // A URL has no white space: typed or pasted breaks and blanks are dropped.
                onTextChanged: {
                    if (/\s/.test(text)) {
                        const pos = cursorPosition
                        const before = text.substring(0, pos)
                        const removed = before.length - before.replace(/\s/g, "").length
                        text = text.replace(/\s/g, "")
                        cursorPosition = Math.max(0, pos - removed)
                    }
                }
            }

            FieldLabel {
                visible: !form.isQuicAdd
                text: (L10n.revision, L10n.pick("Update Interval", "更新间隔", "更新間隔") + " (" + L10n.t("hours") + ")")
            }
            TextField {
                id: intervalField
                objectName: "intervalField"
                visible: !form.isQuicAdd
                Layout.fillWidth: true
                text: page.profile ? String(page.profile.updateInterval) : "0"
                maximumLength: 10
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,10}/ }
                background: FieldFrame { active: intervalField.activeFocus }
                leftPadding: 12
                rightPadding: 12
            }
        }
    }

    // The URL field takes the focus once the page is drawn.
    Timer {
        interval: 0
        running: page.hasRemoteTab
        onTriggered: urlField.forceActiveFocus()
    }

    Rectangle {
        objectName: "editorBusy"
        anchors.fill: parent
        visible: page.busy
        color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.5)
        MouseArea { anchors.fill: parent; hoverEnabled: true }
        Spinner { anchors.centerIn: parent; width: 36; height: 36; stroke: 3 }
    }

    Fab {
        objectName: "saveButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        iconName: "save"
        label: (L10n.revision, L10n.t("save"))
        onClicked: page.save()
    }

    component FieldLabel: Label {
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.primary
        Layout.bottomMargin: -12
    }
    component FieldFrame: Rectangle {
        property bool active: false
        implicitHeight: 48
        radius: 6
        color: "transparent"
        border.width: active ? 2 : 1
        border.color: active ? Theme.primary : Theme.outline
    }
}
