#pragma once

class GlobalProvider;

// The window's own helpers as QML sees them (module "Lumora.Backend": Format, Theme,
// Prompter) and the fonts it draws with. The theme follows `provider`'s dark mode.
void registerUiBackend(GlobalProvider &provider);
// Loads the emoji and icon fonts and maps the emoji family onto the emoji font.
void loadUiFonts();

// Family names the QML asks for.
inline constexpr const char *kEmojiFamily = "Twemoji";
inline constexpr const char *kIconFamily = "Material Icons";
