// The VUZ service and the stand-in core as real processes on loopback.
#include "core/net.h"
#include "foundation/json.h"
#include "platform/vuz_key.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// Listens on port 0 so the OS picks an unused loopback port. The probe closes when it goes out of
// scope, leaving the number free for a child process to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An HTTP server with exact answers: /generate_204, /data/N (N bytes of body) and /hold,
// which never answers. It counts the requests per path.
class LoopbackServer : public QObject
{
public:
    // Each pending connection gets a readyRead handler, and each socket deletes itself once it
    // disconnects.
    LoopbackServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 gives any free loopback port; port() reports 0 if listening failed, which
        // initTestCase checks.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    int hits(const QByteArray &path) const { return m_hits.value(path); }
    // Bytes that arrived for requests of that path.
    qint64 received(const QByteArray &path) const { return m_received.value(path); }
    // m_holds stores QPointers, so a socket that has been deleted reads as null and is not
    // counted; only held sockets still connected count.
    int openHolds() const
    {
        int open = 0;
        for (const auto &socket : m_holds)
            open += socket && socket->state() == QAbstractSocket::ConnectedState;
        return open;
    }
    // A body of `size` 'x' bytes with a matching Content-Length. The same bytes are used both to
    // answer a request and, in the traffic test, as the exact reply expected.
    static QByteArray dataReply(int size)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n"
            + QByteArray(size, 'x');
    }

private:
    // Buffers until the end of the head; any request body is ignored. The path is the second
    // space-separated token, so "GET /data/16 HTTP/1.1" gives "/data/16". The buffer is then
    // dropped, so a later request on the same socket starts fresh.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray path = buffer.split(' ').value(1);
        // Counts everything buffered for this request, the whole head included; the traffic tests
        // compare it with the core's upload counter.
        m_received[path] += buffer.size();
        m_buffers.remove(socket);
        ++m_hits[path];
        // Held sockets get no answer and stay open until the peer or a deletion closes them.
        if (path == "/hold") {
            m_holds.append(socket);
            return;
        }
        if (path == "/generate_204")
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        else if (path.startsWith("/data/"))
            socket->write(dataReply(path.mid(6).toInt()));
        else
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Every answer that is sent ends with a close, matching its Connection: close header.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QByteArray, int> m_hits;
    QHash<QByteArray, qint64> m_received;
    QList<QPointer<QTcpSocket>> m_holds;
};

// A child process whose merged output is kept, and copied to a log shared by all.
class Running
{
public:
    // stdout and stderr are merged. Each readyRead drains into this process's buffer and, when
    // allOutput is non-null, into the shared log. start() returns at once, without waiting for the
    // program to come up.
    Running(const QString &program, const QStringList &args, const QProcessEnvironment &env, QByteArray *allOutput)
        : m_all(allOutput)
    {
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { drain(); });
        m_process.start();
    }
    // Stopping in the destructor means no child outlives the Running object that owns it.
    ~Running() { stop(); }
    QProcess &process() { return m_process; }
    // Drains first, so output not yet announced by a signal is included.
    QByteArray output()
    {
        drain();
        return m_output;
    }
    bool waitForOutput(const QByteArray &text, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return output().contains(text); }, timeoutMs);
    }
    bool waitForExit(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    // Asks the process to end, allows it 3 s, then kills it and waits up to 3 s more; the final
    // drain keeps its last words.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
        drain();
    }

private:
    void drain()
    {
        const QByteArray bytes = m_process.readAllStandardOutput();
        m_output += bytes;
        if (m_all)
            *m_all += bytes;
    }

    QProcess m_process;
    QByteArray m_output;
    QByteArray *m_all;
};

// Sends `out` on a fresh connection and collects the answer until `complete` holds or the
// peer closes.
QByteArray exchange(quint16 port, const QByteArray &out, const std::function<bool(const QByteArray &)> &complete,
                    QTcpSocket *keep = nullptr, int timeoutMs = 4000)
{
    // With `keep`, the caller's socket stays connected for later writes; otherwise the local
    // socket closes on return.
    QTcpSocket own;
    QTcpSocket &socket = keep ? *keep : own;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A connection that never comes up returns empty bytes, which statusOf reads as -1.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return {};
    socket.write(out);
    QByteArray in;
    // Callers judge what arrived; a timeout just ends the wait.
    (void)QTest::qWaitFor([&] {
        in += socket.readAll();
        return complete(in) || socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    in += socket.readAll();
    return in;
}

// A complete HTTP response: head, and as many body bytes as Content-Length says.
bool responseComplete(const QByteArray &in)
{
    // A head with no Content-Length, such as a 204, is complete as soon as it ends; with
    // "Content-Length: 5" it needs end + 4 + 5 bytes. 15 is the length of "content-length:".
    const qsizetype end = in.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QByteArray head = in.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
    return in.size() >= end + 4 + length;
}

// "HTTP/1.1 " is 9 characters, so the three status digits sit at offsets 9 to 11. Empty or
// non-HTTP input gives -1.
int statusOf(const QByteArray &response)
{
    return response.startsWith("HTTP/1.") ? response.mid(9, 3).toInt() : -1;
}

// application/x-www-form-urlencoded, spaces as "+" and "+" itself escaped.
QByteArray formEncode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        // toPercentEncoding turns '+' into %2B and a space into %20, which then becomes '+': "a+b
        // c" is encoded as "a%2Bb+c".
        out += QUrl::toPercentEncoding(name).replace("%20", "+") + '=' + QUrl::toPercentEncoding(value).replace("%20", "+");
    }
    return out;
}

// Input that fails to parse, or is not an object, gives an empty object.
QJsonObject jsonObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Escapes a node name for use as a single path segment: '/' becomes %2F and '#' becomes %23, so
// "JP/Tokyo #2" is neither split nor cut off as a fragment.
QByteArray pathName(const QString &name)
{
    return QUrl::toPercentEncoding(name);
}

// Names that need escaping in a path: an emoji flag, a slash and a hash.
const QString hongKong = QStringLiteral("🇭🇰 Hong Kong 01");
const QString tokyo = QStringLiteral("JP/Tokyo #2");
// outputShowsNoSecret checks that none of these strings appears in any collected output.
const QStringList nodePasswords = {QStringLiteral("ss-password-never-logged"), QStringLiteral("trojan-password-never-logged"),
                                   QStringLiteral("hy2-password-never-logged"), QStringLiteral("ss2-password-never-logged"),
                                   QStringLiteral("tuic-password-never-logged"), QStringLiteral("wg-private-key-never-logged"),
                                   QStringLiteral("hy1-auth-never-logged")};

