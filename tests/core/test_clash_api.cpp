/*
 * Tests ClashApi against a FakeHttp core on loopback: the method, path, headers and body of each
 * call, the encoding of names in delay paths, acceptance of answers judged by their body, calls
 * that ignore the body, a closed port, and a 5-second deadline. init and cleanup give each test
 * function a fresh server, so `requests` starts empty every time.
 */
#include "build_settings.h"
#include "core/clash_api.h"
#include "fake_http.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

namespace {

// Binds a free port and releases it when `s` is destroyed, giving a port with nothing listening.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort(); // closed again when `s` goes
}

} // namespace

class TestClashApi : public QObject
{
    Q_OBJECT

    FakeHttp *m_core = nullptr;

    // Defaults to the secret "s3cret", which requestsAsSent expects in the Bearer header.
    ClashApi api(const QString &secret = QStringLiteral("s3cret")) { return ClashApi(m_core->baseUrl(), secret); }

private slots:
    void init()
    {
        m_core = new FakeHttp(this);
        QVERIFY(m_core->listen() > 0);
    }
    void cleanup()
    {
        delete m_core;
        m_core = nullptr;
    }

    // Each call's request line, headers and body, as the core sees them.
    void requestsAsSent()
    {
        ClashApi c = api();
        TestEnv::run(c.getProxies());
        TestEnv::run(c.connections());
        TestEnv::run(c.change(QStringLiteral("node A")));
        const Result<bool> mode = TestEnv::run(c.changeMode(ClashModeType::direct));
        QVERIFY(!mode.isFailure());
        QCOMPARE(mode.data, std::optional<bool>(true));
        TestEnv::run(c.closeAllConnections());

        const auto &r = m_core->requests;
        // One recorded request per call, in call order: exactly five.
        QCOMPARE(r.size(), 5);
        QCOMPARE(r[0].method + ' ' + r[0].path, QByteArray("GET /proxies"));
        QCOMPARE(r[1].method + ' ' + r[1].path, QByteArray("GET /connections"));
        // A node change is a PUT to /proxies/proxy with the name in a JSON body rather than in the
        // path.
        QCOMPARE(r[2].method + ' ' + r[2].path, QByteArray("PUT /proxies/proxy"));
        QCOMPARE(QJsonDocument::fromJson(r[2].body).object(), (QJsonObject{{"name", "node A"}}));
        QCOMPARE(r[3].method + ' ' + r[3].path, QByteArray("PATCH /configs"));
        QCOMPARE(QJsonDocument::fromJson(r[3].body).object(), (QJsonObject{{"mode", "direct"}}));
        QCOMPARE(r[4].method + ' ' + r[4].path, QByteArray("DELETE /connections"));
        for (const auto &req : r) {
            QCOMPARE(req.header("Authorization"), QByteArray("Bearer s3cret"));
            // Only PUT and PATCH carry a JSON content type; GET and DELETE send none.
            const bool json = req.method == "PUT" || req.method == "PATCH";
            QCOMPARE(req.header("Content-Type"), json ? QByteArray("application/json") : QByteArray());
        }
    }

    void emptySecretSendsAnEmptyHeader()
    {
        ClashApi c = api(QString());
        TestEnv::run(c.getProxies());
        QCOMPARE(m_core->requests.size(), 1);
        // An empty secret still sends the header, with an empty value.
        QVERIFY(m_core->requests[0].hasHeader("Authorization"));
        QCOMPARE(m_core->requests[0].header("Authorization"), QByteArray());
    }

