/*
 * Loads two font files from fixed system paths and registers the window's C++ helpers with QML in
 * one module. registerUiBackend ties the theme's dark flag to the provider on every call, but
 * loads the fonts and does the QML registration only on the first call.
 */
#include "ui/window_setup.h"
#include "foundation/log.h"
#include "global_state.h"
#include "ui/format.h"
#include "ui/prompter.h"
#include "ui/theme_scheme.h"
#include "ui/window_job.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QQmlEngine>

namespace {

// Debian's font packages; the emoji font answers to the family the screens name.
constexpr const char *kEmojiFile = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr const char *kIconFile = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Returns the first family name of the added file, or an empty string when the file is missing or
// cannot be added (an id of -1 yields no families, and value(0) then gives empty).
QString loadFont(const char *path)
{
    if (!QFile::exists(QString::fromLatin1(path))) {
        qCWarning(lcUi) << "font missing:" << path;
        return {};
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.value(0);
}

} // namespace

void loadUiFonts()
{
    const QString emoji = loadFont(kEmojiFile);
    // Maps the family the QML names onto the loaded font, or onto a fixed family name when loading
    // failed, so emoji text can still reach an installed font.
    QFont::insertSubstitution(QString::fromLatin1(kEmojiFamily),
                              emoji.isEmpty() ? QStringLiteral("Noto Color Emoji") : emoji);
    // The returned family is not kept; the QML asks for the icon font by name.
    loadFont(kIconFile);
}

void registerUiBackend(GlobalProvider &provider)
{
    ThemeSchemes &theme = ThemeSchemes::instance();
    theme.setDark(provider.useDarkMode());
    // Connected before the once-only guard, so every call binds the theme to that provider.
    QObject::connect(&provider, &GlobalProvider::changed, &theme, [&theme, &provider] { theme.setDark(provider.useDarkMode()); });
    static bool done = false;
    if (done)
        return;
    done = true;
    loadUiFonts();
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "Format", &UiFormat::instance());
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "Theme", &theme);
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "Prompter", &prompter());
    // Uncreatable types let QML use instances handed to it without constructing its own.
    qmlRegisterUncreatableType<PromptRequest>("Lumora.Backend", 1, 0, "PromptRequest", QStringLiteral("made by Prompter"));
    qmlRegisterUncreatableType<UiJob>("Lumora.Backend", 1, 0, "UiJob", QStringLiteral("made by operations"));
}
