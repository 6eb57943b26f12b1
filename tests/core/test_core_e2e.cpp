// The client's core control against the real VUZ service and stand-in core, on loopback.
#include "build_settings.h"
#include "constants.h"
#include "core/clash_api.h"
#include "core/handler.h"
#include "core/net.h"
#include "core/utils.h"
#include "fake_http.h"
#include "global_state.h"
#include "platform/json_file_store.h"
#include "platform/vuz_key.h"
#include "test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Lets the OS pick an unused loopback port by listening on port 0; the listener closes when s goes
// out of scope, so the port comes back unbound for the caller to hand out.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// True when something accepts a TCP connection on the loopback port within 500 ms; inside a QTRY
// loop a false result only means "not yet".
bool portOpen(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(500);
}

// Process id and parent id of every process named `name`.
QList<QPair<qint64, qint64>> processesNamed(const QByteArray &name)
{
    QList<QPair<qint64, qint64>> out;
    for (const TestEnv::ProcessInfo &p : TestEnv::livingProcesses())
        if (p.name == name)
            out.append({p.pid, p.parent});
    return out;
}

// Pid of the "vuz" process whose parent is this test process, or 0 when there is none, so a
// service from any other run is never picked.
qint64 ourService()
{
    for (const auto &[pid, parent] : processesNamed("vuz"))
        if (parent == ::getpid())
            return pid;
    return 0;
}

// Pid of the "lumora-core" process started by our own service, or 0. The service check stops a
// missing service (0) from matching a core whose recorded parent is 0.
qint64 ourCore()
{
    const qint64 service = ourService();
    for (const auto &[pid, parent] : processesNamed("lumora-core"))
        if (service && parent == service)
            return pid;
    return 0;
}

// Counts the log lines that contain needle; each matching line adds 1, so a line holding the text
// twice still counts once.
int countLines(const QString &needle)
{
    int n = 0;
    for (const QString &line : logTextList().lines())
        n += line.contains(needle);
    return n;
}

} // namespace

class TestCoreEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_stderrPath;
    // Stays -1 until initTestCase redirects stderr; cleanupTestCase restores only when it holds a
    // saved descriptor, so a skipped run leaves stderr alone.
    int m_savedStderr = -1;
    FakeHttp m_web; // the sites the core reaches, and the probe URL
    std::unique_ptr<JsonFileStore> m_store;
    std::unique_ptr<GlobalProvider> m_gp;
    // Two shadowsocks outbounds built in initTestCase and passed to every start of the core.
    OJson m_outbounds;

    CoreHandler &handler() { return *m_gp->coreHandler(); }

    // One GET through the core's mixed inbound to a loopback site named "localhost",
    // so that the core routes it by name and mode rather than as a private address.
    // A fresh connection each time: a kept-alive one would carry on where it was routed.
    HttpReply fetchThroughCore(int bytes)
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9111));
        // The last path segment is the body size the site sends back, e.g. /data/10 yields ten 'x'
        // bytes.
        QNetworkRequest req(QUrl(QStringLiteral("http://localhost:%1/data/%2").arg(m_web.port()).arg(bytes)));
        const QByteArray verb("GET");
        // TestEnv::run drives the request to completion, so the caller gets the finished reply.
        return TestEnv::run(sendHttp(nam, req, verb));
    }

    // Starts the core with the default template in the given mode and the outbounds from
    // initTestCase; the tests read m_gp->coreStatus() right after it returns.
    QCoro::Task<> startCore(ClashModeType mode)
    {
        co_await handler().runWithDefaultTemplate(mode, true, false, IPRoute::localDNS, m_outbounds, false);
    }

