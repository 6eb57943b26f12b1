/*
 * Builds the sing-box configuration. makeTemplate assembles a fixed base of logging, cache, Clash
 * API, DNS servers and rules, one HTTP inbound, four base outbounds and routing rules from build
 * settings, and singBoxTemplate keeps it in a function-local static made on first use.
 * buildTemplate copies that base and fills in the per-run parts: cache path, controller and
 * secret, the proxy selector with the given outbounds, optional mixed and TUN inbounds, and an
 * extra DNS rule for ipRoute. Several edits address rules, inbounds and outbounds by position, so
 * the order in makeTemplate must stay as it is.
 */
#include "core/template.h"
#include "build_settings.h"
#include "core/utils.h"

namespace {

std::string setting(const char *key)
{
    return toStd(BuildSettings::string(key));
}

// A null resolver omits address_resolver, as for dns_resovler itself.
OJson dnsServer(const char *tag, const std::string &address, const char *resolver, const char *detour)
{
    OJson s = OJson::object();
    s["tag"] = tag;
    s["address"] = address;
    if (resolver)
        s["address_resolver"] = resolver;
    s["detour"] = detour;
    return s;
}

// Binary rule set downloaded through the proxy outbound and refreshed every seven days.
OJson remoteRuleSet(const char *tag, const std::string &url)
{
    return OJson{{"type", "remote"}, {"tag", tag}, {"format", "binary"}, {"url", url},
                 {"download_detour", "proxy"}, {"update_interval", "7d"}};
}

OJson makeTemplate()
{
    const std::string remoteDoh = setting("dnsRemoteServer");
    const std::string localDoh = setting("dnsLocalServer");
    const std::string resolver = "udp://" + setting("dnsResolverAddress");
    const std::string ruleSetHost = setting("ruleSetHost");

    OJson t = OJson::object();
    t["log"] = OJson{{"level", "info"}, {"timestamp", true}};
    t["experimental"] = OJson{
        {"cache_file", OJson{{"enabled", true}, {"store_rdrc", true}, {"rdrc_timeout", "7d"}}},
        {"clash_api", OJson{{"default_mode", CLASH_MODE_RULE}, {"external_ui", ""}}},
    };

    OJson dns = OJson::object();
    dns["servers"] = OJson::array({
        dnsServer("dns_proxy_with_ecs", remoteDoh, "dns_resovler", "proxy"),
        dnsServer("dns_local", localDoh, "dns_resovler", "freedom"),
        dnsServer("dns_proxy_without_ecs", remoteDoh, "dns_resovler", "proxy"),
        dnsServer("dns_freedom", localDoh, "dns_resovler", "freedom"),
        dnsServer("dns_resovler", resolver, nullptr, "freedom"),
    });
    dns["strategy"] = "prefer_ipv4";
    dns["final"] = "dns_proxy_without_ecs";
    // Positions matter: buildTemplate inserts its geoip-cn rule at index 5, between the
    // geosite-private rule and the tun-RealIP rule. The dns_fakeip server is added only in fake-IP
    // mode.
    dns["rules"] = OJson::array({
        OJson{{"outbound", OJson::array({"any"})}, {"server", "dns_freedom"}},
        OJson{{"clash_mode", "direct"}, {"server", "dns_local"}},
        OJson{{"inbound", OJson::array({"tun-FakeIP"})}, {"clash_mode", "proxy"}, {"server", "dns_fakeip"}},
        OJson{{"clash_mode", "proxy"}, {"server", "dns_proxy_without_ecs"}},
        OJson{{"rule_set", OJson::array({"geosite-private"})}, {"server", "dns_local"}},
        OJson{{"inbound", OJson::array({"tun-RealIP"})}, {"server", "dns_proxy_without_ecs"}},
        OJson{{"query_type", OJson::array({"A", "AAAA"})}, {"inbound", OJson::array({"tun-FakeIP"})}, {"server", "dns_fakeip"}},
    });
    dns["independent_cache"] = false;
    t["dns"] = std::move(dns);

    // buildTemplate expects this inbound at index 0 and replaces its listen_port of 0.
    t["inbounds"] = OJson::array({
        OJson{{"type", "http"}, {"tag", "LumoraAPIDirect"}, {"listen", "127.0.0.1"}, {"sniff", true}, {"listen_port", 0}},
    });

    // The selector must stay first: buildTemplate edits allOutbounds[0] as the proxy selector,
    // starting from its freedom and block choices.
    t["outbounds"] = OJson::array({
        OJson{{"type", "selector"}, {"tag", "proxy"}, {"interrupt_exist_connections", true},
              {"outbounds", OJson::array({"freedom", "block"})}, {"default", "freedom"}},
        OJson{{"type", "block"}, {"tag", "block"}},
        OJson{{"type", "direct"}, {"tag", "freedom"}},
        OJson{{"type", "dns"}, {"tag", "dns-out"}},
    });

    OJson route = OJson::object();
    route["auto_detect_interface"] = true;
    route["rule_set"] = OJson::array({
        remoteRuleSet("geoip-cn", ruleSetHost + "/gh/SagerNet/sing-geoip@rule-set/geoip-cn.srs"),
        remoteRuleSet("geosite-private", ruleSetHost + "/gh/SagerNet/sing-geosite@rule-set/geosite-private.srs"),
    });
    route["final"] = "proxy";
    // Index 4, the tun-FakeIP rule, gets an ip_cidr in fake-IP mode; reordering these rules would
    // move that edit onto another rule.
    route["rules"] = OJson::array({
        OJson{{"protocol", "dns"}, {"outbound", "dns-out"}},
        OJson{{"inbound", OJson::array({"LumoraAPI"})}, {"domain_suffix", OJson::array({setting("directDomainSuffix")})}, {"outbound", "freedom"}},
        OJson{{"inbound", OJson::array({"LumoraAPI"})}, {"outbound", "proxy"}},
        OJson{{"inbound", OJson::array({"LumoraAPIDirect"})}, {"outbound", "freedom"}},
        OJson{{"inbound", OJson::array({"tun-FakeIP"})}, {"outbound", "proxy"}},
        OJson{{"rule_set", OJson::array({"geosite-private"})}, {"ip_is_private", true}, {"outbound", "freedom"}},
        OJson{{"clash_mode", "direct"}, {"outbound", "freedom"}},
        OJson{{"clash_mode", "proxy"}, {"outbound", "proxy"}},
        OJson{{"rule_set", OJson::array({"geoip-cn"})}, {"clash_mode", "rules"}, {"outbound", "freedom"}},
    });
    t["route"] = std::move(route);
    return t;
}

} // namespace

