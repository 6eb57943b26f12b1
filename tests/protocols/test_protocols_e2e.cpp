// The whole road with real servers: a Clash subscription on loopback lists a SOCKS5, an
// HTTP and a Shadowsocks node (microsocks, tinyproxy, ss-server) and a dead one; Lumora
// imports it, runs the core, and its mixed inbound on 9111 carries requests through them.
#include "constants.h"
#include "core/utils.h"
#include "global_state.h"
#include "http_fixtures.h"
#include "platform/json_file_store.h"
#include "test_env.h"
#include "upstreams.h"

#include <QScopeGuard>
#include <QtTest>

namespace {
constexpr quint16 kMixedPort = 9111;
}

class ProtocolsRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void subscribeRouteSwitchDelayAndRules()
    {
        QTemporaryDir home;
        TestEnv::isolateHome(home);
        Upstreams up(home.path());
        OriginServer origin;
        QVERIFY2(up.startSocks("socks", "127.0.0.2"), qPrintable(up.error()));
        QVERIFY2(up.startHttp("http", "127.0.0.3"), qPrintable(up.error()));
        QVERIFY2(up.startShadowsocks("ss", "127.0.0.4", "chacha20-ietf-poly1305", "road-pw"), qPrintable(up.error()));
        const quint16 deadPort = freeLoopbackPort();

        // Delay tests and every other probe stay on loopback.
        const int vuzPort = TestEnv::run(getUnusedPort());
        TestEnv::useSettings(home, {{"vuzPort", vuzPort},
                                    {"connectivityProbeUrl", QStringLiteral("http://localhost:%1/generate_204").arg(origin.port()).toStdString()}});
        qputenv("LUMORA_VUZ_PROGRAM", (TestEnv::binDir() + QStringLiteral("/vuz/vuz")).toLocal8Bit());

        SubscriptionServer subscription;
        subscription.setReply({.status = 200,
                               .body = QStringLiteral("proxies:\n"
                                                      "  - {name: via-socks, type: socks5, server: 127.0.0.1, port: %1}\n"
                                                      "  - {name: via-http, type: http, server: 127.0.0.1, port: %2}\n"
                                                      "  - {name: via-ss, type: ss, server: 127.0.0.1, port: %3, cipher: chacha20-ietf-poly1305, password: road-pw}\n"
                                                      "  - {name: dead, type: socks5, server: 127.0.0.1, port: %4}\n")
                                           .arg(up.get("socks").port)
                                           .arg(up.get("http").port)
                                           .arg(up.get("ss").port)
                                           .arg(deadPort)
                                           .toUtf8()});

        JsonFileStore store(JsonFileStore::defaultPath());
        GlobalProvider::Options o;
        o.store = &store;
        o.startInit = false;
        o.platformLanguage = QStringLiteral("en_US");
        auto gp = std::make_unique<GlobalProvider>(o);
        TestEnv::run(gp->init());
        // Also after a failed check: no service or core may outlive the test (9111 is shared).
        auto shutdown = qScopeGuard([&] {
            TestEnv::run(gp->stopCore());
            TestEnv::run(gp->quit());
            QTest::qWait(100);
            TestEnv::run(store.flush());
        });

        auto profile = std::make_shared<ProfileItem>(subscription.url().toString(), QStringLiteral("road"), ProfileContentType::remote);
        gp->addProfile(profile);
        QVERIFY(!TestEnv::run(gp->updateProfile(profile)).isFailure());
        QCOMPARE(profile->nodeCount(), 4);
        const VoidResult started = TestEnv::run(gp->restartCore());
        QVERIFY2(!started.isFailure(), qPrintable(toaster().text()));
        QTRY_VERIFY_WITH_TIMEOUT(gp->proxyNodes().size() >= 4, 15000);
        auto node = [&](const QString &name) {
            for (const auto &n : gp->proxyNodes())
                if (n->name == name)
                    return n;
            return NodePtr();
        };

        // Global mode: a name (not a private address) goes through the selected node, and
        // the origin sees the address of the server that carried it.
        gp->changeRouteType(int(ClashModeType::proxy));
        QTRY_COMPARE_WITH_TIMEOUT(gp->routeType(), ClashModeType::proxy, 5000);
        const QString viaName = QStringLiteral("http://localhost:%1/bytes/%2").arg(origin.port());
        const QList<std::pair<QString, QString>> road{{"via-socks", "socks"}, {"via-http", "http"}, {"via-ss", "ss"}, {"via-socks", "socks"}};
        for (const auto &[name, server] : road) {
            QVERIFY(node(name));
            TestEnv::run(gp->switchNode(node(name)));
            QCOMPARE(gp->selectedNodeName(), name);
            const qsizetype before = origin.seen().size();
            const Fetched got = fetch(viaName.arg(200000), Via::HttpProxy, kMixedPort);
            QVERIFY2(got.error.isEmpty(), qPrintable(name + ": " + got.error));
            QVERIFY(got.body == patternBytes(200000));
            QCOMPARE(origin.peersSince(before), QList<QHostAddress>{up.get(server).source});
        }

        // Delay tests: figures through each live server, a failure for the dead node. (The
        // group pass reports a node that autoSelect stands for under autoSelect's name only,
        // as sing-box does, so each node is also tested on its own.)
        const qsizetype beforeDelays = origin.seen().size();
        QVERIFY(!TestEnv::run(gp->updateAllDelay()).isFailure());
        QVERIFY(node("dead")->delay < 0);
        QVERIFY(node("autoSelect") && node("autoSelect")->delay >= 1);
        for (const char *name : {"via-socks", "via-http", "via-ss", "dead"})
            QVERIFY(!TestEnv::run(gp->updateSingleDelay(QString::fromLatin1(name))).isFailure());
        for (const char *name : {"via-socks", "via-http", "via-ss"})
            QVERIFY2(node(name)->delay >= 1, name);
        QVERIFY(node("dead")->delay < 0);
        QVERIFY(!node("dead")->testing);
        const QList<QHostAddress> probed = origin.peersSince(beforeDelays, "HEAD");
        for (const char *server : {"socks", "http", "ss"})
            QVERIFY2(probed.contains(up.get(server).source), server);

        // Rules mode: a private destination goes direct, whichever node is selected.
        TestEnv::run(gp->switchNode(node("via-ss")));
        gp->changeRouteType(int(ClashModeType::rules));
        QTRY_COMPARE_WITH_TIMEOUT(gp->routeType(), ClashModeType::rules, 5000);
        const qsizetype beforeRules = origin.seen().size();
        const Fetched direct = fetch(QStringLiteral("http://127.0.0.1:%1/bytes/1000").arg(origin.port()), Via::HttpProxy, kMixedPort);
        QVERIFY2(direct.error.isEmpty(), qPrintable(direct.error));
        QCOMPARE(origin.peersSince(beforeRules), QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))});
    }
};

QTEST_MAIN(ProtocolsRoadTest)
#include "test_protocols_e2e.moc"
