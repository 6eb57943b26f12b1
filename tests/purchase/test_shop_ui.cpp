// The shop screen with the real QML over the real state and service client: plans by
// tab, one choice for the whole screen, Pay's rules, the payment sheet and dialog, and
// leaving. Screenshots land in <build>/screenshots/.
#include "constants.h"
#include "package_fixtures.h"
#include "platform/url_opener.h"
#include "test_env.h"
#include "ui/prompter.h"
#include "ui/theme_scheme.h"
#include "user.h"
#include "../ui/window_harness.h"

#include <QFile>
#include <QTest>

namespace {

// Replaces the platform URL opener, so a payment link is recorded as a fully encoded string
// instead of leaving the test. payThroughSheetAndDialog checks the query added to it.
class RecordingOpener : public UrlOpener
{
public:
    void open(const QUrl &url) override { opened << url.toString(QUrl::FullyEncoded); }
    QStringList opened;
};

// Depth-first walk over visual children (childItems, not QObject children) that appends every item
// with a matching objectName in tree order. A null root yields nothing, so a tab index past the
// end gives an empty list.
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    if (root->objectName() == name)
        out.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        collect(child, name, out);
}

// For example, under(page 0, "planCard") returns the three monthly cards in tree order.
QList<QQuickItem *> under(QQuickItem *root, const char *name)
{
    QList<QQuickItem *> out;
    collect(root, QString::fromLatin1(name), out);
    return out;
}

// data1 fills both "name" and "data1", so a label such as the sheet's "[Monthly 100 GB]" reads the
// same from either key. A null data2 becomes JSON null, the case that hides a card's second line.
OJson plan(const char *id, const char *data1, const OJson &data2, const char *price)
{
    return {{"id", id}, {"name", data1}, {"data1", data1}, {"data2", data2}, {"price", price}};
}

} // namespace

// One harness, index, API server and user serve every test. init resets the harness, the shopping
// flag and the recorded URLs, so each test opens the shop afresh.
class ShopUiTest : public QObject
{
    Q_OBJECT

private:
    // Holds the settings written in initTestCase for the whole run.
    QTemporaryDir settingsDir;
    // Serves the bootstrap package carrying the catalogue; every index mirror and service host
    // setting points here.
    PackageIndexServer index;
    // Answers every request with is_pay false; its request count shows whether a payment check was
    // sent.
    SubscriptionServer api;
    // Created in initTestCase, deleted in cleanupTestCase.
    UiHarness *h = nullptr;
    User *user = nullptr;
    // Installed as the URL opener in initTestCase and removed before the harness is deleted.
    RecordingOpener browser;

