// The whole purchase road with the real VUZ service and core: a plan from the shop
// becomes an unpaid order, the payment page opens while the running core is in
// "direct" mode, "Payed [Refresh]" finds the order paid, the profile downloads its
// nodes, and the core is back in the configured mode.
#include "../road/road_fixture.h"
#include "constants.h"
#include "core/clash_api.h"
#include "core/handler.h"
#include "core/net.h"
#include "package_fixtures.h"
#include "platform/url_opener.h"
#include "ui/prompter.h"
#include "user.h"

#include <QNetworkAccessManager>

namespace {

// Records each URL as a fully encoded string instead of opening a browser, so comparisons see the
// percent-encoding as it was sent.
class RecordingOpener : public UrlOpener
{
public:
    void open(const QUrl &url) override { opened << url.toString(QUrl::FullyEncoded); }
    QStringList opened;
};

// Both the running profile and the paid order download these two nodes, so each ends with a
// nodeCount of 2.
const QByteArray kNodes = "proxies:\n"
                          "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
                          "  - {name: jp-2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-256-gcm, password: pw}\n";

// The mode the core itself reports.
QCoro::Task<QString> coreMode(int port, QString secret)
{
    // A new manager per call; the core's configs endpoint is read with the bearer secret, and a
    // missing mode key gives an empty string.
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/configs").arg(port)));
    request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    const HttpReply reply = co_await sendHttp(nam, request, QByteArrayLiteral("GET"));
    co_return QString::fromStdString(OJson::parse(reply.body.toStdString()).value("mode", std::string()));
}

} // namespace

class PurchaseRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void shopToPaidProfile()
    {
        RoadFixture fx;
        PackageIndexServer index;
        SubscriptionServer api;
        SubscriptionServer running;
        SubscriptionServer order;
        running.setReply({.status = 200, .body = kNodes});
        order.setReply({.status = 200, .body = kNodes});
        const QString orderUrl = order.url(QStringLiteral("/sub/paid")).toString();
        // Every check-order answer is paid and points at the order server; any other request gets
        // a 404. orderUrl is captured by reference and outlives the handler.
        api.setHandler([&](const RecordedRequest &r) {
            if (!r.target.contains("method=check-order"))
                return FixtureReply{.status = 404};
            return FixtureReply{.status = 200, .body = "{\"is_pay\": true, \"profile\": \"" + orderUrl.toUtf8() + "\"}"};
        });

        // Every package index and lookup host on loopback, beside the fixture's settings.
        const QString settingsPath = fx.home.filePath(QStringLiteral("settings.json"));
        QFile settingsFile(settingsPath);
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        OJson settings = OJson::parse(settingsFile.readAll().toStdString());
        settingsFile.close();
        for (const char *key : {"packageIndexHost", "packageMirrorA", "packageMirrorB", "packageMirrorC", "serviceHost1",
                                "serviceHost2"})
            settings[key] = toStd(index.base());
        settings["ipLocationHostA"] = "http://127.0.0.1:9";
        settings["ipLocationHostB"] = "http://127.0.0.1:9";
        QVERIFY(settingsFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settingsFile.write(QByteArray::fromStdString(dumpJson(settings)));
        settingsFile.close();
        BuildSettings::reload();

        OJson doc = OJson::object();
        doc["api_url"] = OJson::array({toStd(api.url(QStringLiteral("/api")).toString())});
        doc["contact_url"] = OJson::array({"http://127.0.0.1:9/contact"});
        doc["official_url"] = OJson::array({"http://127.0.0.1:9/"});
        doc["version"] = {{"current", "1.0.0"}};
        // A single method under "other", so paying shows the confirmation and no sheet.
        doc["prices"] = {{"payments", {{"other", OJson::array({{{"name", "Card"}, {"url", "https://pay.test/card?ref=app"}}})}}},
                         {"en_US", OJson::array({{{"tab", "Monthly"},
                                                  {"item", OJson::array({{{"id", "m.1"}, {"name", "Month Plan"}, {"data1", "Month"},
                                                                          {"data2", nullptr}, {"price", "$5"}}})}}})}};
        // The price document travels inside a bootstrap package, and the index page links to it by
        // a relative path.
        index.putFile(QStringLiteral("/files/p.tar.gz"), bootstrapPackage(QByteArray::fromStdString(dumpJson(doc))));
        index.putPage(QStringLiteral("/simple/abcdfu1234/"), {{QStringLiteral("../../files/p.tar.gz"), QStringLiteral("p.tar.gz")}});

        RecordingOpener browser;
        // The opener is installed globally before the provider starts and removed before browser
        // goes out of scope.
        setUrlOpener(&browser);
        JsonFileStore store(JsonFileStore::defaultPath());
        auto gp = RoadFixture::provider(store);
        TestEnv::run(gp->init());
        User *user = gp->userAPI();
        QVERIFY(user);
        QCOMPARE(user->userId().size(), 32);
        QVERIFY(user->info().has_value()); // start-up loaded the document from the loopback index

        // A running core with the rules mode.
        auto profile = std::make_shared<ProfileItem>(running.url().toString(), QStringLiteral("running"),
                                                     ProfileContentType::remote);
        gp->addProfile(profile);
        // The running profile must have its nodes before the core can restart with it. The core's
        // own report is then compared with the configured route type.
        QVERIFY(!TestEnv::run(gp->updateProfile(profile)).isFailure());
        QVERIFY2(!TestEnv::run(gp->restartCore()).isFailure(), qPrintable(toaster().text()));
        QCOMPARE(gp->coreStatus(), CoreStatus::running);
        QCOMPARE(gp->routeType(), ClashModeType::rules);
        const QString configured = clashModeName(gp->routeType());
        QCOMPARE(TestEnv::run(coreMode(gp->clashApiPort(), gp->clashApiPwd())), configured);

        // The Shop button, then Pay on the plan.
        std::unique_ptr<QObject> shop(gp->openShop());
        QTRY_VERIFY_WITH_TIMEOUT(shop->property("done").toBool(), 30000);
        QVERIFY(shop->property("ok").toBool());
        // The shop is set as the shop button would leave it, so the test can see payFromShop clear
        // it.
        gp->setIsShopping(true);

        QPointer<PromptRequest> held;
        QStringList kinds;
        // The prompt request is held through a QPointer, so a deleted request reads as null. The
        // gp.get() context drops the connection when the provider is destroyed.
        QObject::connect(&prompter(), &Prompter::requested, gp.get(), [&](PromptRequest *r) {
            kinds << r->kind();
            held = r;
        });
        std::unique_ptr<QObject> pay(user->payFromShop(QStringLiteral("m.1"), 0));
        QVERIFY(pay);
        QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
        QCOMPARE(kinds, QStringList{QStringLiteral("checkout")}); // one method: no sheet

        // While the confirmation waits: the order is in the list unpaid, the page is open
        // and the core routes directly.
        QVERIFY(!gp->isShopping());
        // Two profiles: the running one plus the new order, appended last.
        QCOMPARE(gp->allProfile().size(), 2);
        const ProfilePtr orderProfile = gp->allProfile().last();
        QVERIFY(!orderProfile->isPaid());
        QCOMPARE(browser.opened.size(), 1);
        QVERIFY(browser.opened.first().startsWith(QStringLiteral("https://pay.test/card?ref=app&user_id=") + user->userId()));
        QVERIFY(browser.opened.first().contains(QStringLiteral("&order_id=") + orderProfile->id() + QLatin1Char('&')));
        // The core reports direct while routeType still says rules, so only the running core's
        // mode changed, not the configured one.
        QCOMPARE(TestEnv::run(coreMode(gp->clashApiPort(), gp->clashApiPwd())), QStringLiteral("direct"));
        QCOMPARE(gp->routeType(), ClashModeType::rules);

        // Confirming sends the check. The order is then paid, it downloads from orderUrl, and the
        // core returns to the configured mode.
        held->answer(QStringLiteral("refresh"));
        QTRY_VERIFY_WITH_TIMEOUT(pay->property("done").toBool(), 60000);
        QVERIFY(pay->property("ok").toBool());
        QCOMPARE(orderProfile->content(), orderUrl);
        QCOMPARE(orderProfile->nodeCount(), 2);
        QVERIFY(order.requestCount() >= 1);
        QCOMPARE(orderProfile->payment(), QStringLiteral("Card"));
        QCOMPARE(TestEnv::run(coreMode(gp->clashApiPort(), gp->clashApiPwd())), configured);

        // A second order whose confirmation is dismissed: no check, mode restored.
        const int checks = api.requestCount();
        held.clear();
        gp->setIsShopping(true);
        std::unique_ptr<QObject> again(user->payFromShop(QStringLiteral("m.1"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
        QCOMPARE(TestEnv::run(coreMode(gp->clashApiPort(), gp->clashApiPwd())), QStringLiteral("direct"));
        // A null answer dismisses the confirmation. The order stays in the list unpaid, and the
        // mode is still restored.
        held->answer(QVariant());
        QTRY_VERIFY_WITH_TIMEOUT(again->property("done").toBool(), 60000);
        QCOMPARE(api.requestCount(), checks);
        QCOMPARE(gp->allProfile().size(), 3);
        QVERIFY(!gp->allProfile().last()->isPaid());
        QCOMPARE(TestEnv::run(coreMode(gp->clashApiPort(), gp->clashApiPwd())), configured);

        setUrlOpener(nullptr);
        TestEnv::run(gp->quit());
        // A short wait lets queued events from quitting run before the store is flushed.
        QTest::qWait(100);
        TestEnv::run(store.flush());
    }
};

// Runs the tests under a full application, unlike the GUI-less purchase unit tests.
QTEST_MAIN(PurchaseRoadTest)
#include "test_purchase_road.moc"
