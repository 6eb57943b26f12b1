import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../../components"
import Lumora.Backend

// Login: e-mail and password; only the buttons close it.
AccountDialog {
    id: dialog
    objectName: "loginDialog"
    property var model
    property bool isLoggingIn: false
    property var job: null

    title: "登录新账号"
    titleGlyph: 0xea77
    closePolicy: Popup.CloseOnEscape

    // The model tests for empty inputs before it trims the address.
    function submit() {
        const started = dialog.model.performLogin(emailField.text, passwordField.text)
        if (started.done)
            return
        isLoggingIn = true
        job = started
        job.finished.connect(function(ok) {
            dialog.isLoggingIn = false
            dialog.job = null
            if (ok)
                dialog.close()
        })
    }

    contentItem: ColumnLayout {
        spacing: 14
        LabeledField {
            id: emailField
            objectName: "loginEmail"
            Layout.fillWidth: true
            glyph: 0xe0be
            label: "邮箱地址"
            hint: "请输入邮箱"
            input.inputMethodHints: Qt.ImhEmailCharactersOnly
            input.onAccepted: passwordField.input.forceActiveFocus()
        }
        LabeledField {
            id: passwordField
            objectName: "loginPassword"
            Layout.fillWidth: true
            glyph: 0xe897
            label: "密码"
            hint: "请输入密码"
            input.echoMode: TextInput.Password
            input.passwordCharacter: "•"
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: Item {}
        Button {
            objectName: "loginCancel"
            flat: true
            text: "取消"
            enabled: !dialog.isLoggingIn
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "loginSubmit"
            enabled: !dialog.isLoggingIn
            text: dialog.isLoggingIn ? "" : "登录"
            onClicked: dialog.submit()
            Spinner {
                anchors.centerIn: parent
                visible: dialog.isLoggingIn
                implicitWidth: 18; implicitHeight: 18; stroke: 2
                color: Theme.onPrimary
            }
        }
    }
}