// The controller API port, and the ports for the first (direct) and second (mixed) inbounds of the
// fixture, as config() assigns them.
struct CorePorts
{
    quint16 controller = 0;
    quint16 direct = 0;
    quint16 mixed = 0;
};

} // namespace

class VuzCoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void controllerAnswersOnlyItsSecretAtItsAddress();
    void proxiesListEveryOutboundInControllerShapes();
    void delayTestsMeasureRealRequests();
    void groupDelayListsMembersThatAnswered();
    void selectorSwitchesOnlyToMembers();
    void routeFollowsModeSelectorAndInbound_data();
    void routeFollowsModeSelectorAndInbound();
    void trafficCountersGrowByRelayedBytes_data();
    void trafficCountersGrowByRelayedBytes();
    void deletingConnectionsClosesThem();
    void urlTestPointsAtMemberThatAnswers();
    void cacheKeepsSelectionAndModeAcrossRuns();
    void unreadableCacheStartsEmptyAndIsReplaced_data();
    void unreadableCacheStartsEmptyAndIsReplaced();

    void serviceRefusesForeignRequestsAndDoesNothing();
    void serviceRunsReplacesAndClosesCore();
    void closeVuzStopsCoreAndExits();
    void killedServiceTakesCoreAlong();

    void outputShowsNoSecret();

private:
    OJson config(const CorePorts &ports) const;
    // Writes the config to a file under m_work and starts the core on it; returns null if the
    // controller never answers.
    std::unique_ptr<Running> startCore(const OJson &config, const CorePorts &ports, const QString &name = {});
    bool controllerUp(quint16 port) const;
    HttpReply api(quint16 port, const QByteArray &verb, const QByteArray &pathAndQuery, const QByteArray &body = {}) const;
    QJsonObject proxy(quint16 port, const QString &name) const;
    // The port goes on the command line, or through the environment as the client's tests do.
    std::unique_ptr<Running> startVuz(quint16 port, bool portFromEnvironment = false);
    // Adds the key field and the Origin the service accepts, then sends the fields form-encoded.
    HttpReply vuzPost(quint16 port, const QByteArray &path, QList<QPair<QString, QString>> fields) const;
    // The folder where the service writes config.json, inside the isolated home.
    QString runFolder() const { return m_home.path() + QStringLiteral("/runtime/lumora-vuz"); }

    // m_home is the isolated home for the service and the key; m_work holds the config and cache
    // files.
    QTemporaryDir m_home;
    QTemporaryDir m_work;
    LoopbackServer m_web;
    OJson m_fixture;
    QString m_secret;
    QString m_key;
    // Collects the output of every child over the whole run. outputShowsNoSecret reads it, and
    // since Qt runs test slots in declaration order it comes last.
    QByteArray m_allOutput;
};

// isolateHome must run before VuzKey::loadOrCreate, so the key is created inside the temporary
// home. A fresh UUID makes the secret unique to this run, so any trace of it in the output can be
// searched for.
void VuzCoreTest::initTestCase()
{
    QVERIFY(m_home.isValid() && m_work.isValid());
    TestEnv::isolateHome(m_home);
    QVERIFY(m_web.port() != 0);
    QFile fixture(TestEnv::sourceDir() + QStringLiteral("/tests/vuz_core/core_config.json"));
    QVERIFY2(fixture.open(QIODevice::ReadOnly), qPrintable(fixture.fileName()));
    m_fixture = OJson::parse(fixture.readAll().toStdString());
    m_secret = QStringLiteral("ctl-secret-") + QUuid::createUuid().toString(QUuid::Id128);
    m_key = VuzKey::loadOrCreate();
    QCOMPARE(m_key.size(), 32);
}

