#pragma once
#include <QColor>
#include <QObject>
#include <QVariantAnimation>
#include <QVariantMap>

// Colour schemes generated from one seed colour. Each palette keeps a hue and a chroma
// and varies the tone, which is CIE L* (0 black, 100 white); the roles take fixed tones
// of the palettes, so contrast between a role and its "on" role holds for any seed.
namespace ThemeScheme {

// The built-in "Blue" seed.
QColor defaultSeed();
// The sRGB colour of the given CIE LCh(ab) hue (degrees) and tone, with the chroma
// reduced until the colour fits the sRGB gamut.
QColor fromHueChromaTone(double hue, double chroma, double tone);
// CIE L* of a colour.
double toneOf(const QColor &c);
// role name -> colour: primary, onPrimary, primaryContainer, onPrimaryContainer,
// secondary, ..., surface, surfaceContainer*, outline, outlineVariant, error, ...
QVariantMap generate(const QColor &seed, bool dark);
// WCAG contrast ratio of two colours (1-21).
double contrast(const QColor &a, const QColor &b);

} // namespace ThemeScheme

// The theme as QML reads it (singleton `Theme`): every colour role of the current
// scheme, which fades from one scheme to the other over 200 ms when `dark` changes
// (the first setting is immediate), and the font families the screens use.
class ThemeSchemes : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontChanged)
    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(QColor grey READ grey NOTIFY darkChanged)
    Q_PROPERTY(QColor lightGrey READ lightGrey NOTIFY darkChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY currentChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY currentChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY currentChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY currentChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY currentChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY currentChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY currentChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor error READ error NOTIFY currentChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY currentChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor background READ background NOTIFY currentChanged)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY currentChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY currentChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY currentChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY currentChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY currentChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY currentChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY currentChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY currentChanged)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY currentChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY currentChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY currentChanged)
public:
    static constexpr int kFadeMs = 200;
    static ThemeSchemes &instance();
    QVariantMap light() const { return m_light; }
    QVariantMap darkScheme() const { return m_dark; }
    bool dark() const { return m_isDark; }
    void setDark(bool dark);
    // Chinese text in the Noto CJK form of the UI locale.
    QString fontFamily() const;
    QString emojiFamily() const;
    QString iconFamily() const;
    // The "grey" of empty states and secondary labels.
    QColor grey() const { return m_isDark ? QColor(0x9e, 0x9e, 0x9e) : QColor(0x75, 0x75, 0x75); }
    QColor lightGrey() const { return m_isDark ? QColor(0x61, 0x61, 0x61) : QColor(0xbd, 0xbd, 0xbd); }
    QColor primary() const { return role("primary"); }
    QColor onPrimary() const { return role("onPrimary"); }
    QColor primaryContainer() const { return role("primaryContainer"); }
    QColor onPrimaryContainer() const { return role("onPrimaryContainer"); }
    QColor inversePrimary() const { return role("inversePrimary"); }
    QColor secondary() const { return role("secondary"); }
    QColor onSecondary() const { return role("onSecondary"); }
    QColor secondaryContainer() const { return role("secondaryContainer"); }
    QColor onSecondaryContainer() const { return role("onSecondaryContainer"); }
    QColor tertiary() const { return role("tertiary"); }
    QColor onTertiary() const { return role("onTertiary"); }
    QColor tertiaryContainer() const { return role("tertiaryContainer"); }
    QColor onTertiaryContainer() const { return role("onTertiaryContainer"); }
    QColor error() const { return role("error"); }
    QColor onError() const { return role("onError"); }
    QColor errorContainer() const { return role("errorContainer"); }
    QColor onErrorContainer() const { return role("onErrorContainer"); }
    QColor background() const { return role("background"); }
    QColor onBackground() const { return role("onBackground"); }
    QColor surface() const { return role("surface"); }
    QColor onSurface() const { return role("onSurface"); }
    QColor surfaceDim() const { return role("surfaceDim"); }
    QColor surfaceBright() const { return role("surfaceBright"); }
    QColor surfaceContainerLowest() const { return role("surfaceContainerLowest"); }
    QColor surfaceContainerLow() const { return role("surfaceContainerLow"); }
    QColor surfaceContainer() const { return role("surfaceContainer"); }
    QColor surfaceContainerHigh() const { return role("surfaceContainerHigh"); }
    QColor surfaceContainerHighest() const { return role("surfaceContainerHighest"); }
    QColor surfaceVariant() const { return role("surfaceVariant"); }
    QColor onSurfaceVariant() const { return role("onSurfaceVariant"); }
    QColor outline() const { return role("outline"); }
    QColor outlineVariant() const { return role("outlineVariant"); }
    QColor inverseSurface() const { return role("inverseSurface"); }
    QColor onInverseSurface() const { return role("onInverseSurface"); }
    QColor shadow() const { return role("shadow"); }
    QColor scrim() const { return role("scrim"); }

signals:
    void darkChanged();
    void currentChanged();
    void fontChanged();

private:
    ThemeSchemes();
    void blend(double t);
    QColor role(const char *name) const { return m_current.value(QLatin1String(name)).value<QColor>(); }

    QVariantMap m_light;
    QVariantMap m_dark;
    QVariantMap m_current;
    QVariantMap m_from;
    bool m_isDark = false;
    bool m_set = false;
    QVariantAnimation m_fade;
};
