// lumora-core's socks, http and shadowsocks outbounds against microsocks, tinyproxy and
// ss-server on loopback, through a configuration written here.
#include "test_env.h"
#include "upstreams.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Past 128 chunks of 0x3FFF bytes, so each direction's nonce carries into its second byte.
constexpr qsizetype kLarge = 3 * 1024 * 1024 + 17;

QJsonObject leaf(const QString &type, const QString &tag, quint16 port, const QJsonObject &extra = {})
{
    QJsonObject o{{"type", type}, {"tag", tag}, {"server", "127.0.0.1"}, {"server_port", port}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

// One lumora-core process, started in initTestCase, serves every test function. Each test picks an
// outbound through the controller and then sends traffic through the mixed inbound. The origin's
// record of requests keeps growing across tests, so each check notes the record's size first and
// looks only at the entries after it.
class ProtocolsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owns the upstream server processes; its destructor kills them when the test object goes
    // away.
    std::unique_ptr<Upstreams> m_up;
    std::unique_ptr<OriginServer> m_origin;
    QProcess m_core;
    // Port of the core's mixed inbound, which takes both SOCKS5 and HTTP proxy clients.
    quint16 m_mixed = 0;
    quint16 m_api = 0;
    // A port that was free when probed; nothing in this test starts a listener on it.
    quint16 m_deadPort = 0;

    QString origin(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_origin->port()).arg(path); }

    // One controller call; the status and the JSON answer.
    std::pair<int, QJsonObject> api(const QByteArray &verb, const QString &path, const QJsonObject &body = {})
    {
        QNetworkAccessManager manager;
        // Controller calls go straight to the core, never through a proxy taken from the
        // environment.
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_api).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // With no body an empty payload is sent, so GET and PUT share one path.
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson());
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If this 30 s cap fires before the reply finishes, the status attribute is unset and
        // reads as 0, and the answer is an empty object.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        delete reply;
        return {status, answer};
    }

    void select(const QString &tag)
    {
        // The controller answers 204 on success. A failed QCOMPARE returns only from this helper,
        // and the calling test carries on.
        QCOMPARE(api("PUT", QStringLiteral("/proxies/select"), {{"name", tag}}).first, 204);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_up = std::make_unique<Upstreams>(m_dir.path());
        m_origin = std::make_unique<OriginServer>();
        QVERIFY2(m_up->startSocks("socks", "127.0.0.2"), qPrintable(m_up->error()));
        // This password contains a colon.
        QVERIFY2(m_up->startSocks("socks-auth", "127.0.0.3", "alice", "s3cret:x"), qPrintable(m_up->error()));
        QVERIFY2(m_up->startHttp("http", "127.0.0.4"), qPrintable(m_up->error()));
        QVERIFY2(m_up->startHttp("http-auth", "127.0.0.5", "bob", "pa55"), qPrintable(m_up->error()));
        QVERIFY2(m_up->startShadowsocks("ss-aes128", "127.0.0.6", "aes-128-gcm", "pw-128"), qPrintable(m_up->error()));
        QVERIFY2(m_up->startShadowsocks("ss-aes256", "127.0.0.7", "aes-256-gcm", "pw-256"), qPrintable(m_up->error()));
        QVERIFY2(m_up->startShadowsocks("ss-chacha", "127.0.0.8", "chacha20-ietf-poly1305", "pw-chacha"), qPrintable(m_up->error()));
        m_deadPort = freeLoopbackPort();

        // tag names the outbound; server names the upstream whose port and method it uses. The
        // password may differ from that upstream's, as in the wrong-password entry aimed at
        // ss-chacha.
        auto ss = [this](const QString &tag, const QString &server, const QString &password) {
            const Upstream &u = m_up->get(server);
            return leaf("shadowsocks", tag, u.port, {{"method", u.method}, {"password", password}});
        };
        // The first seven leaves match the running upstreams. The rest aim at real servers with
        // missing or wrong credentials, at the dead port, or at ss-chacha's port with a 2022
        // method.
        const QJsonArray leaves{
            leaf("socks", "socks", m_up->get("socks").port),
            leaf("socks", "socks-auth", m_up->get("socks-auth").port, {{"username", "alice"}, {"password", "s3cret:x"}}),
            leaf("http", "http", m_up->get("http").port),
            leaf("http", "http-auth", m_up->get("http-auth").port, {{"username", "bob"}, {"password", "pa55"}}),
            ss("ss-aes128", "ss-aes128", "pw-128"),
            ss("ss-aes256", "ss-aes256", "pw-256"),
            ss("ss-chacha", "ss-chacha", "pw-chacha"),
            // What must not get through.
            leaf("socks", "socks-no-credentials", m_up->get("socks-auth").port),
            leaf("socks", "socks-wrong-password", m_up->get("socks-auth").port, {{"username", "alice"}, {"password", "nope"}}),
            leaf("http", "http-no-credentials", m_up->get("http-auth").port),
            leaf("http", "http-wrong-password", m_up->get("http-auth").port, {{"username", "bob"}, {"password", "nope"}}),
            ss("ss-wrong-password", "ss-chacha", "not-the-password"),
            leaf("socks", "dead", m_deadPort),
            leaf("shadowsocks", "ss-2022", m_up->get("ss-chacha").port, {{"method", "2022-blake3-aes-128-gcm"}, {"password", "x"}}),
        };
        QJsonArray outbounds;
        QJsonArray members;
        for (const QJsonValue &v : leaves)
            members.append(v[QStringLiteral("tag")]);
        // The selector lists every leaf tag, so select() can switch to any of them.
        outbounds.append(QJsonObject{{"type", "selector"}, {"tag", "select"}, {"outbounds", members}});
        // Of the three members only http-auth has a working server. The group probes the origin's
        // /generate_204, which the origin answers with 200 and "origin" like any other unknown
        // path.
        outbounds.append(QJsonObject{{"type", "urltest"}, {"tag", "auto"}, {"outbounds", QJsonArray{"dead", "ss-wrong-password", "http-auth"}},
                                     {"url", origin("/generate_204")}, {"interval", "10m"}});
        for (const QJsonValue &v : leaves)
            outbounds.append(v);
        outbounds.append(QJsonObject{{"type", "direct"}, {"tag", "direct"}});

        // Both ports are only probed here; the core binds them once it starts.
        m_mixed = freeLoopbackPort();
        m_api = freeLoopbackPort();
        // With route final set to "select", every connection from the mixed inbound goes to
        // whatever the selector currently has chosen.
        const QJsonObject config{
            {"log", QJsonObject{{"level", "debug"}}},
            {"inbounds", QJsonArray{QJsonObject{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", m_mixed}}}},
            {"outbounds", outbounds},
            {"route", QJsonObject{{"final", "select"}}},
            {"experimental", QJsonObject{{"clash_api", QJsonObject{{"external_controller", QStringLiteral("127.0.0.1:%1").arg(m_api)}}}}},
        };
        const QString configPath = m_dir.filePath("config.json");
        QFile file(configPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
        file.close();
        // The core's stdout and stderr both go to core.log, which cleanup() prints after a failed
        // test.
        m_core.setProcessChannelMode(QProcess::MergedChannels);
        m_core.setStandardOutputFile(m_dir.filePath("core.log"));
        m_core.start(TestEnv::binDir() + "/lumora-core", {"run", "-c", configPath});
        QVERIFY(m_core.waitForStarted());
        // Only the controller port is polled; the tests' first step is a controller call.
        QVERIFY(waitForListener(m_api));
    }

    void cleanupTestCase()
    {
        m_core.kill();
        m_core.waitForFinished();
        // The temporary directory, holding the config and every server log, is kept on failure or
        // when LUMORA_KEEP_LOGS is set.
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("LUMORA_KEEP_LOGS"))
            m_dir.setAutoRemove(false);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            QFile log(m_dir.filePath("core.log"));
            log.open(QIODevice::ReadOnly);
            // Only the last 4000 bytes of the log are printed, after each failed row.
            qWarning().noquote() << "core log (tail):\n" << log.readAll().right(4000);
        }
    }

    // Both directions, many chunks, each through the server the outbound names.
    void carriesBothDirections_data()
    {
        QTest::addColumn<QString>("tag");
        // Via is the protocol the client speaks to the mixed inbound. It is paired with outbounds
        // independently of their type, so both inbound sides are used across the rows.
        QTest::addColumn<int>("via");
        QTest::newRow("socks") << "socks" << int(Via::Socks5);
        QTest::newRow("socks with user/password") << "socks-auth" << int(Via::HttpProxy);
        QTest::newRow("http") << "http" << int(Via::HttpProxy);
        QTest::newRow("http with basic auth") << "http-auth" << int(Via::Socks5);
        QTest::newRow("shadowsocks aes-128-gcm") << "ss-aes128" << int(Via::Socks5);
        QTest::newRow("shadowsocks aes-256-gcm") << "ss-aes256" << int(Via::HttpProxy);
        QTest::newRow("shadowsocks chacha20-ietf-poly1305") << "ss-chacha" << int(Via::Socks5);
    }
    void carriesBothDirections()
    {
        QFETCH(QString, tag);
        QFETCH(int, via);
        select(tag);
        const QHostAddress carrier = m_up->get(tag).source;
        const qsizetype before = m_origin->seen().size();

        // Downloads kLarge bytes of patternBytes from the origin, which the next lines compare
        // byte for byte.
        const Fetched down = fetch(origin(QStringLiteral("/bytes/%1").arg(kLarge)), Via(via), m_mixed);
        QVERIFY2(down.error.isEmpty(), qPrintable(down.error));
        QCOMPARE(down.status, 200);
        QCOMPARE(down.body.size(), kLarge);
        QVERIFY(down.body == patternBytes(kLarge));

        // The upload is pattern bytes 1 to kLarge, so it is kLarge bytes long but offset by one
        // from the download. The origin returns the upload's SHA-1 in hex, which is checked
        // against a local hash.
        const QByteArray upload = patternBytes(kLarge + 1).mid(1);
        const Fetched up = fetch(origin("/sha1"), Via(via), m_mixed, upload);
        QVERIFY2(up.error.isEmpty(), qPrintable(up.error));
        QCOMPARE(up.body, QCryptographicHash::hash(upload, QCryptographicHash::Sha1).toHex());

        // (The urltest group's own first check may also arrive meanwhile, as a HEAD.)
        QCOMPARE(m_origin->peersSince(before, "GET"), QList<QHostAddress>{carrier});
        // Exactly one GET and one POST since the mark, both arriving from the carrier's address.
        QCOMPARE(m_origin->peersSince(before, "POST"), QList<QHostAddress>{carrier});
    }

    void refusesWhatTheServerRefuses_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::newRow("socks server asks for credentials") << "socks-no-credentials";
        QTest::newRow("socks wrong password") << "socks-wrong-password";
        QTest::newRow("http proxy asks for credentials") << "http-no-credentials";
        QTest::newRow("http wrong password") << "http-wrong-password";
        QTest::newRow("shadowsocks wrong password") << "ss-wrong-password";
        QTest::newRow("nobody listening") << "dead";
        QTest::newRow("shadowsocks 2022 method") << "ss-2022";
    }
    // A refused outbound must give the client no HTTP answer: an error, status 0, and no new
    // request at the origin.
    void refusesWhatTheServerRefuses()
    {
        QFETCH(QString, tag);
        select(tag);
        const qsizetype before = m_origin->seen().size();
        // The empty body is a null array, so fetch sends a GET. The 8000 ms transfer timeout caps
        // each row's wait.
        const Fetched got = fetch(origin("/bytes/10"), Via::Socks5, m_mixed, {}, 8000);
        QVERIFY2(!got.error.isEmpty(), qPrintable(QString::number(got.status)));
        QCOMPARE(got.status, 0);
        QCOMPARE(m_origin->seen().size(), before);

        // A delay test fails the same way; live ones give a figure measured through their server.
        const auto [status, answer] = api("GET", QStringLiteral("/proxies/%1/delay?timeout=5000&url=%2").arg(tag, origin("/generate_204")));
        // Either a 503 or a 504 counts as failure, and neither may carry a delay figure.
        QVERIFY2(status == 503 || status == 504, qPrintable(QString::number(status)));
        QVERIFY(!answer.contains("delay"));
    }

    // Each live outbound's delay test must succeed with at least 1 ms, and it must cause exactly
    // one origin request, coming from that outbound's upstream.
    void delayTestsGoThroughTheServer()
    {
        const QStringList live{"socks", "socks-auth", "http", "http-auth", "ss-aes128", "ss-aes256", "ss-chacha"};
        for (const QString &tag : live) {
            const qsizetype before = m_origin->seen().size();
            const auto [status, answer] = api("GET", QStringLiteral("/proxies/%1/delay?timeout=5000&url=%2").arg(tag, origin("/generate_204")));
            QCOMPARE(status, 200);
            QVERIFY(answer.value("delay").toInt() >= 1);
            QCOMPARE(m_origin->peersSince(before), QList<QHostAddress>{m_up->get(tag).source});
        }

        // The urltest group ends at the one member that answers.
        const auto [status, answer] = api("GET", QStringLiteral("/group/auto/delay?timeout=5000&url=%1").arg(origin("/generate_204")));
        QCOMPARE(status, 200);
        // The answer's only key is the member that responded; the dead and wrong-password members
        // are left out.
        QCOMPARE(answer.keys(), QStringList{"http-auth"});
        // The group's chosen member may update after the answer, so the check retries until it
        // matches.
        QTRY_COMPARE(api("GET", "/proxies/auto").second.value("now").toString(), QStringLiteral("http-auth"));
    }

    // A server speaking first (no request from the client) still hears the destination.
    void serverSpeaksFirstThroughShadowsocks()
    {
        // The greeter writes its 11-byte banner as soon as it accepts a connection and never
        // reads.
        QTcpServer greeter;
        QVERIFY(greeter.listen(QHostAddress::LocalHost, 0));
        connect(&greeter, &QTcpServer::newConnection, &greeter, [&greeter] {
            QTcpSocket *s = greeter.nextPendingConnection();
            s->write("220 hello\r\n");
        });
        select("ss-chacha");
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, m_mixed);
        QVERIFY(client.waitForConnected(5000));
        const quint16 port = greeter.serverPort();
        // SOCKS5 greeting: version 5, one method, method 0 (no authentication). The reply is two
        // bytes.
        client.write(QByteArray("\x05\x01\x00", 3));
        QTRY_COMPARE(client.bytesAvailable(), 2);
        client.readAll();
        client.write(QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) + char(port >> 8) + char(port & 0xFF));
        // A reply with an IPv4 address is 10 bytes: version, status, reserved, address type, four
        // address bytes and two port bytes. Only version 5 and status 0 are checked.
        QTRY_VERIFY(client.bytesAvailable() >= 10);
        QCOMPARE(client.read(2), QByteArray("\x05\x00", 2));
        client.read(8);
        // The client has sent no payload, so the banner can arrive only if the outbound opened the
        // server-side connection without waiting for client data.
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() >= 11, 5000);
        QCOMPARE(client.readAll(), QByteArray("220 hello\r\n"));
    }
};

QTEST_MAIN(ProtocolsTest)
#include "test_protocols.moc"
