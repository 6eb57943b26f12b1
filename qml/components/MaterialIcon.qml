import QtQuick
import Lumora.Backend

// One glyph of the Material Icons font, by name.
Text {
    id: icon
    property string name
    property real size: 24

    readonly property var codepoints: ({
        "home": 0xe88a, "folder": 0xe2c7, "folder_open": 0xe2c8, "settings": 0xe8b8,
        "place": 0xe55f, "location_on": 0xe0c8, "pause": 0xe034, "play_arrow": 0xe037,
        "info": 0xe88e, "account_circle": 0xe853, "signal_cellular_alt": 0xe202,
        "dangerous": 0xe99a, "all_inclusive": 0xeb3d, "call_split": 0xe0b6, "merge": 0xeb98,
        "arrow_upward": 0xe5d8, "insights": 0xf092, "upload": 0xf09b, "download": 0xf090,
        "memory": 0xe322, "link": 0xe157, "menu": 0xe5d2, "speed": 0xe9e4, "add": 0xe145,
        "more_vert": 0xe5d4, "delete": 0xe872, "refresh": 0xe5d5, "shopping_cart": 0xe8cc,
        "content_copy": 0xe14d, "cleaning_services": 0xf0ff, "arrow_downward": 0xe5db,
        "inbox": 0xe156, "feed": 0xf009, "save": 0xe161, "minimize": 0xe931,
        "crop_square": 0xe3c6, "filter_none": 0xe3e0, "close": 0xe5cd, "dark_mode": 0xe51c,
        "light_mode": 0xe518, "rss_feed": 0xe0e5, "share": 0xe80d, "edit": 0xe3c9,
        "update": 0xe923, "arrow_back": 0xe5c4, "chevron_right": 0xe5cc, "palette": 0xe40a,
        "article": 0xef42, "check": 0xe5ca
    })

    text: codepoints[name] !== undefined ? String.fromCharCode(codepoints[name]) : ""
    textFormat: Text.PlainText
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.onSurface
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