// Adapts the fixture to one test: the controller address and secret, a cache file named by
// controller port, the ports of inbounds 0 and 1, and autoSelect's probe URL pointed at the
// loopback server so its probes are counted.
OJson VuzCoreTest::config(const CorePorts &ports) const
{
    OJson c = m_fixture;
    c["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(ports.controller);
    c["experimental"]["clash_api"]["secret"] = toStd(m_secret);
    c["experimental"]["cache_file"]["path"] = toStd(m_work.filePath(QStringLiteral("cache-%1.db").arg(ports.controller)));
    c["inbounds"][0]["listen_port"] = ports.direct;
    c["inbounds"][1]["listen_port"] = ports.mixed;
    for (auto &outbound : c["outbounds"])
        if (outbound["tag"] == "autoSelect")
            outbound["url"] = "http://127.0.0.1:" + std::to_string(m_web.port()) + "/generate_204";
    return c;
}

bool VuzCoreTest::controllerUp(quint16 port) const
{
    // Only a 200 from /version with the secret counts; a refused connection or any other status
    // means down.
    return api(port, "GET", "/version").status == 200;
}

std::unique_ptr<Running> VuzCoreTest::startCore(const OJson &config, const CorePorts &ports, const QString &name)
{
    const QString file = m_work.filePath(name.isEmpty() ? QStringLiteral("core-%1.json").arg(ports.controller) : name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return nullptr;
    out.write(QByteArray::fromStdString(dumpJson(config)));
    out.close();
    auto core = std::make_unique<Running>(TestEnv::binDir() + QStringLiteral("/lumora-core"),
                                          QStringList{QStringLiteral("run"), QStringLiteral("-c"), file},
                                          QProcessEnvironment::systemEnvironment(), &m_allOutput);
    // Waits until the controller answers or the process exits; the second check tells the two
    // apart, and an early exit logs the core's output.
    if (!QTest::qWaitFor([&] { return controllerUp(ports.controller) || core->process().state() == QProcess::NotRunning; }, 5000)
        || !controllerUp(ports.controller)) {
        qWarning().noquote() << "core did not come up:" << core->output();
        return nullptr;
    }
    return core;
}

HttpReply VuzCoreTest::api(quint16 port, const QByteArray &verb, const QByteArray &pathAndQuery, const QByteArray &body) const
{
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    // StrictMode keeps an already escaped path exactly as given. Every call carries the Bearer
    // secret.
    QNetworkRequest request(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + pathAndQuery, QUrl::StrictMode));
    request.setRawHeader("Authorization", "Bearer " + m_secret.toUtf8());
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return TestEnv::run(sendHttp(nam, request, verb, body));
}

QJsonObject VuzCoreTest::proxy(quint16 port, const QString &name) const
{
    return jsonObject(api(port, "GET", "/proxies/" + pathName(name)).body);
}

std::unique_ptr<Running> VuzCoreTest::startVuz(quint16 port, bool portFromEnvironment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No sing-box here: the service must fall back to the stand-in beside the client.
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.remove(QStringLiteral("LUMORA_SING_BOX"));
    env.remove(QStringLiteral("LUMORA_SETTINGS"));
    QStringList args{QStringLiteral("--port"), QString::number(port)};
    // With the port in the environment, no arguments are passed at all.
    if (portFromEnvironment) {
        env.insert(QStringLiteral("LUMORA_VUZ_PORT"), QString::number(port));
        args.clear();
    }
    auto vuz = std::make_unique<Running>(TestEnv::binDir() + QStringLiteral("/vuz/vuz"), args, env, &m_allOutput);
    // Readiness is judged from the service's own "listening on" line for that port.
    if (!vuz->waitForOutput("listening on 127.0.0.1:" + QByteArray::number(port))) {
        qWarning().noquote() << "vuz did not come up:" << vuz->output();
        return nullptr;
    }
    return vuz;
}

HttpReply VuzCoreTest::vuzPost(quint16 port, const QByteArray &path, QList<QPair<QString, QString>> fields) const
{
    fields.append({QStringLiteral("key"), m_key});
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl("http://127.0.0.1:" + QString::number(port) + QString::fromLatin1(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The same Origin that the refusal test treats as the only accepted one.
    request.setRawHeader("Origin", "http://127.0.0.1:9413");
    return TestEnv::run(sendHttp(nam, request, "POST", formEncode(fields)));
}

void VuzCoreTest::controllerAnswersOnlyItsSecretAtItsAddress()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(ports.controller);
    const QByteArray secret = m_secret.toUtf8();
    const QByteArray body = R"({"name":"block"})";

    struct Case
    {
        const char *what;
        QByteArray headers;
        int status;
    };
    // Every request tries to switch the selector; only the last may.
    const QList<Case> cases = {
        {"no Authorization", "Host: " + host + "\r\n", 401},
        {"wrong secret", "Host: " + host + "\r\nAuthorization: Bearer ctl-secret-wrong\r\n", 401},
        {"secret with a suffix", "Host: " + host + "\r\nAuthorization: Bearer " + secret + "x\r\n", 401},
        {"secret without Bearer", "Host: " + host + "\r\nAuthorization: " + secret + "\r\n", 401},
        {"Basic scheme", "Host: " + host + "\r\nAuthorization: Basic " + secret + "\r\n", 401},
        {"empty Bearer", "Host: " + host + "\r\nAuthorization: Bearer \r\n", 401},
        {"foreign Host", "Host: evil.example:" + QByteArray::number(ports.controller) + "\r\nAuthorization: Bearer " + secret + "\r\n", 403},
        {"localhost Host", "Host: localhost:" + QByteArray::number(ports.controller) + "\r\nAuthorization: Bearer " + secret + "\r\n", 403},
        {"no Host", "Authorization: Bearer " + secret + "\r\n", 403},
        {"right secret and Host", "Host: " + host + "\r\nAuthorization: Bearer " + secret + "\r\n", 204},
    };
    for (const Case &c : cases) {
        const QByteArray request = "PUT /proxies/proxy HTTP/1.1\r\n" + c.headers + "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        const QByteArray response = exchange(ports.controller, request, responseComplete);
        QVERIFY2(statusOf(response) == c.status, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.what), QString::fromUtf8(response))));
        const QString now = proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("now")).toString();
        // The selector is read back after every case, so a refused request that still switched it
        // would fail on its own row.
        QVERIFY2(now == QLatin1String(c.status == 204 ? "block" : "autoSelect"), c.what);
    }
}

void VuzCoreTest::proxiesListEveryOutboundInControllerShapes()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    OJson c = config(ports);
    // A TUN inbound is skipped, not fatal.
    c["inbounds"].push_back(OJson{{"tag", "tun-RealIP"}, {"stack", "gvisor"}, {"type", "tun"}, {"address", {"172.19.0.1/30"}},
                                  {"mtu", 9000}, {"sniff", true}, {"strict_route", false}, {"auto_route", true}});
    auto core = startCore(c, ports);
    QVERIFY(core);
    QVERIFY(core->output().contains("inbound/tun[tun-RealIP]: not supported by this core; skipped"));

    const HttpReply reply = api(ports.controller, "GET", "/proxies");
    QCOMPARE(reply.status, 200);
    const QJsonObject proxies = jsonObject(reply.body).value(QStringLiteral("proxies")).toObject();
    const QList<QPair<QString, QString>> types = {
        {QStringLiteral("proxy"), QStringLiteral("Selector")},       {QStringLiteral("autoSelect"), QStringLiteral("URLTest")},
        {QStringLiteral("freedom"), QStringLiteral("Direct")},       {QStringLiteral("block"), QStringLiteral("Reject")},
        {QStringLiteral("dns-out"), QStringLiteral("DNS")},          {hongKong, QStringLiteral("Shadowsocks")},
        {tokyo, QStringLiteral("VMess")},                            {QStringLiteral("美国 03"), QStringLiteral("Trojan")},
        {QStringLiteral("vless-sg"), QStringLiteral("VLESS")},       {QStringLiteral("hy2 de"), QStringLiteral("Hysteria2")},
        {QStringLiteral("a+b c"), QStringLiteral("Shadowsocks")},    {QStringLiteral("tuic-us"), QStringLiteral("TUIC")},
        {QStringLiteral("wg-nl"), QStringLiteral("WireGuard")},      {QStringLiteral("socks-lan"), QStringLiteral("SOCKS")},
        {QStringLiteral("http-lan"), QStringLiteral("HTTP")},        {QStringLiteral("hy1"), QStringLiteral("Hysteria")},
    };
    // Each tag must report its type, a name equal to the tag, a boolean udp and a history array.
    for (const auto &[tag, type] : types) {
        const QJsonObject info = proxies.value(tag).toObject();
        QVERIFY2(info.value(QStringLiteral("type")).toString() == type, qPrintable(tag));
        QCOMPARE(info.value(QStringLiteral("name")).toString(), tag);
        QVERIFY2(info.value(QStringLiteral("udp")).isBool(), qPrintable(tag));
        QVERIFY2(info.value(QStringLiteral("history")).isArray(), qPrintable(tag));
    }
    QCOMPARE(proxies.value(QStringLiteral("http-lan")).toObject().value(QStringLiteral("udp")).toBool(), false);
    QCOMPARE(proxies.value(QStringLiteral("freedom")).toObject().value(QStringLiteral("udp")).toBool(), true);

    // The expected members are read from the same config, so their order is compared exactly.
    QStringList selectorMembers;
    QStringList nodes;
    for (const auto &o : c["outbounds"]) {
        if (o["tag"] == "proxy")
            for (const auto &m : o["outbounds"])
                selectorMembers.append(fromStd(m.get<std::string>()));
        if (o["tag"] == "autoSelect")
            for (const auto &m : o["outbounds"])
                nodes.append(fromStd(m.get<std::string>()));
    }
    const QJsonObject selector = proxies.value(QStringLiteral("proxy")).toObject();
    QCOMPARE(selector.value(QStringLiteral("now")).toString(), QStringLiteral("autoSelect"));
    QCOMPARE(selector.value(QStringLiteral("all")).toVariant().toStringList(), selectorMembers);
    const QJsonObject urlTest = proxies.value(QStringLiteral("autoSelect")).toObject();
    QCOMPARE(urlTest.value(QStringLiteral("all")).toVariant().toStringList(), nodes);
    // No member answers its probe, so it points at the first.
    QCOMPARE(urlTest.value(QStringLiteral("now")).toString(), hongKong);
    // Outbounds that are not groups carry no "now" field.
    QVERIFY(!proxies.value(QStringLiteral("freedom")).toObject().contains(QStringLiteral("now")));

    // One outbound by a name that needs escaping in the path.
    const QJsonObject single = proxy(ports.controller, tokyo);
    QCOMPARE(single.value(QStringLiteral("name")).toString(), tokyo);
    QCOMPARE(single.value(QStringLiteral("type")).toString(), QStringLiteral("VMess"));
    QCOMPARE(api(ports.controller, "GET", "/proxies/" + pathName(QStringLiteral("no such node"))).status, 404);

    const QJsonObject configs = jsonObject(api(ports.controller, "GET", "/configs").body);
    QCOMPARE(configs.value(QStringLiteral("mode")).toString(), QStringLiteral("rules"));
    QCOMPARE(configs.value(QStringLiteral("mode-list")).toVariant().toStringList(),
             (QStringList{QStringLiteral("rules"), QStringLiteral("direct"), QStringLiteral("proxy")}));

    const QJsonObject connections = jsonObject(api(ports.controller, "GET", "/connections").body);
    for (const char *key : {"downloadTotal", "uploadTotal", "memory"})
        QVERIFY2(connections.value(QLatin1String(key)).isDouble(), key);
    QVERIFY(connections.value(QStringLiteral("connections")).isArray());
    // memory must be a number above zero, not merely present.
    QVERIFY(connections.value(QStringLiteral("memory")).toDouble() > 0);
}

