/*
 * Tests ProfileItem on its own: how Fields decide the id and the plan flags, reading and writing
 * JSON records, and the checks that depend on the current time. Time checks freeze Clock at a
 * chosen moment, and cleanup resets the offset and unfreezes it after every test so no frozen time
 * leaks into the next one. Records come from storedProfile, a complete valid record whose keys are
 * in stored order, which rows then change or remove one key at a time.
 */
#include "foundation/clock.h"
#include "models/profile_item.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A remote profile with a fixed content URL and name; any Fields left default take the class's own
// defaults.
ProfilePtr makeProfile(ProfileItem::Fields f = {})
{
    return std::make_shared<ProfileItem>(QStringLiteral("https://example.test/sub"), QStringLiteral("n"),
                                         ProfileContentType::remote, std::move(f));
}

// A complete record that fromJson accepts; "nodes" is a string holding a one-node array, not an
// array.
OJson storedProfile()
{
    OJson j = OJson::object();
    j["id"] = "abc";
    j["userID"] = "u1";
    j["pladID"] = "plan.3";
    j["iapData"] = "";
    j["payment"] = "alipay";
    j["lastUpdate"] = "2024-03-05T07:08:09.123";
    j["name"] = "Sub";
    j["data"] = "raw";
    j["profileType"] = 1;
    j["profileRunType"] = 0;
    j["profileContentType"] = 1;
    j["content"] = "https://example.test/sub";
    j["total"] = 1000;
    j["nodes"] = "[{\"type\":\"direct\",\"tag\":\"a\"}]";
    j["used"] = 10;
    j["webUrl"] = "https://example.test/";
    j["expiredDate"] = 1700000000;
    j["updateInterval"] = 12;
    return j;
}

} // namespace

class ProfileItemTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, whether it passed or not.
    void cleanup()
    {
        Clock::setOffsetSeconds(0);
        Clock::unfreeze();
    }

    // From the rows: a plan whose last dot-separated part is "0" is free and takes userID as its
    // id; a last part of "-1" is custom; other plans get a random 32-character hex id.
    void construction_ids_data()
    {
        QTest::addColumn<QString>("pladID");
        QTest::addColumn<QString>("userID");
        QTest::addColumn<bool>("free");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("idIsUser");
        QTest::newRow("no plan") << "" << "u1" << false << false << false;
        QTest::newRow("free plan") << "vip.0" << "u1" << true << false << true;
        QTest::newRow("free without point") << "0" << "u1" << true << false << true;
        QTest::newRow("custom plan") << "a.b.-1" << "u1" << false << true << false;
        QTest::newRow("paid plan") << "vip.30" << "u1" << false << false << false;
        // "0" that is not the last part does not make the plan free.
        QTest::newRow("0 not last") << "0.5" << "u1" << false << false << false;
    }
    void construction_ids()
    {
        QFETCH(QString, pladID);
        QFETCH(QString, userID);
        QFETCH(bool, free);
        QFETCH(bool, custom);
        QFETCH(bool, idIsUser);
        ProfileItem::Fields f;
        f.pladID = pladID;
        f.userID = userID;
        const auto p = makeProfile(f);
        QCOMPARE(p->isFree(), free);
        QCOMPARE(p->isCustom(), custom);
        if (idIsUser)
            QCOMPARE(p->id(), userID);
        else
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(p->id()).hasMatch(), qPrintable(p->id()));
        // Valid even though Fields left lastUpdate unset.
        QVERIFY(p->lastUpdate().isValid());
    }

    void json_roundTripKeepsEveryKeyInOrder()
    {
        const OJson stored = storedProfile();
        const auto p = ProfileItem::fromJson(stored);
        QCOMPARE(p->id(), QStringLiteral("abc")); // a stored id is never regenerated
        const OJson back = p->toJson();
        // Comparing dumps checks the key order as well as the values.
        QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(stored.dump()));
        QCOMPARE(p->nodes().size(), size_t(1));
    }

    // Microseconds read from a record are written back unchanged; a time set by refreshUpdateTime
    // has only milliseconds, "yyyy-MM-ddTHH:mm:ss.zzz", 10 + 1 + 8 + 1 + 3 = 23 characters.
    void json_emptyNodesAndMicroseconds()
    {
        OJson stored = storedProfile();
        stored["nodes"] = "[]";
        stored["lastUpdate"] = "2024-03-05T07:08:09.123456";
        const auto p = ProfileItem::fromJson(stored);
        const OJson back = p->toJson();
        QCOMPARE(back["nodes"].get<std::string>(), std::string("[]"));
        QCOMPARE(back["lastUpdate"].get<std::string>(), std::string("2024-03-05T07:08:09.123456"));
        // Freshly set times carry no microseconds, so only milliseconds are written.
        p->refreshUpdateTime();
        QCOMPARE(QString::fromStdString(p->toJson()["lastUpdate"].get<std::string>()).size(), 23);
    }

    // Each row removes one key or replaces its value, and fromJson must throw.
    void json_rejectsBadRecords_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("valueJson"); // "" removes the key
        QTest::newRow("missing webUrl") << "webUrl" << "";
        QTest::newRow("total as text") << "total" << "\"5\"";
        QTest::newRow("total with fraction") << "total" << "5.5";
        QTest::newRow("profileType out of range") << "profileType" << "5";
        QTest::newRow("contentType negative") << "profileContentType" << "-1";
        QTest::newRow("nodes not a list") << "nodes" << "\"{}\"";
        QTest::newRow("nodes not json") << "nodes" << "\"[oops\"";
        // "nodes" must be a string holding JSON text; a real array is rejected.
        QTest::newRow("nodes as array") << "nodes" << "[]";
        QTest::newRow("lastUpdate unparsable") << "lastUpdate" << "\"yesterday\"";
        QTest::newRow("pladID as number") << "pladID" << "3";
    }
    void json_rejectsBadRecords()
    {
        QFETCH(QString, key);
        QFETCH(QString, valueJson);
        OJson stored = storedProfile();
        if (valueJson.isEmpty())
            stored.erase(key.toStdString());
        else
            stored[key.toStdString()] = OJson::parse(valueJson.toStdString());
        QVERIFY_THROWS_EXCEPTION(std::exception, ProfileItem::fromJson(stored));
    }

    // Unlike a number, an absent or null pladID is accepted and reads back as an empty string.
    void json_pladIdMayBeAbsentOrNull()
    {
        OJson stored = storedProfile();
        stored.erase("pladID");
        QCOMPARE(ProfileItem::fromJson(stored)->pladID(), QString());
        stored["pladID"] = nullptr;
        QCOMPARE(ProfileItem::fromJson(stored)->pladID(), QString());
    }

    // Interval is in hours: 59 s past two hours is not yet due, a full minute past is, exactly one
    // hour is not, and interval 0 is never due.
    void isNeedUpdate_data()
    {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("expected");
        QTest::newRow("2h at 120m59s") << qint64(2) << qint64(120 * 60 + 59) << false;
        QTest::newRow("2h at 121m") << qint64(2) << qint64(121 * 60) << true;
        QTest::newRow("1h at exactly 60m") << qint64(1) << qint64(3600) << false;
        QTest::newRow("0 never") << qint64(0) << qint64(1000 * 3600) << false;
    }
    void isNeedUpdate()
    {
        QFETCH(qint64, interval);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, expected);
        // A fixed last update; the clock is then frozen ageSeconds after it.
        const QDateTime last(QDate(2024, 5, 1), QTime(10, 0));
        ProfileItem::Fields f;
        f.updateInterval = interval;
        f.lastUpdate = last;
        const auto p = makeProfile(f);
        Clock::freezeAt(last.addSecs(ageSeconds));
        QCOMPARE(p->isNeedUpdate(), expected);
    }

    // expiredDate is in seconds, and 0 means no expiry; no allowance or used reaching total counts
    // as timed out.
    void isTimeout_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("expiryFromNowMs"); // 0: no expiry
        QTest::addColumn<bool>("expected");
        QTest::newRow("no allowance counts as used up") << qint64(0) << qint64(0) << qint64(0) << true;
        QTest::newRow("expiry a day ahead") << qint64(10) << qint64(9) << qint64(86400000) << false;
        QTest::newRow("used up") << qint64(10) << qint64(10) << qint64(86400000) << true;
        QTest::newRow("no expiry") << qint64(10) << qint64(9) << qint64(0) << false;
        // Half a second past expiry is not yet timed out, but two seconds past is.
        QTest::newRow("half a second ago") << qint64(10) << qint64(9) << qint64(-500) << false;
        QTest::newRow("two seconds ago") << qint64(10) << qint64(9) << qint64(-2000) << true;
    }
    void isTimeout()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(qint64, expiryFromNowMs);
        QFETCH(bool, expected);
        const qint64 expirySecs = 1'900'000'000;
        ProfileItem::Fields f;
        f.total = total;
        f.used = used;
        f.expiredDate = expiryFromNowMs == 0 ? 0 : expirySecs;
        const auto p = makeProfile(f);
        // Now is expiry minus the offset: for -2000, now is 1,900,000,002,000 ms, two seconds
        // after expiry.
        Clock::freezeAt(QDateTime::fromMSecsSinceEpoch(expirySecs * 1000 - expiryFromNowMs));
        QCOMPARE(p->isTimeout(), expected);
    }

    // setIsLoading calls the callback and emits isLoadingChanged on every call, even when the
    // value does not change.
    void isLoading_alwaysCallsBackAndNotifies()
    {
        const auto p = makeProfile();
        QList<bool> seen;
        p->loadingCallback = [&seen](bool v) { seen << v; };
        QSignalSpy spy(p.get(), &ProfileItem::isLoadingChanged);
        p->setIsLoading(false); // same value as before
        p->setIsLoading(true);
        QCOMPARE(seen, (QList<bool>{false, true}));
        QCOMPARE(spy.count(), 2);
    }

    // isPaid follows whether content is non-empty; the profile is built with empty content.
    void isPaid_followsContent()
    {
        auto p = std::make_shared<ProfileItem>(QString(), QStringLiteral("plan"), ProfileContentType::remote);
        QVERIFY(!p->isPaid());
        p->setContent(QStringLiteral("https://example.test/s"));
        QVERIFY(p->isPaid());
    }
};

// Runs the tests with a QCoreApplication, no GUI.
QTEST_GUILESS_MAIN(ProfileItemTest)
#include "test_profile_item.moc"