    // Null when no item of that name is visible, so QVERIFY(shown(...)) is also a visibility
    // check.
    QQuickItem *shown(const char *name)
    {
        const auto list = h->visible(QString::fromLatin1(name));
        return list.isEmpty() ? nullptr : list.constFirst();
    }
    // Page n is taken to be tab n; cardOf relies on this order.
    QList<QQuickItem *> tabPages() { return h->findAll(QStringLiteral("shopTabPage")); }
    QQuickItem *cardOf(int tab, const QString &planId)
    {
        // Cards are matched by their planId property, not their objectName.
        for (QQuickItem *card : under(tabPages().value(tab), "planCard"))
            if (card->property("planId").toString() == planId)
                return card;
        return nullptr;
    }
    void selectTab(int index)
    {
        QQuickItem *bar = h->find(QStringLiteral("shopTabBar"));
        // Sets the bar's index directly instead of clicking a tab; the page swipe follows.
        bar->setProperty("currentIndex", index);
        h->settle(400); // the swipe's move
    }
    void openShop()
    {
        // The shop button lives on screen 1, the profiles page.
        h->showScreen(1);
        h->settle(400); // the screen's switch animation
        QVERIFY(shown("shopButton"));
        h->click(shown("shopButton"));
        // Entering the shop may wait on the catalogue download, hence the long timeout.
        QTRY_VERIFY_WITH_TIMEOUT(h->state().isShopping(), 20000);
        QTRY_VERIFY(shown("subscriptionPage"));
        h->settle(100);
    }
    void publish(const OJson &doc)
    {
        // The page's relative link resolves from /simple/abcdfu1234/ to /files/p.tar.gz.
        index.putFile(QStringLiteral("/files/p.tar.gz"), bootstrapPackage(QByteArray::fromStdString(dumpJson(doc))));
        index.putPage(QStringLiteral("/simple/abcdfu1234/"), {{QStringLiteral("../../files/p.tar.gz"), QStringLiteral("p.tar.gz")}});
    }

private slots:
    void initTestCase()
    {
        OJson settings = OJson::object();
        // Any host the client tries returns the same package.
        for (const char *key : {"packageIndexHost", "packageMirrorA", "packageMirrorB", "packageMirrorC", "serviceHost1",
                                "serviceHost2"})
            settings[key] = toStd(index.base());
        TestEnv::useSettings(settingsDir, settings);

        // Every payment check reports the order as unpaid.
        api.setReply({.status = 200, .body = "{\"is_pay\": false}"});
        OJson doc = OJson::object();
        doc["api_url"] = OJson::array({toStd(api.url(QStringLiteral("/api")).toString())});
        doc["contact_url"] = OJson::array({toStd(api.url(QStringLiteral("/contact")).toString())});
        doc["official_url"] = OJson::array({"http://127.0.0.1:9/"});
        doc["version"] = {{"current", "1.0.0"}};
        // The plans cover plain text, markup-like text, an over-long second line and a missing
        // one.
        OJson monthly = OJson::array({plan("m.1", "Monthly 100 GB", "8 regions, 3 devices", "$4.99"),
                                      plan("q.1", "<b>Quarterly</b> 300 GB",
                                           "A long description that goes on and on past the width of any card in the list, with every region, every protocol and every device named one after another",
                                           "$12.99"),
                                      plan("free.0", "Trial 1 GB", nullptr, "Free")});
        OJson yearly = OJson::array({plan("y.1", "Yearly 1.2 TB", "Best value", "$39.99")});
        // A null title checks that a tab without a name still shows its page.
        OJson tabs = OJson::array({{{"tab", "Monthly"}, {"item", monthly}}, {{"tab", nullptr}, {"item", yearly}}});
        OJson payments = {{"other", OJson::array({{{"name", "Card"}, {"url", "https://pay.test/card"}},
                                                  {{"name", "PayPal"}, {"url", "https://pay.test/paypal"}}})}};
        // Only en_US and zh_CN have catalogues; leavingAndMissingCatalogue switches to zh_HK to
        // get none.
        doc["prices"] = {{"payments", payments}, {"en_US", tabs}, {"zh_CN", tabs}};
        publish(doc);

        h = new UiHarness;
        QVERIFY(h->window());
        // The user works on the harness store and state and must be attached before any Pay.
        user = new User(h->store(), &h->state());
        user->setGlobalState(&h->state());
        user->setIdentity(QStringLiteral("u1"), QStringLiteral("d1"), QStringLiteral("tester (Linux)"));
        h->state().setUserAPI(user);
        setUrlOpener(&browser);
    }
    void cleanupTestCase()
    {
        // The opener and user API are detached before the harness and its state go away.
        setUrlOpener(nullptr);
        h->state().setUserAPI(nullptr);
        delete h;
    }
    void init()
    {
        h->reset();
        h->state().setIsShopping(false);
        browser.opened.clear();
    }