// One successful test through freedom hits the server exactly once, and the outbound's history
// records that same delay.
void VuzCoreTest::delayTestsMeasureRealRequests()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);
    // The probe URL is percent-encoded so it can be passed as a query value.
    const QByteArray probe = QUrl::toPercentEncoding("http://127.0.0.1:" + QString::number(m_web.port()) + "/generate_204");
    const QByteArray hold = QUrl::toPercentEncoding("http://127.0.0.1:" + QString::number(m_web.port()) + "/hold");

    const int hitsBefore = m_web.hits("/generate_204");
    HttpReply reply = api(ports.controller, "GET", "/proxies/freedom/delay?timeout=3000&url=" + probe);
    QCOMPARE(reply.status, 200);
    const int delay = jsonObject(reply.body).value(QStringLiteral("delay")).toInt();
    QVERIFY(delay >= 1);
    QCOMPARE(m_web.hits("/generate_204"), hitsBefore + 1);
    const QJsonArray history = proxy(ports.controller, QStringLiteral("freedom")).value(QStringLiteral("history")).toArray();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().toObject().value(QStringLiteral("delay")).toInt(), delay);

    struct Case
    {
        QString name;
        QByteArray url;
        QByteArray timeout;
        int status;
        const char *message;
    };
    // Unreachable nodes and block give 503. /hold never answers, so the 300 ms timeout gives 504.
    // An unknown name gives 404, and a timeout that is not a number gives 400.
    const QList<Case> failing = {
        {hongKong, probe, "3000", 503, "An error occurred in the delay test"},
        {tokyo, probe, "3000", 503, "An error occurred in the delay test"},
        {QStringLiteral("block"), probe, "3000", 503, "An error occurred in the delay test"},
        // The selector stands for autoSelect, which stands for a node nobody can reach.
        {QStringLiteral("proxy"), probe, "3000", 503, "An error occurred in the delay test"},
        {QStringLiteral("freedom"), hold, "300", 504, "Timeout"},
        {QStringLiteral("no such node"), probe, "3000", 404, "Resource not found"},
        {QStringLiteral("freedom"), probe, "soon", 400, "Body invalid"},
    };
    for (const Case &c : failing) {
        reply = api(ports.controller, "GET", "/proxies/" + pathName(c.name) + "/delay?timeout=" + c.timeout + "&url=" + c.url);
        QVERIFY2(reply.status == c.status, qPrintable(c.name + QLatin1Char(' ') + QString::number(reply.status)));
        QCOMPARE(jsonObject(reply.body).value(QStringLiteral("message")).toString(), QLatin1String(c.message));
        QVERIFY(!jsonObject(reply.body).contains(QStringLiteral("delay")));
    }
    // A failed test clears what an earlier one recorded.
    QVERIFY(proxy(ports.controller, QStringLiteral("freedom")).value(QStringLiteral("history")).toArray().isEmpty());
    // No failing case reached /generate_204: the hold case went to /hold, and the others never got
    // through.
    QCOMPARE(m_web.hits("/generate_204"), hitsBefore + 1);
}

// Only members that answered appear as keys. Through the selector, freedom is the only member that
// answers.
void VuzCoreTest::groupDelayListsMembersThatAnswered()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);
    const QByteArray probe = QUrl::toPercentEncoding("http://127.0.0.1:" + QString::number(m_web.port()) + "/generate_204");

    HttpReply reply = api(ports.controller, "GET", "/group/proxy/delay?timeout=3000&url=" + probe);
    QCOMPARE(reply.status, 200);
    QJsonObject delays = jsonObject(reply.body);
    QCOMPARE(delays.keys(), QStringList{QStringLiteral("freedom")});
    QVERIFY(delays.value(QStringLiteral("freedom")).toInt() >= 1);

    // The automatic group tests with its own URL; none of its members answers.
    reply = api(ports.controller, "GET", "/group/autoSelect/delay?timeout=3000&url=" + probe);
    QCOMPARE(reply.status, 200);
    QVERIFY(jsonObject(reply.body).isEmpty());

    // Asking for the group delay of something that is not a group gets 404, the same as an unknown
    // name.
    QCOMPARE(api(ports.controller, "GET", "/group/freedom/delay?timeout=3000&url=" + probe).status, 404);
    QCOMPARE(api(ports.controller, "GET", "/group/nothing/delay?timeout=3000&url=" + probe).status, 404);
}

