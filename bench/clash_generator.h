#pragma once
// A Clash subscription of `count` proxies of mixed kinds (ss, vmess with ws, trojan,
// vless with reality, hysteria2), laid out as providers write them: a header, the
// proxies in block style, one group naming every proxy, a few rules.
#include <cstdio>
#include <string>

inline std::string makeClashSubscription(int count)
{
    std::string out;
    out.reserve(static_cast<std::size_t>(count) * 260 + 4096);
    out += "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
           "external-controller: 127.0.0.1:9090\ndns:\n  enable: true\n  nameserver:\n"
           "    - 223.5.5.5\n    - https://dns.example/dns-query\n";
    out += "proxies:\n";
    char buf[640];
    auto uuid = [](int i) {
        char u[40];
        std::snprintf(u, sizeof u, "%08x-%04x-4%03x-8%03x-%012x", i * 2654435761u, i & 0xffff, i & 0xfff,
                      (i * 7) & 0xfff, i * 40503u);
        return std::string(u);
    };
    for (int i = 0; i < count; ++i) {
        const int region = i % 7;
        static const char *regions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国", "🇹🇼 台湾", "🇰🇷 韩国", "🇬🇧 英国"};
        const std::string name = std::string(regions[region]) + " " + std::to_string(i);
        const std::string host = "node" + std::to_string(i) + ".example.com";
        switch (i % 5) {
        case 0:
            std::snprintf(buf, sizeof buf,
                          "  - name: \"%s\"\n    type: ss\n    server: %s\n    port: %d\n    cipher: aes-256-gcm\n"
                          "    password: \"pw%07d\"\n    udp: true\n",
                          name.c_str(), host.c_str(), 10000 + i % 50000, i);
            break;
        case 1:
            std::snprintf(buf, sizeof buf,
                          "  - name: \"%s\"\n    type: vmess\n    server: %s\n    port: 443\n    uuid: %s\n"
                          "    alterId: 0\n    cipher: auto\n    tls: true\n    skip-cert-verify: false\n"
                          "    servername: %s\n    network: ws\n    ws-opts:\n      path: /ray%d\n"
                          "      headers:\n        Host: %s\n",
                          name.c_str(), host.c_str(), uuid(i).c_str(), host.c_str(), i % 100, host.c_str());
            break;
        case 2:
            std::snprintf(buf, sizeof buf,
                          "  - name: \"%s\"\n    type: trojan\n    server: %s\n    port: 443\n    password: %s\n"
                          "    sni: %s\n    skip-cert-verify: true\n    udp: true\n",
                          name.c_str(), host.c_str(), uuid(i).c_str(), host.c_str());
            break;
        case 3:
            std::snprintf(buf, sizeof buf,
                          "  - name: \"%s\"\n    type: vless\n    server: %s\n    port: 443\n    uuid: %s\n"
                          "    flow: xtls-rprx-vision\n    tls: true\n    servername: www.example.org\n"
                          "    client-fingerprint: chrome\n    reality-opt: {}\n"
                          "    public-key: Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw\n    short-id: %04x\n",
                          name.c_str(), host.c_str(), uuid(i).c_str(), i & 0xffff);
            break;
        default:
            std::snprintf(buf, sizeof buf,
                          "  - name: \"%s\"\n    type: hysteria2\n    server: %s\n    port: %d\n    password: %s\n"
                          "    up: \"50 Mbps\"\n    down: 200\n    sni: %s\n    skip-cert-verify: false\n",
                          name.c_str(), host.c_str(), 20000 + i % 30000, uuid(i).c_str(), host.c_str());
            break;
        }
        out += buf;
    }
    out += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
    for (int i = 0; i < count; ++i) {
        static const char *regions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇸🇬 新加坡", "🇺🇸 美国", "🇹🇼 台湾", "🇰🇷 韩国", "🇬🇧 英国"};
        out += "      - \"" + std::string(regions[i % 7]) + " " + std::to_string(i) + "\"\n";
    }
    out += "rules:\n  - DOMAIN-SUFFIX,local,DIRECT\n  - IP-CIDR,127.0.0.0/8,DIRECT\n  - GEOIP,CN,DIRECT\n"
           "  - MATCH,Proxy\n";
    return out;
}