    // Tabs and cards from the price list of the UI locale; plan texts are plain text.
    void catalogueByTab()
    {
        openShop();
        // Once shopping, the entry button is hidden.
        QVERIFY(!shown("shopButton"));
        QCOMPARE(shown("shopTitle")->property("text").toString(), QStringLiteral("Subscription"));
        const auto tabs = h->findAll(QStringLiteral("shopTab"));
        QCOMPARE(tabs.size(), 2);
        QCOMPARE(tabs.at(0)->property("title").toString(), QStringLiteral("Monthly"));
        // A null tab title shows as an empty string.
        QCOMPARE(tabs.at(1)->property("title").toString(), QString());
        QCOMPARE(under(tabPages().value(0), "planCard").size(), 3);
        QCOMPARE(under(tabPages().value(1), "planCard").size(), 1);

        QQuickItem *markup = cardOf(0, QStringLiteral("q.1"));
        QVERIFY(markup);
        QQuickItem *data1 = h->findIn(markup, QStringLiteral("planData1"));
        QCOMPARE(data1->property("text").toString(), QStringLiteral("<b>Quarterly</b> 300 GB"));
        // PlainText format keeps the <b> tags as literal text.
        QCOMPARE(data1->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *data2 = h->findIn(markup, QStringLiteral("planData2"));
        // The long description is cut to one line and reports itself truncated.
        QCOMPARE(data2->property("lineCount").toInt(), 1);
        QVERIFY(data2->property("truncated").toBool());
        QCOMPARE(h->findIn(markup, QStringLiteral("planPrice"))->property("text").toString(), QStringLiteral("$12.99"));
        // A plan without "data2" shows no second line.
        QVERIFY(!h->findIn(cardOf(0, QStringLiteral("free.0")), QStringLiteral("planData2"))->isVisible());
    }

    // One choice for the whole screen; Pay without one, or on another tab, orders nothing.
    void payRules()
    {
        openShop();
        QQuickItem *shop = shown("subscriptionPage");
        // Pay with nothing chosen shows a toast and keeps the shop open.
        h->click(under(tabPages().value(0), "payButton").value(0));
        QCOMPARE(toaster().text(), QStringLiteral("Please Choose A Plan."));
        QVERIFY(h->state().isShopping());

        h->click(cardOf(0, QStringLiteral("m.1")));
        QCOMPARE(shop->property("selectedPlanId").toString(), QStringLiteral("m.1"));
        QVERIFY(cardOf(0, QStringLiteral("m.1"))->property("chosen").toBool());
        QQuickItem *surface = h->findIn(cardOf(0, QStringLiteral("m.1")), QStringLiteral("planSurface"));
        // A chosen card takes the theme's secondary container colour and elevation 4; the others
        // stay at 2.
        QCOMPARE(surface->property("color").value<QColor>(), ThemeSchemes::instance().secondaryContainer());
        QCOMPARE(cardOf(0, QStringLiteral("m.1"))->property("elevation").toInt(), 4);
        QCOMPARE(cardOf(0, QStringLiteral("q.1"))->property("elevation").toInt(), 2);
        h->screenshot(QStringLiteral("shop_light"));
        // A dark-mode screenshot of the same state, then back to light.
        h->state().useDartMode(true);
        h->settle(100);
        h->screenshot(QStringLiteral("shop_dark"));
        h->state().useDartMode(false);

        h->click(cardOf(0, QStringLiteral("q.1")));
        QCOMPARE(shop->property("selectedPlanId").toString(), QStringLiteral("q.1"));
        // Choosing q.1 replaces m.1, because one choice covers the whole screen.
        QVERIFY(!cardOf(0, QStringLiteral("m.1"))->property("chosen").toBool());

        selectTab(1);
        QCOMPARE(h->find(QStringLiteral("shopPages"))->property("currentIndex").toInt(), 1);
        h->click(under(tabPages().value(1), "payButton").value(0));
        // After the tab switch the choice is empty, so Pay on tab 1 adds no order and opens no
        // prompt.
        QCOMPARE(shop->property("selectedPlanId").toString(), QString());
        QVERIFY(h->state().isShopping());
        QVERIFY(h->state().allProfile().isEmpty());
        QCOMPARE(prompter().openCount(), 0);
    }

    // Pay with a chosen plan: the shop closes, the order is added, the sheet offers both
    // methods, the payment page opens and the confirmation follows; tapping outside the
    // confirmation runs no check.
    void payThroughSheetAndDialog()
    {
        openShop();
        h->click(cardOf(0, QStringLiteral("m.1")));
        // The baseline shows later that closing the dialog sends no check.
        const int checksBefore = api.requestCount();
        h->click(under(tabPages().value(0), "payButton").value(0));
        QTRY_VERIFY(!h->state().isShopping());
        // The sheet may be found either by name or by its two visible options; both are accepted
        // before the stricter check below.
        QTRY_VERIFY_WITH_TIMEOUT(shown("paymentSheet") || h->visible(QStringLiteral("paymentOption")).size() == 2, 20000);
        QTRY_COMPARE(h->visible(QStringLiteral("paymentOption")).size(), 2);
        h->settle(400);
        // Pay added exactly one order profile.
        QCOMPARE(h->state().allProfile().size(), 1);
        QCOMPARE(h->find(QStringLiteral("paymentSheetTitle"))->property("text").toString(), QStringLiteral("Select Payments"));
        QCOMPARE(h->find(QStringLiteral("paymentSheetProfile"))->property("text").toString(), QStringLiteral("[Monthly 100 GB]"));
        h->screenshot(QStringLiteral("shop_payment_sheet_light"));

        // Option 1 is PayPal, second in the payments list.
        h->click(h->visible(QStringLiteral("paymentOption")).at(1));
        QTRY_VERIFY_WITH_TIMEOUT(h->find(QStringLiteral("checkoutRefresh")) && h->find(QStringLiteral("checkoutRefresh"))->isVisible(), 20000);
        h->settle(300);
        QCOMPARE(browser.opened.size(), 1);
        // The chosen method's URL gets the user and device ids as its query.
        QVERIFY(browser.opened.first().startsWith(QStringLiteral("https://pay.test/paypal?user_id=u1&device_id=d1")));
        QCOMPARE(h->find(QStringLiteral("checkoutRefresh"))->property("text").toString(), QStringLiteral("Payed [Refresh]"));
        h->state().useDartMode(true);
        h->settle(100);
        h->screenshot(QStringLiteral("shop_checkout_dark"));
        h->state().useDartMode(false);
        h->settle(100);

        // A tap outside the dialog: none.
        QTest::mouseClick(h->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, h->window()->height() - 5));
        QTRY_COMPARE(prompter().openCount(), 0);
        const ProfilePtr order = h->state().allProfile().first();
        QTRY_VERIFY(!order->isLoading());
        QCOMPARE(order->payment(), QStringLiteral("PayPal"));
        // No request beyond the baseline means no payment check ran.
        QCOMPARE(api.requestCount(), checksBefore);
    }

