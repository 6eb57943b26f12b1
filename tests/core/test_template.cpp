/*
 * Tests buildTemplate, which combines a cache path, controller address, secret, mode, the mixed,
 * TUN, IP-route and fake-IP choices, and a profile's outbounds into one configuration object. It
 * also tests singBoxTemplate, the base that builds start from. The helpers read key order, tags
 * and string lists from OJson, so the tests can check layout as well as values.
 * directAPIPortMirror sets the port of the direct API inbound and must be set before a build. The
 * last test checks that lumora-tool prints the same configuration as a direct build with the same
 * choices.
 */
#include "build_settings.h"
#include "core/template.h"
#include "core/utils.h"
#include "test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Lists keys in the object's iteration order, which the tests use to check layout.
QStringList keys(const OJson &o)
{
    QStringList out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out << fromStd(it.key());
    return out;
}

QStringList strings(const OJson &list)
{
    QStringList out;
    for (const auto &v : list)
        out << fromStd(v.get<std::string>());
    return out;
}

QStringList tagsOf(const OJson &list)
{
    QStringList out;
    // Entries without a tag come out as empty strings.
    for (const auto &v : list)
        out << fromStd(v.value("tag", ""));
    return out;
}

// Returns the first entry with this tag, or null when none has it.
const OJson *findTag(const OJson &list, const char *tag)
{
    for (const auto &v : list)
        if (v.value("tag", "") == tag)
            return &v;
    return nullptr;
}

OJson outbound(const char *tag)
{
    // Key order and unknown fields must reach the configuration untouched.
    return OJson{{"type", "shadowsocks"}, {"tag", tag}, {"server", "127.0.0.1"}, {"server_port", 8388},
                 {"method", "aes-128-gcm"}, {"password", "pw"}, {"zz_extra", OJson{{"b", 1}, {"a", 2}}}};
}

// The secret is fixed, and no cache path is given. By default there is no TUN, no fake-IP and no
// mixed inbound, the route is localDNS and the mode is rules.
OJson build(const OJson &outbounds, bool tun = false, bool fakeIp = false, IPRoute route = IPRoute::localDNS,
            bool mixed = false, ClashModeType mode = ClashModeType::rules, const QString &controller = QString())
{
    return buildTemplate(std::nullopt, controller, QStringLiteral("s3cret"), mode, mixed, tun, route, outbounds, fakeIp);
}

} // namespace

class TestTemplate : public QObject
{
    Q_OBJECT

private slots:
    // buildTemplate reads this value as the listen port of the direct API inbound;
    // layoutAndFixedValues expects 47001.
    void initTestCase() { directAPIPortMirror = 47001; }

