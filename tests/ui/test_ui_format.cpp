// The window's derived texts, colours, theme and prompt service, without QML.
#include "core/node_item.h"
#include "foundation/clock.h"
#include "l10n/app_localizations.h"
#include "models/profile_item.h"
#include "test_env.h"
#include "ui/format.h"
#include "ui/prompter.h"
#include "ui/theme_scheme.h"
#include "ui/window_setup.h"

#include <QFontInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class UiFormatTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, so a frozen clock or a Chinese locale installed by one row
    // never carries into the next; tests that expect English text rely on this reset and do not
    // set the locale themselves.
    void cleanup()
    {
        Clock::unfreeze();
        installAppLocalizations(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The rows pin a ladder of 1024 steps with two decimals. 1023 stays in bytes and 1024 becomes
    // 1.00 KB. 1048575 is 1023.999 KB, which prints as 1024.00 KB without moving up a unit, and
    // one byte short of P does the same in TB. Negative counts print as 0 B, and PB is the top
    // unit, so 2000 PB is not carried any further.
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        // 2^50, the smallest count shown in PB.
        const qint64 P = qint64(1) << 50;
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("just under MB rounds up") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.50 MB";
        QTest::newRow("GB") << (qint64(3) << 30) << "3.00 GB";
        QTest::newRow("just under PB") << P - 1 << "1024.00 TB";
        QTest::newRow("PB") << P << "1.00 PB";
        QTest::newRow("many PB") << P * 2000 << "2000.00 PB";
    }
    void formatBytes()
    {
        QFETCH(qint64, n);
        QFETCH(QString, text);
        QCOMPARE(UiText::formatBytes(n), text);
    }

    // 3661 s is 1 h 1 min 1 s, so it shows as 01:01:01. Hours keep two digits, so 100 h wraps to
    // 00:00:00 instead of widening the field.
    void formatTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("3661") << qint64(3661) << "01:01:01";
        QTest::newRow("99:59:59") << qint64(100 * 3600 - 1) << "99:59:59";
        QTest::newRow("100 hours wraps") << qint64(100 * 3600) << "00:00:00";
    }
    void formatTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(UiText::formatTime(seconds), text);
    }

    // Each row gives the expected text in three locales. Anything under 60 s, including a time in
    // the future, reads as "just now". Minutes run to 3599 s, hours to 86399 s and days to 29. The
    // counts match whole 30-day months and 365-day years: 364 days gives 364/30 = 12.1, shown as
    // 12, and 800 days gives 800/365 = 2.2, shown as 2.
    void timeAgo_data()
    {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zhCN");
        QTest::addColumn<QString>("zhHK");
        const qint64 m = 60, h = 3600, d = 86400;
        QTest::newRow("future") << qint64(-300) << "Just Now" << "刚刚" << "剛剛";
        QTest::newRow("59 s") << qint64(59) << "Just Now" << "刚刚" << "剛剛";
        QTest::newRow("60 s") << m << "1 MinutsAgo" << "1 分前" << "1 分鐘前";
        QTest::newRow("5 min") << 5 * m << "5 MinutsAgo" << "5 分前" << "5 分鐘前";
        QTest::newRow("59 min 59 s") << 60 * m - 1 << "59 MinutsAgo" << "59 分前" << "59 分鐘前";
        QTest::newRow("60 min") << h << "1 HoursAgo" << "1 小时前" << "1 小時前";
        QTest::newRow("3 h") << 3 * h << "3 HoursAgo" << "3 小时前" << "3 小時前";
        QTest::newRow("23 h 59 min") << 24 * h - m << "23 HoursAgo" << "23 小时前" << "23 小時前";
        QTest::newRow("24 h") << d << "1 DaysAgo" << "1 天前" << "1 日前";
        QTest::newRow("29 days") << 29 * d << "29 DaysAgo" << "29 天前" << "29 日前";
        QTest::newRow("30 days") << 30 * d << "1 MonthsAgo" << "1 月前" << "1 個月前";
        QTest::newRow("364 days") << 364 * d << "12 MonthsAgo" << "12 月前" << "12 個月前";
        QTest::newRow("365 days") << 365 * d << "1 YearsAgo" << "1 年前" << "1 年前";
        QTest::newRow("800 days") << 800 * d << "2 YearsAgo" << "2 年前" << "2 年前";
    }
    void timeAgo()
    {
        QFETCH(qint64, ago);
        QFETCH(QString, en);
        QFETCH(QString, zhCN);
        QFETCH(QString, zhHK);
        // Both instants come from one reading of the clock, so their difference is exactly `ago`
        // and does not drift while the three locales are checked in turn.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime then = now.addSecs(-ago);
        installAppLocalizations(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(UiText::timeAgo(then, now), en);
        installAppLocalizations(QLocale(QLocale::Chinese, QLocale::China));
        QCOMPARE(UiText::timeAgo(then, now), zhCN);
        installAppLocalizations(QLocale(QLocale::Chinese, QLocale::HongKong));
        QCOMPARE(UiText::timeAgo(then, now), zhHK);
    }

    // The text is the share left, with a leading space and two decimals: (1000 - 250) / 1000 gives
    // " 75.00%", and 1 used of 3 leaves " 66.67%". Using more than the total prints a negative
    // share while the fraction stops at 0. A total of zero or below gives empty text and a
    // fraction of 0.
    void remaining_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("fraction");
        QTest::newRow("quarter used") << qint64(1000) << qint64(250) << " 75.00%" << 0.75;
        QTest::newRow("nothing used") << qint64(1000) << qint64(0) << " 100.00%" << 1.0;
        QTest::newRow("thirds") << qint64(3) << qint64(1) << " 66.67%" << 2.0 / 3.0;
        QTest::newRow("over the allowance") << qint64(1000) << qint64(1500) << " -50.00%" << 0.0;
        QTest::newRow("no total") << qint64(0) << qint64(0) << "" << 0.0;
        QTest::newRow("negative total") << qint64(-1) << qint64(0) << "" << 0.0;
    }
    void remaining()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, text);
        QFETCH(double, fraction);
        QCOMPARE(UiText::remainingText(total, used), text);
        // The fraction is compared with a tolerance because 2/3 has no exact double.
        QVERIFY(qAbs(UiFormat::instance().remainingFraction(total, used) - fraction) < 1e-9);
    }

    // Detail and status texts of a profile card, with time frozen.
    void profileTexts_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("payment");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("expiresIn"); // seconds from now; 0 = no expiry
        QTest::addColumn<bool>("expired");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("status");
        const QString url = QStringLiteral("http://127.0.0.1:1/sub");
        // The expected date is formatted from the same epoch second, in local time and with the
        // same pattern, so the row holds in any time zone.
        const QString date = QDateTime::fromSecsSinceEpoch(kNow + 86400 * 3).toString(QStringLiteral("yyyy-MM-dd"));
        // In a card that has not expired, the detail is only the expiry date, or "Long Term" when
        // there is none. In an expired card it is the used amount, " / ", and that expiry part;
        // with a total of 0 the expiry part is empty.
        QTest::newRow("usage with expiry") << url << "" << qint64(1000) << qint64(250) << qint64(86400 * 3) << false << date
                                           << "5 MinutsAgo";
        QTest::newRow("long term") << url << "" << qint64(1000) << qint64(10) << qint64(0) << false << "Long Term"
                                   << "5 MinutsAgo";
        QTest::newRow("paid, nothing allowed") << url << "" << qint64(0) << qint64(0) << qint64(0) << true << "0 B / "
                                               << "Expired";
        QTest::newRow("used up") << url << "" << qint64(1024) << qint64(2048) << qint64(0) << true
                                 << "2.00 KB / Long Term" << "Expired";
        QTest::newRow("past expiry") << url << "" << qint64(1000) << qint64(1) << qint64(-10) << true
                                     << "1 B / " + QDateTime::fromSecsSinceEpoch(kNow - 10).toString(QStringLiteral("yyyy-MM-dd"))
                                     << "Expired";
        // An empty content string together with a payment name gives the unpaid form, and such a
        // card does not count as expired.
        QTest::newRow("unpaid order") << "" << "Alipay" << qint64(1000) << qint64(0) << qint64(0) << false
                                      << "Alipay [Unpaid]" << "5 MinutsAgo";
    }
    void profileTexts()
    {
        QFETCH(QString, content);
        QFETCH(QString, payment);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, expired);
        QFETCH(QString, detail);
        QFETCH(QString, status);
        // Freezing the clock makes isExpired and the "ago" text measure against kNow; cleanup
        // unfreezes it.
        Clock::freezeAt(QDateTime::fromSecsSinceEpoch(kNow));
        ProfileFields f;
        f.payment = payment;
        f.total = total;
        f.used = used;
        // An expiresIn of 0 maps to an expiredDate of 0, which the rows read as no expiry.
        f.expiredDate = expiresIn == 0 ? 0 : kNow + expiresIn;
        // Updated 300 s before the frozen now, so a card that has not expired shows "5 MinutsAgo"
        // as its status.
        f.lastUpdate = QDateTime::fromSecsSinceEpoch(kNow - 300);
        ProfileItem p(content, QStringLiteral("P"), ProfileContentType::remote, f);
        QCOMPARE(UiText::isExpired(p), expired);
        QCOMPARE(UiText::profileDetailText(p), detail);
        QCOMPARE(UiText::profileStatusText(p), status);
    }

    // Checks the localized fragments: Hong Kong and mainland Chinese use different words for
    // "unpaid". A card built from a URL alone, with default fields, reads as expired.
    void inlineFormsOfTheCard()
    {
        ProfileFields f;
        f.payment = QStringLiteral("Alipay");
        ProfileItem unpaid(QString(), QStringLiteral("P"), ProfileContentType::remote, f);
        ProfileItem expired(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("P"), ProfileContentType::remote);
        installAppLocalizations(QLocale(QLocale::Chinese, QLocale::HongKong));
        QCOMPARE(UiText::profileDetailText(unpaid), QStringLiteral("Alipay [未付款]"));
        QCOMPARE(UiText::profileStatusText(expired), QStringLiteral("已失效"));
        installAppLocalizations(QLocale(QLocale::Chinese, QLocale::China));
        QCOMPARE(UiText::profileDetailText(unpaid), QStringLiteral("Alipay [未支付]"));
    }

    // The text is half the delay, rounded down (401 gives 200, 151 gives 75, 1 gives 0), and every
    // negative delay shows as "-1". The colour bands are: above 400 amber, 201 to 400 olive, 1 to
    // 200 green, and 0 or below red.
    void delay_data()
    {
        QTest::addColumn<qint64>("delay");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        const QColor amber(255, 186, 51), olive(130, 149, 27), green(74, 149, 27), red(199, 0, 57);
        QTest::newRow("401") << qint64(401) << "200" << amber;
        QTest::newRow("400") << qint64(400) << "200" << olive;
        QTest::newRow("201") << qint64(201) << "100" << olive;
        QTest::newRow("200") << qint64(200) << "100" << green;
        QTest::newRow("151") << qint64(151) << "75" << green;
        QTest::newRow("1") << qint64(1) << "0" << green;
        QTest::newRow("0") << qint64(0) << "0" << red;
        QTest::newRow("not measured") << qint64(-1) << "-1" << red;
        QTest::newRow("missing from group test") << qint64(-2) << "-1" << red;
        QTest::newRow("-3") << qint64(-3) << "-1" << red;
    }
    void delay()
    {
        QFETCH(qint64, delay);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QCOMPARE(UiText::delayText(delay), text);
        QCOMPARE(UiText::delayColor(delay), color);
    }

    // A null node gives an empty string. A plain node shows its name. A node built with a third
    // constructor argument shows that value in parentheses after its name. The group name
    // autoSelect is itself translated under zh_CN.
    void selectedNode()
    {
        QCOMPARE(UiText::selectedNodeText(nullptr), QString());
        NodeItem plain{QStringLiteral("HK 01"), QStringLiteral("Shadowsocks")};
        QCOMPARE(UiText::selectedNodeText(&plain), QStringLiteral("HK 01"));
        NodeItem group{QStringLiteral("autoSelect"), QStringLiteral("URLTest"), QStringLiteral("JP 02")};
        QCOMPARE(UiText::selectedNodeText(&group), QStringLiteral("autoSelect (JP 02)"));
        installAppLocalizations(QLocale(QLocale::Chinese, QLocale::China));
        QCOMPARE(UiText::selectedNodeText(&group), QStringLiteral("自动优选 (JP 02)"));
    }

    // Five width bands, starting at 576, 768, 992 and 1200. 991.5 still falls in band 2, so widths
    // are compared with the bounds without rounding. NaN falls into band 0.
    void breakPoints_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("index");
        QTest::newRow("NaN") << qQNaN() << 0;
        QTest::newRow("575") << 575.0 << 0;
        QTest::newRow("576") << 576.0 << 1;
        QTest::newRow("767") << 767.0 << 1;
        QTest::newRow("768") << 768.0 << 2;
        QTest::newRow("991.5") << 991.5 << 2;
        QTest::newRow("992") << 992.0 << 3;
        QTest::newRow("1199") << 1199.0 << 3;
        QTest::newRow("1200") << 1200.0 << 4;
    }
    void breakPoints()
    {
        QFETCH(double, width);
        QFETCH(int, index);
        QCOMPARE(UiText::breakPoint(width), index);
    }

    // The text splits into alternating emoji and text runs. Sequences of several code points, such
    // as flags, ZWJ families, skin tones and keycaps, stay whole, and neighbouring emoji merge
    // into one run. Plain digits and CJK stay text even though a keycap begins with a digit.
    // Markup is only text, and an empty string gives no runs.
    void emojiRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs"); // "E:" emoji, "T:" text
        QTest::newRow("no emoji") << "Hong Kong 01" << QStringList{"T:Hong Kong 01"};
        QTest::newRow("flag first") << "🇭🇰 Hong Kong" << QStringList{"E:🇭🇰", "T: Hong Kong"};
        QTest::newRow("only emoji") << "😀🚀" << QStringList{"E:😀🚀"};
        QTest::newRow("family ZWJ sequence") << "a👨‍👩‍👧b" << QStringList{"T:a", "E:👨‍👩‍👧", "T:b"};
        QTest::newRow("skin tone") << "👍🏽ok" << QStringList{"E:👍🏽", "T:ok"};
        QTest::newRow("keycap") << "1️⃣ x" << QStringList{"E:1️⃣", "T: x"};
        QTest::newRow("digits stay text") << "US 12" << QStringList{"T:US 12"};
        QTest::newRow("CJK stays text") << "香港 🇭🇰 节点" << QStringList{"T:香港 ", "E:🇭🇰", "T: 节点"};
        QTest::newRow("markup is text") << "<img src=x>" << QStringList{"T:<img src=x>"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void emojiRuns()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, runs);
        QStringList got;
        // Each run is flattened to a prefixed string, so a mismatch shows the whole list in the
        // failure message.
        for (const auto &r : UiText::emojiRuns(text))
            got << (r.emoji ? QStringLiteral("E:") : QStringLiteral("T:")) + r.text;
        QCOMPARE(got, runs);
    }

    // loadUiFonts has to run first. QFontInfo reports the family that was actually resolved, so
    // the test fails if either family fell back to another font.
    void emojiFamilyIsAColourFont()
    {
        loadUiFonts();
        QFont f(QString::fromLatin1(kEmojiFamily));
        QCOMPARE(QFontInfo(f).family(), QStringLiteral("Noto Color Emoji"));
        QFont icons(QString::fromLatin1(kIconFamily));
        QCOMPARE(QFontInfo(icons).family(), QStringLiteral("Material Icons"));
    }

    // Every role and its "on" role stay readable in both schemes.
    void schemeContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void schemeContrast()
    {
        QFETCH(bool, dark);
        // Roles are looked up by name in the generated map; the lambda turns each one back into a
        // QColor.
        const QVariantMap s = ThemeScheme::generate(ThemeScheme::defaultSeed(), dark);
        const auto c = [&s](const char *role) { return s.value(QLatin1String(role)).value<QColor>(); };
        const std::pair<const char *, const char *> pairs[] = {
            {"primary", "onPrimary"},
            {"primaryContainer", "onPrimaryContainer"},
            {"secondaryContainer", "onSecondaryContainer"},
            {"errorContainer", "onErrorContainer"},
            {"error", "onError"},
            {"surface", "onSurface"},
            {"surfaceContainer", "onSurface"},
            {"surfaceVariant", "onSurfaceVariant"},
        };
        // Each background and its text colour must reach a contrast of at least 4.5; the failure
        // message names the pair.
        for (const auto &[bg, fg] : pairs)
            QVERIFY2(ThemeScheme::contrast(c(bg), c(fg)) >= 4.5, qPrintable(QStringLiteral("%1/%2").arg(bg, fg)));
        // The accent is blue, and the surfaces are near-grey.
        const QColor primary = c("primary");
        QVERIFY(primary.blue() > primary.red() && primary.blue() > primary.green());
        const QColor surface = c("surface");
        // The gap between the largest and smallest channel, on a 0 to 1 scale; below 0.06 the
        // surface is close to grey.
        const float spread = std::max({surface.redF(), surface.greenF(), surface.blueF()})
            - std::min({surface.redF(), surface.greenF(), surface.blueF()});
        QVERIFY(spread < 0.06f);
        // Light and dark sit on opposite ends of the tone scale.
        QVERIFY(dark ? ThemeScheme::toneOf(c("surface")) < 15 : ThemeScheme::toneOf(c("surface")) > 90);
    }

    // Round-trips hue 260 and chroma 48 at four tones through fromHueChromaTone and toneOf,
    // allowing a drift of 0.6 tone.
    void tonesAreExact()
    {
        for (double tone : {10.0, 40.0, 80.0, 95.0}) {
            const QColor col = ThemeScheme::fromHueChromaTone(260, 48, tone);
            QVERIFY2(qAbs(ThemeScheme::toneOf(col) - tone) < 0.6, qPrintable(QString::number(tone)));
        }
    }

    // Two prompts are queued. The requested handler answers only the second, and only through a
    // zero-delay timer, so the answer arrives after ask has returned and while the first prompt is
    // still the one shown. Using r as the timer's context drops the answer if the request is
    // destroyed first.
    void prompterAnswers()
    {
        Prompter p;
        QSignalSpy current(&p, &Prompter::currentChanged);
        // Two questions at once: the oldest is shown first.
        QObject::connect(&p, &Prompter::requested, &p, [](PromptRequest *r) {
            if (r->params().value(QStringLiteral("n")).toInt() == 2)
                QTimer::singleShot(0, r, [r] { r->answer(QStringLiteral("second")); });
        });
        // ask returns a handle that TestEnv::run later drives to its result.
        auto first = p.ask(QStringLiteral("confirm"), {{QStringLiteral("n"), 1}});
        auto second = p.ask(QStringLiteral("confirm"), {{QStringLiteral("n"), 2}});
        QCOMPARE(p.current()->params().value(QStringLiteral("n")).toInt(), 1);
        // Running the second handle processes the deferred answer. The first prompt is still open,
        // which is why openCount is 1.
        QCOMPARE(TestEnv::run(std::move(second)).toString(), QStringLiteral("second"));
        QCOMPARE(p.openCount(), 1);
        PromptRequest *open = p.current();
        open->answer(true);
        open->answer(false); // ignored
        QCOMPARE(TestEnv::run(std::move(first)).toBool(), true);
        QCOMPARE(p.current(), nullptr);
        // At least two changes: the first prompt being shown, and current going back to null.
        QVERIFY(current.count() >= 2);
    }

    // The handler answers synchronously inside the requested signal, while ask is still running;
    // the result must still arrive and nothing may stay open.
    void prompterAnswerDuringRequest()
    {
        Prompter p;
        QObject::connect(&p, &Prompter::requested, &p, [](PromptRequest *r) { r->answer(false); });
        QCOMPARE(TestEnv::run(p.ask(QStringLiteral("confirm"), {})).toBool(), false);
        QCOMPARE(p.openCount(), 0);
    }

private:
    // A fixed epoch second; every profile row is measured from it.
    static constexpr qint64 kNow = 1700000000;
};

QTEST_MAIN(UiFormatTest)
#include "test_ui_format.moc"
