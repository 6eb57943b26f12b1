/*
 * Checks the subscription conversion chain in-process: Clash2VUZ turns Clash YAML proxies into VUZ
 * outbounds, VUZ2Sing turns VUZ outbounds into sing-box outbounds, Sing2Sing filters a sing-box
 * document, and tryParseOutbound picks between the Clash and sing-box readings of raw content. The
 * data-driven tables compare exact JSON dumps, so the key order in every expected string is part
 * of the rule under test. Rows marked with kSkip expect a single proxy to be dropped quietly,
 * while malformed input must throw and so fails the whole conversion. Failures from
 * tryParseOutbound arrive as APPException with a localised message, and cleanup reinstalls US
 * English after each test so a locale set by one test cannot change the expected text of the next.
 */
#include "core/parser/clash2vuz.h"
#include "core/parser/sing2sing.h"
#include "core/parser/vuz2sing.h"
#include "core/parser/yaml_reader.h"
#include "core/profile_parser.h"
#include "foundation/result.h"
#include "l10n/app_localizations.h"

#include <QTest>

namespace {

// Put in the vuz column to say the proxy must be skipped; compared against that column before any
// JSON is checked.
const char *kSkip = "skip";

// Builds a VUZ tcp transport; the port is pasted unquoted, so tcp("s", "443") gives
// {"address":"s","port":443,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}}.
std::string tcp(const char *address, const char *port, const char *tlsType = "none", const char *tls = "{}")
{
    return std::string(R"({"address":")") + address + R"(","port":)" + port + R"(,"tls_type":")" + tlsType
        + R"(","tls":)" + tls + R"(,"protocol":"tcp","setting":{}})";
}

// Returns the what() text of any std::exception that f throws, or an empty array when nothing is
// thrown, so callers can check the wording of a failure.
QByteArray failureText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QByteArray(e.what());
    }
    return {};
}

} // namespace

