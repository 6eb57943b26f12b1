/*
 * Data-driven Qt tests that build a remote ProfileItem, give it a single response header through
 * headersWith, call one parse method and compare the field it sets. Each _data slot fills a table
 * of rows, and the matching slot runs once per row. Setter calls that seed a known earlier value
 * therefore come before the parse call in every run. A null QString in a value column leaves the
 * header out entirely, while an empty string inserts the header with no value. Rows marked to
 * throw expect std::runtime_error, and the fields are still compared afterwards to check what a
 * failed parse leaves behind.
 */
#include "models/profile_item.h"

#include <QTest>

namespace {

// The default content is a non-empty URL. name_data passes an empty content to check that an
// existing name is then replaced by the server's name.
std::shared_ptr<ProfileItem> remoteProfile(const QString &name = QString(), const QString &content = QStringLiteral("https://sub.example/x"))
{
    return std::make_shared<ProfileItem>(content, name, ProfileContentType::remote);
}

ProfileItem::ResponseHeaders headersWith(const char *name, const QString &value)
{
    ProfileItem::ResponseHeaders h;
    // Only a null value skips the insertion, so QString() and an empty string test the
    // absent-header and empty-header cases separately.
    if (!value.isNull())
        h.insert(QLatin1String(name), value);
    return h;
}

} // namespace