// The rows depend on their order: after the third row the selector stays on "a+b c". A non-member,
// a body without "name", invalid JSON and a target that is not a selector all get 400; an unknown
// group gets 404.
void VuzCoreTest::selectorSwitchesOnlyToMembers()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);
    struct Case
    {
        QString group;
        QByteArray body;
        int status;
        QString nowAfter;
    };
    const QList<Case> cases = {
        {QStringLiteral("proxy"), R"({"name":"freedom"})", 204, QStringLiteral("freedom")},
        {QStringLiteral("proxy"), R"({"name":"JP/Tokyo #2"})", 204, tokyo},
        {QStringLiteral("proxy"), R"({"name":"a+b c"})", 204, QStringLiteral("a+b c")},
        {QStringLiteral("proxy"), R"({"name":"not a member"})", 400, QStringLiteral("a+b c")},
        {QStringLiteral("proxy"), R"({"nom":"freedom"})", 400, QStringLiteral("a+b c")},
        {QStringLiteral("proxy"), "not json", 400, QStringLiteral("a+b c")},
        {QStringLiteral("freedom"), R"({"name":"block"})", 400, QStringLiteral("a+b c")},
        {QStringLiteral("autoSelect"), R"({"name":"hy1"})", 400, QStringLiteral("a+b c")},
        {QStringLiteral("nothing"), R"({"name":"block"})", 404, QStringLiteral("a+b c")},
    };
    for (const Case &c : cases) {
        const HttpReply reply = api(ports.controller, "PUT", "/proxies/" + pathName(c.group), c.body);
        QVERIFY2(reply.status == c.status, c.body.constData());
        QCOMPARE(proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("now")).toString(), c.nowAfter);
    }
}

void VuzCoreTest::routeFollowsModeSelectorAndInbound_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("reaches");

    // 127.0.0.1 is private and always leaves directly; "localhost" is a name, so the mode decides.
    QTest::newRow("rules, private address") << "rules" << "autoSelect" << "http" << "127.0.0.1" << true;
    QTest::newRow("rules, name, final goes to an unusable node") << "rules" << "autoSelect" << "http" << "localhost" << false;
    QTest::newRow("proxy, private address still direct") << "proxy" << "autoSelect" << "socks" << "127.0.0.1" << true;
    QTest::newRow("proxy, name, unusable node") << "proxy" << "autoSelect" << "socks" << "localhost" << false;
    QTest::newRow("proxy, name, selector on freedom") << "proxy" << "freedom" << "socks" << "localhost" << true;
    QTest::newRow("proxy, name, selector on block") << "proxy" << "block" << "http" << "localhost" << false;
    QTest::newRow("direct, name, selector on block") << "direct" << "block" << "http" << "localhost" << true;
    QTest::newRow("Direct spelt otherwise, socks") << "Direct" << "block" << "socks" << "localhost" << true;
    QTest::newRow("client's direct inbound ignores the mode") << "proxy" << "block" << "direct-inbound" << "localhost" << true;
}

void VuzCoreTest::routeFollowsModeSelectorAndInbound()
{
    QFETCH(QString, mode);
    QFETCH(QString, selected);
    QFETCH(QString, via);
    QFETCH(QString, host);
    QFETCH(bool, reaches);

    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);
    // The mode is sent as written and must be stored lower-cased, so "Direct" reads back as
    // "direct".
    QCOMPARE(api(ports.controller, "PATCH", "/configs", R"({"mode":")" + mode.toUtf8() + R"("})").status, 204);
    QCOMPARE(jsonObject(api(ports.controller, "GET", "/configs").body).value(QStringLiteral("mode")).toString(), mode.toLower());
    QCOMPARE(api(ports.controller, "PUT", "/proxies/proxy", R"({"name":")" + selected.toUtf8() + R"("})").status, 204);

    QNetworkAccessManager nam;
    if (via == QLatin1String("socks"))
        nam.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), ports.mixed));
    else
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), via == QLatin1String("http") ? ports.mixed : ports.direct));
    const int hitsBefore = m_web.hits("/data/16");
    const QUrl url(QStringLiteral("http://%1:%2/data/16").arg(host).arg(m_web.port()));
    // The 4 s timeout bounds the rows that never reach the server.
    const HttpReply reply = TestEnv::run(sendHttp(nam, QNetworkRequest(url), "GET", {}, {std::chrono::milliseconds(4000)}));
    if (reaches) {
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray(16, 'x'));
        QCOMPARE(m_web.hits("/data/16"), hitsBefore + 1);
    } else {
        // An unreachable row must not reach the server. When the selector leads to autoSelect, the
        // core logs a refusal naming hongKong, the member autoSelect points at when no probe
        // answers.
        QVERIFY(reply.status != 200);
        QCOMPARE(m_web.hits("/data/16"), hitsBefore);
        if (selected == QLatin1String("autoSelect"))
            QVERIFY(core->waitForOutput(("refused: outbound/shadowsocks[" + hongKong + "]").toUtf8()));
    }
}

// Each row uses a different size, so each has its own /data path and its own received counter.
void VuzCoreTest::trafficCountersGrowByRelayedBytes_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<int>("size");
    QTest::newRow("SOCKS5") << "socks" << 5000;
    QTest::newRow("HTTP CONNECT") << "connect" << 5001;
    QTest::newRow("plain HTTP forwarded") << "forward" << 5002;
}