    void layoutAndFixedValues()
    {
        const std::optional<QString> cache = QStringLiteral("/home/u/Documents/cache.db");
        const OJson c = buildTemplate(cache, QStringLiteral("127.0.0.1:39000"), QStringLiteral("s3cret"),
                                      ClashModeType::proxy, false, false, IPRoute::none, OJson::array(), false);
        // The top-level keys must appear in this order.
        QCOMPARE(keys(c), (QStringList{"log", "experimental", "dns", "inbounds", "outbounds", "route"}));
        QCOMPARE(fromStd(c["experimental"]["cache_file"]["path"]), *cache);
        const OJson &api = c["experimental"]["clash_api"];
        QCOMPARE(keys(api), (QStringList{"default_mode", "external_ui", "external_controller", "secret"}));
        QCOMPARE(api["default_mode"], "proxy");
        QCOMPARE(api["external_controller"], "127.0.0.1:39000");
        QCOMPARE(api["secret"], "s3cret");
        QCOMPARE(tagsOf(c["dns"]["servers"]),
                 (QStringList{"dns_proxy_with_ecs", "dns_local", "dns_proxy_without_ecs", "dns_freedom", "dns_resovler"}));
        QCOMPARE(keys(c["dns"]["servers"][0]), (QStringList{"tag", "address", "address_resolver", "detour"}));
        QVERIFY(!c["dns"]["servers"][4].contains("address_resolver"));
        QVERIFY(fromStd(c["dns"]["servers"][4]["address"]).startsWith("udp://"));
        // The proxy servers with and without ECS share one address, and the local and freedom
        // servers share another.
        QCOMPARE(c["dns"]["servers"][0]["address"], c["dns"]["servers"][2]["address"]);
        QCOMPARE(c["dns"]["servers"][1]["address"], c["dns"]["servers"][3]["address"]);
        QCOMPARE(c["inbounds"].size(), 1u);
        QCOMPARE(c["inbounds"][0]["tag"], "LumoraAPIDirect");
        QCOMPARE(c["inbounds"][0]["listen_port"], 47001);
        // With none of the optional inbounds, the route holds nine rules.
        QCOMPARE(c["route"]["rules"].size(), 9u);
        for (const auto &rs : c["route"]["rule_set"])
            QVERIFY(fromStd(rs["url"]).contains(QLatin1String("/gh/SagerNet/sing-ge")));

        // No cache file: no path at all; every mode travels by its controller name.
        const OJson d = buildTemplate(std::nullopt, QString(), QString(), ClashModeType::direct, false, false,
                                      IPRoute::none, OJson::array(), false);
        QVERIFY(!d["experimental"]["cache_file"].contains("path"));
        QCOMPARE(d["experimental"]["clash_api"]["default_mode"], "direct");
        QCOMPARE(d["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9191");
    }

    void selectorAndAutoSelect_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("defaultTag");
        QTest::addColumn<QStringList>("outboundTags");
        // With no outbounds, the selector lists only freedom and block and defaults to freedom.
        // One outbound becomes the default itself. Two or more add autoSelect, which becomes the
        // default.
        QTest::newRow("none") << 0 << QStringList{"freedom", "block"} << "freedom"
                              << QStringList{"proxy", "block", "freedom", "dns-out"};
        QTest::newRow("one") << 1 << QStringList{"freedom", "block", "n0"} << "n0"
                             << QStringList{"proxy", "block", "freedom", "dns-out", "n0"};
        QTest::newRow("two") << 2 << QStringList{"freedom", "block", "autoSelect", "n0", "n1"} << "autoSelect"
                             << QStringList{"proxy", "block", "freedom", "dns-out", "autoSelect", "n0", "n1"};
        QTest::newRow("three") << 3 << QStringList{"freedom", "block", "autoSelect", "n0", "n1", "n2"} << "autoSelect"
                               << QStringList{"proxy", "block", "freedom", "dns-out", "autoSelect", "n0", "n1", "n2"};
    }
    void selectorAndAutoSelect()
    {
        QFETCH(int, count);
        QFETCH(QStringList, members);
        QFETCH(QString, defaultTag);
        QFETCH(QStringList, outboundTags);
        OJson given = OJson::array();
        for (int i = 0; i < count; ++i)
            given.push_back(outbound(("n" + std::to_string(i)).c_str()));
        const OJson c = build(given);
        const OJson &selector = c["outbounds"][0];
        QCOMPARE(keys(selector), (QStringList{"type", "tag", "interrupt_exist_connections", "outbounds", "default"}));
        QCOMPARE(strings(selector["outbounds"]), members);
        QCOMPARE(fromStd(selector["default"]), defaultTag);
        QCOMPARE(tagsOf(c["outbounds"]), outboundTags);
        // The profile's outbounds are appended unchanged, key order included.
        for (int i = 0; i < count; ++i)
            QCOMPARE(dumpJson(c["outbounds"][outboundTags.size() - count + i]), dumpJson(given[i]));
        const OJson *auto_ = findTag(c["outbounds"], "autoSelect");
        QCOMPARE(auto_ != nullptr, count > 1);
        if (auto_) {
            QCOMPARE(keys(*auto_), (QStringList{"type", "tag", "outbounds", "url", "interval", "tolerance"}));
            QCOMPARE((*auto_)["type"], "urltest");
            // mid(5) skips proxy, block, freedom, dns-out and autoSelect, which leaves exactly the
            // profile tags.
            QCOMPARE(strings((*auto_)["outbounds"]), outboundTags.mid(5));
            QCOMPARE(fromStd((*auto_)["url"]), BuildSettings::string("connectivityProbeUrl"));
            QCOMPARE((*auto_)["interval"], "3m");
            QCOMPARE((*auto_)["tolerance"], 300);
        }
    }