// What the subscription server's response headers do to a profile.
class TestSubscriptionHeaders : public QObject
{
    Q_OBJECT

private slots:
    void subscriptionUserInfo_data()
    {
        QTest::addColumn<QString>("value"); // null: header absent
        QTest::addColumn<bool>("throws");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("expire");
        // The profile starts with total 5, used 3, expiredDate 9.
        QTest::newRow("absent header changes nothing") << QString() << false << qint64(5) << qint64(3) << qint64(9);
        // used is upload plus download, so 100 + 200 gives 300.
        QTest::newRow("all keys") << "upload=100; download=200; total=1000; expire=900" << false << qint64(1000) << qint64(300) << qint64(900);
        // An empty value after = reads as 0, so total becomes 0 and used is 0 + 5.
        QTest::newRow("empty values count as 0") << "upload=; download=5; total=" << false << qint64(0) << qint64(5) << qint64(0);
        // foo has no =, a=b=c has two, and the empty piece between ;; is dropped, so only upload=7
        // is applied. The keys that are not given end at 0.
        QTest::newRow("malformed pieces skipped") << "foo; a=b=c; upload=7;;" << false << qint64(0) << qint64(7) << qint64(0);
        // Keys and values are trimmed, and a leading + is accepted.
        QTest::newRow("spaces and sign") << " total = 10 ;download=+5 " << false << qint64(10) << qint64(5) << qint64(0);
        // Repeated upload values add up to 1 + 2, and download adds 3, which gives used 6.
        QTest::newRow("repeated keys add up") << "upload=1;upload=2;download=3" << false << qint64(0) << qint64(6) << qint64(0);
        // An unknown key with an integer value is ignored, so total comes only from total=2.
        QTest::newRow("unknown key with an integer") << "bonus=1; total=2" << false << qint64(2) << qint64(0) << qint64(0);
        // Reset first, then set piece by piece until the bad value.
        QTest::newRow("non-integer value fails midway") << "upload=1; note=abc; total=50" << true << qint64(0) << qint64(1) << qint64(0);
        QTest::newRow("fraction fails") << "total=1.5" << true << qint64(0) << qint64(0) << qint64(0);
        // Twenty digits are more than qint64's maximum of 9223372036854775807, so the conversion
        // fails instead of wrapping.
        QTest::newRow("overflow fails") << "total=99999999999999999999" << true << qint64(0) << qint64(0) << qint64(0);
    }
    void subscriptionUserInfo()
    {
        QFETCH(QString, value);
        QFETCH(bool, throws);
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(qint64, expire);
        // The non-zero starting values show which fields the parse resets and which it leaves
        // alone.
        auto p = remoteProfile(QStringLiteral("n"));
        p->setTotal(5);
        p->setUsed(3);
        p->setExpiredDate(9);
        const auto headers = headersWith("subscription-userinfo", value);
        // The fields are compared even after a throw, which checks the state left when parsing
        // stops part way.
        if (throws)
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, p->parseSubscriptionUserInfo(headers));
        else
            p->parseSubscriptionUserInfo(headers);
        QCOMPARE(p->total(), total);
        QCOMPARE(p->used(), used);
        QCOMPARE(p->expiredDate(), expire);
    }

    void webUrl_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("webUrl");
        // Only an absent header keeps the value set by setWebUrl.
        QTest::newRow("absent keeps the old page") << QString() << "https://old.example/";
        // The scheme and host are lower-cased and the a/.. segment is removed, which leaves /b
        // with its query.
        QTest::newRow("normalised") << "HTTPS://Shop.Example.COM/a/../b?x=1" << "https://shop.example.com/b?x=1";
        // An unclosed IPv6 bracket does not parse, and the old page is cleared rather than kept.
        QTest::newRow("not a URI leaves it empty") << "http://[::1" << "";
        QTest::newRow("empty value") << "" << "";
    }
    void webUrl()
    {
        QFETCH(QString, value);
        QFETCH(QString, webUrl);
        auto p = remoteProfile();
        p->setWebUrl(QStringLiteral("https://old.example/"));
        p->parseWebUrl(headersWith("profile-web-page-url", value));
        QCOMPARE(p->webUrl(), webUrl);
    }

    void updateInterval_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("hours");
        // An absent header keeps 7. Any present value that is not a whole number, including an
        // empty one, sets 1.
        QTest::newRow("absent") << QString() << qint64(7);
        QTest::newRow("12") << "12" << qint64(12);
        QTest::newRow("not a number") << "daily" << qint64(1);
        QTest::newRow("fraction") << "1.5" << qint64(1);
        QTest::newRow("empty") << "" << qint64(1);
    }
    void updateInterval()
    {
        QFETCH(QString, value);
        QFETCH(qint64, hours);
        auto p = remoteProfile();
        p->setUpdateInterval(7);
        p->parseUpdateInterval(headersWith("profile-update-interval", value));
        QCOMPARE(p->updateInterval(), hours);
    }

    void name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<QString>("expected");
        const QString url = QStringLiteral("https://sub.example/x");
        // filename*= with a UTF-8'' prefix is percent-decoded, and the resulting bytes are read as
        // UTF-8.
        QTest::newRow("extended UTF-8 name") << "" << url << "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.yaml" << "中文.yaml";
        QTest::newRow("quoted name") << "" << url << "attachment; filename=\"my sub.yaml\"" << "my sub.yaml";
        QTest::newRow("name with parameters after") << "" << url << "attachment; filename=a.yaml; size=3" << "a.yaml";
        // An opening quote with no closing quote yields no file name, so the name falls back to
        // Unknow.
        QTest::newRow("no closing quote") << "" << url << "attachment; filename=\"broken.yaml" << "Unknow";
        QTest::newRow("no header") << "" << url << QString() << "Unknow";
        // A non-empty name that the profile already has wins over the header.
        QTest::newRow("user's name stays") << "Mine" << url << "attachment; filename=a.yaml" << "Mine";
        QTest::newRow("user's name stays without header") << "Mine" << url << QString() << "Mine";
        // With empty content, the header replaces even a non-empty name.
        QTest::newRow("unpaid profile takes the server's name") << "Plan" << "" << "attachment; filename=a.yaml" << "a.yaml";
    }
    void name()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QString, disposition);
        QFETCH(QString, expected);
        auto p = remoteProfile(name, content);
        p->parseName(headersWith("content-disposition", disposition));
        QCOMPARE(p->name(), expected);
    }

    void contentDisposition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileName");
        // The extended value ends at the next ; and its trailing space is trimmed. The charset
        // label is matched case-insensitively.
        QTest::newRow("lower-case utf-8 cut at ;") << "inline; filename*=utf-8''a%20b.yaml ; x=1" << "a b.yaml";
        // Decoding handles percent escapes only, so + is not turned into a space.
        QTest::newRow("plus stays plus") << "filename*=UTF-8''a+b.yaml" << "a+b.yaml";
        // filename* is preferred even when filename= comes first in the header.
        QTest::newRow("both forms: extended wins") << "attachment; filename=\"plain.yaml\"; filename*=UTF-8''ext.yaml" << "ext.yaml";
        // A bad escape gives an empty result instead of a partial name, whether it is cut short,
        // is not hex, or forms incomplete UTF-8.
        QTest::newRow("truncated escape") << "filename*=UTF-8''abc%4" << "";
        QTest::newRow("bad hex escape") << "filename*=UTF-8''%G1.yaml" << "";
        QTest::newRow("escape giving invalid UTF-8") << "filename*=UTF-8''%E4%B8.yaml" << "";
        // Only a UTF-8 charset is decoded. Any other charset makes the parse use filename= if one
        // is present.
        QTest::newRow("other charset falls back to filename=") << "filename*=iso-8859-1''x.yaml; filename=\"y.yaml\"" << "y.yaml";
        QTest::newRow("other charset alone") << "filename*=iso-8859-1''x.yaml" << "";
        // FILENAME is not found because the key search is case-sensitive.
        QTest::newRow("search is case-sensitive") << "attachment; FILENAME=a.yaml" << "";
        QTest::newRow("space before quote") << "attachment; filename= \"q.yaml\"" << "q.yaml";
        // A ; inside quotes does not end the value.
        QTest::newRow("semicolon inside quotes") << "attachment; filename=\"a;b.yaml\"" << "a;b.yaml";
        QTest::newRow("empty quotes") << "attachment; filename=\"\"" << "";
        QTest::newRow("nothing") << "attachment" << "";
    }
    void contentDisposition()
    {
        QFETCH(QString, text);
        QFETCH(QString, fileName);
        QCOMPARE(ProfileItem::parseFileNameFromContentDisposition(text), fileName);
    }

    void decodeBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("text"); // null: must fail
        // Reading these bytes as ISO 8859-1 turns each byte into its own character, which is how
        // the fallback rows below are recognised.
        const QByteArray utf8 = "name: \xc3\xa9";
        QTest::newRow("utf-8") << utf8 << "text/plain; charset=utf-8" << QStringLiteral("name: é");
        QTest::newRow("quoted upper-case charset") << utf8 << "text/yaml;CHARSET=\"UTF-8\"" << QStringLiteral("name: é");
        // When no charset can be used, the body is read as ISO 8859-1, which maps every byte.
        QTest::newRow("no content-type reads ISO 8859-1") << utf8 << "" << QStringLiteral("name: Ã©");
        QTest::newRow("no charset reads ISO 8859-1") << utf8 << "text/plain" << QStringLiteral("name: Ã©");
        QTest::newRow("unknown charset reads ISO 8859-1") << utf8 << "text/plain; charset=x-unheard-of" << QStringLiteral("name: Ã©");
        // A charset that names the platform's local codec is treated as unknown.
        QTest::newRow("local charset name is not honoured") << utf8 << "text/plain; charset=System" << QStringLiteral("name: Ã©");
        // Bytes that are invalid for the named charset throw instead of being replaced.
        QTest::newRow("invalid utf-8 fails") << QByteArray("a: \xff\xfe") << "text/plain; charset=utf-8" << QString();
        QTest::newRow("gbk") << QByteArray("\xd6\xd0\xce\xc4") << "text/plain; charset=gbk" << QStringLiteral("中文");
        QTest::newRow("latin-1 named") << QByteArray("\xe9") << "text/plain; charset=iso-8859-1" << QStringLiteral("é");
        QTest::newRow("ascii") << QByteArray("a: b") << "text/plain; charset=us-ascii" << QStringLiteral("a: b");
        QTest::newRow("non-ascii byte in ascii fails") << QByteArray("\xe9") << "text/plain; charset=us-ascii" << QString();
        // The length 8 is passed explicitly because the literal contains zero bytes that would
        // otherwise end it.
        QTest::newRow("utf-16le") << QByteArray("a\0:\0 \0b\0", 8) << "text/plain; charset=utf-16le" << QStringLiteral("a: b");
    }
    void decodeBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, text);
        if (text.isNull()) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, ProfileItem::decodeBody(body, contentType));
            return;
        }
        QCOMPARE(ProfileItem::decodeBody(body, contentType), text);
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionHeaders)
#include "tst_subscription_headers.moc"
