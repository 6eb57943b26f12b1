import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Lumora.Backend

ApplicationWindow {
    id: root
    property bool startHidden: false

    title: "Orvane"
    width: 1100
    height: 720
    minimumWidth: 480
    minimumHeight: 560
    Material.theme: GlobalProvider.useDarkMode ? Material.Dark : Material.Light
    Material.accent: Material.Blue

    Label {
        objectName: "placeholder"
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.pixelSize: 24
        text: (L10n.revision, L10n.t("homePageTitle"))
    }
}
