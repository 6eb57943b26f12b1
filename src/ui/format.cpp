/*
 * Turns raw state values (byte counts, seconds, timestamps, delays, widths, profile fields, text)
 * into the strings, colours and indices the screens show. The UiText free functions hold the logic
 * and take plain arguments. UiFormat's invokable methods forward to them, adding Clock::now() for
 * relative times and casting QObject arguments to ProfileItem, where null or another type gives an
 * empty or false result. They also wrap runs in QVariant maps for QML.
 */
#include "ui/format.h"
#include "core/node_item.h"
#include "foundation/clock.h"
#include "l10n/app_localizations.h"
#include "models/profile_item.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <cmath>

namespace UiText {

QString formatBytes(qint64 n)
{
    // Negative counts are clamped to zero, so -5 prints "0 B".
    if (n < 0)
        n = 0;
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    constexpr qint64 KB = qint64(1) << 10, MB = qint64(1) << 20, GB = qint64(1) << 30, TB = qint64(1) << 40,
                     PB = qint64(1) << 50;
    // TB is the default unit, covering everything from TB up to PB. For example, 1536 takes the KB
    // branch and gives 1536 / 1024 = "1.50 KB".
    qint64 unit = TB;
    const char *name = "TB";
    if (n < MB) {
        unit = KB;
        name = "KB";
    } else if (n < GB) {
        unit = MB;
        name = "MB";
    } else if (n < TB) {
        unit = GB;
        name = "GB";
    } else if (n >= PB) {
        unit = PB;
        name = "PB";
    }
    return QString::number(double(n) / double(unit), 'f', 2) + QLatin1Char(' ') + QLatin1String(name);
}

QString formatTime(qint64 seconds)
{
    // Each part is zero-padded to two digits, and hours wrap at 100, so 360000 s (100 h) shows
    // "00:00:00".
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two((seconds / 3600) % 100) + QLatin1Char(':') + two((seconds / 60) % 60) + QLatin1Char(':')
        + two(seconds % 60);
}

QString timeAgo(const QDateTime &time, const QDateTime &now)
{
    const AppLocalizations &t = appLocalizations();
    // Seconds from time to now. A time in the future gives a negative d and falls into "just now".
    const qint64 d = time.secsTo(now);
    if (d < 60)
        return t.justNow();
    const auto piece = [&t](qint64 n, const QString &unit) {
        return QString::number(n) + QLatin1Char(' ') + unit + t.ago();
    };
    // Units are truncated, so 7199 s is 119 minutes and reads as 1 hour. From 30 days the text
    // counts 30-day months, and from 365 days it counts 365-day years; 400 days gives 1 year.
    const qint64 minutes = d / 60;
    if (minutes <= 59)
        return piece(minutes, t.minuts());
    const qint64 hours = d / 3600;
    if (hours > 23) {
        const qint64 days = d / 86400;
        if (days <= 29)
            return piece(days, t.days());
        if (days > 364)
            return piece(days / 365, t.years());
        return piece(days / 30, t.months());
    }
    return piece(hours, t.hours());
}

std::optional<double> remainingPercentage(qint64 total, qint64 used)
{
    // A zero or negative total has no percentage. If used exceeds total the result is negative,
    // which remainingText prints as is and remainingFraction clamps.
    if (total < 1)
        return std::nullopt;
    return double(total - used) / double(total) * 100.0;
}

QString remainingText(qint64 total, qint64 used)
{
    const auto p = remainingPercentage(total, used);
    if (!p)
        return {};
    return QLatin1Char(' ') + QString::number(*p, 'f', 2) + QLatin1Char('%');
}

bool isExpired(const ProfileItem &profile)
{
    return profile.isTimeout() && profile.isPaid();
}

QString profileDetailText(const ProfileItem &profile)
{
    QString detail;
    // The rules apply in order. No allowance gives empty text, an expiry of 0 gives the long-term
    // label, and anything else gives the local expiry date. An unpaid profile then replaces all of
    // this with its payment and an unpaid marker. An expired profile gets "used / " put in front.
    if (profile.total() == 0)
        detail = QString();
    else if (profile.expiredDate() == 0)
        detail = appLocalizations().longTerm();
    else
        detail = QDateTime::fromSecsSinceEpoch(profile.expiredDate()).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    if (!profile.isPaid())
        detail = profile.payment() + QLatin1Char(' ')
            + inlineText(QStringLiteral("[Unpaid]"), QStringLiteral("[未支付]"), QStringLiteral("[未付款]"));
    if (isExpired(profile))
        detail = formatBytes(profile.used()) + QStringLiteral(" / ") + detail;
    return detail;
}

QString profileStatusText(const ProfileItem &profile)
{
    if (isExpired(profile))
        return inlineTextZh(QStringLiteral("Expired"), QStringLiteral("已失效"));
    return timeAgo(profile.lastUpdate(), Clock::now());
}

QString delayText(qint64 delay)
{
    // -1 passes through unchanged; every other value is halved with truncation, so 301 gives "150"
    // and -3 gives "-1".
    if (delay == -1)
        return QStringLiteral("-1");
    return QString::number(delay / 2); // C++ division truncates toward zero, as wanted
}

QColor delayColor(qint64 delay)
{
    // Bands are checked from the top: above 400, 201-400 and 1-200. Zero and negatives take the
    // last colour.
    if (delay > 400)
        return QColor(255, 186, 51);
    if (delay > 200)
        return QColor(130, 149, 27);
    if (delay > 0)
        return QColor(74, 149, 27);
    return QColor(199, 0, 57);
}

QString selectedNodeText(const NodeItem *node)
{
    if (!node)
        return {};
    QString text = node->name == QLatin1String("autoSelect") ? appLocalizations().autoSelect() : node->name;
    if (!node->now.isEmpty())
        text += QStringLiteral(" (") + node->now + QLatin1Char(')');
    return text;
}

int breakPoint(double width)
{
    // NaN and widths under 576 share index 0. Each boundary belongs to the upper band, so 768
    // gives 2.
    if (std::isnan(width) || width < 576)
        return 0;
    if (width < 768)
        return 1;
    if (width < 992)
        return 2;
    if (width < 1200)
        return 3;
    return 4;
}

QList<EmojiRun> emojiRuns(const QString &text)
{
    // Emoji sequences as Unicode's emoji data defines them: flag pairs, keycaps, and
    // pictographs with presentation selector, skin tone, tag sequence and ZWJ joins.
    static const QRegularExpression re(QStringLiteral(
        "\\p{Regional_Indicator}{2}"
        "|[0-9#*]\\x{FE0F}?\\x{20E3}"
        "|\\p{Extended_Pictographic}(?:\\x{FE0F}|\\p{Emoji_Modifier})?[\\x{E0020}-\\x{E007E}]*\\x{E007F}?"
        "(?:\\x{200D}\\p{Extended_Pictographic}(?:\\x{FE0F}|\\p{Emoji_Modifier})?)*"));
    QList<EmojiRun> runs;
    // Empty pieces are skipped, and a piece of the same kind as the last run is appended to it, so
    // neighbouring runs always differ in kind.
    const auto add = [&runs](const QString &piece, bool emoji) {
        if (piece.isEmpty())
            return;
        if (!runs.isEmpty() && runs.last().emoji == emoji)
            runs.last().text += piece;
        else
            runs.append({piece, emoji});
    };
    qsizetype pos = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // The text between the previous match and this one becomes a plain run. A letter, two
        // back-to-back emoji and a letter yield three runs, with both emoji merged into one run.
        add(text.mid(pos, m.capturedStart() - pos), false);
        add(m.captured(), true);
        pos = m.capturedEnd();
    }
    // The tail after the last match, or the whole text when nothing matched.
    add(text.mid(pos), false);
    return runs;
}

} // namespace UiText

