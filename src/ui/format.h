#pragma once
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

class ProfileItem;
struct NodeItem;

// Texts and values the screens derive from the state. Plain functions so tests can
// call them; `UiFormat` hands the same to QML as the singleton `Format`.
namespace UiText {

// Powers of 1024 under their decimal names: "1023 B", "1.00 KB", "1.00 PB".
QString formatBytes(qint64 n);
// HH:MM:SS with the hours taken modulo 100.
QString formatTime(qint64 seconds);
// "5 MinutsAgo" / "5 分前": number, blank, unit and "ago" of the installed table.
QString timeAgo(const QDateTime &time, const QDateTime &now);

// Remaining share of a profile's allowance in percent; none when `total` is below 1.
std::optional<double> remainingPercentage(qint64 total, qint64 used);
// " 75.00%", or "" when there is no percentage.
QString remainingText(qint64 total, qint64 used);

// Paid and used up or past its expiry.
bool isExpired(const ProfileItem &profile);
// The left text of a card's second row.
QString profileDetailText(const ProfileItem &profile);
// The right text of a card's second row: the expired text or the time since the update.
QString profileStatusText(const ProfileItem &profile);

// A node's delay as the delay box shows it: half of the measured value.
QString delayText(qint64 delay);
QColor delayColor(qint64 delay);

// The dashboard's "Remote" value: the name (localised for the automatic group) and
// the member in use in parentheses.
QString selectedNodeText(const NodeItem *node);

// Index 0-4 of the width breakpoints 576 / 768 / 992 / 1200.
int breakPoint(double width);

struct EmojiRun
{
    QString text;
    bool emoji = false;
};
// The text cut into runs of emoji sequences and of other text, in order.
QList<EmojiRun> emojiRuns(const QString &text);

} // namespace UiText

class UiFormat : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    static UiFormat &instance();

    Q_INVOKABLE QString formatBytes(qint64 n) const { return UiText::formatBytes(n); }
    Q_INVOKABLE QString formatTime(qint64 seconds) const { return UiText::formatTime(seconds); }
    Q_INVOKABLE QString timeAgo(const QDateTime &time) const;
    // 0-1 for the usage bar; 0 when there is no percentage.
    Q_INVOKABLE double remainingFraction(qint64 total, qint64 used) const;
    Q_INVOKABLE QString remainingText(qint64 total, qint64 used) const { return UiText::remainingText(total, used); }
    Q_INVOKABLE bool isExpired(QObject *profile) const;
    Q_INVOKABLE QString profileDetailText(QObject *profile) const;
    Q_INVOKABLE QString profileStatusText(QObject *profile) const;
    Q_INVOKABLE QString delayText(qint64 delay) const { return UiText::delayText(delay); }
    Q_INVOKABLE QColor delayColor(qint64 delay) const { return UiText::delayColor(delay); }
    Q_INVOKABLE int breakPoint(double width) const { return UiText::breakPoint(width); }
    // [{text, emoji}] for EmojiText.
    Q_INVOKABLE QVariantList emojiRuns(const QString &text) const;
    Q_INVOKABLE void copyText(const QString &text) const;
};
