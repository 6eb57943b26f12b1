import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// One profile: name and actions, detail and status, and the usage row.
Rectangle {
    id: card
    objectName: "profileCard"
    property var profile
    property int minuteTick: 0
    readonly property string profileId: profile ? profile.id : ""
    readonly property bool isSelected: profile !== null && profile.id === GlobalProvider.usingProfileId
    readonly property bool isPaid: profile ? profile.isPaid : false
    // What the derived texts read, so they follow every change of the record.
    readonly property var inputs: profile ? [L10n.revision, minuteTick, profile.total, profile.used, profile.expiredDate,
                                             profile.payment, profile.lastUpdate, profile.content] : []
    readonly property bool expired: (inputs, profile ? Format.isExpired(profile) : false)
    readonly property string detailText: (inputs, profile ? Format.profileDetailText(profile) : "")
    readonly property string statusText: (inputs, profile ? Format.profileStatusText(profile) : "")

    radius: 12
    color: isSelected ? Theme.secondaryContainer : Theme.surfaceContainer
    border.color: isSelected ? Theme.primary : Theme.outlineVariant
    border.width: 1

    function switchProfile() {
        GlobalProvider.switchProfile(profile.id)
    }
    function confirmDelete() {
        GlobalProvider.confirmDelete(profile.id)
    }
    function validateOrder(openPayment) {
        const user = GlobalProvider.userAPI
        if (user)
            user.startValidateOrder(card.profile.id, openPayment)
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            if (card.isSelected || GlobalProvider.isLoadingProfile || card.profile.isLoading)
                return
            if (card.isPaid)
                card.switchProfile()
            else
                card.validateOrder(true)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        anchors.topMargin: 8
        anchors.bottomMargin: 12
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                objectName: "profileName"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                text: card.profile ? card.profile.name : ""
                font.pixelSize: 16
                font.bold: true
                color: card.isSelected ? Theme.onSecondaryContainer : Theme.onSurface
            }
            IconButton {
                objectName: "profileDelete"
                visible: !card.isPaid
                iconName: "delete"
                onClicked: card.confirmDelete()
            }
            IconButton {
                objectName: "profileRefresh"
                visible: !card.isPaid
                iconName: "refresh"
                onClicked: card.validateOrder(false)
            }
            IconButton {
                id: moreButton
                objectName: "profileMore"
                visible: card.isPaid
                iconName: "more_vert"
                tip: (L10n.revision, L10n.t("moreOperate"))
                onClicked: menu.popup(moreButton, 0, moreButton.height)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "profileDetail"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: card.detailText
                font.pixelSize: 13
                color: Theme.onSurfaceVariant
            }
            Label {
                objectName: "profileStatus"
                textFormat: Text.PlainText
                text: card.statusText
                font.pixelSize: 13
                color: card.expired ? Theme.error : Theme.secondary
            }
        }
        RowLayout {
            objectName: "profileUsageRow"
            Layout.fillWidth: true
            visible: card.isPaid && !card.expired
            spacing: 8
            Label {
                objectName: "profileUsage"
                textFormat: Text.PlainText
                text: (card.inputs, card.profile ? Format.formatBytes(card.profile.used) + " / " + Format.formatBytes(card.profile.total) + " " : "")
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
            }
            RoundedLinearProgressBar {
                objectName: "profileBar"
                Layout.fillWidth: true
                value: (card.inputs, card.profile ? Format.remainingFraction(card.profile.total, card.profile.used) : 0)
                isSelected: card.isSelected
            }
            Label {
                objectName: "profileRemaining"
                textFormat: Text.PlainText
                text: (card.inputs, card.profile ? Format.remainingText(card.profile.total, card.profile.used) : "")
                font.pixelSize: 12
                color: Theme.secondary
            }
        }
        Item { Layout.fillHeight: true }
    }

    // The record is being refreshed.
    Rectangle {
        objectName: "profileBusy"
        anchors.fill: parent
        radius: parent.radius
        visible: card.profile ? card.profile.isLoading : false
        color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.5)
        MouseArea { anchors.fill: parent }
        Spinner { anchors.centerIn: parent; width: 28; height: 28; stroke: 3; color: Theme.primary }
    }

    Menu {
        id: menu
        objectName: "profileMenu"
        MenuItem {
            objectName: "menuUpdate"
            text: (L10n.revision, L10n.pickZh("Update", "更新"))
            onTriggered: GlobalProvider.startUpdateProfile(card.profile.id)
        }
        MenuItem {
            objectName: "menuEdit"
            text: (L10n.revision, L10n.t("edit"))
            onTriggered: card.Window.window.openEditor(card.profile.id, false)
        }
        MenuItem {
            objectName: "menuDelete"
            text: (L10n.revision, L10n.t("delete"))
            onTriggered: card.confirmDelete()
        }
        MenuSeparator { }
        MenuItem {
            objectName: "menuShare"
            text: (L10n.revision, L10n.pickZh("Share", "分享"))
            onTriggered: GlobalProvider.shareProfile(card.profile.id)
        }
    }
}