    void inbounds_data()
    {
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<bool>("fakeIp");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("neither") << false << false << false << QStringList{"LumoraAPIDirect"};
        // Without TUN, the fake-IP choice adds nothing.
        QTest::newRow("fake-ip without TUN changes nothing") << false << false << true << QStringList{"LumoraAPIDirect"};
        QTest::newRow("mixed") << true << false << false << QStringList{"LumoraAPIDirect", "HTTP/Socks0"};
        QTest::newRow("real-ip") << false << true << false << QStringList{"LumoraAPIDirect", "tun-RealIP"};
        QTest::newRow("fake-ip") << false << true << true << QStringList{"LumoraAPIDirect", "tun-FakeIP"};
        QTest::newRow("mixed and fake-ip") << true << true << true << QStringList{"LumoraAPIDirect", "HTTP/Socks0", "tun-FakeIP"};
    }
    void inbounds()
    {
        QFETCH(bool, mixed);
        QFETCH(bool, tun);
        QFETCH(bool, fakeIp);
        QFETCH(QStringList, tags);
        const OJson c = build(OJson::array(), tun, fakeIp, IPRoute::localDNS, mixed);
        QCOMPARE(tagsOf(c["inbounds"]), tags);

        // The mixed inbound must match exactly, including key order.
        if (const OJson *m = findTag(c["inbounds"], "HTTP/Socks0")) {
            QCOMPARE(dumpJson(*m),
                     std::string(R"({"set_system_proxy":true,"type":"mixed","tag":"HTTP/Socks0","listen":"127.0.0.1",)"
                                 R"("listen_port":9111,"sniff":true,"domain_strategy":"prefer_ipv4"})"));
        }
        const bool fake = tun && fakeIp;
        if (tun) {
            // The TUN inbound, when present, is the last inbound.
            const OJson &t = c["inbounds"].back();
            QCOMPARE(keys(t), (QStringList{"tag", "stack", "type", "address", "mtu", "sniff", "strict_route", "auto_route"}));
            QCOMPARE(dumpJson(t["address"]), std::string(R"(["172.19.0.1/30"])"));
            QCOMPARE(t["stack"], "gvisor");
            QCOMPARE(t["mtu"], 9000);
            QCOMPARE(t["auto_route"], true);
            QCOMPARE(t["strict_route"], false);
        }
        // The fake-IP pieces appear only together with a fake-IP TUN.
        QCOMPARE(c["dns"].contains("fakeip"), fake);
        QCOMPARE(findTag(c["dns"]["servers"], "dns_fakeip") != nullptr, fake);
        // The fake-IP route rule sits at index 4.
        QCOMPARE(c["route"]["rules"][4].contains("ip_cidr"), fake);
        QCOMPARE(c["experimental"]["cache_file"].contains("store_fakeip"), fake);
        if (fake) {
            QCOMPARE(dumpJson(c["route"]["rules"][4]),
                     std::string(R"({"inbound":["tun-FakeIP"],"outbound":"proxy","ip_cidr":["198.18.0.0/15"]})"));
            QCOMPARE(dumpJson(c["dns"]["fakeip"]),
                     std::string(R"({"enabled":true,"inet4_range":"198.18.0.0/15","inet6_range":"fc00::/18"})"));
            QCOMPARE(dumpJson(c["dns"]["servers"].back()),
                     std::string(R"({"tag":"dns_fakeip","address":"fakeip","strategy":"prefer_ipv4"})"));
            QCOMPARE(c["experimental"]["cache_file"]["store_fakeip"], true);
        }
    }