// Initialised once, even with concurrent first calls; callers share a read-only reference.
const OJson &singBoxTemplate()
{
    static const OJson t = makeTemplate();
    return t;
}

// Returns a fresh config each call. With tags a and b the selector lists freedom, block,
// autoSelect, a, b with default autoSelect, and a urltest autoSelect over a and b is appended
// before the given outbounds; with only a the default is a and no urltest is added; with none it
// stays freedom.
OJson buildTemplate(const std::optional<QString> &cacheFile, const QString &controller, const QString &secret,
                    ClashModeType mode, bool enabledMixed, bool enabledTun, IPRoute ipRoute, const OJson &outbounds,
                    bool isFakeIp)
{
    // ordered_json copies deeply; the template itself stays untouched.
    OJson config = singBoxTemplate();

    OJson &experimental = config["experimental"];
    if (cacheFile)
        experimental["cache_file"]["path"] = toStd(*cacheFile);
    OJson &clashApi = experimental["clash_api"];
    clashApi["default_mode"] = toStd(clashModeName(mode));
    clashApi["external_controller"] = controller.isEmpty() ? std::string("127.0.0.1:9191") : toStd(controller);
    clashApi["secret"] = toStd(secret);

    OJson &dns = config["dns"];
    dns["strategy"] = "prefer_ipv4";

    // Outbounds without a tag contribute an empty tag.
    OJson tags = OJson::array();
    if (outbounds.is_array())
        for (const auto &o : outbounds)
            tags.push_back(o.value("tag", ""));

    OJson &allOutbounds = config["outbounds"];
    // The selector is edited before anything is appended: appending moves the elements.
    OJson &selector = allOutbounds[0];
    std::string selectorDefault = tags.size() == 1 ? tags[0].get<std::string>() : std::string("freedom");
    if (tags.size() > 1) {
        selector["outbounds"].push_back("autoSelect");
        selectorDefault = "autoSelect";
    }
    selector["default"] = selectorDefault;
    for (const auto &tag : tags)
        selector["outbounds"].push_back(tag);
    if (tags.size() > 1)
        allOutbounds.push_back(OJson{{"type", "urltest"}, {"tag", "autoSelect"}, {"outbounds", tags},
                                     {"url", toStd(BuildSettings::string("connectivityProbeUrl"))},
                                     {"interval", "3m"}, {"tolerance", 300}});
    if (outbounds.is_array())
        for (const auto &o : outbounds)
            allOutbounds.push_back(o);

    OJson &inbounds = config["inbounds"];
    // The direct API inbound listens on directAPIPortMirror instead of the template's 0.
    inbounds[0]["listen_port"] = directAPIPortMirror;

    if (enabledMixed)
        inbounds.push_back(OJson{{"set_system_proxy", true}, {"type", "mixed"}, {"tag", "HTTP/Socks0"},
                                 {"listen", "127.0.0.1"}, {"listen_port", 9111}, {"sniff", true},
                                 {"domain_strategy", "prefer_ipv4"}});

    if (enabledTun) {
        OJson tun{{"tag", "tun-RealIP"}, {"stack", "gvisor"}, {"type", "tun"},
                  {"address", OJson::array({"172.19.0.1/30"})}, {"mtu", 9000}, {"sniff", true},
                  {"strict_route", false}, {"auto_route", true}};
        if (isFakeIp) {
            // Only fake addresses that arrive through TUN are forced to the proxy.
            config["route"]["rules"][4]["ip_cidr"] = OJson::array({"198.18.0.0/15"});
            tun["tag"] = "tun-FakeIP";
            // Adds the dns_fakeip server that the template's tun-FakeIP DNS rules name.
            dns["servers"].push_back(OJson{{"tag", "dns_fakeip"}, {"address", "fakeip"}, {"strategy", "prefer_ipv4"}});
            dns["fakeip"] = OJson{{"enabled", true}, {"inet4_range", "198.18.0.0/15"}, {"inet6_range", "fc00::/18"}};
            experimental["cache_file"]["store_fakeip"] = true;
        }
        inbounds.push_back(std::move(tun));
    }

    // Queries matching geoip-cn go to dns_proxy_without_ecs when ipRoute is remoteDNS and to
    // dns_local otherwise; the rule sits at index 5, ahead of the tun-RealIP rule.
    if (ipRoute != IPRoute::none) {
        OJson rule{{"rule_set", OJson::array({"geoip-cn"})},
                   {"server", ipRoute == IPRoute::remoteDNS ? "dns_proxy_without_ecs" : "dns_local"}};
        OJson &rules = dns["rules"];
        rules.insert(rules.begin() + 5, std::move(rule));
    }
    return config;
}
