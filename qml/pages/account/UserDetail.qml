import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// One account as a card: device title, menu (logout, delete) and its information rows.
// The e-mail and code inputs live as long as the card.
Rectangle {
    id: card
    objectName: "userDetail"
    required property var modelData
    required property int index
    property var pageModel
    property var account: modelData
    readonly property bool isCurrent: !!account.isCurrentDevide
    property string emailInput: ""
    property string codeInput: ""
    property var job: null

    width: parent ? parent.width : 0
    height: body.implicitHeight + 32
    radius: 16
    color: Theme.surfaceContainerLow
    border.width: 1.5
    border.color: isCurrent ? Theme.primary : Theme.outlineVariant

    Connections {
        target: card.pageModel
        function onCardChanged(i) { if (i === card.index) card.account = card.pageModel.cardAt(i) }
    }
    function keep(j, onOk) {
        job = j
        j.finished.connect(function(ok) {
            card.job = null
            if (ok)
                onOk()
        })
    }
    function chooseMenu(value) {
        if (value === "logout") {
            if (card.pageModel.canLogout(card.index))
                logoutDialog.open()
        } else if (value === "deleteAccount") {
            deleteDialog.open()
        }
    }

    ColumnLayout {
        id: body
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "cardTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: card.account.deviceInfo || ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: card.isCurrent ? Theme.primary : Theme.onSurface
            }
            IconButton {
                objectName: "cardMenuButton"
                iconName: "more_vert"
                onClicked: menu.popup()
            }
        }

        component InfoLine: RowLayout {
            id: line
            property string label
            property string value
            default property alias action: actionHolder.data
            Layout.fillWidth: true
            spacing: 8
            Label {
                Layout.preferredWidth: 90
                textFormat: Text.PlainText
                text: line.label + ":"
                color: Theme.onSurfaceVariant
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "infoValue"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: line.value
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.onSurface
            }
            RowLayout { id: actionHolder; spacing: 0 }
        }

        InfoLine {
            objectName: "userIdLine"
            label: (L10n.revision, L10n.pick("User ID", "用户 ID", "用戶 ID"))
            value: card.account.userID || ""
            IconButton {
                objectName: "copyUserId"
                iconName: "content_copy"
                iconSize: 18
                onClicked: card.pageModel.copyUserId(card.index)
            }
        }
        InfoLine {
            objectName: "emailLine"
            label: (L10n.revision, L10n.pick("Account Email", "邮箱地址", "郵箱地址"))
            value: card.account.hasEmail ? card.account.email
                                         : (L10n.revision, L10n.pick("Unbound Email", "未绑定邮箱", "未綁定郵箱"))
            Button {
                objectName: "bindEmailButton"
                visible: !card.account.hasEmail
                flat: true
                text: (L10n.revision, L10n.pick("Bind Email", "绑定邮箱", "綁定郵箱"))
                Material.foreground: Theme.primary
                onClicked: bindDialog.open()
            }
        }
        InfoLine {
            objectName: "passwordLine"
            label: (L10n.revision, L10n.pickZhCN("Account Password", "账号密码"))
            value: card.account.hasPassword ? "••••••••" : (L10n.revision, L10n.pickZhCN("Not Set", "未设置"))
            Button {
                objectName: "setPasswordButton"
                visible: !card.account.hasPassword
                flat: true
                text: (L10n.revision, L10n.pickZhCN("Set Password", "设置密码"))
                Material.foreground: Theme.primary
                // No password operation exists: it leads to the bind dialog.
                onClicked: bindDialog.open()
            }
        }
        InfoLine {
            objectName: "registrationLine"
            label: (L10n.revision, L10n.pick("Registration Time", "注册时间", "註冊時間"))
            value: card.account.registrationTime || ""
        }
    }

    Menu {
        id: menu
        objectName: "cardMenu"
        MenuItem {
            objectName: "menuLogout"
            text: (L10n.revision, L10n.pickZhCN("Logout", "退出登录"))
            icon.source: ""
            onTriggered: card.chooseMenu("logout")
        }
        MenuItem {
            objectName: "menuDeleteAccount"
            text: (L10n.revision, L10n.pick("Delete Account", "注销账号", "註銷賬號"))
            Material.foreground: Theme.error
            onTriggered: card.chooseMenu("deleteAccount")
        }
    }

    AccountDialog {
        id: logoutDialog
        objectName: "logoutDialog"
        title: (L10n.revision, L10n.pickZhCN("Logout", "退出登录"))
        contentItem: Label {
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: (L10n.revision, L10n.pickZhCN("Are you sure you want to logout?", "确定要退出登录吗？"))
            color: Theme.onSurfaceVariant
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "logoutCancel"
                flat: true
                text: (L10n.revision, L10n.pickZh("Cancel", "取消"))
                onClicked: logoutDialog.close()
            }
            FilledButton {
                objectName: "logoutConfirm"
                fill: Theme.primaryContainer
                ink: Theme.onPrimaryContainer
                text: (L10n.revision, L10n.pickZhCN("Logout", "退出登录"))
                onClicked: {
                    logoutDialog.close()
                    card.pageModel.performLogout(card.index)
                }
            }
        }
    }

    AccountDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: (L10n.revision, L10n.pick("Delete Account", "注销账号", "註銷賬號"))
        contentItem: Label {
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: (L10n.revision, L10n.pick("Are you sure you want to delete your account? This action is irreversible and all data will be permanently deleted.",
                                            "确定要注销账号吗？此操作不可逆，所有数据将被永久删除。",
                                            "確定要註銷賬號嗎？此操作不可逆，所有數據將被永久刪除。"))
            color: Theme.onSurfaceVariant
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "deleteCancel"
                flat: true
                text: (L10n.revision, L10n.pickZh("Cancel", "取消"))
                onClicked: deleteDialog.close()
            }
            FilledButton {
                objectName: "deleteConfirm"
                fill: Theme.errorContainer
                ink: Theme.onErrorContainer
                text: (L10n.revision, L10n.pick("Delete Account", "注销账号", "註銷賬號"))
                onClicked: {
                    deleteDialog.close()
                    card.pageModel.performDeleteAccount(card.index)
                }
            }
        }
    }

    AccountDialog {
        id: bindDialog
        objectName: "bindDialog"
        title: (L10n.revision, L10n.pick("Bind Email", "绑定邮箱", "綁定郵箱"))
        onOpened: bindField.text = card.emailInput
        contentItem: LabeledField {
            id: bindField
            objectName: "bindEmail"
            label: (L10n.revision, L10n.pick("Account Email", "邮箱地址", "郵箱地址"))
            hint: (L10n.revision, L10n.pick("Please enter email address", "请输入邮箱地址", "請輸入郵箱地址"))
            input.inputMethodHints: Qt.ImhEmailCharactersOnly
            input.onTextEdited: card.emailInput = bindField.text
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "bindCancel"
                flat: true
                text: (L10n.revision, L10n.pickZh("Cancel", "取消"))
                onClicked: bindDialog.close()
            }
            FilledButton {
                objectName: "bindConfirm"
                text: (L10n.revision, L10n.pick("Bind Email", "绑定邮箱", "綁定郵箱"))
                onClicked: {
                    bindDialog.close()
                    card.keep(card.pageModel.bindEmail(card.index, card.emailInput), () => codeDialog.open())
                }
            }
        }
    }

    AccountDialog {
        id: codeDialog
        objectName: "codeDialog"
        title: (L10n.revision, L10n.pick("Verification Code", "验证码", "驗證碼"))
        onOpened: codeField.text = card.codeInput
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                objectName: "codeMessage"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: (L10n.revision, L10n.pick("Verification code sent to your email", "验证码已发送到您的邮箱",
                                                "驗證碼已發送到您的郵箱")) + " " + card.emailInput
                color: Theme.onSurfaceVariant
            }
            LabeledField {
                id: codeField
                objectName: "codeField"
                Layout.fillWidth: true
                label: codeDialog.title
                input.inputMethodHints: Qt.ImhDigitsOnly
                input.onTextEdited: card.codeInput = codeField.text
            }
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "codeCancel"
                flat: true
                text: (L10n.revision, L10n.pickZh("Cancel", "取消"))
                onClicked: codeDialog.close()
            }
            FilledButton {
                objectName: "codeVerify"
                text: (L10n.revision, L10n.pick("Verify", "验证", "驗證"))
                onClicked: card.keep(card.pageModel.verifyEmail(card.index, card.emailInput, card.codeInput), () => {
                    codeDialog.close()
                    card.emailInput = ""
                    card.codeInput = ""
                })
            }
        }
    }
}