void VuzCoreTest::trafficCountersGrowByRelayedBytes()
{
    QFETCH(QString, via);
    QFETCH(int, size);
    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);
    const QJsonObject before = jsonObject(api(ports.controller, "GET", "/connections").body);

    // The handshakes by hand, so the bytes after them are known exactly.
    const QByteArray target = "127.0.0.1:" + QByteArray::number(m_web.port());
    const QByteArray path = "/data/" + QByteArray::number(size);
    QByteArray handshake;
    QByteArray handshakeReply;
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";
    if (via == QLatin1String("socks")) {
        handshake = QByteArray("\x05\x01\x00", 3) + QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
        handshake += char(m_web.port() >> 8);
        handshake += char(m_web.port() & 0xff);
        handshakeReply = QByteArray("\x05\x00", 2) + QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    } else if (via == QLatin1String("connect")) {
        handshake = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
        handshakeReply = "HTTP/1.1 200 Connection established\r\n\r\n";
    } else {
        // Forwarding sends the absolute URL to the proxy with no handshake, and handshakeReply
        // stays empty.
        request = "GET http://" + target + path + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: keep-alive\r\n\r\n";
    }
    const QByteArray answer = LoopbackServer::dataReply(size);

    QTcpSocket client;
    QByteArray in;
    if (!handshake.isEmpty()) {
        in = exchange(ports.mixed, handshake, [&](const QByteArray &got) { return got.size() >= handshakeReply.size(); }, &client);
        QCOMPARE(in, handshakeReply);
        client.write(request);
    } else {
        // The predicate holds at once, so this only connects and sends; the reading happens below.
        exchange(ports.mixed, request, [](const QByteArray &) { return true; }, &client);
    }
    QVERIFY(QTest::qWaitFor([&] {
        in += client.readAll();
        return client.state() == QAbstractSocket::UnconnectedState;
    }, 5000));
    in += client.readAll();
    // Everything after the handshake reply must match the server's answer byte for byte.
    QCOMPARE(in.mid(handshakeReply.size()), answer);

    QJsonObject after;
    // Waits until the connection list is empty, so the totals include the connection that just
    // closed.
    QVERIFY(QTest::qWaitFor([&] {
        after = jsonObject(api(ports.controller, "GET", "/connections").body);
        return after.value(QStringLiteral("connections")).toArray().isEmpty();
    }, 3000));
    // Up: what reached the server; down: what reached the client.
    QCOMPARE(qint64(after.value(QStringLiteral("uploadTotal")).toDouble() - before.value(QStringLiteral("uploadTotal")).toDouble()),
             m_web.received(path));
    QVERIFY(m_web.received(path) > 0);
    QCOMPARE(qint64(after.value(QStringLiteral("downloadTotal")).toDouble() - before.value(QStringLiteral("downloadTotal")).toDouble()),
             qint64(answer.size()));
}

void VuzCoreTest::deletingConnectionsClosesThem()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    auto core = startCore(config(ports), ports);
    QVERIFY(core);

    // Two held connections: one tunnelled with CONNECT, one forwarded as a plain request.
    const qint64 receivedBefore = m_web.received("/hold");
    const QByteArray target = "127.0.0.1:" + QByteArray::number(m_web.port());
    QTcpSocket tunnel;
    const QByteArray established = exchange(ports.mixed, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                                            [](const QByteArray &got) { return got.contains("\r\n\r\n"); }, &tunnel);
    QCOMPARE(statusOf(established), 200);
    const QByteArray hold = "GET /hold HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    tunnel.write(hold);
    QTcpSocket forwarded;
    exchange(ports.mixed, "GET http://" + target + "/hold HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: keep-alive\r\n\r\n",
             [](const QByteArray &) { return true; }, &forwarded);
    // Waits until both requests have reached the server and are being held.
    QVERIFY(QTest::qWaitFor([&] { return m_web.openHolds() == 2; }, 3000));

    const QJsonArray open = jsonObject(api(ports.controller, "GET", "/connections").body).value(QStringLiteral("connections")).toArray();
    QCOMPARE(open.size(), 2);
    qint64 uploaded = 0;
    for (const QJsonValue &value : open) {
        const QJsonObject c = value.toObject();
        const QJsonObject meta = c.value(QStringLiteral("metadata")).toObject();
        QCOMPARE(meta.value(QStringLiteral("destinationIP")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(meta.value(QStringLiteral("destinationPort")).toString(), QString::number(m_web.port()));
        QCOMPARE(meta.value(QStringLiteral("type")).toString(), QStringLiteral("mixed/HTTP/Socks0"));
        QCOMPARE(meta.value(QStringLiteral("network")).toString(), QStringLiteral("tcp"));
        QCOMPARE(c.value(QStringLiteral("chains")).toVariant().toStringList(), QStringList{QStringLiteral("freedom")});
        uploaded += qint64(c.value(QStringLiteral("upload")).toDouble());
        QCOMPARE(c.value(QStringLiteral("download")).toDouble(), 0.0);
        QVERIFY(!c.value(QStringLiteral("id")).toString().isEmpty());
        QVERIFY(c.value(QStringLiteral("rule")).toString().contains(QStringLiteral("ip_is_private")));
    }
    // Each connection counts what it carried to the server, the rewritten request included.
    QCOMPARE(uploaded, m_web.received("/hold") - receivedBefore);

    // Deleting the connections must close both client sockets and both held sockets on the server
    // side.
    QCOMPARE(api(ports.controller, "DELETE", "/connections").status, 204);
    QVERIFY(QTest::qWaitFor([&] {
        return tunnel.state() == QAbstractSocket::UnconnectedState && forwarded.state() == QAbstractSocket::UnconnectedState;
    }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return m_web.openHolds() == 0; }, 3000));
    QVERIFY(jsonObject(api(ports.controller, "GET", "/connections").body).value(QStringLiteral("connections")).toArray().isEmpty());
}

void VuzCoreTest::urlTestPointsAtMemberThatAnswers()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    OJson c = config(ports);
    // Unreachable nodes come first and freedom third, so pointing at freedom proves the probe
    // results were used rather than the list order.
    for (auto &outbound : c["outbounds"])
        if (outbound["tag"] == "autoSelect")
            outbound["outbounds"] = OJson::array({toStd(hongKong), "block", "freedom", toStd(tokyo)});
    const int hitsBefore = m_web.hits("/generate_204");
    auto core = startCore(c, ports);
    QVERIFY(core);
    // The first probe round at start finds that only "freedom" answers.
    QVERIFY(QTest::qWaitFor([&] {
        return proxy(ports.controller, QStringLiteral("autoSelect")).value(QStringLiteral("now")).toString() == QLatin1String("freedom");
    }, 5000));
    QVERIFY(m_web.hits("/generate_204") > hitsBefore);
    QCOMPARE(proxy(ports.controller, QStringLiteral("freedom")).value(QStringLiteral("history")).toArray().size(), 1);
    // The selector's own history follows the member it ends at.
    QCOMPARE(proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("history")).toArray().size(), 1);

    // This query names a different URL, yet freedom still answers, which matches the group probing
    // its own configured URL.
    const HttpReply reply = api(ports.controller, "GET", "/group/autoSelect/delay?timeout=3000&url=http%3A%2F%2F127.0.0.1%3A1%2F");
    QCOMPARE(jsonObject(reply.body).keys(), QStringList{QStringLiteral("freedom")});

    // With the selector on autoSelect, a name in proxy mode now leaves directly.
    QCOMPARE(api(ports.controller, "PATCH", "/configs", R"({"mode":"proxy"})").status, 204);
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), ports.mixed));
    const HttpReply through = TestEnv::run(
        sendHttp(nam, QNetworkRequest(QUrl(QStringLiteral("http://localhost:%1/data/3").arg(m_web.port()))), "GET"));
    QCOMPARE(through.body, QByteArray("xxx"));
}

