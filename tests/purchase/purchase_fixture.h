/*
 * Extends ServiceFixture with three loopback servers. The api server answers every request from
 * checkReply through one handler, which also records the check-order requests. The subscription
 * server serves two Clash nodes, and the pages server only supplies the contact address. The
 * constructor publishes priceDocument, whose addresses point at these servers, so a test only sets
 * checkReply and calls into the user. The handler reads checkReply as each request arrives, so a
 * test may change it between calls.
 */
#pragma once
// A published price list and a service API that answers check-order from a settable
// reply, plus a subscription server for the address a paid order receives.
#include "../service/service_fixture.h"
#include "core/identity.h"

// Two nodes, so a paid order that downloads this list ends with a nodeCount of 2.
inline const QByteArray kClashNodes =
    "proxies:\n"
    "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
    "  - {name: jp-2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-256-gcm, password: pw}\n";

struct PurchaseFixture : ServiceFixture
{
    SubscriptionServer api;
    SubscriptionServer subscription;
    SubscriptionServer pages;
    FixtureReply checkReply;
    // The handler answers other api requests from checkReply too, but does not record them.
    QList<RecordedRequest> checks;

    explicit PurchaseFixture(const QString &language = QStringLiteral("en_US")) : ServiceFixture(language)
    {
        subscription.setReply({.status = 200, .body = kClashNodes});
        api.setHandler([this](const RecordedRequest &r) {
            if (r.target.contains("method=check-order"))
                checks.append(r);
            return checkReply;
        });
        publish(priceDocument());
    }

    // token and name are the API address's own parameters; the check-order test expects name=base
    // to be replaced in place by the plan name.
    QString apiBase() const { return api.url(QStringLiteral("/api")).toString() + QStringLiteral("?token=abc&name=base"); }
    QString subscriptionUrl() const { return subscription.url(QStringLiteral("/sub/order")).toString(); }
    void answerPaid() { checkReply = {.status = 200, .body = "{\"is_pay\": true, \"profile\": \"" + subscriptionUrl().toUtf8() + "\"}"}; }
    void answerUnpaid() { checkReply = {.status = 200, .body = "{\"is_pay\": false}"}; }

    static OJson plan(const char *id, const char *name, const char *price)
    {
        return {{"id", id}, {"name", name}, {"data1", name}, {"data2", "100 GB, 8 regions"}, {"price", price}};
    }

    OJson priceDocument() const
    {
        OJson doc = document(apiBase(), pages.url(QStringLiteral("/contact")).toString());
        OJson payments = OJson::object();
        // The card URL already holds order_id=stale, which the payment tests expect to be
        // overwritten in place with the order's id.
        payments["en_US"] = OJson::array({{{"name", "Card"}, {"url", "https://pay.test/card?ref=app&order_id=stale"}},
                                          {{"name", "PayPal"}, {"url", "https://pay.test/paypal"}}});
        payments["other"] = OJson::array({{{"name", "Wire"}, {"url", "https://pay.test/wire?x=1"}}});
        OJson tabs = OJson::array();
        tabs.push_back({{"tab", "Monthly"},
                        {"item", OJson::array({plan("m.1", "Month Plan", "$5"), plan("free.0", "Trial", "0"),
                                               plan("vip.-1", "Custom", "Ask us")})}});
        tabs.push_back({{"tab", nullptr}, {"item", OJson::array({plan("y.2", "Year Plan", "$50")})}});
        // Only en_US has a payment list of its own; the tests expect en_GB and zh_CN to use
        // "other".
        doc["prices"] = {{"payments", payments}, {"en_US", tabs}, {"zh_CN", tabs}};
        return doc;
    }

    // The device description as the next request sends it, encoded.
    static QString encodedDeviceInfo() { return encodeQueryComponent(TestEnv::run(getDeviceInfo())); }
};