private slots:
    void initTestCase()
    {
        // The service and the core both come from the build directory; without either, the whole
        // case is skipped rather than failed.
        const QString bin = TestEnv::binDir();
        if (!QFileInfo::exists(bin + QStringLiteral("/vuz/vuz")) || !QFileInfo::exists(bin + QStringLiteral("/lumora-core")))
            QSKIP("the VUZ service or the stand-in core is not built");
        // Done first, so settings, preferences and the console file all land in the temporary
        // directory.
        TestEnv::isolateHome(m_home);

        // Answers the connectivity probe with 204 and /data/N with N 'x' bytes; mid(6) drops
        // "/data/", so "/data/200000" yields 200000 bytes and a non-number yields an empty body.
        m_web.handler = [](const FakeHttp::Request &r) {
            if (r.path == "/generate_204")
                return FakeHttp::Answer{204, QByteArray()};
            if (r.path.startsWith("/data/"))
                return FakeHttp::Answer{200, QByteArray(r.path.mid(6).toInt(), 'x'), 0, "application/octet-stream"};
            return FakeHttp::Answer{404, "no"};
        };
        QVERIFY(m_web.listen() > 0);

        // Every host the configuration names points at loopback.
        {
            const std::string web = m_web.baseUrl().toStdString();
            // A port just taken from freePort with nothing listening on it, so DNS queries sent
            // there fail and never leave the machine.
            const std::string dead = QStringLiteral("https://127.0.0.1:%1/dns-query").arg(freePort()).toStdString();
            TestEnv::useSettings(m_home, {{"connectivityProbeUrl", web + "/generate_204"}, {"dnsRemoteServer", dead},
                                          {"dnsLocalServer", dead}, {"dnsResolverAddress", "127.0.0.1"},
                                          {"ruleSetHost", web}});
        }
        qputenv("LUMORA_VUZ_PROGRAM", (bin + QStringLiteral("/vuz/vuz")).toLocal8Bit());
        qputenv("LUMORA_VUZ_PORT", QByteArray::number(freePort()));
        qunsetenv("LUMORA_SING_BOX");

        // The tags hold an emoji, a slash, spaces and a '#', so nodeListFromTheCore can check that
        // names come back unchanged; no server listens on either port, so traffic routed to a node
        // is refused.
        for (const char *tag : {"🇭🇰 HK 01", "JP/02 #b"})
            m_outbounds.push_back(OJson{{"type", "shadowsocks"}, {"tag", tag}, {"server", "127.0.0.1"},
                                        {"server_port", int(freePort())}, {"method", "aes-128-gcm"}, {"password", "pw"}});

        // The console (our own output and the service's, with the core's) goes to a file
        // that the last test searches for secrets.
        m_stderrPath = m_home.filePath(QStringLiteral("console.txt"));
        // Flushed first so output buffered before the switch still goes to the real stderr.
        std::fflush(stderr);
        // Kept open so cleanupTestCase can put the real stderr back.
        m_savedStderr = ::dup(STDERR_FILENO);
        // Owner-only access; once dup2 points descriptor 2 at the file, the extra descriptor is
        // closed.
        const int fd = ::open(m_stderrPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        Logger::install();
    }

    void cleanupTestCase()
    {
        if (m_gp && m_gp->coreHandler()) {
            // Core and loop are stopped while m_gp still exists, since the handler is reached
            // through it.
            TestEnv::run(m_gp->coreHandler()->stopCore());
            TestEnv::run(m_gp->coreHandler()->stopLoop());
        }
        // The service is our child; SIGTERM ends it even when a test left it running.
        if (const qint64 service = ourService())
            ::kill(pid_t(service), SIGTERM);
        m_gp.reset();
        if (m_savedStderr >= 0) {
            // Stderr is restored and the captured console copied to it, so the run's output is
            // still visible.
            std::fflush(stderr);
            ::dup2(m_savedStderr, STDERR_FILENO);
            ::close(m_savedStderr);
            QFile f(m_stderrPath);
            if (f.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "%s", f.readAll().constData());
        }
    }

    void initWithNothingRunning()
    {
        m_store = std::make_unique<JsonFileStore>(m_home.filePath(QStringLiteral("prefs.json")));
        GlobalProvider::Options o;
        o.store = m_store.get();
        o.startInit = false;
        o.platformLanguage = QStringLiteral("en_US");
        m_gp = std::make_unique<GlobalProvider>(o);
        QElapsedTimer t;
        t.start();
        TestEnv::run(m_gp->init());
        // With nothing answering, init takes at least about two seconds; a shorter time is printed
        // on failure.
        QVERIFY2(t.elapsed() >= 1900, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(m_gp->coreStatus(), CoreStatus::stopped);
        // Each status is logged exactly once: loading at construction, stopped after the failed
        // probes.
        QCOMPARE(countLines(QStringLiteral("CoreStatus.loading")), 1);
        QCOMPARE(countLines(QStringLiteral("CoreStatus.stopped")), 1);
        // The service started beside us and listens.
        QTRY_VERIFY_WITH_TIMEOUT(portOpen(quint16(qEnvironmentVariableIntValue("LUMORA_VUZ_PORT"))), 10000);
        QVERIFY(ourService() > 0);
    }

    void startReachesRunning()
    {
        TestEnv::run(startCore(ClashModeType::rules));
        QCOMPARE(m_gp->coreStatus(), CoreStatus::running);
        // A core that is a child of our service shows the service started it.
        QVERIFY(ourCore() > 0);
    }

    void nodeListFromTheCore()
    {
        const auto nodes = TestEnv::run(handler().updateNode());
        QVERIFY(!nodes.isFailure());
        QStringList names, types;
        for (const auto &n : *nodes.data) {
            names << n->name;
            types << n->type;
        }
        // The automatic group comes first, then the outbounds in the order of m_outbounds, with
        // their tags unchanged.
        QCOMPARE(names, (QStringList{"autoSelect", QStringLiteral("🇭🇰 HK 01"), "JP/02 #b"}));
        QCOMPARE(types, (QStringList{"URLTest", "Shadowsocks", "Shadowsocks"}));
        // With two nodes the selector starts on the automatic group.
        QVERIFY((*nodes.data)[0]->selected);
        m_gp->onNodeList(*nodes.data);
        // Polled, because the provider may take the list up later.
        QTRY_COMPARE(m_gp->proxyNodes().size(), 3);
        QCOMPARE(m_gp->proxyNodes()[0]->name, QStringLiteral("autoSelect"));
    }

    void switchNodeMovesTheSelector()
    {
        NodePtr target;
        for (const auto &n : m_gp->proxyNodes())
            if (n->name == QLatin1String("JP/02 #b"))
                target = n;
        QVERIFY(target);
        QVERIFY(!TestEnv::run(m_gp->switchNode(target)).isFailure());
        const QJsonObject proxies = TestEnv::run(handler().clashApi().getProxies());
        // The "now" field of the core's own selector shows that the switch reached the core, not
        // only our state.
        QCOMPARE(proxies["proxies"]["proxy"]["now"].toString(), QStringLiteral("JP/02 #b"));
        const auto nodes = TestEnv::run(handler().updateNode());
        QVERIFY(!nodes.isFailure());
        // Index 2 is "JP/02 #b" in the order checked by nodeListFromTheCore.
        QCOMPARE((*nodes.data)[2]->selected, true);
    }

    // In "direct" mode a request leaves directly; in "proxy" mode it goes to the chosen
    // node, which this core cannot speak, so it is refused.
    void changeModeChangesTheRoute()
    {
        Result<bool> r = TestEnv::run(handler().clashApi().changeMode(ClashModeType::direct));
        QVERIFY(!r.isFailure());
        // The site's own request count shows whether a request reached it, whatever status the
        // reply has.
        const int before = int(m_web.requestsTo("/data/").size());
        HttpReply direct = fetchThroughCore(10);
        QCOMPARE(direct.status, 200);
        QCOMPARE(direct.body, QByteArray(10, 'x'));
        QCOMPARE(int(m_web.requestsTo("/data/").size()), before + 1);

        r = TestEnv::run(handler().clashApi().changeMode(ClashModeType::proxy));
        QVERIFY(!r.isFailure());
        HttpReply proxied = fetchThroughCore(10);
        QVERIFY(proxied.status != 200);
        // No new request reached the site, so the refusal happened inside the core.
        QCOMPARE(int(m_web.requestsTo("/data/").size()), before + 1);

        // Back to direct so trafficCountersGrow can fetch through the core.
        r = TestEnv::run(handler().clashApi().changeMode(ClashModeType::direct));
        QVERIFY(!r.isFailure());
        QCOMPARE(fetchThroughCore(10).status, 200);
    }

    void trafficCountersGrow()
    {
        const auto before = TestEnv::run(handler().updateTrafficData());
        QVERIFY(!before.isFailure());
        const int size = 200000;
        const HttpReply reply = fetchThroughCore(size);
        QCOMPARE(reply.body.size(), size);
        const auto after = TestEnv::run(handler().updateTrafficData());
        QVERIFY(!after.isFailure());
        // The download total must grow by at least the 200000-byte body.
        QVERIFY2(after.data->downloadTotal - before.data->downloadTotal >= size,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before.data->downloadTotal).arg(after.data->downloadTotal)));
        // Sending the request adds to the upload total.
        QVERIFY(after.data->uploadTotal > before.data->uploadTotal);
        // The state shows what the probes deliver.
        QTRY_VERIFY_WITH_TIMEOUT(m_gp->trafficData().downloadTotal >= after.data->downloadTotal, 5000);
    }

    void killedCoreIsReportedStoppedOnce()
    {
        const qint64 core = ourCore();
        QVERIFY(core > 0);
        const int stoppedBefore = countLines(QStringLiteral("CoreStatus.stopped"));
        // SIGKILL gives the core no chance to shut down; only the failing probes reveal it.
        QCOMPARE(::kill(pid_t(core), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_gp->coreStatus(), CoreStatus::stopped, 30000);
        // Waits through further loop passes to confirm that no second stopped report follows.
        QTest::qWait(3000);
        QCOMPARE(countLines(QStringLiteral("CoreStatus.stopped")), stoppedBefore + 1);
        QCOMPARE(m_gp->coreStatus(), CoreStatus::stopped);
    }

    void stopWithTheServiceGone()
    {
        // The previous test killed the core, so a fresh one is started.
        TestEnv::run(startCore(ClashModeType::rules));
        QCOMPARE(m_gp->coreStatus(), CoreStatus::running);
        const qint64 service = ourService();
        QVERIFY(service > 0);
        QCOMPARE(::kill(pid_t(service), SIGKILL), 0);
        // Waits until the process is gone, so stopCore really meets no service.
        QTRY_VERIFY_WITH_TIMEOUT(ourService() == 0, 5000);
        const VoidResult r = TestEnv::run(handler().stopCore());
        QVERIFY(!r.isFailure());
        QCOMPARE(m_gp->coreStatus(), CoreStatus::stopped);
    }

    void noSecretInAnyLog()
    {
        // Flushed so everything written so far is in the file.
        std::fflush(stderr);
        QFile console(m_stderrPath);
        QVERIFY(console.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(console.readAll());
        // The run did talk: the service's and the core's lines are there.
        QVERIFY(text.contains(QLatin1String("VUZ: ")));
        const QString secret = m_gp->clashApiPwd();
        const QString key = VuzKey::loadOrCreate();
        // Both must be 32 characters, so real values are searched for.
        QCOMPARE(secret.size(), 32);
        QCOMPARE(key.size(), 32);
        for (const QString &s : {secret, key}) {
            QVERIFY2(!text.contains(s), "a secret reached the console");
            QVERIFY2(!logTextList().text().contains(s), "a secret reached the log list");
        }
    }
};

QTEST_GUILESS_MAIN(TestCoreEndToEnd)
#include "test_core_e2e.moc"