void VuzCoreTest::cacheKeepsSelectionAndModeAcrossRuns()
{
    const CorePorts ports{freePort(), freePort(), freePort()};
    const OJson c = config(ports);
    const QString cachePath = fromStd(c["experimental"]["cache_file"]["path"].get<std::string>());
    // The cache is named by controller port and ports can repeat, so an old file is removed first.
    QFile::remove(cachePath);
    {
        auto core = startCore(c, ports);
        QVERIFY(core);
        QCOMPARE(api(ports.controller, "PUT", "/proxies/proxy", R"({"name":"JP/Tokyo #2"})").status, 204);
        QCOMPARE(api(ports.controller, "PATCH", "/configs", R"({"mode":"direct"})").status, 204);
        // An unknown mode changes nothing.
        QCOMPARE(api(ports.controller, "PATCH", "/configs", R"({"mode":"sideways"})").status, 204);
    }
    // The cache must be readable by neither group nor others. Each block's Running stops its core
    // before the next start on the same ports.
    QCOMPARE(QFileInfo(cachePath).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    {
        auto core = startCore(c, ports);
        QVERIFY(core);
        QCOMPARE(proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("now")).toString(), tokyo);
        QCOMPARE(jsonObject(api(ports.controller, "GET", "/configs").body).value(QStringLiteral("mode")).toString(), QStringLiteral("direct"));
    }
    // A profile without that node falls back to the selector's default.
    OJson other = c;
    for (auto &outbound : other["outbounds"])
        if (outbound["tag"] == "proxy")
            outbound["outbounds"] = OJson::array({"freedom", "block", "autoSelect", toStd(hongKong)});
    // A separate file name, so the first run's config file is left as it was.
    auto core = startCore(other, ports, QStringLiteral("other.json"));
    QVERIFY(core);
    QCOMPARE(proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("now")).toString(), QStringLiteral("autoSelect"));
    QCOMPARE(jsonObject(api(ports.controller, "GET", "/configs").body).value(QStringLiteral("mode")).toString(), QStringLiteral("direct"));
}

// Random noise, a binary header, well-formed JSON of the wrong shape, and an empty file.
void VuzCoreTest::unreadableCacheStartsEmptyAndIsReplaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QByteArray noise(4096, Qt::Uninitialized);
    for (char &b : noise)
        b = char(QRandomGenerator::global()->bounded(256));
    QTest::newRow("random bytes") << noise;
    QTest::newRow("another core's database header") << QByteArray("\x00\x00\x00\x00\xed\xda\x0c\xed\x02\x00\x00\x00", 12) + QByteArray(4084, '\0');
    QTest::newRow("JSON of another shape") << QByteArray(R"({"mode":"direct","selected":{"proxy":"freedom"}})");
    QTest::newRow("empty") << QByteArray();
}

// A cache it cannot read leaves the core on its defaults, autoSelect and rules. Switching the
// selector then writes a new cache of at least 10 bytes, which the next run reads back.
void VuzCoreTest::unreadableCacheStartsEmptyAndIsReplaced()
{
    QFETCH(QByteArray, content);
    const CorePorts ports{freePort(), freePort(), freePort()};
    const OJson c = config(ports);
    const QString cachePath = fromStd(c["experimental"]["cache_file"]["path"].get<std::string>());
    QFile file(cachePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    {
        auto core = startCore(c, ports);
        QVERIFY(core);
        QCOMPARE(proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("now")).toString(), QStringLiteral("autoSelect"));
        QCOMPARE(jsonObject(api(ports.controller, "GET", "/configs").body).value(QStringLiteral("mode")).toString(), QStringLiteral("rules"));
        QCOMPARE(api(ports.controller, "PUT", "/proxies/proxy", R"({"name":"freedom"})").status, 204);
    }
    QVERIFY(QFileInfo(cachePath).size() >= 10);
    auto core = startCore(c, ports);
    QVERIFY(core);
    QCOMPARE(proxy(ports.controller, QStringLiteral("proxy")).value(QStringLiteral("now")).toString(), QStringLiteral("freedom"));
}

