#include "core/utils.h"
#include "foundation/clock.h"
#include "service_fixture.h"

#include <QSignalSpy>

namespace {

OJson listOf(const QStringList &items)
{
    OJson a = OJson::array();
    for (const auto &s : items)
        a.push_back(toStd(s));
    return a;
}

QString stored(ServiceFixture &fx, const char *key)
{
    return TestEnv::run(fx.store->getString(QString::fromLatin1(key))).value_or(QString());
}

} // namespace

class ServiceUserTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Clock::unfreeze(); }

    // The copy in memory serves for 4 h 59 min; from five whole hours on it is renewed.
    void fiveHourRule()
    {
        ServiceFixture fx;
        fx.publish(ServiceFixture::document(deadAddress()));
        const QDateTime start = QDateTime::currentDateTime();
        Clock::freezeAt(start);
        TestEnv::run(fx.user->_getInfo(false));
        QCOMPARE(fx.downloads(), 1);
        QVERIFY(stored(fx, User::lastRefreshTimeKey).startsWith(start.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))));
        QCOMPARE(stored(fx, User::lastRefreshTimeKey).size(), QStringLiteral("2026-01-01T00:00:00.000000").size());

        Clock::freezeAt(start.addSecs(4 * 3600 + 59 * 60));
        TestEnv::run(fx.user->_getInfo(false));
        QCOMPARE(fx.downloads(), 1);

        Clock::freezeAt(start.addSecs(5 * 3600));
        TestEnv::run(fx.user->_getInfo(false));
        QCOMPARE(fx.downloads(), 2);

        // A stored time in the future never forces.
        Clock::freezeAt(start.addSecs(5 * 3600 - 10 * 3600));
        TestEnv::run(fx.user->_getInfo(false));
        QCOMPARE(fx.downloads(), 2);
        // force always downloads.
        TestEnv::run(fx.user->_getInfo(true));
        QCOMPARE(fx.downloads(), 3);
    }

    // With every source failing, a restart within the five hours loads the cache (and
    // restamps it); a forced call fails and leaves the copy and the cache as they were.
    void cacheServesWhenEverySourceFails()
    {
        ServiceFixture fx;
        OJson doc = ServiceFixture::document(deadAddress());
        doc["version"] = {{"current", "2.3.4"}};
        fx.publish(doc);
        const QDateTime start = QDateTime::currentDateTime();
        Clock::freezeAt(start);
        TestEnv::run(fx.user->_getInfo(false));
        const QString cached = stored(fx, User::backupContentKey);
        QVERIFY(!cached.isEmpty());
        fx.unpublish();

        Clock::freezeAt(start.addSecs(3 * 3600));
        User *restarted = fx.newUser();
        QCOMPARE(restarted->current(), QString());
        const VoidResult loaded = TestEnv::run(restarted->getInfo());
        QVERIFY(!loaded.isFailure());
        QCOMPARE(restarted->current(), QStringLiteral("2.3.4"));
        QCOMPARE(fromStd(dumpJson(*restarted->info())), cached);
        QVERIFY(stored(fx, User::lastRefreshTimeKey)
                    .startsWith(start.addSecs(3 * 3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))));

        const int before = fx.index.count(QStringLiteral("/simple/abcdfu1234/"));
        QVERIFY_THROWS_EXCEPTION(APPException, TestEnv::run(restarted->_getInfo(true)));
        QVERIFY(fx.index.count(QStringLiteral("/simple/abcdfu1234/")) > before);
        QCOMPARE(fromStd(dumpJson(*restarted->info())), cached);
        QCOMPARE(stored(fx, User::backupContentKey), cached);
        const VoidResult forced = [&] {
            try {
                TestEnv::run(restarted->_getInfo(true));
                return ok();
            } catch (const std::exception &e) {
                return VoidResult::fromException(e);
            }
        }();
        QCOMPARE(forced.message.value_or(QString()), QStringLiteral("Failed to read update data"));

        // Past five hours the cache no longer serves: the load fails.
        Clock::freezeAt(start.addSecs(3 * 3600 + 5 * 3600));
        QVERIFY(TestEnv::run(fx.newUser()->getInfo()).isFailure());
    }

    // The three lists are shuffled once per download; the cache keeps that order.
    void listsShuffledOncePerDownload()
    {
        ServiceFixture fx;
        QStringList api;
        for (int i = 0; i < 12; ++i)
            api << deadAddress(QStringLiteral("/api%1").arg(i));
        OJson doc = ServiceFixture::document(api.first());
        doc["api_url"] = listOf(api);
        doc["privacy_policy"] = listOf(api);
        fx.publish(doc);
        const OJson info = TestEnv::run(fx.user->_getInfo(false));
        QStringList shuffled;
        for (const auto &a : info["api_url"])
            shuffled << fromStd(a.get<std::string>());
        QVERIFY(shuffled != api); // 1 in 479 million to fail by chance
        QStringList sorted = shuffled;
        sorted.sort();
        QStringList expected = api;
        expected.sort();
        QCOMPARE(sorted, expected);
        QCOMPARE(info["privacy_policy"], listOf(api)); // not one of the three

        User *restarted = fx.newUser();
        const OJson again = TestEnv::run(restarted->_getInfo(false));
        QCOMPARE(again["api_url"], info["api_url"]);
    }

    // A downloaded document without one of the three lists fails; nothing is cached.
    void documentWithoutAListIsNotCached()
    {
        ServiceFixture fx;
        OJson doc = ServiceFixture::document(deadAddress());
        doc.erase("official_url");
        fx.publish(doc);
        QVERIFY(TestEnv::run(fx.user->getInfo()).isFailure());
        QCOMPARE(stored(fx, User::backupContentKey), QString());
        QCOMPARE(stored(fx, User::lastRefreshTimeKey), QString());
    }

    // Concurrent loads run one after another: the second sees the first one's copy.
    void infoLockSerialisesLoads()
    {
        ServiceFixture fx;
        fx.publish(ServiceFixture::document(deadAddress()));
        auto first = fx.user->_getInfo(false);
        QVERIFY(fx.user->infoLock().isLocked());
        auto second = fx.user->_getInfo(false);
        TestEnv::run(std::move(first));
        TestEnv::run(std::move(second));
        QCOMPARE(fx.downloads(), 1);
        QVERIFY(!fx.user->infoLock().isLocked());
    }

    // Any answer counts: a 404 address is chosen, and kept for the run without probing again.
    void apiAddressChosenOnceAndKept()
    {
        ServiceFixture fx;
        SubscriptionServer api;
        api.setReply({.status = 404, .body = "<html>not here</html>"});
        const QString apiUrl = api.url(QStringLiteral("/api")).toString();
        OJson doc = ServiceFixture::document(apiUrl);
        doc["api_url"] = listOf({deadAddress(), apiUrl});
        fx.publish(doc);
        TestEnv::run(fx.user->_getInfo(false));
        // The shuffle may put either first; the dead one never wins.
        QCOMPARE(TestEnv::run(fx.user->getAPIAddress()), apiUrl);
        QCOMPARE(fx.user->apiAddress(), apiUrl);
        const int probes = api.requestCount();
        QVERIFY(probes >= 1);
        QCOMPARE(TestEnv::run(fx.user->getAPIAddress()), apiUrl);
        QCOMPARE(api.requestCount(), probes);
    }

    // No address answers: one fresh download, its list probed, then the failure.
    void getURLDownloadsOnceBeforeFailing()
    {
        ServiceFixture fx;
        fx.publish(ServiceFixture::document(deadAddress()));
        TestEnv::run(fx.user->_getInfo(false));
        QCOMPARE(fx.downloads(), 1);

        SubscriptionServer api;
        const QString live = api.url(QStringLiteral("/v1")).toString();
        fx.publish(ServiceFixture::document(live));
        QCOMPARE(TestEnv::run(fx.user->_getURL(QStringLiteral("api_url"))), live);
        QCOMPARE(fx.downloads(), 2);

        fx.publish(ServiceFixture::document(deadAddress()));
        try {
            TestEnv::run(fx.user->_getURL(QStringLiteral("contact_url")));
            QFAIL("no contact page answers");
        } catch (const APPException &e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to read update data contact_url"));
        }
        QCOMPARE(fx.downloads(), 3);

        // Without any document in memory the first call downloads one.
        User *fresh = fx.newUser();
        fx.publish(ServiceFixture::document(live));
        QCOMPARE(TestEnv::run(fresh->_getURL(QStringLiteral("api_url"))), live);
        QCOMPARE(fx.downloads(), 4);
    }

    // The page openers hand the first answering address to the browser; a list that is
    // missing or fails reports through the job and a toast, and opens nothing.
    void openersOpenTheAnsweringPage()
    {
        ServiceFixture fx;
        SubscriptionServer pages;
        OJson doc = ServiceFixture::document(deadAddress(), pages.url(QStringLiteral("/contact")).toString());
        doc["privacy_policy"] = listOf({deadAddress(), pages.url(QStringLiteral("/privacy")).toString()});
        doc["update_url"] = listOf({deadAddress()});
        fx.publish(doc);
        TestEnv::run(fx.user->_getInfo(false));

        struct Case
        {
            QObject *(User::*open)();
            QString opened; // "" when nothing opens
            QString toast;
        };
        const QList<Case> cases{
            {&User::openContactURL, pages.url(QStringLiteral("/contact")).toString(), QString()},
            {&User::openPrivacy, pages.url(QStringLiteral("/privacy")).toString(), QString()},
            {&User::openUpddateURL, QString(), QStringLiteral("Failed to read update data update_url")},
        };
        for (const Case &c : cases) {
            fx.browser.opened.clear();
            toaster().dismiss();
            std::unique_ptr<QObject> job((fx.user->*c.open)());
            QTRY_VERIFY_WITH_TIMEOUT(job->property("done").toBool(), 30000);
            QCOMPARE(job->property("ok").toBool(), !c.opened.isEmpty());
            QCOMPARE(fx.browser.opened, c.opened.isEmpty() ? QStringList() : QStringList{c.opened});
            QCOMPARE(toaster().isVisible() ? toaster().text() : QString(), c.toast);
        }

        // A list the document lacks is a type error, not a download loop.
        doc.erase("update_url");
        fx.publish(doc);
        TestEnv::run(fx.user->_getInfo(true));
        const int downloads = fx.downloads();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TestEnv::run(fx.user->_getURL(QStringLiteral("update_url"))));
        QCOMPARE(fx.downloads(), downloads);
    }

    // Start-up: identity in order, the document from the cache, and start-up goes on
    // when there is none.
    void initTakesIdentityAndCachedDocument()
    {
        ServiceFixture fx;
        fx.publish(ServiceFixture::document(deadAddress()));
        TestEnv::run(fx.user->_getInfo(false));
        fx.unpublish();

        auto *started = new User(*fx.store, fx.state.get());
        TestEnv::run(started->init(fx.state.get()));
        QCOMPARE(started->globalState(), fx.state.get());
        QCOMPARE(started->userId().size(), 32);
        QVERIFY(!started->deviceId().isEmpty());
        QVERIFY(started->deviceInfo().contains(QLatin1Char('(')));
        QVERIFY(started->info().has_value());
        QCOMPARE(started->current(), QStringLiteral("1.0.0"));
        QVERIFY(started->accountManagerObject());

        // Nothing cached and nothing published: init still completes.
        TestEnv::run(fx.store->remove(QString::fromLatin1(User::backupContentKey)));
        auto *bare = new User(*fx.store, fx.state.get());
        TestEnv::run(bare->init(fx.state.get()));
        QVERIFY(!bare->info().has_value());
        QCOMPARE(bare->userId(), started->userId());
    }
};

QTEST_GUILESS_MAIN(ServiceUserTest)
#include "test_service_user.moc"
