/*
 * Tests GlobalProvider's operations on profiles: restarting the core with no usable profile,
 * removing profiles, downloading one subscription from a local SubscriptionServer, and the refresh
 * pass that picks due profiles and downloads them one at a time. StateFixture gives each test a
 * provider already loaded from an empty temporary store, and its destructor waits and flushes so
 * pending saves finish before the folder is deleted. Profile age is controlled by freezing Clock
 * when a profile is added and again before the pass; cleanup unfreezes it. Localizations are set
 * to en_US once so toast texts can be compared.
 */
#include "constants.h"
#include "core/utils.h"
#include "foundation/clock.h"
#include "global_state.h"
#include "http_fixtures.h"
#include "l10n/app_localizations.h"
#include "platform/json_file_store.h"
#include "test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A Clash-style subscription body with three proxies; a successful download should give three
// nodes.
const QByteArray kClash =
    "proxies:\n"
    "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
    "  - {name: jp-2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-256-gcm, password: pw}\n"
    "  - {name: us-3, type: trojan, server: 127.0.0.1, port: 8443, password: pw, sni: example.test}\n";

// A provider over a private store, without the core supervisor.
struct StateFixture
{
    QTemporaryDir dir;
    // Members are built in declaration order, so the store is made after the folder exists and
    // destroyed before it, and the provider is destroyed before the store.
    JsonFileStore store{dir.filePath(QStringLiteral("preferences.json"))};
    std::unique_ptr<GlobalProvider> gp;

    StateFixture()
    {
        const auto o = GlobalProvider::Options::offline(&store);
        gp = std::make_unique<GlobalProvider>(o);
        TestEnv::run(gp->tryLoadPreference());
    }
    // Lets detached saves reach the store, then flushes them, before the members and the folder
    // go.
    ~StateFixture()
    {
        QTest::qWait(30);
        TestEnv::run(store.flush());
    }

    // lastUpdate comes from Clock::now(), so a frozen clock sets the profile's age; an empty id
    // leaves the id for ProfileItem to choose.
    ProfilePtr add(const QString &name, const QString &content, qint64 interval = 0, qint64 total = 1000, qint64 used = 0,
                   qint64 expiredDate = 0, const QString &id = {})
    {
        ProfileItem::Fields f;
        f.id = id;
        f.updateInterval = interval;
        f.total = total;
        f.used = used;
        f.expiredDate = expiredDate;
        f.lastUpdate = Clock::now();
        auto p = std::make_shared<ProfileItem>(content, name, ProfileContentType::remote, std::move(f));
        gp->addProfile(p);
        return p;
    }
};

} // namespace

class ProfileOpsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No core here: the proxied attempt fails at once and the download goes direct.
        directAPIPortMirror = TestEnv::run(getUnusedPort());
        // en_US makes toast texts such as "No Profile." predictable.
        installAppLocalizations(parseLocale(QStringLiteral("en_US")));
    }
    void cleanup() { Clock::unfreeze(); }

    // With no profiles, restartCore fails with noProfileSeleted, shows an error toast and switches
    // to screen 1, while the elapsed time 7 is left alone and the loading flag ends up cleared.
    void restartCore_withoutProfilesReportsAndShowsProfiles()
    {
        StateFixture fx;
        fx.gp->setElapsedSeconds(7);
        const VoidResult r = TestEnv::run(fx.gp->restartCore());
        QVERIFY(r.isFailure());
        QCOMPARE(r.errorType, std::optional<ErrorType>(ErrorType::noProfileSeleted));
        QCOMPARE(toaster().text(), QStringLiteral("No Profile."));
        QCOMPARE(toaster().kind(), int(Toaster::Error));
        QCOMPARE(fx.gp->screenIndex(), 1);
        QCOMPARE(fx.gp->elapsedSeconds(), 7);
        QVERIFY(!fx.gp->isLoadingProfile());
    }

    // A profile with empty content is not paid, so it is never chosen and the id stays empty.
    void restartCore_withOnlyUnpaidProfilesChoosesNothing()
    {
        StateFixture fx;
        fx.add(QStringLiteral("order"), QString());
        const VoidResult r = TestEnv::run(fx.gp->restartCore());
        QCOMPARE(r.errorType, std::optional<ErrorType>(ErrorType::noProfileSeleted));
        QCOMPARE(fx.gp->usingProfileId(), QString());
    }

    // Removing the profile in use clears the chosen id; removing another keeps it; every profile
    // with the removed id goes, so a, b, a leaves only b.
    void removeProfile_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("usingId");
        QTest::addColumn<QString>("remove");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("usingAfter");
        QTest::newRow("the profile in use") << QStringList{"a", "b"} << "a" << "a" << 1 << "";
        QTest::newRow("another profile") << QStringList{"a", "b"} << "a" << "b" << 1 << "a";
        QTest::newRow("duplicate ids all go") << QStringList{"a", "b", "a"} << "b" << "a" << 1 << "b";
    }
    void removeProfile()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, usingId);
        QFETCH(QString, remove);
        QFETCH(int, left);
        QFETCH(QString, usingAfter);
        StateFixture fx;
        for (const auto &id : ids)
            fx.add(id, QStringLiteral("https://example.test/") + id, 0, 1000, 0, 0, id);
        fx.gp->setUsingProfileId(usingId);
        fx.gp->removeProfile(fx.gp->getProfileItemById(remove));
        QCOMPARE(fx.gp->allProfile().size(), left);
        QCOMPARE(fx.gp->profiles()->rowCount(), left);
        QCOMPARE(fx.gp->usingProfileId(), usingAfter);
        QCOMPARE(bool(fx.gp->usingProfile()), !usingAfter.isEmpty());
        QTest::qWait(30);
        TestEnv::run(fx.store.flush());
        // The saved document must hold the chosen id after removal, including an empty string when
        // it was cleared.
        QVERIFY(TestEnv::run(fx.store.getString(QStringLiteral("GlobalProvider")))->contains(
            QStringLiteral("\"_usingProfileId\":\"%1\"").arg(usingAfter)));
    }

    // Usage is upload plus download, 100 + 200 = 300; total and expire come from the same header,
    // and the three nodes come from the body.
    void updateProfile_storesNodesUsageAndExpiry()
    {
        SubscriptionServer server;
        server.setReply({.status = 200,
                         .headers = {{"subscription-userinfo", "upload=100; download=200; total=1000; expire=1900000000"},
                                     {"content-type", "text/yaml; charset=utf-8"}},
                         .body = kClash});
        StateFixture fx;
        const auto p = fx.add(QStringLiteral("mine"), server.url().toString());
        const VoidResult r = TestEnv::run(fx.gp->updateProfile(p));
        QVERIFY(!r.isFailure());
        QCOMPARE(p->nodeCount(), 3);
        QCOMPARE(p->used(), 300);
        QCOMPARE(p->total(), 1000);
        QCOMPARE(p->expiredDate(), 1900000000);
        QVERIFY(!p->isLoading());
    }

    void updateProfile_failureWarnsUnlessSilent()
    {
        StateFixture fx;
        // Points at the unused port picked in initTestCase, so the download fails.
        const auto p = fx.add(QStringLiteral("dead"), QStringLiteral("http://127.0.0.1:%1/sub").arg(directAPIPortMirror));
        toaster().dismiss();
        // With both flags set the failure carries no message and shows no toast; the default call
        // shows a warning prefixed with the profile's name in brackets.
        VoidResult r = TestEnv::run(fx.gp->updateProfile(p, true, true));
        QVERIFY(r.failed && !r.message);
        QVERIFY(!toaster().isVisible());
        r = TestEnv::run(fx.gp->updateProfile(p));
        QVERIFY(r.isFailure());
        QCOMPARE(toaster().kind(), int(Toaster::Warning));
        QVERIFY(toaster().text().startsWith(QStringLiteral("[dead] ")));
    }

    // Which profiles one refresh pass downloads (interval 1 hour; ages in minutes).
    void updateAllProfile_dueRule_data()
    {
        // expiryFromNow is counted from the moment of the refresh pass, not from when the profile
        // was added.
        QTest::addColumn<qint64>("ageMinutes");
        QTest::addColumn<bool>("hasContent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("expiryFromNow"); // seconds; 0 = none
        QTest::addColumn<bool>("due");
        QTest::newRow("60 minutes: not yet") << qint64(60) << true << qint64(1000) << qint64(0) << qint64(0) << false;
        QTest::newRow("61 minutes: due") << qint64(61) << true << qint64(1000) << qint64(0) << qint64(0) << true;
        QTest::newRow("expiry ahead: due") << qint64(61) << true << qint64(1000) << qint64(0) << qint64(86400) << true;
        QTest::newRow("no allowance: never") << qint64(600) << true << qint64(0) << qint64(0) << qint64(0) << false;
        QTest::newRow("used up: never") << qint64(600) << true << qint64(1000) << qint64(1000) << qint64(0) << false;
        QTest::newRow("expired: never") << qint64(600) << true << qint64(1000) << qint64(0) << qint64(-10) << false;
        QTest::newRow("no content: never") << qint64(600) << false << qint64(1000) << qint64(0) << qint64(0) << false;
    }
    void updateAllProfile_dueRule()
    {
        QFETCH(qint64, ageMinutes);
        QFETCH(bool, hasContent);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(qint64, expiryFromNow);
        QFETCH(bool, due);
        SubscriptionServer server;
        server.setReply({.status = 200, .headers = {}, .body = kClash});
        StateFixture fx;
        const QDateTime start = QDateTime::currentDateTime();
        Clock::freezeAt(start);
        // For "expired": age 600 minutes and offset -10 put the expiry 10 s before the pass; an
        // offset of 0 means no expiry.
        const qint64 expiry = expiryFromNow ? start.toSecsSinceEpoch() + ageMinutes * 60 + expiryFromNow : 0;
        // Interval 1 hour, with lastUpdate at start.
        fx.add(QStringLiteral("p"), hasContent ? server.url().toString() : QString(), 1, total, used, expiry);
        // Exactly 60 minutes is not due and 61 is, matching isNeedUpdate's rule.
        Clock::freezeAt(start.addSecs(ageMinutes * 60));
        TestEnv::run(fx.gp->updateAllProfile());
        QCOMPARE(server.requestCount(), due ? 1 : 0);
        // The pass flag is cleared afterwards whether or not anything was downloaded.
        QVERIFY(!fx.gp->isUpdatingAllProfile());
    }

    void updateAllProfile_refreshesDueProfilesOneAtATime()
    {
        SubscriptionServer server;
        // Each reply is held back 150 ms, so a sequential pass spaces its requests at least that
        // far apart.
        server.setReply({.status = 200, .headers = {}, .body = kClash, .delayMs = 150});
        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        connect(&server, &SubscriptionServer::requestReceived, this, [&] { arrivals << clock.elapsed(); });
        StateFixture fx;
        const QDateTime start = QDateTime::currentDateTime();
        Clock::freezeAt(start);
        for (const char *n : {"one", "two", "three"})
            fx.add(QString::fromLatin1(n), server.url(QStringLiteral("/") + QLatin1String(n)).toString(), 1);
        // Two hours later all three profiles are due.
        Clock::freezeAt(start.addSecs(2 * 3600));
        TestEnv::run(fx.gp->updateAllProfile());
        QCOMPARE(server.requestCount(), 3);
        // Requests go out in the order the profiles were added.
        QCOMPARE(server.requests().at(0).target, QByteArray("/one"));
        QCOMPARE(server.requests().at(2).target, QByteArray("/three"));
        // Each request waits for the previous answer (150 ms late).
        QVERIFY(arrivals.at(1) - arrivals.at(0) >= 140);
        QVERIFY(arrivals.at(2) - arrivals.at(1) >= 140);
    }

    // An open shop stops the pass from downloading anything, and a second call while a pass is
    // running does nothing.
    void updateAllProfile_guards_data()
    {
        QTest::addColumn<bool>("shopping");
        QTest::newRow("shop open") << true;
        QTest::newRow("pass already running") << false;
    }
    void updateAllProfile_guards()
    {
        QFETCH(bool, shopping);
        SubscriptionServer server;
        server.setReply({.status = 200, .headers = {}, .body = kClash, .delayMs = 200});
        StateFixture fx;
        const QDateTime start = QDateTime::currentDateTime();
        Clock::freezeAt(start);
        fx.add(QStringLiteral("p"), server.url().toString(), 1);
        Clock::freezeAt(start.addSecs(2 * 3600));
        if (shopping) {
            fx.gp->setIsShopping(true);
            TestEnv::run(fx.gp->updateAllProfile());
            QCOMPARE(server.requestCount(), 0);
        } else {
            // Not awaited yet, so the first pass is still in flight and the flag is already set.
            auto first = fx.gp->updateAllProfile();
            QVERIFY(fx.gp->isUpdatingAllProfile());
            TestEnv::run(fx.gp->updateAllProfile()); // returns at once
            // Neither call has reached the server at this point, so the second call sent nothing.
            QCOMPARE(server.requestCount(), 0);
            QCoro::waitFor(first);
            // Driving the first pass to the end gives exactly one request, none added by the
            // second call.
            QCOMPARE(server.requestCount(), 1);
        }
    }
};

// Runs the tests inside a full application object.
QTEST_MAIN(ProfileOpsTest)
#include "test_profile_ops.moc"