    void delayAddressesOneNodeOrGroup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("group");
        QTest::newRow("plain") << "node1" << false;
        QTest::newRow("space and non-ASCII") << QStringLiteral("香港 01 Ü") << false;
        QTest::newRow("emoji") << QStringLiteral("🇯🇵 Tokyo") << false;
        QTest::newRow("slash and hash") << QStringLiteral("a/b#c?d%e") << false;
        QTest::newRow("group") << QStringLiteral("proxy") << true;
        QTest::newRow("group with slash") << QStringLiteral("g/1") << true;
    }
    void delayAddressesOneNodeOrGroup()
    {
        QFETCH(QString, name);
        QFETCH(bool, group);
        m_core->handler = [](const FakeHttp::Request &) { return FakeHttp::Answer{200, R"({"delay":42})"}; };
        ClashApi c = api();
        const QJsonObject answer = TestEnv::run(c.delay(name, group));
        QCOMPARE(answer.value("delay").toInt(), 42);

        QCOMPARE(m_core->requests.size(), 1);
        const auto &req = m_core->requests[0];
        const QList<QByteArray> segments = req.path.split('/');
        // Splitting on '/' gives exactly four segments only when the name is one segment, so
        // "a/b#c?d%e" and "g/1" must have '/', '#', '?' and '%' escaped.
        QCOMPARE(segments.size(), 4); // "", kind, name, "delay"
        QCOMPARE(segments[1], group ? QByteArray("group") : QByteArray("proxies"));
        QCOMPARE(QUrl::fromPercentEncoding(segments[2]), name);
        QCOMPARE(segments[3], QByteArray("delay"));
        // Each delay request asks for a 10000 timeout and the probe URL from the build settings.
        QCOMPARE(req.queryItem("timeout"), QStringLiteral("10000"));
        QCOMPARE(req.queryItem("url"), BuildSettings::string("connectivityProbeUrl"));
    }

    // Answers are judged by their body alone.
    void decoding_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("object") << 200 << QByteArray(R"({"proxies":{}})") << true;
        QTest::newRow("object with error status") << 404 << QByteArray(R"({"message":"Resource not found"})") << true;
        QTest::newRow("unauthorized object") << 401 << QByteArray(R"({"message":"Unauthorized"})") << true;
        QTest::newRow("UTF-8 text in object") << 200 << QByteArray("{\"n\":\"\xe9\xa6\x99\xe6\xb8\xaf\"}") << true;
        QTest::newRow("list") << 200 << QByteArray("[1,2]") << false;
        QTest::newRow("string") << 200 << QByteArray(R"("ok")") << false;
        QTest::newRow("number") << 200 << QByteArray("42") << false;
        QTest::newRow("empty") << 200 << QByteArray() << false;
        QTest::newRow("plain text") << 504 << QByteArray("Timeout") << false;
        QTest::newRow("truncated") << 200 << QByteArray(R"({"a":)") << false;
        QTest::newRow("Latin-1 byte in a string") << 200 << QByteArray("{\"n\":\"caf\xe9\"}") << false;
        QTest::newRow("invalid lead byte") << 200 << QByteArray("{\"n\":\"\xff\"}") << false;
        QTest::newRow("overlong slash") << 200 << QByteArray("{\"n\":\"\xc0\xaf\"}") << false;
        QTest::newRow("cut multibyte") << 200 << QByteArray("{\"n\":\"\xe9\xa6\"}") << false;
        // Large answers are decoded on a worker; the same rules hold there.
        const QByteArray filler(200 * 1024, 'x');
        // The 200 KiB filler makes these answers large, and they must follow the same acceptance
        // rules as the small ones.
        QTest::newRow("large object") << 200 << "{\"n\":\"" + filler + "\"}" << true;
        QTest::newRow("large, bad byte at the end") << 200 << "{\"n\":\"" + filler + "\xff\"}" << false;
        QTest::newRow("large list") << 200 << "[\"" + filler + "\"]" << false;
    }
    void decoding()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        // The status is passed through, so rows such as 404 and 401 with object bodies show that
        // acceptance depends on the body alone.
        m_core->handler = [=](const FakeHttp::Request &) { return FakeHttp::Answer{status, body}; };
        ClashApi c = api();
        bool threw = false;
        QJsonObject got;
        try {
            got = TestEnv::run(c.getProxies());
        } catch (const std::exception &) {
            threw = true;
        }
        // Each call must throw exactly when the row is not accepted; accepted bodies must equal
        // the parsed object.
        QCOMPARE(!threw, accepted);
        if (accepted)
            QCOMPARE(got, QJsonDocument::fromJson(body).object());
    }

    void closeAllConnectionsIgnoresTheBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no content") << 204 << QByteArray();
        QTest::newRow("text") << 200 << QByteArray("not json \xff");
    }
    void closeAllConnectionsIgnoresTheBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Both calls must succeed whether the body is empty under 204 or non-JSON text under 200.
        m_core->handler = [=](const FakeHttp::Request &) { return FakeHttp::Answer{status, body}; };
        ClashApi c = api();
        TestEnv::run(c.closeAllConnections());
        TestEnv::run(c.change(QStringLiteral("x")));
        QCOMPARE(m_core->requests.size(), 2);
    }

    void stoppedCore()
    {
        ClashApi c(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), QStringLiteral("s"));
        // These calls throw against the closed port, while changeMode reports failedToDoHTTP with
        // a message in its Result.
        QVERIFY_THROWS_EXCEPTION(std::exception, TestEnv::run(c.connections()));
        QVERIFY_THROWS_EXCEPTION(std::exception, TestEnv::run(c.closeAllConnections()));
        const Result<bool> r = TestEnv::run(c.changeMode(ClashModeType::rules));
        QVERIFY(r.isFailure());
        QCOMPARE(r.errorType, std::optional<ErrorType>(ErrorType::failedToDoHTTP));
        QVERIFY(r.message && !r.message->isEmpty());
    }

    // A core that holds its answer back is abandoned after 5 seconds, body included.
    void deadline()
    {
        // The answer is held for 8000 ms, longer than the deadline, so the window from 4500 to
        // 6500 ms checks abandonment at about 5 seconds.
        m_core->handler = [](const FakeHttp::Request &) { return FakeHttp::Answer{200, R"({"delay":1})", 8000}; };
        ClashApi c = api();
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(std::exception, TestEnv::run(c.delay(QStringLiteral("slow"))));
        QVERIFY2(t.elapsed() >= 4500 && t.elapsed() < 6500, qPrintable(QString::number(t.elapsed())));

        t.restart();
        // changeMode hits the same deadline but returns a failure Result instead of throwing.
        const Result<bool> r = TestEnv::run(c.changeMode(ClashModeType::proxy));
        QVERIFY2(t.elapsed() >= 4500 && t.elapsed() < 6500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(r.isFailure());
        QCOMPARE(r.errorType, std::optional<ErrorType>(ErrorType::failedToDoHTTP));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestClashApi)
#include "test_clash_api.moc"