void VuzCoreTest::serviceRefusesForeignRequestsAndDoesNothing()
{
    const quint16 vuzPort = freePort();
    auto vuz = startVuz(vuzPort);
    QVERIFY(vuz);
    const CorePorts first{freePort(), freePort(), freePort()};
    const QString firstConfig = fromStd(dumpJson(config(first)));
    // The first core is started through the service, so the refusal cases below have a running
    // core they must leave alone.
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), firstConfig}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return controllerUp(first.controller); }, 5000));

    const CorePorts second{freePort(), freePort(), freePort()};
    const QString secondConfig = fromStd(dumpJson(config(second)));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(vuzPort);
    const QByteArray origin = "http://127.0.0.1:9413";
    QString wrongKey = m_key;
    // Differs from the key in the first character only.
    wrongKey[0] = wrongKey[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');

    struct Case
    {
        const char *what;
        QByteArray host;
        QByteArray origin; // empty: no Origin header
        QString key;       // empty: no key field
        QByteArray query = {};
    };
    const QList<Case> cases = {
        {"no key", host, origin, {}},
        {"wrong key", host, origin, wrongKey},
        {"key cut short", host, origin, m_key.left(31)},
        {"key with more", host, origin, m_key + QLatin1Char('0')},
        {"key in the query, not the form", host, origin, {}, "?key=" + m_key.toLatin1()},
        {"no Origin", host, {}, m_key},
        {"foreign Origin", host, "http://evil.example", m_key},
        {"null Origin", host, "null", m_key},
        {"Origin on another port", host, "http://127.0.0.1:8080", m_key},
        {"foreign Host", "evil.example:" + QByteArray::number(vuzPort), origin, m_key},
        {"localhost Host", "localhost:" + QByteArray::number(vuzPort), origin, m_key},
        {"Host on another port", "127.0.0.1:1", origin, m_key},
    };
    // Each case is tried on all three endpoints with raw requests, so headers can be left out, and
    // every one must get 403.
    for (const Case &c : cases) {
        for (const QByteArray path : {"/run_core", "/close_core", "/close_vuz"}) {
            QList<QPair<QString, QString>> fields;
            if (path == "/run_core")
                fields = {{QStringLiteral("config"), secondConfig}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}};
            if (!c.key.isEmpty())
                fields.append({QStringLiteral("key"), c.key});
            const QByteArray body = formEncode(fields);
            QByteArray request = "POST " + path + c.query + " HTTP/1.1\r\nHost: " + c.host + "\r\n";
            if (!c.origin.isEmpty())
                request += "Origin: " + c.origin + "\r\n";
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n\r\n" + body;
            const QByteArray response = exchange(vuzPort, request, responseComplete);
            QVERIFY2(statusOf(response) == 403, qPrintable(QStringLiteral("%1 %2: %3").arg(QLatin1String(c.what), QLatin1String(path),
                                                                                              QString::fromUtf8(response.left(40)))));
        }
    }
    // Nothing happened: the first core still runs from the same file, the second never started.
    QVERIFY(controllerUp(first.controller));
    QVERIFY(!controllerUp(second.controller));
    QCOMPARE(vuz->process().state(), QProcess::Running);
    QFile written(runFolder() + QStringLiteral("/config.json"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // config.json in the run folder still holds the first config's exact text.
    QCOMPARE(QString::fromUtf8(written.readAll()), firstConfig);
    // Each refusal logs its own reason: the key, the Host or the Origin.
    QVERIFY(vuz->output().contains("refused /run_core: missing or wrong key"));
    QVERIFY(vuz->output().contains("refused /close_core: foreign Host"));
    QVERIFY(vuz->output().contains("refused /close_vuz: foreign or missing Origin"));
}

void VuzCoreTest::serviceRunsReplacesAndClosesCore()
{
    const quint16 vuzPort = freePort();
    auto vuz = startVuz(vuzPort);
    QVERIFY(vuz);
    QVERIFY(vuz->output().contains("core: lumora-core stand-in (" + QDir::cleanPath(TestEnv::binDir() + QStringLiteral("/lumora-core")).toUtf8()));

    const CorePorts first{freePort(), freePort(), freePort()};
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), fromStd(dumpJson(config(first)))}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return controllerUp(first.controller); }, 5000));
    // The configuration holds the secret: only the user may read it.
    const QFileInfo folder(runFolder());
    // The user bits are masked out; what is left must be exactly the owner's rwx, so no group or
    // other bit is set.
    QCOMPARE(folder.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfo file(runFolder() + QStringLiteral("/config.json"));
    QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Spaces and "+" in the form survive: the nodes' names come back intact.
    QVERIFY(jsonObject(api(first.controller, "GET", "/proxies").body).value(QStringLiteral("proxies")).toObject().contains(QStringLiteral("a+b c")));

    // A second run stops the first core before it starts the new one.
    const CorePorts second{freePort(), freePort(), freePort()};
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), fromStd(dumpJson(config(second)))}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return controllerUp(second.controller); }, 5000));
    // The new controller is up and the old one is gone.
    QVERIFY(!controllerUp(first.controller));

    QCOMPARE(vuzPost(vuzPort, "/close_core", {}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return !controllerUp(second.controller); }, 5000));
    // Closing the core also removes config.json from the run folder.
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(runFolder() + QStringLiteral("/config.json")); }, 3000));
    QCOMPARE(vuz->process().state(), QProcess::Running);

    // Closing when nothing runs is fine, and a run after it works.
    QCOMPARE(vuzPost(vuzPort, "/close_core", {}).status, 200);
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), fromStd(dumpJson(config(first)))}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return controllerUp(first.controller); }, 5000));
    // A run without a config field gets 400 and leaves the current core running.
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 400);
    QVERIFY(controllerUp(first.controller));
}

void VuzCoreTest::closeVuzStopsCoreAndExits()
{
    const quint16 vuzPort = freePort();
    auto vuz = startVuz(vuzPort);
    QVERIFY(vuz);
    const CorePorts ports{freePort(), freePort(), freePort()};
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), fromStd(dumpJson(config(ports)))}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return controllerUp(ports.controller); }, 5000));

    QCOMPARE(vuzPost(vuzPort, "/close_vuz", {}).status, 200);
    // A run asked for while the service closes starts nothing.
    const CorePorts late{freePort(), freePort(), freePort()};
    // Sent right after close_vuz, this run must not succeed, and no core may appear on its ports.
    QVERIFY(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), fromStd(dumpJson(config(late)))}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status != 200);
    QVERIFY(vuz->waitForExit());
    QVERIFY(!controllerUp(late.controller));
    QCOMPARE(vuz->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(vuz->process().exitCode(), 0);
    QVERIFY(!controllerUp(ports.controller));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, vuzPort);
    // Once the service has exited, its port accepts no connections.
    QVERIFY(!probe.waitForConnected(1000));
}

void VuzCoreTest::killedServiceTakesCoreAlong()
{
    const quint16 vuzPort = freePort();
    // This time the port is given through the environment.
    auto vuz = startVuz(vuzPort, true);
    QVERIFY(vuz);
    const CorePorts ports{freePort(), freePort(), freePort()};
    QCOMPARE(vuzPost(vuzPort, "/run_core", {{QStringLiteral("config"), fromStd(dumpJson(config(ports)))}, {QStringLiteral("inboudPorts"), QStringLiteral("[]")}}).status, 200);
    QVERIFY(QTest::qWaitFor([&] { return controllerUp(ports.controller); }, 5000));
    // kill() gives the service no chance to clean up; the core must still go down within 5 s.
    vuz->process().kill();
    QVERIFY(vuz->waitForExit());
    QVERIFY(QTest::qWaitFor([&] { return !controllerUp(ports.controller); }, 5000));
}

void VuzCoreTest::outputShowsNoSecret()
{
    // The runs above produced output; it must name neither the key nor any secret.
    QVERIFY(m_allOutput.contains("lumora-core started"));
    QVERIFY(m_allOutput.contains("vuz: run_core"));
    QVERIFY(!m_allOutput.contains(m_secret.toUtf8()));
    QVERIFY(!m_allOutput.contains(m_key.toUtf8()));
    for (const QString &password : nodePasswords)
        QVERIFY2(!m_allOutput.contains(password.toUtf8()), qPrintable(password));
}

QTEST_GUILESS_MAIN(VuzCoreTest)
#include "test_vuz_core.moc"