    void ipRouteRule_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("server");
        // Without an IP route the DNS rules number seven. The other routes insert a geoip-cn rule
        // at index 5 that points at the listed server.
        QTest::newRow("none") << int(IPRoute::none) << QString();
        QTest::newRow("localDNS") << int(IPRoute::localDNS) << "dns_local";
        QTest::newRow("remoteDNS") << int(IPRoute::remoteDNS) << "dns_proxy_without_ecs";
    }
    void ipRouteRule()
    {
        QFETCH(int, route);
        QFETCH(QString, server);
        const OJson c = build(OJson::array(), false, false, IPRoute(route));
        const OJson &rules = c["dns"]["rules"];
        if (server.isEmpty()) {
            QCOMPARE(rules.size(), 7u);
            QCOMPARE(dumpJson(rules[5]), std::string(R"({"inbound":["tun-RealIP"],"server":"dns_proxy_without_ecs"})"));
            return;
        }
        QCOMPARE(rules.size(), 8u);
        QCOMPARE(dumpJson(rules[5]), R"({"rule_set":["geoip-cn"],"server":")" + toStd(server) + R"("})");
        // The rule lands ahead of the TUN rule, after the private-domain rule.
        QCOMPARE(dumpJson(rules[4]), std::string(R"({"rule_set":["geosite-private"],"server":"dns_local"})"));
        QCOMPARE(dumpJson(rules[6]), std::string(R"({"inbound":["tun-RealIP"],"server":"dns_proxy_without_ecs"})"));
    }

    // A build leaves nothing behind: not in the template, not in the next build.
    void buildsAreIndependent()
    {
        // The template and a plain build are captured before a heavy build, so leftovers from that
        // build would show up as differences.
        const std::string templateBefore = dumpJson(singBoxTemplate());
        const std::string plainFirst = dumpJson(build(OJson::array()));

        OJson two = OJson::array({outbound("a"), outbound("b")});
        const OJson heavy = build(two, true, true, IPRoute::remoteDNS, true, ClashModeType::direct,
                                  QStringLiteral("127.0.0.1:1234"));
        QVERIFY(findTag(heavy["outbounds"], "autoSelect"));

        QCOMPARE(dumpJson(build(OJson::array())), plainFirst);
        QCOMPARE(dumpJson(singBoxTemplate()), templateBefore);
        // Changing the result does not reach back into the template either.
        OJson again = build(OJson::array());
        // Changing the result leaves the template as it was, so each build works on its own copy.
        again["outbounds"][0]["outbounds"].push_back("x");
        QCOMPARE(dumpJson(singBoxTemplate()), templateBefore);
        QVERIFY(!findTag(singBoxTemplate()["outbounds"], "autoSelect"));
    }

    // The tool prints exactly what the builder makes for the same choices.
    void toolPrintsTheBuiltConfiguration()
    {
        const QString tool = TestEnv::binDir() + QStringLiteral("/lumora-tool");
        // The test is skipped when the tool binary is not next to the tests.
        if (!QFileInfo::exists(tool))
            QSKIP("lumora-tool is not built");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("outbounds.json"));
        const OJson given = OJson::array({outbound("a"), outbound("b")});
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromStdString(dumpJson(given)));
        }
        QProcess p;
        // Each flag corresponds to one argument of the direct build below: proxy mode, mixed,
        // fake-IP TUN, remoteDNS, controller port 39001, secret abc and direct port 39002.
        p.start(tool, {"config", "--mode", "proxy", "--mixed", "--tun", "fake-ip", "--ip-route", "remoteDNS",
                       "--controller-port", "39001", "--secret", "abc", "--direct-port", "39002", file});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const OJson printed = OJson::parse(p.readAllStandardOutput().toStdString());

        const int saved = directAPIPortMirror;
        // The port is set to match --direct-port for this build and restored afterwards, so later
        // tests still see 47001.
        directAPIPortMirror = 39002;
        const OJson expected = buildTemplate(std::nullopt, QStringLiteral("127.0.0.1:39001"), QStringLiteral("abc"),
                                             ClashModeType::proxy, true, true, IPRoute::remoteDNS, given, true);
        directAPIPortMirror = saved;
        QCOMPARE(dumpJson(printed), dumpJson(expected));

        QProcess bad;
        // "global" is refused as a mode: the exit code is non-zero and nothing is printed to
        // standard output.
        bad.start(tool, {"config", "--mode", "global", file});
        QVERIFY(bad.waitForFinished(10000));
        QVERIFY(bad.exitCode() != 0);
        QVERIFY(bad.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTemplate)
#include "test_template.moc"