UiFormat &UiFormat::instance()
{
    static UiFormat f;
    return f;
}

QString UiFormat::timeAgo(const QDateTime &time) const
{
    return UiText::timeAgo(time, Clock::now());
}

double UiFormat::remainingFraction(qint64 total, qint64 used) const
{
    const auto p = UiText::remainingPercentage(total, used);
    // Percent is turned into a 0-1 fraction and clamped, so usage beyond the total gives an empty
    // bar rather than a negative one.
    return p ? std::clamp(*p / 100.0, 0.0, 1.0) : 0.0;
}

bool UiFormat::isExpired(QObject *profile) const
{
    auto *p = qobject_cast<ProfileItem *>(profile);
    return p && UiText::isExpired(*p);
}

QString UiFormat::profileDetailText(QObject *profile) const
{
    auto *p = qobject_cast<ProfileItem *>(profile);
    return p ? UiText::profileDetailText(*p) : QString();
}

QString UiFormat::profileStatusText(QObject *profile) const
{
    auto *p = qobject_cast<ProfileItem *>(profile);
    return p ? UiText::profileStatusText(*p) : QString();
}

QVariantList UiFormat::emojiRuns(const QString &text) const
{
    QVariantList list;
    for (const auto &run : UiText::emojiRuns(text))
        list.append(QVariantMap{{QStringLiteral("text"), run.text}, {QStringLiteral("emoji"), run.emoji}});
    return list;
}

void UiFormat::copyText(const QString &text) const
{
    // Does nothing when no clipboard is available.
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}
