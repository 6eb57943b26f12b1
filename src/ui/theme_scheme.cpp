/*
 * Builds light and dark colour schemes from a seed colour and serves them to QML, fading between
 * them. The seed goes from sRGB to linear RGB, then XYZ, CIELAB and LCh. Each palette fixes a hue
 * and chroma, and each role asks for a fixed tone. That tone is converted back to sRGB, with the
 * chroma cut by bisection until it fits the gamut. ThemeSchemes builds both schemes from the
 * default seed once. setDark then either swaps schemes at once (first call) or animates m_current
 * toward the target, emitting currentChanged on each step.
 */
#include "ui/theme_scheme.h"

#include "l10n/app_localizations.h"
#include "ui/window_setup.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// D65 white point.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double linearize(double c)
{
    // sRGB transfer function: linear below the threshold, power curve above.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double delinearize(double c)
{
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    // CIE companding: a cube root above epsilon and a straight line below it, which avoids the
    // cube root's infinite slope at zero.
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

double labFInv(double f)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    const double f3 = f * f * f;
    // Exact inverse of labF, testing the same threshold against f cubed.
    return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

struct Lch
{
    double l, c, h;
};

Lch toLch(const QColor &color)
{
    const double r = linearize(color.redF()), g = linearize(color.greenF()), b = linearize(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    const double L = 116.0 * fy - 16.0, A = 500.0 * (fx - fy), B = 200.0 * (fy - fz);
    // Hue in degrees, moved into 0-360, so an atan2 result of -90 becomes 270.
    double h = std::atan2(B, A) * 180.0 / kPi;
    if (h < 0)
        h += 360.0;
    return {L, std::hypot(A, B), h};
}

// Linear sRGB of an LCh colour; may lie outside 0-1.
std::array<double, 3> linearRgb(double l, double c, double hue)
{
    const double a = c * std::cos(hue * kPi / 180.0), b = c * std::sin(hue * kPi / 180.0);
    const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    const double x = labFInv(fx) * kXn, y = labFInv(fy) * kYn, z = labFInv(fz) * kZn;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const std::array<double, 3> &rgb)
{
    // A small tolerance stops rounding in the matrix products from rejecting colours on the gamut
    // edge.
    constexpr double eps = 1e-4;
    return std::all_of(rgb.begin(), rgb.end(), [](double v) { return v >= -eps && v <= 1.0 + eps; });
}

double luminance(const QColor &c)
{
    // WCAG relative luminance: the Y row of the sRGB-to-XYZ matrix applied to linearised channels.
    return 0.2126729 * linearize(c.redF()) + 0.7151522 * linearize(c.greenF()) + 0.0721750 * linearize(c.blueF());
}

struct Palette
{
    double hue;
    double chroma;
    QColor tone(double t) const { return ThemeScheme::fromHueChromaTone(hue, chroma, t); }
};

} // namespace

namespace ThemeScheme {

QColor defaultSeed()
{
    return QColor(0x21, 0x96, 0xF3);
}

QColor fromHueChromaTone(double hue, double chroma, double tone)
{
    tone = std::clamp(tone, 0.0, 100.0);
    double lo = 0.0, hi = chroma;
    // Full chroma is used when it fits. Otherwise each of 30 halvings raises lo when the midpoint
    // fits and lowers hi when it does not. The last fitting chroma, lo, is then used.
    if (!inGamut(linearRgb(tone, hi, hue))) {
        for (int i = 0; i < 30; ++i) {
            const double mid = (lo + hi) / 2.0;
            (inGamut(linearRgb(tone, mid, hue)) ? lo : hi) = mid;
        }
        hi = lo;
    }
    const auto rgb = linearRgb(tone, hi, hue);
    // Clamping before and after the transfer function keeps any leftover overshoot out of QColor.
    const auto channel = [](double v) { return std::clamp(delinearize(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

double toneOf(const QColor &c)
{
    return toLch(c).l;
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The larger luminance plus 0.05 over the smaller plus 0.05. White on black gives 1.05 / 0.05
    // = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QVariantMap generate(const QColor &seed, bool dark)
{
    const Lch s = toLch(seed);
    // Chromas on the CIELAB scale: a vivid accent, a muted companion, near-grey surfaces.
    const Palette primary{s.h, std::max(s.c, 48.0)};
    const Palette secondary{s.h, 16.0};
    // Tertiary turns the hue by 60 degrees and wraps, so seed hue 330 gives 30.
    const Palette tertiary{std::fmod(s.h + 60.0, 360.0), 24.0};
    const Palette neutral{s.h, 4.0};
    const Palette neutralVariant{s.h, 8.0};
    // Only the hue of this fixed colour is used, with its own chroma of 70, independent of the
    // seed.
    const Palette error{toLch(QColor(0xB3, 0x26, 0x1E)).h, 70.0};

    QVariantMap m;
    // Each role picks its light or dark tone by the flag. Primary is tone 40 in light and 80 in
    // dark, while onPrimary is 100 and 20, so the pair stays far apart in L* both ways.
    const auto set = [&m](const char *role, const Palette &p, double light, double darkTone, bool isDark) {
        m.insert(QLatin1String(role), p.tone(isDark ? darkTone : light));
    };
    const bool d = dark;
    set("primary", primary, 40, 80, d);
    set("onPrimary", primary, 100, 20, d);
    set("primaryContainer", primary, 90, 30, d);
    set("onPrimaryContainer", primary, 10, 90, d);
    set("inversePrimary", primary, 80, 40, d);
    set("secondary", secondary, 40, 80, d);
    set("onSecondary", secondary, 100, 20, d);
    set("secondaryContainer", secondary, 90, 30, d);
    set("onSecondaryContainer", secondary, 10, 90, d);
    set("tertiary", tertiary, 40, 80, d);
    set("onTertiary", tertiary, 100, 20, d);
    set("tertiaryContainer", tertiary, 90, 30, d);
    set("onTertiaryContainer", tertiary, 10, 90, d);
    set("error", error, 40, 80, d);
    set("onError", error, 100, 20, d);
    set("errorContainer", error, 90, 30, d);
    set("onErrorContainer", error, 10, 90, d);
    set("background", neutral, 98, 6, d);
    set("onBackground", neutral, 10, 90, d);
    set("surface", neutral, 98, 6, d);
    set("onSurface", neutral, 10, 90, d);
    set("surfaceDim", neutral, 87, 6, d);
    set("surfaceBright", neutral, 98, 24, d);
    set("surfaceContainerLowest", neutral, 100, 4, d);
    set("surfaceContainerLow", neutral, 96, 10, d);
    set("surfaceContainer", neutral, 94, 12, d);
    set("surfaceContainerHigh", neutral, 92, 17, d);
    set("surfaceContainerHighest", neutral, 90, 22, d);
    set("surfaceVariant", neutralVariant, 90, 30, d);
    set("onSurfaceVariant", neutralVariant, 30, 80, d);
    set("outline", neutralVariant, 50, 60, d);
    set("outlineVariant", neutralVariant, 80, 30, d);
    set("inverseSurface", neutral, 20, 90, d);
    set("onInverseSurface", neutral, 95, 20, d);
    set("shadow", neutral, 0, 0, d);
    set("scrim", neutral, 0, 0, d);
    return m;
}

} // namespace ThemeScheme

ThemeSchemes::ThemeSchemes()
    : m_light(ThemeScheme::generate(ThemeScheme::defaultSeed(), false))
    , m_dark(ThemeScheme::generate(ThemeScheme::defaultSeed(), true))
    , m_current(m_light)
{
    // The animation runs a value from 0 to 1 with easing. Each step blends m_from toward the
    // target scheme.
    m_fade.setDuration(kFadeMs);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { blend(v.toDouble()); });
    // The font family depends on the locale, so a locale change re-notifies fontFamily.
    connect(&L10nBridge::instance(), &L10nBridge::changed, this, &ThemeSchemes::fontChanged);
}

QString ThemeSchemes::fontFamily() const
{
    return appLocalizations().kind() == AppLocalizations::Kind::zhHK ? QStringLiteral("Noto Sans CJK HK")
                                                                     : QStringLiteral("Noto Sans CJK SC");
}

QString ThemeSchemes::emojiFamily() const
{
    return QString::fromLatin1(kEmojiFamily);
}

QString ThemeSchemes::iconFamily() const
{
    return QString::fromLatin1(kIconFamily);
}

void ThemeSchemes::setDark(bool dark)
{
    // A repeated value is ignored only after the first call. The first call always applies, even
    // when it equals the default false.
    if (m_set && dark == m_isDark)
        return;
    m_isDark = dark;
    emit darkChanged();
    if (!m_set) {
        m_set = true;
        m_current = dark ? m_dark : m_light;
        emit currentChanged();
        return;
    }
    // Fading from m_current rather than from the other scheme makes a toggle during a fade
    // continue from the colours currently shown.
    m_fade.stop();
    m_from = m_current;
    m_fade.start();
}

void ThemeSchemes::blend(double t)
{
    const QVariantMap &to = m_isDark ? m_dark : m_light;
    QVariantMap mixed;
    // Keys come from the target scheme, and each channel is mixed linearly in gamma-encoded sRGB
    // by t.
    for (auto it = to.cbegin(); it != to.cend(); ++it) {
        const QColor a = m_from.value(it.key()).value<QColor>(), b = it.value().value<QColor>();
        const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
        mixed.insert(it.key(), QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF())));
    }
    m_current = std::move(mixed);
    emit currentChanged();
}

ThemeSchemes &ThemeSchemes::instance()
{
    // Constructed on first use, which is when both schemes are generated.
    static ThemeSchemes s;
    return s;
}