    // "Payed [Refresh]" checks the order once.
    void refreshChecksTheOrder()
    {
        openShop();
        h->click(cardOf(0, QStringLiteral("m.1")));
        h->click(under(tabPages().value(0), "payButton").value(0));
        QTRY_COMPARE_WITH_TIMEOUT(h->visible(QStringLiteral("paymentOption")).size(), 2, 20000);
        h->settle(400);
        // Option 0 is Card.
        h->click(h->visible(QStringLiteral("paymentOption")).at(0));
        QTRY_VERIFY_WITH_TIMEOUT(h->find(QStringLiteral("checkoutRefresh")) && h->find(QStringLiteral("checkoutRefresh"))->isVisible(), 20000);
        h->settle(300);
        const int before = api.requestCount();
        // The API answers is_pay false, so the check ends in the toast asking to complete the
        // order.
        h->click(h->find(QStringLiteral("checkoutRefresh")));
        QTRY_COMPARE_WITH_TIMEOUT(prompter().openCount(), 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(api.requestCount() > before, 20000);
        QTRY_COMPARE(toaster().text(), QStringLiteral("Click to complete order."));
    }

    // The back arrow leaves; the next visit starts with nothing chosen. Without a
    // catalogue for the locale the shop shows its header and no tabs.
    void leavingAndMissingCatalogue()
    {
        openShop();
        h->click(cardOf(0, QStringLiteral("m.1")));
        QCOMPARE(shown("subscriptionPage")->property("selectedPlanId").toString(), QStringLiteral("m.1"));
        h->click(shown("shopBackButton"));
        QTRY_VERIFY(!h->state().isShopping());
        QVERIFY(shown("profilesPage"));
        QVERIFY(shown("shopButton"));
        openShop();
        // Leaving and coming back clears the choice.
        QCOMPARE(shown("subscriptionPage")->property("selectedPlanId").toString(), QString());
        h->click(shown("shopBackButton"));

        // zh_HK has no catalogue, so the shop shows only its translated header, with no tab bar,
        // tabs or cards.
        h->state().setLanguage(QStringLiteral("zh_HK"));
        openShop();
        QCOMPARE(shown("shopTitle")->property("text").toString(), QStringLiteral("選擇訂閱"));
        QVERIFY(!shown("shopTabBar"));
        QCOMPARE(h->findAll(QStringLiteral("shopTab")).size(), 0);
        QCOMPARE(h->findAll(QStringLiteral("planCard")).size(), 0);
        h->screenshot(QStringLiteral("shop_no_catalogue_zh_HK"));
    }
};

QTEST_MAIN(ShopUiTest)
#include "test_shop_ui.moc"
