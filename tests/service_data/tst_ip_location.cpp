// IP location against two geolocation services served on loopback.
#include "api/ip_location.h"
#include "http_fixtures.h"
#include "test_env.h"

#include <QTcpServer>
#include <QTest>
#include <memory>

// Lets FixtureReply be a QTest data column.
Q_DECLARE_METATYPE(FixtureReply)

namespace {

// Wraps a body as a JSON reply; the status defaults to 200 but can be set to show that A's status
// is ignored.
FixtureReply json(QByteArray body, int status = 200)
{
    return FixtureReply{.status = status, .headers = {{"content-type", "application/json"}}, .body = std::move(body)};
}

} // namespace

class TestIpLocation : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    // Fresh loopback servers for service A and B are made before every test, so request counts
    // start at zero.
    std::unique_ptr<SubscriptionServer> m_a;
    std::unique_ptr<SubscriptionServer> m_b;

    // Points service A at any URL while B always points at m_b; the unreachable case calls it
    // again with a closed port.
    void pointAt(const QString &hostA)
    {
        TestEnv::useSettings(m_settings, OJson{{"ipLocationHostA", toStd(hostA)},
                                           {"ipLocationHostB", toStd(m_b->url(QString()).toString())}});
    }

private slots:
    void init()
    {
        m_a = std::make_unique<SubscriptionServer>();
        m_b = std::make_unique<SubscriptionServer>();
        pointAt(m_a->url(QString()).toString());
        // Clears the cached lookup so one test's stored result cannot leak into the next.
        IPLocation::currentIPInfo.reset();
    }

    void getIPAsksAThenB_data()
    {
        QTest::addColumn<FixtureReply>("a");
        QTest::addColumn<FixtureReply>("b");
        // When true, A is pointed at a closed port and its reply column is unused.
        QTest::addColumn<bool>("aUnreachable");
        QTest::addColumn<int>("bRequests");
        QTest::addColumn<QString>("text"); // "" for a failure

        const FixtureReply bUS = json("{\"ip\":\"5.6.7.8\",\"country_code\":\"US\"}");
        const FixtureReply bDown = FixtureReply{.status = 502, .body = "<html>bad gateway</html>"};

        // The text is flag, space, "zh_" plus the country code, then the ip in parentheses; the
        // flag appears only for upper-case CN.
        QTest::newRow("A answers: B never asked") << json("{\"ip\":\"1.2.3.4\",\"country_code\":\"CN\",\"city\":\"x\"}") << bUS << false << 0
                                                  << QString::fromUtf8("🇨🇳 zh_CN(1.2.3.4)");
        // A's body is used even with a 429 status, so B is never asked.
        QTest::newRow("A's status is not looked at") << json("{\"ip\":\"1.2.3.4\",\"country_code\":\"DE\"}", 429) << bUS << false << 0
                                                     << " zh_DE(1.2.3.4)";
        // With no country code the locale part is just "zh", without an underscore.
        QTest::newRow("A without country_code") << json("{\"ip\":\"2001:db8::1\"}") << bUS << false << 0 << " zh(2001:db8::1)";
        QTest::newRow("A with null country_code") << json("{\"ip\":\"1.2.3.4\",\"country_code\":null}") << bUS << false << 0
                                                  << " zh(1.2.3.4)";
        QTest::newRow("lower-case cn is no flag") << json("{\"ip\":\"1.2.3.4\",\"country_code\":\"cn\"}") << bUS << false << 0
                                                  << " zh_cn(1.2.3.4)";
        // B is asked whenever A's body is not an object with a text ip and a text or null
        // country_code.
        QTest::newRow("A error page: B asked") << FixtureReply{.status = 500, .body = "<html>error</html>"} << bUS << false << 1
                                               << " zh_US(5.6.7.8)";
        QTest::newRow("A without ip: B asked") << json("{\"country_code\":\"CN\"}") << bUS << false << 1 << " zh_US(5.6.7.8)";
        QTest::newRow("A's ip not text: B asked") << json("{\"ip\":1234}") << bUS << false << 1 << " zh_US(5.6.7.8)";
        QTest::newRow("A's country_code not text: B asked") << json("{\"ip\":\"1.2.3.4\",\"country_code\":7}") << bUS << false << 1
                                                            << " zh_US(5.6.7.8)";
        QTest::newRow("A is a list: B asked") << json("[{\"ip\":\"1.2.3.4\"}]") << bUS << false << 1 << " zh_US(5.6.7.8)";
        // The empty reply is never served, since A's address is a port nothing listens on.
        QTest::newRow("A unreachable: B asked") << FixtureReply{} << bUS << true << 1 << " zh_US(5.6.7.8)";
        QTest::newRow("B from China") << FixtureReply{.status = 500} << json("{\"ip\":\"9.9.9.9\",\"country_code\":\"CN\"}") << false << 1
                                      << QString::fromUtf8("🇨🇳 zh_CN(9.9.9.9)");
        // When both services fail the result is a failure whose message is present but empty.
        QTest::newRow("both fail") << FixtureReply{.status = 500} << bDown << false << 1 << QString();
    }
    void getIPAsksAThenB()
    {
        QFETCH(FixtureReply, a);
        QFETCH(FixtureReply, b);
        QFETCH(bool, aUnreachable);
        QFETCH(int, bRequests);
        QFETCH(QString, text);
        m_a->setReply(a);
        m_b->setReply(b);
        if (aUnreachable) {
            // Binds a free loopback port and closes it at once, so a connection there is refused
            // instead of timing out.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            const quint16 closed = probe.serverPort();
            probe.close();
            pointAt(QStringLiteral("http://127.0.0.1:%1").arg(closed));
        }

        const Result<IPInfo> result = TestEnv::run(IPLocation::getIP());

        QCOMPARE(m_a->requestCount(), aUnreachable ? 0 : 1);
        if (!aUnreachable)
            QCOMPARE(m_a->requests().first().target, QByteArray("/"));
        QCOMPARE(m_b->requestCount(), bRequests);
        if (bRequests)
            QCOMPARE(m_b->requests().first().target, QByteArray("/json"));
        if (text.isEmpty()) {
            QVERIFY(result.isFailure());
            QCOMPARE(result.message, std::optional<QString>(QString()));
            return;
        }
        QVERIFY(!result.isFailure());
        QCOMPARE(result.data->toString(), text);
        // A leading space means no flag; every flagged row in the table carries the CN flag.
        QCOMPARE(result.data->flag, text.startsWith(QLatin1Char(' ')) ? QString() : QString::fromUtf8("🇨🇳"));
    }

    void onlyASuccessfulLookupIsKept()
    {
        m_a->setReply(json("{\"ip\":\"1.2.3.4\",\"country_code\":\"CN\"}"));
        // A successful lookup is stored in currentIPInfo.
        TestEnv::run(IPLocation::initIPinfo());
        QVERIFY(IPLocation::currentIPInfo.has_value());
        QCOMPARE(IPLocation::currentIPInfo->ip, QStringLiteral("1.2.3.4"));
        QCOMPARE(IPLocation::currentIPInfo->locale.countryCode, QStringLiteral("CN"));

        m_a->setReply(FixtureReply{.status = 500});
        m_b->setReply(FixtureReply{.status = 500});
        // A failed lookup leaves the stored value untouched.
        const Result<IPInfo> failed = TestEnv::run(IPLocation::getLocalIP());
        QVERIFY(failed.isFailure());
        QCOMPARE(IPLocation::currentIPInfo->ip, QStringLiteral("1.2.3.4"));

        // A later success from B replaces the stored value, here one without a country code.
        m_b->setReply(json("{\"ip\":\"5.6.7.8\"}"));
        TestEnv::run(IPLocation::getLocalIP());
        QCOMPARE(IPLocation::currentIPInfo->toString(), QStringLiteral(" zh(5.6.7.8)"));
    }
};

QTEST_GUILESS_MAIN(TestIpLocation)
#include "tst_ip_location.moc"