// Clash proxies -> VUZ outbounds -> sing-box outbounds, and recognition of the two dialects.
class TestSubscriptionConvert : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { installAppLocalizations(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // One row per protocol and per skip rule: the Clash proxy (YAML) and the VUZ outbound.
    void clashProxyToVuz_data()
    {
        QTest::addColumn<QByteArray>("proxy");
        QTest::addColumn<QByteArray>("vuz");
        // Registers one row; the VUZ side is a std::string so the tcp helper's output can be
        // concatenated in.
        const auto row = [](const char *name, const char *proxy, const std::string &vuz) {
            QTest::newRow(name) << QByteArray(proxy) << QByteArray::fromStdString(vuz);
        };
        // Clash ss becomes shadowsocks, and the unquoted password 123 comes out as the text "123".
        row("ss", "{name: a, type: ss, server: s, port: 443, cipher: aes-256-gcm, password: 123}",
            R"({"tag":"a","protocol":"shadowsocks","transport":)" + tcp("s", "443")
                + R"(,"setting":{"method":"aes-256-gcm","password":"123"}})");
        // The obfs plugin is renamed obfs-local and its host option moves to the end as obfs-host,
        // while other options such as x are kept.
        row("ss obfs plugin", "{name: a, type: ss, server: s, port: 1, cipher: none, password: p, plugin: obfs, plugin-opts: {mode: http, host: h, x: 1}}",
            R"({"tag":"a","protocol":"shadowsocks","transport":)" + tcp("s", "1")
                + R"(,"setting":{"plugin":"obfs-local","plugin_opts":{"mode":"http","x":1,"obfs-host":"h"},"method":"none","password":"p"}})");
        // Any other plugin keeps its name and options exactly as written.
        row("ss other plugin kept", "{name: a, type: ss, server: s, port: 1, cipher: none, password: p, plugin: v2ray-plugin, plugin-opts: {mode: websocket, host: h}}",
            R"({"tag":"a","protocol":"shadowsocks","transport":)" + tcp("s", "1")
                + R"(,"setting":{"plugin":"v2ray-plugin","plugin_opts":{"mode":"websocket","host":"h"},"method":"none","password":"p"}})");
        // A plugin without plugin-opts is dropped entirely, leaving only method and password.
        row("ss plugin without options", "{name: a, type: ss, server: s, port: 1, cipher: rc4-md5, password: p, plugin: obfs}",
            R"({"tag":"a","protocol":"shadowsocks","transport":)" + tcp("s", "1")
                + R"(,"setting":{"method":"rc4-md5","password":"p"}})");
        // mux inside plugin-opts, a cipher outside the known list, or no cipher at all each make
        // the proxy skipped.
        row("skip: ss plugin with mux", "{name: a, type: ss, server: s, port: 1, cipher: none, plugin: v2ray-plugin, plugin-opts: {mode: websocket, mux: true}}", kSkip);
        row("skip: ss unknown method", "{name: a, type: ss, server: s, port: 1, cipher: chacha20, password: p}", kSkip);
        row("skip: ss without method", "{name: a, type: ss, server: s, port: 1, password: p}", kSkip);
        // Trojan comes out with TLS enabled; sni wins over servername, skip-cert-verify becomes
        // insecure, and enabled is written last.
        row("trojan", "{name: t, type: trojan, server: s, port: 443, password: 8080, skip-cert-verify: true, sni: a, servername: b, alpn: [h2, http/1.1], disabled-sni: false}",
            R"({"tag":"t","protocol":"trojan","transport":)"
                + tcp("s", "443", "tls", R"({"insecure":true,"server_name":"a","alpn":["h2","http/1.1"],"disabled_sni":false,"enabled":true})")
                + R"(,"setting":{"password":"8080"}})");
        // Without sni, servername supplies server_name.
        row("trojan servername", "{name: t, type: trojan, server: s, port: 443, password: p, servername: b}",
            R"({"tag":"t","protocol":"trojan","transport":)" + tcp("s", "443", "tls", R"({"server_name":"b","enabled":true})")
                + R"(,"setting":{"password":"p"}})");
        // A username without a password is not carried into the setting.
        row("socks5", "{name: k, type: socks5, server: s, port: 1080, username: u}",
            R"({"tag":"k","protocol":"socks","transport":)" + tcp("s", "1080") + R"(,"setting":{}})");
        row("http", "{name: h, type: http, server: s, port: 8080}",
            R"({"tag":"h","protocol":"http","transport":)" + tcp("s", "8080") + R"(,"setting":{}})");
        // A quoted port stays text in VUZ, and tls true gives tls_type "tls" with only enabled
        // set.
        row("vmess ws tls", "{name: v, type: vmess, server: s, port: '8443', uuid: u, alterId: 0, cipher: auto, tls: true, network: ws, ws-opts: {path: /p, headers: {Host: h}}}",
            R"({"tag":"v","protocol":"vmess","transport":{"address":"s","port":"8443","tls_type":"tls","tls":{"enabled":true},"protocol":"ws","setting":{"path":"/p","headers":{"Host":"h"}}},"setting":{"security":"auto","alter_id":0,"uuid":"u"}})");
        // ws-opts host wins over the Host header, and a missing path defaults to "/".
        row("vmess ws host over headers, no path", "{name: v, type: vmess, server: s, port: 1, uuid: u, alterId: 0, cipher: auto, network: ws, ws-opts: {host: h1, headers: {Host: h2}}}",
            R"({"tag":"v","protocol":"vmess","transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"ws","setting":{"path":"/","headers":{"Host":"h1"}}},"setting":{"security":"auto","alter_id":0,"uuid":"u"}})");
        // With neither host nor Host header no headers key is written.
        row("vmess ws without host", "{name: v, type: vmess, server: s, port: 1, uuid: u, alterId: 0, cipher: auto, network: ws, ws-opts: {path: /x}}",
            R"({"tag":"v","protocol":"vmess","transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"ws","setting":{"path":"/x"}},"setting":{"security":"auto","alter_id":0,"uuid":"u"}})");
        // Only a boolean true turns TLS on; the text 'true' leaves tls_type "none".
        row("vmess tls as text is not TLS", "{name: v, type: vmess, server: s, port: 1, uuid: u, alterId: 0, cipher: auto, tls: 'true'}",
            R"({"tag":"v","protocol":"vmess","transport":)" + tcp("s", "1") + R"(,"setting":{"security":"auto","alter_id":0,"uuid":"u"}})");
        // grpc-service-name becomes service_name, and cipher none becomes security none.
        row("vmess grpc", "{name: g, type: vmess, server: s, port: 1, uuid: u, alterId: 0, cipher: none, network: grpc, grpc-opts: {grpc-service-name: svc}}",
            R"({"tag":"g","protocol":"vmess","transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"grpc","setting":{"service_name":"svc"}},"setting":{"security":"none","alter_id":0,"uuid":"u"}})");
        // A network with no special rule keeps its name as the transport protocol with an empty
        // setting.
        row("other network passes through", "{name: o, type: vmess, server: s, port: 1, uuid: u, alterId: 0, cipher: auto, network: httpupgrade}",
            R"({"tag":"o","protocol":"vmess","transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"httpupgrade","setting":{}},"setting":{"security":"auto","alter_id":0,"uuid":"u"}})");
        // The h2, http and kcp networks cause a skip, for vless as well as vmess.
        row("skip: network h2", "{name: v, type: vmess, server: s, port: 1, network: h2}", kSkip);
        row("skip: network http", "{name: v, type: vmess, server: s, port: 1, network: http}", kSkip);
        row("skip: network kcp", "{name: v, type: vless, server: s, port: 1, network: kcp}", kSkip);
        // Vless gets TLS enabled even when the proxy has no tls key.
        row("vless without tls key", "{name: l, type: vless, server: s, port: 443, uuid: u}",
            R"({"tag":"l","protocol":"vless","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"uuid":"u"}})");
        // Reality is used only with the singular reality-opt key, and public-key and short-id are
        // read from the proxy's top level, not from inside that map.
        row("vless reality", "{name: l, type: vless, server: s, port: 443, uuid: u, flow: xtls-rprx-vision, servername: sn, reality-opt: {public-key: inner}, public-key: PK, short-id: ab}",
            R"({"tag":"l","protocol":"vless","transport":)"
                + tcp("s", "443", "reality", R"({"server_name":"sn","reality":{"enabled":true,"public_key":"PK","short_id":"ab"},"enabled":true})")
                + R"(,"setting":{"flow":"xtls-rprx-vision","uuid":"u"}})");
        // The plural reality-opts key is ignored, leaving ordinary TLS.
        row("vless reality-opts (plural) is plain TLS", "{name: l, type: vless, server: s, port: 443, uuid: u, reality-opts: {public-key: PK}}",
            R"({"tag":"l","protocol":"vless","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"uuid":"u"}})");
        // auth-str wins over auth_str and the number 42 becomes text; up "50 Mbps" and down 100
        // parse to 50 and 100.
        row("hysteria", "{name: y, type: hysteria, server: s, port: 443, auth-str: 42, auth_str: other, up: 50 Mbps, down: 100}",
            R"({"tag":"y","protocol":"hysteria","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"auth_str":"42","up_mbps":50,"down_mbps":100}})");
        row("hysteria auth_str", "{name: y, type: hysteria, server: s, port: 443, auth_str: a}",
            R"({"tag":"y","protocol":"hysteria","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"auth_str":"a","up_mbps":0,"down_mbps":0}})");
        // Hysteria with neither auth key is skipped.
        row("skip: hysteria without auth", "{name: y, type: hysteria, server: s, port: 443, up: 10}", kSkip);
        // Both "30Mbps" and '1.5 Mbps' fail the speed rules and become 0; sni becomes server_name
        // and obfs keeps its type and password.
        row("hysteria2", "{name: y2, type: hysteria2, server: s, port: 443, password: p, obfs: salamander, obfs-password: op, up: 30Mbps, down: '1.5 Mbps', sni: x}",
            R"({"tag":"y2","protocol":"hysteria2","transport":)" + tcp("s", "443", "tls", R"({"server_name":"x","enabled":true})")
                + R"(,"setting":{"password":"p","obfs":{"type":"salamander","password":"op"},"up_mbps":0,"down_mbps":0}})");
        row("hysteria2 speeds", "{name: y2, type: hysteria2, server: s, port: 443, password: p, up: 50 Mbps, down: 200}",
            R"({"tag":"y2","protocol":"hysteria2","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"password":"p","up_mbps":50,"down_mbps":200}})");
        // Tuic defaults to bbr and native, and zero_rtt_handshake appears only when reduce-rtt is
        // given.
        row("tuic defaults", "{name: q, type: tuic, server: s, port: 443, uuid: u, password: p}",
            R"({"tag":"q","protocol":"tuic","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"uuid":"u","password":"p","congestion_control":"bbr","udp_relay_mode":"native"}})");
        row("tuic options", "{name: q, type: tuic, server: s, port: 443, uuid: u, password: p, congestion-controller: cubic, udp-relay-mode: quic, reduce-rtt: true}",
            R"({"tag":"q","protocol":"tuic","transport":)" + tcp("s", "443", "tls", R"({"enabled":true})")
                + R"(,"setting":{"uuid":"u","password":"p","congestion_control":"cubic","udp_relay_mode":"quic","zero_rtt_handshake":true}})");
        // A numeric name is turned into a text tag.
        row("numeric name becomes text", "{name: 2024, type: trojan, server: s, port: 1, password: p}",
            R"({"tag":"2024","protocol":"trojan","transport":)" + tcp("s", "1", "tls", R"({"enabled":true})")
                + R"(,"setting":{"password":"p"}})");
        // Types without a converter, such as wireguard and ssr, are skipped rather than failing.
        row("skip: unsupported type", "{name: w, type: wireguard, server: s, port: 1}", kSkip);
        row("skip: ssr", "{name: r, type: ssr, server: s, port: 1}", kSkip);
    }
    void clashProxyToVuz()
    {
        QFETCH(QByteArray, proxy);
        QFETCH(QByteArray, vuz);
        // Each row's proxy is read as a single YAML map and converted on its own.
        const std::optional<OJson> out = Clash2VUZ::parseOutbound(yaml::read(proxy.toStdString()));
        if (vuz == kSkip) {
            // On an unexpected result the message shows the outbound that should have been
            // skipped.
            QVERIFY2(!out, out ? out->dump().c_str() : "");
            return;
        }
        QVERIFY(out);
        QCOMPARE(QByteArray::fromStdString(out->dump()), vuz);
    }

    void getSpeed_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("mbps");
        // A YAML integer is taken as is; text counts only as digits, one space, then a unit, so
        // "50 Mbps" gives 50 while "50Mbps", fractions, floats, booleans and empty text give 0.
        QTest::newRow("number") << QByteArray("200") << qint64(200);
        QTest::newRow("digits space unit") << QByteArray("'50 Mbps'") << qint64(50);
        QTest::newRow("digits then letters") << QByteArray("50Mbps") << qint64(0);
        QTest::newRow("fraction") << QByteArray("'1.5 Mbps'") << qint64(0);
        QTest::newRow("float number") << QByteArray("1.5") << qint64(0);
        QTest::newRow("boolean") << QByteArray("true") << qint64(0);
        QTest::newRow("empty text") << QByteArray("''") << qint64(0);
    }
    void getSpeed()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, mbps);
        // The value is read inside a one-key map so a bare scalar reaches getSpeed with its YAML
        // type intact.
        QCOMPARE(Clash2VUZ::getSpeed(yaml::read(("v: " + value).toStdString())["v"]), mbps);
    }

    void convertKeepsProxyOptions()
    {
        const OJson proxy = yaml::read("{name: a, type: ss, server: s, port: 1, cipher: none, password: p, plugin: obfs, plugin-opts: {mode: tls, host: h}}");
        const OJson before = proxy;
        // The obfs renaming seen in the ss rows must not be made on the caller's proxy, which has
        // to equal its copy afterwards.
        QVERIFY(Clash2VUZ::parseOutbound(proxy));
        QVERIFY(proxy == before);
    }

    // Malformed input fails the whole conversion; a skipped proxy does not.
    void clashMalformed_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QByteArray>("error");
        // Each row names a fragment that the thrown message must contain, and these failures come
        // from constructing Clash2VUZ, not from skipping.
        QTest::newRow("document is a list") << QByteArray("- a\n- b\n") << QByteArray("not a map");
        QTest::newRow("no proxies") << QByteArray("port: 7890\n") << QByteArray("\"proxies\" is not a list");
        QTest::newRow("proxies a map") << QByteArray("proxies: {a: 1}\n") << QByteArray("\"proxies\" is not a list");
        QTest::newRow("proxy not a map") << QByteArray("proxies: [1]\n") << QByteArray("a proxy is not a map");
        QTest::newRow("type missing") << QByteArray("proxies: [{name: a}]\n") << QByteArray("\"type\" is not text");
        QTest::newRow("type a number") << QByteArray("proxies: [{name: a, type: 5}]\n") << QByteArray("\"type\" is not text");
        // Structural fields of the wrong type throw instead of skipping, unlike an unsupported
        // network value.
        QTest::newRow("network a list") << QByteArray("proxies: [{name: a, type: vmess, network: [ws]}]\n") << QByteArray("\"network\" is not text");
        QTest::newRow("ws-opts text") << QByteArray("proxies: [{name: a, type: vmess, network: ws, ws-opts: x}]\n") << QByteArray("\"ws-opts\" is not a map");
        QTest::newRow("host a number") << QByteArray("proxies: [{name: a, type: vmess, network: ws, ws-opts: {headers: {Host: 1}}}]\n") << QByteArray("host is not text");
        // A YAML syntax error is reported with a "YAML:" prefix.
        QTest::newRow("yaml error") << QByteArray("proxies: [\n") << QByteArray("YAML:");
    }
    void clashMalformed()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QByteArray, error);
        // Construction alone parses the whole document, so an error must surface as an exception
        // from the constructor.
        const QByteArray text = failureText([&] { Clash2VUZ c(yaml.toStdString()); });
        QVERIFY2(text.contains(error), text.constData());
    }

    void vuzToSingBox_data()
    {
        QTest::addColumn<QByteArray>("vuz");
        QTest::addColumn<QByteArray>("sing");
        const auto row = [](const char *name, const char *vuz, const char *sing) {
            QTest::newRow(name) << QByteArray(vuz) << QByteArray(sing);
        };
        // Setting keys come first, then type, tag, server and server_port; with tcp and no TLS
        // neither transport nor tls is written.
        row("tcp without tls",
            R"({"tag":"a","protocol":"trojan","transport":{"address":"s","port":443,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{"password":"p"}})",
            R"({"password":"p","type":"trojan","tag":"a","server":"s","server_port":443})");
        // A text port is turned into the number 443, and an empty transport protocol writes no
        // transport.
        row("port as text",
            R"({"tag":"a","protocol":"socks","transport":{"address":"s","port":"443","tls_type":"none","tls":{},"protocol":"","setting":{}},"setting":{}})",
            R"({"type":"socks","tag":"a","server":"s","server_port":443})");
        // An empty Host removes the headers key, and the transport protocol is written into the
        // setting as type.
        row("ws with empty Host loses headers",
            R"({"tag":"w","protocol":"vmess","transport":{"address":"s","port":1,"tls_type":"tls","tls":{"server_name":"x","enabled":true},"protocol":"ws","setting":{"path":"/","headers":{"Host":""}}},"setting":{"uuid":"u"}})",
            R"({"uuid":"u","type":"vmess","tag":"w","transport":{"path":"/","type":"ws"},"tls":{"server_name":"x","enabled":true},"server":"s","server_port":1})");
        // Reality TLS settings pass through unchanged.
        row("grpc",
            R"({"tag":"g","protocol":"vless","transport":{"address":"s","port":1,"tls_type":"reality","tls":{"reality":{"enabled":true},"enabled":true},"protocol":"grpc","setting":{"service_name":"svc"}},"setting":{"uuid":"u"}})",
            R"({"uuid":"u","type":"vless","tag":"g","transport":{"service_name":"svc","type":"grpc"},"tls":{"reality":{"enabled":true},"enabled":true},"server":"s","server_port":1})");
        // Key order is setting, type, tag, transport, multiplex, tls, detour, the two tcp flags,
        // server, server_port; the detour object is reduced to its tag.
        row("every common key in order",
            R"({"tag":"t","protocol":"trojan","dial":{"detour":{"tag":"up"},"tcp_fast_open":true,"tcp_multi_path":true},"transport":{"address":"s","port":1,"tls_type":"tls","tls":{"enabled":true},"protocol":"ws","setting":{"path":"/"},"multiplex":{"enabled":true}},"setting":{"password":"p"}})",
            R"({"password":"p","type":"trojan","tag":"t","transport":{"path":"/","type":"ws"},"multiplex":{"enabled":true},"tls":{"enabled":true},"detour":"up","tcp_fast_open":true,"tcp_multi_path":true,"server":"s","server_port":1})");
        // For hysteria2 the tcp flags are dropped but the detour stays, and an obfs block with an
        // empty type is removed.
        row("dial flags only for tcp protocols",
            R"({"tag":"h","protocol":"hysteria2","dial":{"detour":{"tag":"up"},"tcp_fast_open":true,"tcp_multi_path":"yes"},"transport":{"address":"s","port":1,"tls_type":"tls","tls":{"enabled":true},"protocol":"tcp","setting":{}},"setting":{"password":"p","obfs":{"type":"","password":""}}})",
            R"({"password":"p","type":"hysteria2","tag":"h","tls":{"enabled":true},"detour":"up","server":"s","server_port":1})");
        // Only boolean true flags are written, and an empty detour tag adds no detour.
        row("non-true dial flags and empty detour add nothing",
            R"({"tag":"v","protocol":"vmess","dial":{"detour":{"tag":""},"tcp_fast_open":false,"tcp_multi_path":1},"transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{}})",
            R"({"type":"vmess","tag":"v","server":"s","server_port":1})");
        // An empty plugin name turns plugin_opts into the empty text, whatever the options held.
        row("ss plugin empty",
            R"({"tag":"s","protocol":"shadowsocks","transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{"plugin":"","plugin_opts":{"a":1},"method":"none","password":"p"}})",
            R"({"plugin":"","plugin_opts":"","method":"none","password":"p","type":"shadowsocks","tag":"s","server":"s","server_port":1})");
        // Options are joined as key=value pairs separated by ';' in object order, with booleans
        // and numbers written as text.
        row("ss plugin options as text",
            R"({"tag":"s","protocol":"shadowsocks","transport":{"address":"s","port":1,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{"plugin":"obfs-local","plugin_opts":{"mode":"http","obfs-host":"h","tls":true,"n":5},"method":"none","password":"p"}})",
            R"({"plugin":"obfs-local","plugin_opts":"mode=http;obfs-host=h;tls=true;n=5","method":"none","password":"p","type":"shadowsocks","tag":"s","server":"s","server_port":1})");
        // Freedom becomes direct with only type and tag, so the unusable port "x" is never read.
        row("freedom",
            R"({"tag":"f","protocol":"freedom","transport":{"address":"s","port":"x","tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{}})",
            R"({"type":"direct","tag":"f"})");
        row("block",
            R"({"tag":"b","protocol":"block","transport":{"address":"","port":0,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{}})",
            R"({"type":"block","tag":"b"})");
        // An empty pre_shared_key is removed rather than passed through.
        row("wireguard empty pre-shared key",
            R"({"tag":"wg","protocol":"wireguard","transport":{"address":"s","port":51820,"tls_type":"none","tls":{},"protocol":"tcp","setting":{}},"setting":{"private_key":"k","pre_shared_key":""}})",
            R"({"private_key":"k","type":"wireguard","tag":"wg","server":"s","server_port":51820})");
        // An obfs block with a non-empty type is kept with its speeds.
        row("hysteria2 obfs with a type stays",
            R"({"tag":"h","protocol":"hysteria2","transport":{"address":"s","port":1,"tls_type":"tls","tls":{"enabled":true},"protocol":"tcp","setting":{}},"setting":{"password":"p","obfs":{"type":"salamander","password":"o"},"up_mbps":0,"down_mbps":0}})",
            R"({"password":"p","obfs":{"type":"salamander","password":"o"},"up_mbps":0,"down_mbps":0,"type":"hysteria2","tag":"h","tls":{"enabled":true},"server":"s","server_port":1})");
    }
    void vuzToSingBox()
    {
        QFETCH(QByteArray, vuz);
        QFETCH(QByteArray, sing);
        // Not const, because VUZ2Sing::outbound can write into the item it converts, as
        // transportTypeIsAddedInPlace shows.
        OJson item = OJson::parse(vuz.toStdString());
        QCOMPARE(QByteArray::fromStdString(VUZ2Sing::outbound(item).dump()), sing);
    }

    void transportTypeIsAddedInPlace()
    {
        Clash2VUZ clash("proxies: [{name: v, type: vmess, server: s, port: 1, uuid: u, alterId: 0, cipher: auto, network: ws, ws-opts: {path: /p}}]");
        // Built from the Clash parser's outbounds, this conversion writes the transport type into
        // the parser's own transport setting.
        VUZ2Sing sing({&clash});
        QCOMPARE(sing.outbounds.size(), std::size_t(1));
        QCOMPARE(clash.outbounds[0]["transport"]["setting"].dump(), std::string(R"({"path":"/p","type":"ws"})"));
    }

    void vuzMalformed_data()
    {
        QTest::addColumn<QByteArray>("vuz");
        // Each row must throw std::runtime_error: a non-object setting, a port that is not a whole
        // number or is missing, or non-object plugin options.
        QTest::newRow("setting not an object") << QByteArray(R"({"tag":"a","protocol":"trojan","transport":{"address":"s","port":1,"tls_type":"none","protocol":"tcp"},"setting":[]})");
        QTest::newRow("port with letters") << QByteArray(R"({"tag":"a","protocol":"trojan","transport":{"address":"s","port":"44x","tls_type":"none","protocol":"tcp"},"setting":{}})");
        QTest::newRow("port with a fraction") << QByteArray(R"({"tag":"a","protocol":"trojan","transport":{"address":"s","port":443.5,"tls_type":"none","protocol":"tcp"},"setting":{}})");
        QTest::newRow("port missing") << QByteArray(R"({"tag":"a","protocol":"trojan","transport":{"address":"s","tls_type":"none","protocol":"tcp"},"setting":{}})");
        QTest::newRow("plugin options not an object") << QByteArray(R"({"tag":"a","protocol":"shadowsocks","transport":{"address":"s","port":1,"tls_type":"none","protocol":"tcp"},"setting":{"plugin":"obfs-local","plugin_opts":"mode=http"}})");
    }
    void vuzMalformed()
    {
        QFETCH(QByteArray, vuz);
        OJson item = OJson::parse(vuz.toStdString());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, VUZ2Sing::outbound(item));
    }

    void singBoxKeepsProxyOutbounds()
    {
        // Selector, direct and urltest entries are dropped; the rest keep their key order, unknown
        // keys included.
        Sing2Sing sing(R"({"log":{},"outbounds":[
            {"type":"selector","tag":"proxy","outbounds":["a"]},
            {"type":"shadowsocks","tag":"a","server":"s","server_port":1,"method":"none","password":"p"},
            {"type":"direct","tag":"direct"},
            {"type":"wireguard","tag":"w","z":1,"a":2},
            {"type":"urltest","tag":"auto"},
            {"type":"tuic","tag":"t"}]})");
        QCOMPARE(sing.outbounds.dump(),
                 std::string(R"([{"type":"shadowsocks","tag":"a","server":"s","server_port":1,"method":"none","password":"p"},{"type":"wireguard","tag":"w","z":1,"a":2},{"type":"tuic","tag":"t"}])"));
        // Each throws: outbounds not a list, a type that is not text, an entry that is not an
        // object, a top-level array, and text that is not JSON.
        for (const char *bad : {R"({"outbounds":{}})", R"({"outbounds":[{"type":1}]})", R"({"outbounds":["vless"]})",
                                R"([1])", "not json"})
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, Sing2Sing{bad});
        // Deep nesting is refused while parsing, with a short message.
        const std::string deep = R"({"outbounds":[{"type":"vless","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
        // 100000 open brackets must be refused while parsing, with a message under 400 bytes that
        // says "nested deeper".
        const QByteArray why = failureText([&] { Sing2Sing s(deep); });
        QVERIFY2(why.contains("nested deeper") && why.size() < 400, why.left(400).constData());
        // An unterminated string of 1 MiB must fail with a short message.
        const std::string longToken = "\"" + std::string(1 << 20, 'x');
        QVERIFY(failureText([&] { Sing2Sing s(longToken); }).size() < 400);
    }

    void tryParseOutbound_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("profileType"); // "" when it must fail
        QTest::addColumn<QByteArray>("tags");
        // Only the two shadowsocks tags survive; the selector is dropped.
        QTest::newRow("sing-box two shadowsocks and a selector")
            << R"({"outbounds":[{"type":"shadowsocks","tag":"a"},{"type":"selector","tag":"proxy"},{"type":"shadowsocks","tag":"b"}]})"
            << "singBox" << QByteArray(R"(["a","b"])");
        // With nothing but groups and built-ins no outbound is left, and that counts as a failure.
        QTest::newRow("sing-box groups only")
            << R"({"outbounds":[{"type":"selector","tag":"p"},{"type":"urltest","tag":"u"},{"type":"direct","tag":"d"},{"type":"block","tag":"b"}]})"
            << "" << QByteArray();
        QTest::newRow("local profile configuration")
            << R"({"outbounds": [{"type": "vless", "tag": "mine", "server": "s", "server_port": 1, "uuid": "u"}]})"
            << "singBox" << QByteArray(R"(["mine"])");
        // The supported trojan proxy is kept even though the snell one is skipped.
        QTest::newRow("clash one supported one not")
            << "proxies:\n  - {name: ok, type: trojan, server: s, port: 1, password: p}\n  - {name: no, type: snell, server: s, port: 1}\n"
            << "clash" << QByteArray(R"(["ok"])");
        // An empty proxies list leaves nothing to use, so the attempt fails.
        QTest::newRow("clash empty proxies") << "proxies: []\n" << "" << QByteArray();
        // A port of 'x' fails the whole Clash attempt even though the other proxy is fine.
        QTest::newRow("clash bad port fails the whole attempt")
            << "proxies:\n  - {name: a, type: trojan, server: s, port: 1, password: p}\n  - {name: b, type: trojan, server: s, port: 'x', password: p}\n"
            << "" << QByteArray();
        // JSON is also valid YAML, so a proxies key makes the Clash reading win over the outbounds
        // list.
        QTest::newRow("JSON with proxies is read as Clash")
            << R"({"outbounds":[{"type":"vless","tag":"json"}],"proxies":[{"name":"yaml","type":"trojan","server":"s","port":1,"password":"p"}]})"
            << "clash" << QByteArray(R"(["yaml"])");
        // The Clash reading of the empty proxies list wins and fails, even though the outbounds
        // alone would have parsed.
        QTest::newRow("JSON with an empty proxies list replaces the sing-box result")
            << R"({"outbounds":[{"type":"vless","tag":"json"}],"proxies":[]})" << "" << QByteArray();
        QTest::newRow("plain text") << "hello subscription" << "" << QByteArray();
        // Base64 content is not decoded, so this fails like plain text.
        QTest::newRow("base64 share links are not read") << "dHJvamFuOi8vcEBzOjE=" << "" << QByteArray();
        QTest::newRow("html error page") << "<html><body>404 Not Found</body></html>" << "" << QByteArray();
    }
    void tryParseOutbound()
    {
        QFETCH(QString, content);
        QFETCH(QString, profileType);
        QFETCH(QByteArray, tags);
        // An empty profileType means the content must throw APPException with the English message
        // that cleanup restores.
        if (profileType.isEmpty()) {
            try {
                ::tryParseOutbound(content);
                QFAIL("parsed");
            } catch (const APPException &e) {
                QCOMPARE(e.message(), QStringLiteral("Failed to parse subscription."));
            }
            return;
        }
        const ProfileRes res = ::tryParseOutbound(content);
        QCOMPARE(res.profileType, profileType == QLatin1String("clash") ? ProfileType::clash : ProfileType::singBox);
        OJson names = OJson::array();
        // Collects the tags in output order so both which outbounds survive and their order are
        // checked.
        for (const auto &o : res.outbounds)
            names.push_back(o["tag"]);
        QCOMPARE(QByteArray::fromStdString(names.dump()), tags);
    }

    // Hostile documents, at the top level and under "proxies", end in the ordinary failure.
    void hostileContentFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Ten anchors a to j, each a list of nine aliases to the one before; fully expanded, j
        // stands for 9^10, about 3.5 billion, "lol" entries.
        QByteArray laughs = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol]\n";
        for (char c = 'b'; c <= 'j'; ++c) {
            laughs += QByteArray(1, c) + ": &" + c + " [";
            for (int i = 0; i < 9; ++i)
                laughs += QByteArray(i ? "," : "") + "*" + char(c - 1);
            laughs += "]\n";
        }
        // The first row makes proxies reference *j; the second leaves the anchors only in keys
        // that are not proxies.
        QTest::newRow("billion laughs, then proxies") << laughs + "proxies: [*j]\n";
        QTest::newRow("billion laughs in a skipped key") << laughs + "proxies: []\n";
        // 20000 unclosed brackets, once under proxies and once in another key.
        QTest::newRow("20000 nested [ under proxies") << "proxies: " + QByteArray(20000, '[');
        QTest::newRow("20000 nested [ elsewhere") << "rules: " + QByteArray(20000, '[') + "\nproxies: []\n";
        // The alias refers to its own anchor, so the structure contains itself.
        QTest::newRow("cyclic alias") << QByteArray("proxies: &p [{name: a, type: trojan, server: s, port: 1, list: *p}]\n");
        // 50 << 20 is 52428800 bytes, a 50 MiB value.
        QTest::newRow("50 MB scalar in a skipped key") << "rules: " + QByteArray(50 << 20, 'x') + "\nproxies: []\n";
        QTest::newRow("50 MB JSON string") << "{\"outbounds\": \"" + QByteArray(50 << 20, 'x') + "\"}";
    }
    void hostileContentFails()
    {
        QFETCH(QByteArray, content);
        try {
            ::tryParseOutbound(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
            QFAIL("parsed");
        } catch (const APPException &e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to parse subscription."));
        }
    }

    void failureIsLocalised_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << "en_US" << "Failed to parse subscription.";
        QTest::newRow("zh_CN") << "zh_CN" << "解析订阅内容失败";
        // zh_TW gets the same simplified text as zh_CN; only zh_HK gets traditional characters.
        QTest::newRow("zh_TW") << "zh_TW" << "解析订阅内容失败";
        QTest::newRow("zh_HK") << "zh_HK" << "解析訂閱內容失敗";
    }
    void failureIsLocalised()
    {
        QFETCH(QString, locale);
        QFETCH(QString, message);
        // Installed only for this test; cleanup puts US English back afterwards.
        installAppLocalizations(QLocale(locale));
        try {
            ::tryParseOutbound(QStringLiteral("proxies: []"));
            QFAIL("parsed");
        } catch (const APPException &e) {
            QCOMPARE(e.message(), message);
        }
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionConvert)
#include "tst_subscription_convert.moc"
