/*
 * Runs GlobalProvider through a whole session with the real core process. It starts on an empty
 * store, subscribes to a loopback Clash subscription, starts the core and reads its nodes back. It
 * then tests delays, switches node, refreshes profiles, changes route mode and stops. A second
 * provider on the saved store must restore the profile, the choice and the route type. The steps
 * share one provider and one core, so each depends on the state the previous one left.
 */
#include "constants.h"
#include "core/clash_api.h"
#include "core/handler.h"
#include "http_fixtures.h"
#include "road_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>

namespace {

// All three proxies point at loopback; their names must come back from the core in this order,
// after the autoSelect group.
const QByteArray kClash =
    "proxies:\n"
    "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
    "  - {name: jp-2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-256-gcm, password: pw}\n"
    "  - {name: us-3, type: trojan, server: 127.0.0.1, port: 8443, password: pw, sni: example.test}\n";

// Keeps the provider's order, so comparing against a QStringList checks order as well as content.
QStringList names(const QList<NodePtr> &nodes)
{
    QStringList out;
    for (const auto &n : nodes)
        out << n->name;
    return out;
}

} // namespace

class RoadTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartSubscribeRunSwitchStopRestart()
    {
        RoadFixture fx;
        SubscriptionServer subscription;
        // The userinfo header's upload and download (1 + 2) become used() == 3 and its expire
        // becomes expiredDate(); the update-interval header becomes updateInterval() == 24.
        subscription.setReply({.status = 200,
                               .headers = {{"subscription-userinfo", "upload=1; download=2; total=10737418240; expire=1900000000"},
                                           {"profile-update-interval", "24"}},
                               .body = kClash});
        const QString storePath = JsonFileStore::defaultPath();
        // An absent store file makes this a true first start with no saved profile or choice.
        QVERIFY(!QFile::exists(storePath));

        QString profileId;
        {
            JsonFileStore store(storePath);
            auto gp = RoadFixture::provider(store);
            TestEnv::run(gp->init());
            QCOMPARE(gp->coreStatus(), CoreStatus::stopped);

            auto profile = std::make_shared<ProfileItem>(subscription.url().toString(), QStringLiteral("road"),
                                                         ProfileContentType::remote);
            profileId = profile->id();
            gp->addProfile(profile);
            QVERIFY(!TestEnv::run(gp->updateProfile(profile)).isFailure());
            QCOMPARE(profile->nodeCount(), 3);
            QCOMPARE(profile->used(), 3);
            QCOMPARE(profile->expiredDate(), 1900000000);
            QCOMPARE(profile->updateInterval(), 24);

            const VoidResult started = TestEnv::run(gp->restartCore());
            // On failure the current toast text becomes the test's message.
            QVERIFY2(!started.isFailure(), qPrintable(toaster().text()));
            QCOMPARE(gp->coreStatus(), CoreStatus::running);
            QCOMPARE(gp->usingProfileId(), profileId); // chosen because none was
            QVERIFY(!gp->isLoadingProfile());

            // The loop reads the node list back from the core.
            QTRY_COMPARE_WITH_TIMEOUT(names(gp->proxyNodes()), (QStringList{"autoSelect", "hk-1", "jp-2", "us-3"}), 15000);

            // Once updateAllDelay finishes, no node may still carry the testing flag.
            QVERIFY(!TestEnv::run(gp->updateAllDelay()).isFailure());
            for (const auto &n : gp->proxyNodes())
                QVERIFY(!n->testing);
            QVERIFY(!TestEnv::run(gp->updateSingleDelay(QStringLiteral("hk-1"))).isFailure());

            NodePtr jp;
            for (const auto &n : gp->proxyNodes())
                if (n->name == QLatin1String("jp-2"))
                    jp = n;
            QVERIFY(jp);
            TestEnv::run(gp->switchNode(jp));
            QCOMPARE(gp->selectedNodeName(), QStringLiteral("jp-2"));
            // Reads the core's own "proxy" group, so the switch is shown to have reached the core,
            // not just the provider.
            const QJsonObject proxies = TestEnv::run(gp->coreHandler()->clashApi().getProxies());
            QCOMPARE(proxies[QStringLiteral("proxies")][QStringLiteral("proxy")][QStringLiteral("now")].toString(), QStringLiteral("jp-2"));

            // Refreshing restarts the core only for the profile in use, and only when asked to.
            auto other = std::make_shared<ProfileItem>(subscription.url().toString(), QStringLiteral("other"),
                                                       ProfileContentType::remote);
            gp->addProfile(other);
            int restarts = 0;
            // Counts transitions into loading; `was` starts as the status at connect time and is
            // updated on every change, so a long loading phase counts once.
            QObject::connect(gp.get(), &GlobalProvider::changed, gp.get(), [&, was = gp->coreStatus()]() mutable {
                if (was != CoreStatus::loading && gp->coreStatus() == CoreStatus::loading)
                    ++restarts;
                was = gp->coreStatus();
            });
            // Refreshing a profile that is not in use must not restart the core.
            QVERIFY(!TestEnv::run(gp->updateProfile(other)).isFailure());
            // Passing false refreshes the profile in use without a restart; the default call below
            // restarts it.
            QVERIFY(!TestEnv::run(gp->updateProfile(profile, false)).isFailure());
            QCOMPARE(restarts, 0);
            QVERIFY(!TestEnv::run(gp->updateProfile(profile)).isFailure());
            QVERIFY(restarts >= 1);
            QCOMPARE(gp->coreStatus(), CoreStatus::running);
            gp->removeProfile(other);
            // The restart empties the node list for a while; waiting for it to refill comes before
            // reading the selection.
            QTRY_VERIFY_WITH_TIMEOUT(!gp->proxyNodes().isEmpty(), 15000);
            QCOMPARE(gp->selectedNodeName(), QStringLiteral("jp-2")); // the core kept the choice

            gp->changeRouteType(int(ClashModeType::direct));
            QTRY_VERIFY_WITH_TIMEOUT(!gp->proxyNodes().isEmpty(), 5000);
            QCOMPARE(gp->routeType(), ClashModeType::direct);

            QVERIFY(!TestEnv::run(gp->stopCore()).isFailure());
            QCOMPARE(gp->coreStatus(), CoreStatus::stopped);
            QVERIFY(gp->proxyNodes().isEmpty());
            QVERIFY(gp->allNodes().isEmpty());

            // quit, a short wait and an explicit flush make sure the store file holds the final
            // state before it is reopened.
            TestEnv::run(gp->quit());
            QTest::qWait(100);
            TestEnv::run(store.flush());
        }

        // A second start restores the profile and the choice.
        JsonFileStore store(storePath);
        // Offline options plus tryLoadPreference only load saved data, with no init and no core
        // start.
        const auto o = GlobalProvider::Options::offline(&store);
        GlobalProvider again(o);
        TestEnv::run(again.tryLoadPreference());
        QCOMPARE(again.allProfile().size(), 1);
        QCOMPARE(again.usingProfileId(), profileId);
        QVERIFY(again.usingProfile());
        QCOMPARE(again.usingProfile()->nodeCount(), 3);
        QCOMPARE(again.routeType(), ClashModeType::direct);
    }
};

QTEST_MAIN(RoadTest)
#include "test_road.moc"
