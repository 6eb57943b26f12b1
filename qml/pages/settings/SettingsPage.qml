import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import "../account"
import Lumora.Backend

// Settings: version and update, account, the service's pages, language, theme and
// the core settings. Every value is read from the state; the screen keeps only its
// busy flags.
Item {
    id: page
    objectName: "settingsPage"

    readonly property var user: GlobalProvider.userAPI
    readonly property string current: user ? user.current : ""
    readonly property bool versionDiffers: current !== GlobalProvider.version
    property bool updating: false
    property bool openingWebsite: false
    property bool openingContact: false
    property bool coreSettingsOpen: false
    property real cacheSize: 0
    // Link jobs in flight, kept referenced until they finish.
    property var jobs: ({})

    function rootStack() {
        let p = page.parent
        while (p && p.objectName !== "rootStack")
            p = p.parent
        return p
    }
    function openAccounts() {
        const stack = rootStack()
        if (stack)
            stack.push(userPage)
    }
    // Runs a link operation of the service client with its busy flag.
    function openLink(flag, opener) {
        if (page[flag] || !page.user)
            return
        page[flag] = true
        const job = opener()
        if (!job || job.done) {
            page[flag] = false
            return
        }
        jobs[flag] = job
        job.finished.connect(function() {
            page[flag] = false
            delete page.jobs[flag]
        })
    }
    function readCacheSize() { cacheSize = GlobalProvider.coreCacheSize() }

    Component.onCompleted: {
        Autostart.refresh()
        readCacheSize()
    }
    Connections {
        target: GlobalProvider
        function onChanged() { page.readCacheSize() }
    }

    Component { id: userPage; UserPage { } }

    AppBar {
        id: appBar
        width: parent.width
        title: (L10n.revision, L10n.t("settingPageTitle"))
        IconButton {
            objectName: "openLogsButton"
            iconName: "article"
            iconColor: Theme.onSurface
            tip: (L10n.revision, L10n.t("log"))
            onClicked: page.Window.window.openLogs()
        }
    }

    Flickable {
        objectName: "settingsList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: sections.height + 40
        clip: true
        ScrollBar.vertical: ScrollBar { }

        Column {
            id: sections
            x: Math.max(16, (parent.width - width) / 2)
            y: 8
            width: Math.min(page.width - 32, 680)
            spacing: 12

            // Service and links
            Rectangle {
                width: parent.width
                height: linkColumn.height
                radius: 16
                color: Theme.surfaceContainer
                clip: true
                Column {
                    id: linkColumn
                    width: parent.width

                    SettingTile {
                        objectName: "versionRow"
                        glyph: 0xe88e
                        title: (L10n.revision, L10n.t("uiVersion"))
                        Spinner {
                            objectName: "updateBusy"
                            visible: page.updating
                            implicitWidth: 21; implicitHeight: 21; stroke: 2
                        }
                        Label {
                            objectName: "versionText"
                            textFormat: Text.PlainText
                            text: page.versionDiffers ? GlobalProvider.version + " -> " + page.current : GlobalProvider.version
                            color: Theme.onSurfaceVariant
                        }
                        IconButton {
                            objectName: "updateButton"
                            visible: page.versionDiffers && !page.updating
                            iconName: "update"
                            iconColor: Theme.primary
                            tip: "update"
                            onClicked: page.openLink("updating", () => page.user.openUpddateURL())
                        }
                    }
                    SettingTile {
                        objectName: "accountEntry"
                        glyph: 0xf02e
                        title: (L10n.revision, L10n.t("userManager"))
                        onClicked: page.openAccounts()
                        MaterialIcon { name: "chevron_right"; size: 22; color: Theme.onSurfaceVariant }
                    }
                    SettingTile {
                        objectName: "websiteRow"
                        glyph: 0xe894
                        title: (L10n.revision, L10n.t("openOfficialURL"))
                        onClicked: page.openLink("openingWebsite", () => page.user.openOfficialWebsiteURL())
                        Spinner {
                            objectName: "websiteBusy"
                            visible: page.openingWebsite
                            implicitWidth: 21; implicitHeight: 21; stroke: 2
                        }
                        Glyph { visible: !page.openingWebsite; code: 0xe895; color: Theme.onSurfaceVariant }
                    }
                    SettingTile {
                        objectName: "privacyRow"
                        glyph: 0xf0dc
                        title: (L10n.revision, L10n.pick("Privacy Policy", "隐私政策", "私隱政策"))
                        onClicked: if (page.user) page.user.openPrivacy()
                    }
                    SettingTile {
                        objectName: "contactRow"
                        glyph: 0xf0e2
                        title: (L10n.revision, L10n.pickZh("Contact Us", "联系我们"))
                        onClicked: page.openLink("openingContact", () => page.user.openContactURL())
                        Spinner {
                            objectName: "contactBusy"
                            visible: page.openingContact
                            implicitWidth: 21; implicitHeight: 21; stroke: 2
                        }
                        Glyph { visible: !page.openingContact; code: 0xe94c; color: Theme.onSurfaceVariant }
                    }
                }
            }

            Rectangle { width: parent.width; height: 1; color: Theme.outlineVariant; opacity: 0.7 }

            // Look
            Rectangle {
                width: parent.width
                height: lookColumn.height
                radius: 16
                color: Theme.surfaceContainer
                Column {
                    id: lookColumn
                    width: parent.width
                    SettingTile {
                        glyph: 0xe8e2
                        title: "Language"
                        hoverEnabled: false
                        ComboBox {
                            id: languageBox
                            objectName: "languageBox"
                            Layout.preferredWidth: 170
                            textRole: "text"
                            valueRole: "value"
                            model: [
                                { text: "中文(简体)", value: "zh_CN" },
                                { text: "中文(繁体)", value: "zh_HK" },
                                { text: "English", value: "en_US" }
                            ]
                            currentIndex: -1
                            displayText: GlobalProvider.language
                            onActivated: index => GlobalProvider.language = valueAt(index)
                        }
                    }
                    SettingTile {
                        glyph: 0xe40a
                        title: (L10n.revision, L10n.t("theme"))
                        hoverEnabled: false
                        ComboBox {
                            objectName: "themeBox"
                            Layout.preferredWidth: 170
                            model: ["light", "dark"]
                            currentIndex: GlobalProvider.useDarkMode ? 1 : 0
                            onActivated: index => GlobalProvider.chooseTheme(textAt(index))
                        }
                    }
                }
            }

            // Core settings, folded
            Rectangle {
                width: parent.width
                height: coreColumn.height
                radius: 16
                color: Theme.surfaceContainer
                clip: true
                Column {
                    id: coreColumn
                    width: parent.width
                    SettingTile {
                        objectName: "coreSettingsHeader"
                        glyph: 0xe429
                        title: (L10n.revision, L10n.t("coreSettings"))
                        onClicked: page.coreSettingsOpen = !page.coreSettingsOpen
                        Glyph { code: page.coreSettingsOpen ? 0xe5ce : 0xe5cf; color: Theme.onSurfaceVariant }
                    }
                    Column {
                        objectName: "coreSettings"
                        width: parent.width
                        visible: page.coreSettingsOpen

                        SettingTile {
                            objectName: "cacheRow"
                            glyph: 0xe1db
                            title: (L10n.revision, L10n.t("cache")) + "(" + Format.formatBytes(page.cacheSize) + ")"
                            hoverEnabled: false
                            Button {
                                objectName: "clearCacheButton"
                                flat: true
                                text: (L10n.revision, L10n.t("clearCache"))
                                Material.foreground: Theme.primary
                                onClicked: GlobalProvider.cleanCache()
                            }
                        }
                        SettingTile {
                            glyph: 0xeb2f
                            title: "IPv6"
                            hoverEnabled: false
                            SettingSwitch {
                                id: ipv6Switch
                                objectName: "ipv6Switch"
                                checked: GlobalProvider.proxyIpv6
                                onToggled: {
                                    const want = checked
                                    checked = Qt.binding(() => GlobalProvider.proxyIpv6)
                                    if (want)
                                        ipv6Dialog.open()
                                    else
                                        GlobalProvider.proxyIpv6 = false
                                }
                            }
                        }
                        SettingTile {
                            glyph: 0xe902
                            title: "HTTP"
                            hoverEnabled: false
                            SettingSwitch {
                                objectName: "httpSwitch"
                                checked: GlobalProvider.enabledMixed
                                onToggled: {
                                    const want = checked
                                    checked = Qt.binding(() => GlobalProvider.enabledMixed)
                                    GlobalProvider.enabledMixed = want
                                }
                            }
                        }
                        SettingTile {
                            glyph: 0xe8ac
                            title: (L10n.revision, L10n.t("autoStart"))
                            hoverEnabled: false
                            SettingSwitch {
                                objectName: "autostartSwitch"
                                checked: Autostart.enabled
                                enabled: !Autostart.busy
                                onToggled: {
                                    const want = checked
                                    checked = Qt.binding(() => Autostart.enabled)
                                    Autostart.toggle(want)
                                }
                            }
                        }
                        SettingTile {
                            glyph: 0xe62f
                            title: "Tun"
                            hoverEnabled: false
                            SettingSwitch {
                                objectName: "tunSwitch"
                                checked: GlobalProvider.enabledTun
                                onToggled: {
                                    const want = checked
                                    checked = Qt.binding(() => GlobalProvider.enabledTun)
                                    GlobalProvider.switchTun(want)
                                }
                            }
                        }
                        SettingTile {
                            objectName: "tunModeRow"
                            visible: GlobalProvider.enabledTun
                            height: visible ? 56 : 0
                            glyph: 0xe328
                            title: (L10n.revision, L10n.t("tunMode"))
                            hoverEnabled: false
                            ComboBox {
                                objectName: "tunModeBox"
                                Layout.preferredWidth: 170
                                model: ["real-ip", "fake-ip"]
                                currentIndex: Math.max(0, model.indexOf(GlobalProvider.tunMode))
                                displayText: GlobalProvider.tunMode
                                onActivated: index => GlobalProvider.chooseTunMode(textAt(index))
                            }
                        }
                    }
                }
            }

            // Logs
            Rectangle {
                width: parent.width
                height: 56
                radius: 16
                color: Theme.surfaceContainer
                SettingTile {
                    objectName: "logsEntry"
                    glyph: 0xef42
                    title: (L10n.revision, L10n.t("log"))
                    onClicked: page.Window.window.openLogs()
                    MaterialIcon { name: "chevron_right"; size: 22; color: Theme.onSurfaceVariant }
                }
            }
        }
    }

    Dialog {
        id: ipv6Dialog
        objectName: "ipv6Dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(440, (parent ? parent.width : 440) - 48)
        padding: 24
        topPadding: 8
        background: Rectangle {
            radius: 28
            color: Theme.surfaceContainerHigh
            border.color: Theme.outlineVariant
            border.width: Theme.dark ? 1 : 0
        }
        header: Label {
            leftPadding: 24
            rightPadding: 24
            topPadding: 24
            textFormat: Text.PlainText
            text: (L10n.revision, L10n.pick("Confirm", "确认", "確認"))
            font.pixelSize: 22
            color: Theme.onSurface
        }
        contentItem: Label {
            objectName: "ipv6Message"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: (L10n.revision, L10n.pick("Make sure you have IPv6 or will not able to be connected.",
                                            "请确保本机具有IPv6，否则启用后无法上网或内核启动失败",
                                            "請確保本機支援 IPv6，否則啟用後將無法上網"))
            color: Theme.onSurfaceVariant
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignHCenter
            background: Item {}
            Button {
                objectName: "ipv6Cancel"
                flat: true
                text: (L10n.revision, L10n.pickZh("Cancel", "取消"))
                onClicked: ipv6Dialog.close()
            }
            Button {
                objectName: "ipv6Confirm"
                flat: true
                text: (L10n.revision, L10n.pick("Confirm", "确认", "確認"))
                onClicked: {
                    ipv6Dialog.close()
                    GlobalProvider.confirmProxyIpv6()
                }
            }
        }
    }
}
