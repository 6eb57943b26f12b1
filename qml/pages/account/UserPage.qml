import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// The accounts of this installation as cards, this device first; a login at the bottom.
Rectangle {
    id: page
    objectName: "userPage"
    color: Theme.surface

    AccountPageModel {
        id: accounts
        Component.onCompleted: build()
    }

    AppBar {
        id: appBar
        width: parent.width
        showBack: true
        title: (L10n.revision, L10n.pick("User Details", "用户详情", "用戶詳情"))
        onBack: page.StackView.view.pop()
    }

    Flickable {
        anchors.top: appBar.bottom
        anchors.bottom: bottomBar.top
        width: parent.width
        contentHeight: cardColumn.height + 32
        clip: true
        ScrollBar.vertical: ScrollBar { }
        Column {
            id: cardColumn
            x: Math.max(16, (parent.width - width) / 2)
            y: 8
            width: Math.min(page.width - 32, 680)
            spacing: 12
            Repeater {
                objectName: "cardRepeater"
                model: accounts.cards
                delegate: UserDetail {
                    pageModel: accounts
                }
            }
        }
    }

    Rectangle {
        id: bottomBar
        anchors.bottom: parent.bottom
        width: parent.width
        height: 72
        color: Theme.surfaceContainer
        FilledButton {
            objectName: "loginAccountButton"
            anchors.fill: parent
            anchors.margins: 12
            iconText: String.fromCharCode(0xe145)
            text: (L10n.revision, L10n.pickZhCN("Login Account", "登录账号"))
            onClicked: loginDialog.open()
            contentItem: Item {
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: String.fromCharCode(0xe145)
                        textFormat: Text.PlainText
                        font.family: Theme.iconFamily
                        font.pixelSize: 20
                        color: Theme.onPrimary
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: (L10n.revision, L10n.pickZhCN("Login Account", "登录账号"))
                        color: Theme.onPrimary
                        font.pixelSize: 15
                        font.weight: Font.Medium
                    }
                }
            }
        }
    }

    LoginDialog {
        id: loginDialog
        model: accounts
    }
}
