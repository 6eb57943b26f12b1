/*
 * Data-driven Qt tests for four payment and user helpers: how query fields merge into a service
 * address, how dotted version strings compare, which addresses reach the browser, and how a
 * payment map handles a repeated name. Each `_data` slot builds named rows. The slot of the same
 * name reads them with QFETCH and checks the result. The browser test installs a recording opener
 * through setUrlOpener before calling openInBrowser and clears it afterwards, because the opener
 * is a local object that is destroyed when the slot returns.
 */
#include "payments.h"
#include "platform/url_opener.h"
#include "user.h"

#include <QtTest>

namespace {
class RecordingOpener : public UrlOpener
{
public:
    // Stores the fully encoded text so that the rows can compare it character for character with
    // the address they passed in.
    void open(const QUrl &url) override { opened << url.toString(QUrl::FullyEncoded); }
    QStringList opened;
};
} // namespace

class ServiceFormTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows set the encoding rules: a space becomes '+', an empty value is written as the bare
    // name, and UTF-8 and reserved characters are percent-encoded while ~-._ stay as they are. The
    // base's own parameters keep their places and values, and a field with the same name replaces
    // that value in place. New fields go at the end, and any fragment follows the query.
    void requestAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QueryFields>("fields");
        QTest::addColumn<QString>("expected");

        QTest::newRow("space as plus") << "https://api.test/v1" << QueryFields{{"device_info", "alice (Debian 12)"}}
                                       << "https://api.test/v1?device_info=alice+%28Debian+12%29";
        QTest::newRow("empty value as bare name")
            << "https://api.test/v1" << QueryFields{{"order_id", "o1"}, {"iap_data", ""}, {"name", "Plan"}}
            << "https://api.test/v1?order_id=o1&iap_data&name=Plan";
        // user_id=u1 takes the slot of user_id=old between ref and x, and plan_id, which the base
        // lacks, is appended after x.
        QTest::newRow("own parameters first, same name replaced in place")
            << "https://pay.test/p?ref=shop&user_id=old&x=1" << QueryFields{{"user_id", "u1"}, {"plan_id", "a.1"}}
            << "https://pay.test/p?ref=shop&user_id=u1&x=1&plan_id=a.1";
        QTest::newRow("utf-8 and reserved characters")
            << "https://api.test/" << QueryFields{{"name", QStringLiteral("年卡&=+/?#%~-._")}}
            << "https://api.test/?name=%E5%B9%B4%E5%8D%A1%26%3D%2B%2F%3F%23%25~-._";
        // q=a%20b+c decodes to "a b c" and is written back with '+'. "e=" has an empty value, so,
        // like flag, it comes out as a bare name.
        QTest::newRow("own parameters decoded and written in the same form")
            << "https://pay.test/p?q=a%20b+c&flag&e=" << QueryFields{{"k", "v"}}
            << "https://pay.test/p?q=a+b+c&flag&e&k=v";
        QTest::newRow("fragment stays last") << "https://pay.test/p?a=1#top" << QueryFields{{"b", "2"}}
                                             << "https://pay.test/p?a=1&b=2#top";
        // Of a=1&a=2 only the later value survives, and the name appears once.
        QTest::newRow("a repeated own parameter occurs once")
            << "https://pay.test/p?a=1&a=2" << QueryFields{} << "https://pay.test/p?a=2";
        QTest::newRow("nothing to add") << "https://pay.test/p" << QueryFields{} << "https://pay.test/p";
    }
    void requestAddress()
    {
        QFETCH(QString, base);
        QFETCH(QueryFields, fields);
        QFETCH(QString, expected);
        QCOMPARE(serviceRequestAddress(base, fields), expected);
    }

    // The expected column packs three outcomes into an int so that throwing rows can share the
    // table with true and false rows.
    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected"); // 1 bigger, 0 not, -1 throws

        QTest::newRow("patch") << "1.0.1" << "1.0.0" << 1;
        QTest::newRow("equal") << "1.0.0" << "1.0.0" << 0;
        // Parts compare as numbers, so 10 beats 2 and 1.2.3 is not bigger than 1.10.0.
        QTest::newRow("older") << "1.2.3" << "1.10.0" << 0;
        QTest::newRow("fourth part ignored") << "1.2.3.9" << "1.2.3" << 0;
        QTest::newRow("major beats minor") << "2.0.0" << "1.99.99" << 1;
        // Each side must have three numeric parts. Two parts, a non-digit part or an empty newest
        // version throws std::invalid_argument.
        QTest::newRow("two parts") << "1.0" << "1.0.0" << -1;
        QTest::newRow("not a number") << "1.0.x" << "1.0.0" << -1;
        QTest::newRow("empty newest version") << "1.0.0" << "" << -1;
    }
    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        if (expected < 0) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, isVersionBigger(a, b));
            return;
        }
        QCOMPARE(isVersionBigger(a, b), expected == 1);
    }

    // Addresses from outside reach the browser only as http or https.
    void browserTakesOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("handed");
        QTest::newRow("https") << "https://pay.test/p?a=1" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/contact" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "sing-box://import-remote-profile?url=x" << false;
        // The scheme is https but the host is empty, and that alone is enough for refusal.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }
    void browserTakesOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, handed);
        RecordingOpener opener;
        setUrlOpener(&opener);
        const bool opened = openInBrowser(address);
        // The opener is reset before any QCOMPARE, because a failed comparison returns from the
        // slot early and would leave the global pointing at a destroyed local.
        setUrlOpener(nullptr);
        QCOMPARE(opened, handed);
        QCOMPARE(opener.opened.size(), handed ? 1 : 0);
        if (handed)
            QCOMPARE(opener.opened.first(), address);
    }

    // A repeated name keeps its first position but takes the later entry. Card goes in with /1,
    // Alipay follows, then Card again with /3, which leaves two entries with Card still first and
    // carrying /3.
    void paymentMapKeepsFirstPlaceOfAName()
    {
        PaymentMap map;
        map.insert({"Card", "https://a.test/1", false});
        map.insert({"Alipay", "https://a.test/2", false});
        map.insert({"Card", "https://a.test/3", false});
        QCOMPARE(map.size(), 2);
        QCOMPARE(map.values().at(0).name, QStringLiteral("Card"));
        QCOMPARE(map.values().at(0).url, QStringLiteral("https://a.test/3"));
        QCOMPARE(checkoutActionText(CheckoutAction::refresh), QStringLiteral("CheckoutAction.refresh"));
    }
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included here, after the class.
QTEST_GUILESS_MAIN(ServiceFormTest)
#include "test_service_form.moc"
