/*
 * Tests the helpers beneath the app: when a result counts as a failure, exception text, the
 * coroutine lock `SimpleMutex`, locale parsing and the localization tables, the id and port
 * helpers, the toaster, autostart argument matching and detached tasks. Each `_data` slot builds a
 * row table, and the slot of the same name reads it column by column with `QFETCH`. The
 * localization tests install a process-wide table with `installAppLocalizations`, so every lookup
 * reads whatever table was installed last. The mutex tests rely on a `QCoro::Task` running up to
 * its first suspension as soon as it is created.
 */
#include "app_setup.h"
#include "constants.h"
#include "core/utils.h"
#include "foundation/result.h"
#include "foundation/simple_mutex.h"
#include "foundation/task.h"
#include "l10n/app_localizations.h"
#include "test_env.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

class FoundationTest : public QObject
{
    Q_OBJECT

private slots:
    // A result counts as a failure when any one of three things is set: the failed flag, a message
    // or an error type; each row sets at most one of them.
    void result_isFailure_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("withMessage");
        QTest::addColumn<bool>("withType");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain success") << false << false << false << false;
        QTest::newRow("message without failed flag") << false << true << false << true;
        QTest::newRow("error type only") << false << false << true << true;
        QTest::newRow("failed flag only") << true << false << false << true;
    }
    void result_isFailure()
    {
        QFETCH(bool, failed);
        QFETCH(bool, withMessage);
        QFETCH(bool, withType);
        QFETCH(bool, expected);
        // Starts from a success and then overwrites fields, so each row isolates one cause.
        VoidResult r = VoidResult::success(0);
        r.failed = failed;
        if (withMessage)
            r.message = QStringLiteral("boom");
        if (withType)
            r.errorType = ErrorType::unknow;
        QCOMPARE(r.isFailure(), expected);
    }

    void appException_textIsTheMessage()
    {
        try {
            // The message goes through a `std::exception` reference into both `exceptionText` and
            // `fromException`, so the text must survive losing the concrete type.
            throw APPException(QStringLiteral("内核启动失败"));
        } catch (const std::exception &e) {
            QCOMPARE(exceptionText(e), QStringLiteral("内核启动失败"));
            const auto r = VoidResult::fromException(e, ErrorType::unknow);
            QVERIFY(r.isFailure());
            QCOMPARE(*r.message, QStringLiteral("内核启动失败"));
        }
    }

    // Three holders take the lock strictly one after another; each holds it across a wait.
    void simpleMutex_serialisesHolders()
    {
        // Creating the three tasks starts them in order: `a` finds the lock free and takes it,
        // while `b` and `c` suspend in `acquire`. `a` holds longest (60 ms against 10 ms), so
        // interleaving, if the lock allowed it, would show here.
        SimpleMutex mutex;
        QStringList events;
        auto holder = [](SimpleMutex &m, QStringList &log, QString name, int holdMs) -> QCoro::Task<> {
            co_await m.acquire();
            log << name + QStringLiteral(" in");
            co_await QCoro::sleepFor(std::chrono::milliseconds(holdMs));
            log << name + QStringLiteral(" out");
            m.release();
        };
        auto a = holder(mutex, events, QStringLiteral("a"), 60);
        auto b = holder(mutex, events, QStringLiteral("b"), 10);
        auto c = holder(mutex, events, QStringLiteral("c"), 10);
        // `waitFor` runs the event loop until that task finishes, which lets the sleeps and the
        // hand-offs between holders happen.
        QCoro::waitFor(a);
        QCoro::waitFor(b);
        QCoro::waitFor(c);
        QCOMPARE(events.size(), 6);
        // Walks the log in pairs: with i = 0 the pair must be "a in" then "a out", so no other
        // holder's entry can sit between one holder's in and out.
        for (int i = 0; i < 6; i += 2) {
            const QString who = events[i].left(1);
            QCOMPARE(events[i], who + QStringLiteral(" in"));
            QCOMPARE(events[i + 1], who + QStringLiteral(" out"));
        }
        QCOMPARE(events.first(), QStringLiteral("a in"));
        QVERIFY(!mutex.isLocked());
    }

    void simpleMutex_releaseOnFreeLockIsHarmless()
    {
        SimpleMutex mutex;
        // Releasing a lock nobody holds must leave it usable: the next `acquire` still succeeds at
        // once.
        mutex.release();
        bool acquired = false;
        auto t = [](SimpleMutex &m, bool &flag) -> QCoro::Task<> {
            co_await m.acquire();
            flag = true;
        }(mutex, acquired);
        QVERIFY(acquired); // completed without yielding to the event loop
        QVERIFY(mutex.isLocked());
    }

    // Not re-entrant: a holder acquiring again waits until someone releases.
    void simpleMutex_isNotReentrant()
    {
        SimpleMutex mutex;
        int stage = 0;
        auto t = [](SimpleMutex &m, int &s) -> QCoro::Task<> {
            co_await m.acquire();
            s = 1;
            // The same holder asks again while holding the lock, so it suspends; the stage stays 1
            // across a 50 ms wait and only reaches 2 after the outside `release`.
            co_await m.acquire();
            s = 2;
        }(mutex, stage);
        QCOMPARE(stage, 1);
        QTest::qWait(50);
        QCOMPARE(stage, 1);
        mutex.release();
        QTRY_COMPARE(stage, 2);
    }

    // Tags containing a traditional, TW or HK part, in any case, map to zh_HK; English tags map to
    // en_US; anything else, including fr_FR and the empty string, falls back to zh_CN.
    void parseLocale_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        for (const char *hk : {"zh_Hant_TW", "zh_TW", "ZH_HK"})
            QTest::newRow(hk) << QString::fromLatin1(hk) << QStringLiteral("zh_HK");
        for (const char *en : {"en", "en_GB", "EN_us"})
            QTest::newRow(en) << QString::fromLatin1(en) << QStringLiteral("en_US");
        for (const char *cn : {"zh", "zh_Hans_CN", "fr_FR", ""})
            QTest::newRow(*cn ? cn : "empty") << QString::fromLatin1(cn) << QStringLiteral("zh_CN");
        // "hk" must be a whole part, not a substring.
        QTest::newRow("partial match") << QStringLiteral("hkx_en") << QStringLiteral("en_US");
    }
    void parseLocale()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(::parseLocale(text).name(), expected);
    }

    void uuidWithoutBash_isCompactAndRandom()
    {
        // Compact means 32 lowercase hex digits with no dashes; two calls in a row must differ.
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        const QString a = uuidWithoutBash(), b = uuidWithoutBash();
        QVERIFY2(hex.match(a).hasMatch(), qPrintable(a));
        QVERIFY(hex.match(b).hasMatch());
        QVERIFY(a != b);
    }

    void getUnusedPort_isFreeOnLoopback()
    {
        const int port = TestEnv::run(getUnusedPort());
        QVERIFY(port > 0 && port < 65536);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    }

    void localization_tables_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // These rows show the fallbacks in practice: zh_TW reads the zh_HK table and fr_FR reads
        // zh_CN; a key missing from the table gives a null string, and the leading blank in
        // "userManager" is kept.
        QTest::newRow("zh_TW shows zh_HK") << "zh_TW" << "navHome" << QStringLiteral("主頁");
        QTest::newRow("fr_FR shows zh_CN") << "fr_FR" << "navHome" << QStringLiteral("主页");
        QTest::newRow("routeType zh_CN") << "zh_CN" << "routeType" << QStringLiteral("上网模式");
        QTest::newRow("routeType zh_HK") << "zh_HK" << "routeType" << QStringLiteral("路由規則");
        QTest::newRow("userManager en keeps blank") << "en" << "userManager" << QStringLiteral(" User Manager");
        QTest::newRow("userManager zh_HK keeps blank") << "zh_HK" << "userManager" << QStringLiteral(" User Manager");
        QTest::newRow("userManager zh_CN") << "zh_CN" << "userManager" << QStringLiteral("账号管理");
        QTest::newRow("delete key") << "en" << "delete" << QStringLiteral("Delete");
        QTest::newRow("unknown key") << "en" << "noSuchKey" << QString();
    }
    void localization_tables()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        installAppLocalizations(::parseLocale(language));
        QCOMPARE(appLocalizations().text(key), expected);
    }

    void localization_lookupCanonicalises()
    {
        using K = AppLocalizations::Kind;
        // The kind comes from the language and country together: zh without a country is its own
        // kind with its own routeType, and any English country maps to `en`.
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh"), QStringLiteral("CN")).kind(), K::zhCN);
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh"), QStringLiteral("HK")).kind(), K::zhHK);
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh"), QString()).kind(), K::zh);
        QCOMPARE(lookupAppLocalizations(QStringLiteral("zh"), QString()).routeType(), QStringLiteral("加速模式"));
        QCOMPARE(lookupAppLocalizations(QStringLiteral("en"), QStringLiteral("AU")).kind(), K::en);
        QVERIFY(isSupportedLanguageCode(QStringLiteral("zh")));
        QVERIFY(!isSupportedLanguageCode(QStringLiteral("iw")));
        // A language can be unsupported here and still parse to a fallback, as fr_FR does above.
        QVERIFY(!isSupportedLanguageCode(QStringLiteral("fr")));
    }

    // The three kinds of inline text, per installed table.
    void localization_inlineRule_data()
    {
        // `three` is what `inlineText` picks from en/简/繁; `twoAll` is what `inlineTextZh` picks
        // for any Chinese table; `twoCN` is what `inlineTextZhCN` picks, which gives Chinese only
        // under zh_CN.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("three");
        QTest::addColumn<QString>("twoAll");
        QTest::addColumn<QString>("twoCN");
        QTest::newRow("zh_CN") << "zh_CN" << "简" << "中" << "中";
        QTest::newRow("zh_HK") << "zh_HK" << "繁" << "中" << "en";
        QTest::newRow("en") << "en_US" << "en" << "en" << "en";
    }
    void localization_inlineRule()
    {
        QFETCH(QString, language);
        QFETCH(QString, three);
        QFETCH(QString, twoAll);
        QFETCH(QString, twoCN);
        installAppLocalizations(::parseLocale(language));
        const QString en = QStringLiteral("en");
        QCOMPARE(inlineText(en, QStringLiteral("简"), QStringLiteral("繁")), three);
        QCOMPARE(inlineTextZh(en, QStringLiteral("中")), twoAll);
        QCOMPARE(inlineTextZhCN(en, QStringLiteral("中")), twoCN);
    }

    void showSnack_onlyTheLastToastStays()
    {
        Toaster &t = toaster();
        // A new snack replaces the one showing; the second call uses the default flags, so the
        // kind is `Plain`.
        showSnack(QStringLiteral("first"), true);
        showSnack(QStringLiteral("second"));
        QVERIFY(t.isVisible());
        QCOMPARE(t.text(), QStringLiteral("second"));
        QCOMPARE(t.kind(), int(Toaster::Plain));
    }

    void showSnack_plainClosesItselfOthersStay()
    {
        Toaster &t = toaster();
        showSnack(QStringLiteral("error"), true);
        // A snack shown with the first flag set must outlast the plain timeout by 300 ms; only the
        // plain snack that comes later closes by itself, within the timeout plus 2 s.
        QTest::qWait(Toaster::kPlainCloseMs + 300);
        QVERIFY(t.isVisible());
        showSnack(QStringLiteral("warning"), false, true);
        QCOMPARE(t.kind(), int(Toaster::Warning));
        showSnack(QStringLiteral("plain"));
        QTRY_VERIFY_WITH_TIMEOUT(!t.isVisible(), Toaster::kPlainCloseMs + 2000);
    }

    void autostart_onlyTheExactElementCounts_data()
    {
        // Only an element exactly equal to "--autostart" counts, at any position; "--autostart=1"
        // and "--autostartx" do not.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("none") << QStringList{"lumora"} << false;
        QTest::newRow("exact") << QStringList{"lumora", "--autostart"} << true;
        QTest::newRow("among others") << QStringList{"lumora", "-v", "--autostart", "x"} << true;
        QTest::newRow("with a value appended") << QStringList{"lumora", "--autostart=1"} << false;
        QTest::newRow("prefix only") << QStringList{"lumora", "--autostartx"} << false;
    }
    void autostart_onlyTheExactElementCounts()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, hidden);
        QCOMPARE(isAutostart(args), hidden);
    }

    void startDetached_logsWhatTheTaskThrows()
    {
        // The logger is installed before its list is cleared, so the line that the detached task's
        // exception produces after its 5 ms sleep is the only new one.
        Logger::install();
        logTextList().clear();
        startDetached([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            throw APPException(QStringLiteral("detached failure"));
        }(), "test task");
        QTRY_VERIFY(logTextList().text().contains(QStringLiteral("detached failure")));
    }
};

// Creates the application and runs the slots in the order they are declared.
QTEST_MAIN(FoundationTest)
#include "test_foundation.moc"
