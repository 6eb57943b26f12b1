/*
 * Tests the order-checking and shop code of User against PurchaseFixture's loopback servers. Each
 * test builds a fresh fixture and may script the prompts with ScriptedPrompter. It then either
 * runs a User coroutine to the end through TestEnv::run or polls the done property of a returned
 * job. Finally it compares the recorded check-order requests, the opened browser URLs, the profile
 * fields and the visible toast. Some tests freeze Clock to pin lastUpdate.
 */
#include "foundation/clock.h"
#include "purchase_fixture.h"
#include "ui/window_job.h"

namespace {

// Builds a remote profile for plan m.1 owned by userId; its content is empty unless given, so by
// default there is no earlier address to keep.
ProfilePtr orderProfile(const QString &userId, const QString &content = QString())
{
    ProfileItem::Fields f;
    f.userID = userId;
    f.pladID = QStringLiteral("m.1");
    return std::make_shared<ProfileItem>(content, QStringLiteral("Month Plan"), ProfileContentType::remote, f);
}

// Reads the toast text only while the toast is visible, so a toast that has already been hidden
// reads as empty.
QString shownToast()
{
    return toaster().isVisible() ? toaster().text() : QString();
}

} // namespace

class PurchaseTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls cleanup after every test function and data row, so a freeze left by
    // checkOrderAnswers never leaks into the next row or test.
    void cleanup() { Clock::unfreeze(); }

    // The check-order request: the API address keeps its own parameters (a same-named
    // one takes the field's value in place), then the twelve fields in order.
    void checkOrderRequestForm()
    {
        PurchaseFixture fx;
        fx.answerUnpaid();
        // The user's info is fetched before the order profile is built, and the profile then takes
        // its userID from the user.
        TestEnv::run(fx.user->_getInfo(false));
        const ProfilePtr profile = orderProfile(fx.user->userId());
        // With the unpaid answer the result is an empty string; this test only looks at the
        // request that checks recorded.
        QCOMPARE(TestEnv::run(fx.user->_validateOrder(profile)), QString());
        QCOMPARE(fx.checks.size(), 1);
        // token stays first and name is rewritten where it stands. iap_data carries no '=' and the
        // device id appears percent-encoded. order_id is the profile's own id, so the string is
        // assembled around it.
        const QString expected = QStringLiteral("/api?token=abc&name=Month+Plan&method=check-order&is_apple=false"
                                                "&user_id=3f2a9c&device_id=ZGV2%2BaWQ%2F%3D%3D&plan_id=m.1&order_id=")
            + profile->id() + QStringLiteral("&iap_data&client_version=1.0.0&language=en_US&is_ads=false&device_info=")
            + PurchaseFixture::encodedDeviceInfo();
        QCOMPARE(QString::fromLatin1(fx.checks.first().target), expected);
    }

    // Every answer of the service, through validateOrder.
    void checkOrderAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("content"); // "<sub>" = the subscription address, "<old>" = unchanged
        QTest::addColumn<bool>("unpaidType"); // failure carries profileUnpay
        QTest::addColumn<QString>("toast"); // warning toast; "" none, "*" any text
        QTest::addColumn<int>("nodes");

        // The one toast text for every row where the order counts as unpaid.
        const QString unpaid = QStringLiteral("Click to complete order.");
        QTest::newRow("paid") << 200 << QByteArray("{\"is_pay\": true, \"profile\": \"<sub>\"}") << "<sub>" << false << "" << 2;
        // A 500 status with a paid body still counts as paid: only the body decides.
        QTest::newRow("paid, status not examined")
            << 500 << QByteArray("{\"is_pay\": true, \"profile\": \"<sub>\"}") << "<sub>" << false << "" << 2;
        QTest::newRow("unpaid clears content") << 200 << QByteArray("{\"is_pay\": false}") << "" << true << unpaid << 0;
        QTest::newRow("paid without address") << 200 << QByteArray("{\"is_pay\": true, \"profile\": \"\"}") << "" << true
                                              << unpaid << 0;
        // Code 194 is the one error that keeps the old content and does not mark the failure as
        // profileUnpay.
        QTest::newRow("error 194") << 200 << QByteArray("{\"error\": \"old\", \"code\": 194}") << "<old>" << false
                                   << "Please Use The Newest Version." << 0;
        QTest::newRow("error without code is unpaid") << 200 << QByteArray("{\"error\": \"x\"}") << "" << true << unpaid << 0;
        // Any other error code counts as unpaid, even beside is_pay true.
        QTest::newRow("error with another code is unpaid")
            << 200 << QByteArray("{\"error\": \"x\", \"code\": 17, \"is_pay\": true}") << "" << true << unpaid << 0;
        // In the last three rows the answer is unreadable. The old content stays, and some new
        // toast must replace the earlier one.
        QTest::newRow("not JSON") << 502 << QByteArray("<html>bad gateway</html>") << "<old>" << false << "*" << 0;
        QTest::newRow("JSON but not an object") << 200 << QByteArray("[true]") << "<old>" << false << "*" << 0;
        QTest::newRow("is_pay missing") << 200 << QByteArray("{\"profile\": \"x\"}") << "<old>" << false << "*" << 0;
    }
    void checkOrderAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, content);
        QFETCH(bool, unpaidType);
        QFETCH(QString, toast);
        QFETCH(int, nodes);

        PurchaseFixture fx;
        // The placeholder can only be filled here, because subscriptionUrl depends on this
        // fixture's port.
        body.replace("<sub>", fx.subscriptionUrl().toUtf8());
        fx.checkReply = {.status = status, .body = body};
        const QDateTime t0 = QDateTime::currentDateTime();
        // The profile is added an hour before t0 and the clock is then moved to t0. A lastUpdate
        // of t0 thus proves that the check itself stamped the profile, in every row including the
        // failures.
        Clock::freezeAt(t0.addSecs(-3600));
        const QString old = QStringLiteral("http://127.0.0.1:9/previous");
        const ProfilePtr profile = orderProfile(fx.user->userId(), old);
        fx.state->addProfile(profile);
        Clock::freezeAt(t0);
        // An earlier toast, so the "*" rows can prove that a new text replaced it rather than just
        // finding it still shown.
        showSnack(QStringLiteral("an earlier toast"));

        const VoidResult result = TestEnv::run(fx.user->validateOrder(false, profile));
        QCOMPARE(fx.checks.size(), 1);
        // Example: in the paid row the expected content is subscriptionUrl; in the 194 row it is
        // old; in the unpaid rows it is the empty string.
        const QString expectedContent = content == QLatin1String("<sub>") ? fx.subscriptionUrl()
                                        : content == QLatin1String("<old>") ? old
                                                                            : content;
        QCOMPARE(profile->content(), expectedContent);
        // Failure exactly when the content ends empty or unchanged: the paid rows succeed, while
        // the 194 row fails with its old address kept.
        QCOMPARE(result.isFailure(), expectedContent.isEmpty() || expectedContent == old);
        QCOMPARE(result.errorType == ErrorType::profileUnpay, unpaidType);
        if (toast == QLatin1String("*")) {
            QVERIFY(!shownToast().isEmpty());
            QVERIFY(shownToast() != QLatin1String("an earlier toast"));
        } else {
            QCOMPARE(shownToast(), toast);
        }
        // Any toast from validateOrder is a warning, unlike the plain toasts of the shop loading
        // below.
        if (!shownToast().isEmpty())
            QCOMPARE(toaster().kind(), int(Toaster::Warning));
        QVERIFY(!profile->isLoading());
        QCOMPARE(profile->lastUpdate(), t0);
        QCOMPARE(profile->nodeCount(), nodes);
        // The subscription server is asked only in rows that expect nodes, so an unpaid or
        // unreadable answer downloads nothing.
        QCOMPARE(fx.subscription.requestCount() > 0, nodes > 0);
    }

    // No API address answers: a warning with the address failure; content kept.
    void checkOrderWithoutApi()
    {
        PurchaseFixture fx;
        OJson doc = fx.priceDocument();
        // The only API address left is a dead one, so the check cannot even be sent, and the toast
        // names the api_url field.
        doc["api_url"] = OJson::array({toStd(deadAddress())});
        fx.publish(doc);
        const ProfilePtr profile = orderProfile(fx.user->userId(), QStringLiteral("http://127.0.0.1:9/kept"));
        const VoidResult result = TestEnv::run(fx.user->validateOrder(false, profile));
        QVERIFY(result.isFailure());
        QCOMPARE(shownToast(), QStringLiteral("Failed to read update data api_url"));
        QCOMPARE(profile->content(), QStringLiteral("http://127.0.0.1:9/kept"));
    }

    // Paying from the shop: the sheet only with two or more methods, the payment page
    // with the method's own parameters and then the eight fields, the confirmation, and
    // a check only after "Payed [Refresh]".
    void paymentFlows_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QVariantList>("script");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("opened"); // method url before the fields; "" nothing
        QTest::addColumn<QString>("payment");
        QTest::addColumn<int>("checks");

        // The method's own parameters stay in place ("order_id" of the card page takes the
        // order's id where it stands); the other fields follow in their order.
        const QString card = QStringLiteral("https://pay.test/card?ref=app&order_id=<id>&user_id=<u>&device_id=<d>"
                                            "&is_apple=false&plan_id=m.1&<tail>");
        const QString paypal = QStringLiteral("https://pay.test/paypal?user_id=<u>&device_id=<d>&is_apple=false"
                                              "&plan_id=m.1&order_id=<id>&<tail>");
        const QString wire = QStringLiteral("https://pay.test/wire?x=1&user_id=<u>&device_id=<d>&is_apple=false"
                                            "&plan_id=m.1&order_id=<id>&<tail>");
        // With two methods the sheet comes first, then the checkout confirmation.
        const QStringList both{QStringLiteral("paymentMethod"), QStringLiteral("checkout")};
        const QStringList confirmOnly{QStringLiteral("checkout")};
        // en_GB has no list of its own: "other" gives the one method.
        QTest::newRow("one method (other), paid") << "en_GB" << QVariantList{"refresh"} << confirmOnly << wire << "Wire" << 1;
        // The script answers the prompts in turn. "cancel" and a null QVariant (dismissal) both
        // end without a check.
        QTest::newRow("one method, not paid") << "en_GB" << QVariantList{"cancel"} << confirmOnly << wire << "Wire" << 0;
        QTest::newRow("one method, dialog dismissed") << "en_GB" << QVariantList{QVariant()} << confirmOnly << wire << "Wire" << 0;
        QTest::newRow("two methods, second chosen, paid")
            << "en_US" << QVariantList{"PayPal", "refresh"} << both << paypal << "PayPal" << 1;
        QTest::newRow("two methods, first chosen, not paid")
            << "en_US" << QVariantList{"Card", "cancel"} << both << card << "Card" << 0;
        // Dismissing the sheet stops everything: no confirmation, no page and no payment name. The
        // profile is still added, as paymentFlows checks for every row.
        QTest::newRow("two methods, sheet dismissed")
            << "en_US" << QVariantList{QVariant()} << QStringList{QStringLiteral("paymentMethod")} << "" << "" << 0;
    }
    void paymentFlows()
    {
        QFETCH(QString, language);
        QFETCH(QVariantList, script);
        QFETCH(QStringList, kinds);
        QFETCH(QString, opened);
        QFETCH(QString, payment);
        QFETCH(int, checks);

        PurchaseFixture fx(language);
        fx.answerPaid();
        ScriptedPrompter prompts;
        prompts.script = script;
        // Shopping is set first, so the comparison after placeOrder shows that placing an order
        // leaves the shop.
        fx.state->setIsShopping(true);

        TestEnv::run(fx.user->placeOrder(PurchaseFixture::plan("m.1", "Month Plan", "$5")));

        QCOMPARE(fx.state->isShopping(), false);
        // In every row the order profile exists, even when the sheet is dismissed. Its id is 32
        // characters long and it is the profile to reveal.
        QCOMPARE(fx.state->allProfile().size(), 1);
        const ProfilePtr profile = fx.state->allProfile().first();
        QCOMPARE(fx.state->profileToRevealId(), profile->id());
        QCOMPARE(profile->pladID(), QStringLiteral("m.1"));
        QCOMPARE(profile->userID(), fx.user->userId());
        QCOMPARE(profile->id().size(), 32);
        QCOMPARE(prompts.kinds(), kinds);
        // The sheet lists the method names in the order the price document gives them.
        if (kinds.first() == QLatin1String("paymentMethod")) {
            const QVariantMap params = prompts.asked.first().params;
            QCOMPARE(params.value("title").toString(), QStringLiteral("Select Payments"));
            QCOMPARE(params.value("subtitle").toString(), QStringLiteral("[Month Plan]"));
            QCOMPARE(params.value("options").toStringList(), (QStringList{"Card", "PayPal"}));
        }
        if (kinds.contains(QStringLiteral("checkout"))) {
            const QVariantMap params = prompts.asked.last().params;
            QCOMPARE(params.value("confirmText").toString(), QStringLiteral("Payed [Refresh]"));
            QCOMPARE(params.value("cancelText").toString(), QStringLiteral("Don't like it [Cancel]"));
        }
        if (opened.isEmpty()) {
            QVERIFY(fx.browser.opened.isEmpty());
        } else {
            // The placeholders are filled with the order id, the fixed user and device values and
            // this row's language. The opened URL must then match byte for byte.
            const QString expected = QString(opened)
                                         .replace(QStringLiteral("<id>"), profile->id())
                                         .replace(QStringLiteral("<u>"), QStringLiteral("3f2a9c"))
                                         .replace(QStringLiteral("<d>"), QStringLiteral("ZGV2%2BaWQ%2F%3D%3D"))
                                         .replace(QStringLiteral("<tail>"), QStringLiteral("client_version=1.0.0&language=")
                                                                               + language + QStringLiteral("&device_info=")
                                                                               + PurchaseFixture::encodedDeviceInfo());
            QCOMPARE(fx.browser.opened, QStringList{expected});
        }
        QCOMPARE(profile->payment(), payment);
        // Only "refresh" sends a check, and with answerPaid it marks the order paid and downloads
        // both nodes; every other path leaves 0 nodes.
        QCOMPARE(fx.checks.size(), checks);
        QCOMPARE(profile->isPaid(), checks == 1);
        QCOMPARE(profile->nodeCount(), checks == 1 ? 2 : 0);
        QVERIFY(!profile->isLoading());
    }

    // A free plan is checked at once under the user's id; a custom plan opens the
    // contact page and adds nothing.
    void freeAndCustomPlans()
    {
        PurchaseFixture fx;
        fx.answerUnpaid();
        ScriptedPrompter prompts;
        // A price of "0" is placed without prompts or a payment page, and is checked straight
        // away.
        TestEnv::run(fx.user->placeOrder(PurchaseFixture::plan("free.0", "Trial", "0")));
        QCOMPARE(fx.state->allProfile().size(), 1);
        // The free order's profile takes the user's id instead of a fresh order id.
        QCOMPARE(fx.state->allProfile().first()->id(), fx.user->userId());
        QCOMPARE(fx.checks.size(), 1);
        QVERIFY(prompts.asked.isEmpty());
        QVERIFY(fx.browser.opened.isEmpty());
        // The unpaid answer makes the immediate check show the unpaid toast.
        QCOMPARE(shownToast(), QStringLiteral("Click to complete order."));

        fx.state->setIsShopping(true);
        // The "Ask us" plan only opens the contact page: the profile count and the check count
        // stay at 1, but the shop is still left.
        TestEnv::run(fx.user->placeOrder(PurchaseFixture::plan("vip.-1", "Custom", "Ask us")));
        QCOMPARE(fx.state->isShopping(), false);
        QCOMPARE(fx.state->allProfile().size(), 1);
        QCOMPARE(fx.browser.opened, QStringList{fx.pages.url(QStringLiteral("/contact")).toString()});
        QCOMPARE(fx.checks.size(), 1);
    }

    // The shop's Pay: without a choice a toast; a plan of another tab places nothing;
    // with several plans of the id, the last is ordered.
    void payFromShopRules()
    {
        PurchaseFixture fx;
        fx.answerUnpaid();
        ScriptedPrompter prompts;
        // The prices must be loaded before payFromShop can look a plan up.
        QVERIFY(!TestEnv::run(fx.user->initPaymentAndPrices()).isFailure());
        fx.state->setIsShopping(true);

        // A null job means nothing was placed. The next two calls fail because y.2 is not on tab 0
        // and there is no tab 7.
        QCOMPARE(fx.user->payFromShop(QString(), 0), nullptr);
        QCOMPARE(shownToast(), QStringLiteral("Please Choose A Plan."));
        QCOMPARE(fx.user->payFromShop(QStringLiteral("y.2"), 0), nullptr); // y.2 is on tab 1
        QCOMPARE(fx.user->payFromShop(QStringLiteral("m.1"), 7), nullptr);
        // None of the refused calls leaves the shop or adds a profile.
        QVERIFY(fx.state->isShopping());
        QVERIFY(fx.state->allProfile().isEmpty());

        prompts.script = {"Card", "cancel"};
        // The returned job is owned here; the test polls its done property because payFromShop
        // does not wait for the flow.
        std::unique_ptr<QObject> job(fx.user->payFromShop(QStringLiteral("y.2"), 1));
        QVERIFY(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->property("done").toBool(), 30000);
        QCOMPARE(fx.state->allProfile().size(), 1);
        // The order placed is the plan from tab 1, the tab with no name.
        QCOMPARE(fx.state->allProfile().first()->name(), QStringLiteral("Year Plan"));
        QVERIFY(!fx.state->isShopping());
    }

    // The shop's loading: the price list once per run, localised failures as toasts.
    void initPaymentAndPricesFailures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("change"); // what the published document lacks or holds
        QTest::addColumn<QString>("toast");
        QTest::newRow("no prices") << "en_US" << "noPrices" << "Failed to get prices.";
        // The prices failure is localised for zh_HK, while the payments failure further down stays
        // English for zh_HK.
        QTest::newRow("no prices, zh_HK") << "zh_HK" << "noPrices" << QStringLiteral("無法獲取最新價格！請稍後再試");
        QTest::newRow("no method for the language") << "en_US" << "noMethods" << "Failed to get Payments.";
        QTest::newRow("no method, zh_CN") << "zh_CN" << "noMethods" << QStringLiteral("支付系统维护中，请稍后再试！");
        QTest::newRow("no method, zh_HK in English") << "zh_HK" << "noMethods" << "Failed to get Payments.";
        // An unreadable version shows a text that quotes the bad value, so only "1.0" is checked.
        QTest::newRow("newest version unreadable") << "en_US" << "badVersion" << "*";
    }
    void initPaymentAndPricesFailures()
    {
        QFETCH(QString, language);
        QFETCH(QString, change);
        QFETCH(QString, toast);
        PurchaseFixture fx(language);
        OJson doc = fx.priceDocument();
        if (change == QLatin1String("noPrices"))
            doc.erase("prices");
        if (change == QLatin1String("noMethods"))
            doc["prices"]["payments"] = {{"ja_JP", OJson::array({{{"name", "Konbini"}, {"url", "https://pay.test/k"}}})}};
        if (change == QLatin1String("badVersion"))
            doc["version"]["current"] = "1.0";
        fx.publish(doc);

        // openShop returns a job whose done and ok properties report the outcome.
        std::unique_ptr<QObject> job(fx.state->openShop());
        QTRY_VERIFY_WITH_TIMEOUT(job->property("done").toBool(), 30000);
        QCOMPARE(job->property("ok").toBool(), false);
        if (toast == QLatin1String("*"))
            QVERIFY(shownToast().contains(QStringLiteral("1.0")));
        else
            QCOMPARE(shownToast(), toast);
        // Shop loading failures use the plain toast kind, not the warning kind of check-order.
        QCOMPARE(toaster().kind(), int(Toaster::Plain));

        // Without a price list the next attempt downloads again; once held, never.
        const int downloads = fx.downloads();
        fx.publish(fx.priceDocument());
        // Only the noPrices row must now succeed, because it downloads the republished document;
        // the other rows keep what they already held and may still fail.
        QVERIFY(!TestEnv::run(fx.user->initPaymentAndPrices()).isFailure() || change != QLatin1String("noPrices"));
        // Example: noPrices goes from n downloads to n+1, while every other row stays at n.
        QCOMPARE(fx.downloads(), change == QLatin1String("noPrices") ? downloads + 1 : downloads);
    }

    void shopOpensWithMethodsOfTheLanguage()
    {
        PurchaseFixture fx(QStringLiteral("zh_CN"));
        std::unique_ptr<QObject> job(fx.state->openShop());
        QTRY_VERIFY_WITH_TIMEOUT(job->property("done").toBool(), 30000);
        QVERIFY(job->property("ok").toBool());
        // zh_CN has no list of its own: "other".
        QCOMPARE(fx.user->payments().size(), 1);
        // The one method comes from "other", as zh_CN has no list of its own.
        QCOMPARE(fx.user->payments().values().first().name, QStringLiteral("Wire"));
        QVERIFY(fx.user->hasPrices());
        const QVariantList tabs = fx.user->shopTabs().toList();
        // Both tabs are kept, including the one whose name is null.
        QCOMPARE(tabs.size(), 2);
        QCOMPARE(tabs.at(0).toMap().value("tab").toString(), QStringLiteral("Monthly"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(PurchaseTest)
#include "test_purchase.moc"
