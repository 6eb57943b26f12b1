// lumora-tool config: prints the configuration the client would hand to the core for
// a list of outbounds, so a person can read exactly what the core gets.
#include "core/template.h"
#include "core/utils.h"
#include "tool_command.h"

#include <QFile>
#include <cstdio>

namespace {

// Prints the message to stderr with the command's prefix and returns 2, the same status main's
// usage() gives for bad invocations.
int fail(const QString &message)
{
    std::fprintf(stderr, "lumora-tool config: %s\n", qPrintable(message));
    return 2;
}

// Options may come in any order around the single positional OUTBOUNDS.json; the first error
// returns at once, so nothing is printed to stdout unless every argument and the file check out.
int runConfig(const QStringList &args)
{
    ClashModeType mode = ClashModeType::rules;
    bool mixed = false;
    bool tun = false;
    bool fakeIp = false;
    IPRoute ipRoute = IPRoute::localDNS;
    QString controller;
    QString secret;
    std::optional<QString> cache;
    int directPort = 0;
    QString file;

    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Options that take a value consume the next argument by advancing i. When the option is
        // last, this returns an empty string and leaves i alone. So a trailing "--mode" fails on
        // the empty value, a trailing "--secret" gives an empty secret, and a trailing "--cache"
        // sets cache to an engaged but empty string rather than leaving it nullopt.
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                return {};
            return args[++i];
        };
        if (a == QLatin1String("--mode")) {
            const QString v = value();
            if (v == QLatin1String("rules"))
                mode = ClashModeType::rules;
            else if (v == QLatin1String("proxy"))
                mode = ClashModeType::proxy;
            else if (v == QLatin1String("direct"))
                mode = ClashModeType::direct;
            else
                return fail(QStringLiteral("--mode takes rules, proxy or direct"));
        } else if (a == QLatin1String("--mixed")) {
            mixed = true;
        } else if (a == QLatin1String("--tun")) {
            const QString v = value();
            // A missing value is also rejected here. "fake-ip" turns on both tun and fakeIp, while
            // "real-ip" turns on tun alone.
            if (v != QLatin1String("real-ip") && v != QLatin1String("fake-ip"))
                return fail(QStringLiteral("--tun takes real-ip or fake-ip"));
            tun = true;
            fakeIp = v == QLatin1String("fake-ip");
        } else if (a == QLatin1String("--ip-route")) {
            const QString v = value();
            if (v == QLatin1String("none"))
                ipRoute = IPRoute::none;
            else if (v == QLatin1String("localDNS"))
                ipRoute = IPRoute::localDNS;
            else if (v == QLatin1String("remoteDNS"))
                ipRoute = IPRoute::remoteDNS;
            else
                return fail(QStringLiteral("--ip-route takes none, localDNS or remoteDNS"));
        } else if (a == QLatin1String("--controller-port")) {
            bool ok = false;
            const int port = value().toInt(&ok);
            if (!ok || port <= 0 || port > 65535)
                return fail(QStringLiteral("--controller-port takes a port number"));
            controller = QStringLiteral("127.0.0.1:%1").arg(port);
        } else if (a == QLatin1String("--secret")) {
            secret = value();
        } else if (a == QLatin1String("--direct-port")) {
            bool ok = false;
            // Unlike the controller port, 0 is accepted here, and it is also the default.
            directPort = value().toInt(&ok);
            if (!ok || directPort < 0 || directPort > 65535)
                return fail(QStringLiteral("--direct-port takes a port number"));
        } else if (a == QLatin1String("--cache")) {
            cache = value();
        } else if (a.startsWith(QLatin1String("--"))) {
            return fail(QStringLiteral("unknown option %1").arg(a));
        } else if (file.isEmpty()) {
            file = a;
        } else {
            return fail(QStringLiteral("one OUTBOUNDS.json only"));
        }
    }
    if (file.isEmpty())
        return fail(QStringLiteral("OUTBOUNDS.json is missing"));

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(file, in.errorString()));
    // Parses without throwing: text that is not JSON yields a discarded value, which is checked
    // next.
    const OJson doc = OJson::parse(in.readAll().toStdString(), nullptr, false);
    if (doc.is_discarded())
        return fail(QStringLiteral("%1 is not JSON").arg(file));
    // A bare list of outbounds, or a sing-box document holding one.
    OJson outbounds = doc.is_object() ? doc.value("outbounds", OJson::array()) : doc;
    // An object without "outbounds" falls back to an empty array and passes this check. A bare
    // string or number does not.
    if (!outbounds.is_array())
        return fail(QStringLiteral("%1 holds no list of outbounds").arg(file));
    // Each element must be an object with a string "tag". An empty list passes with nothing to
    // check.
    for (const auto &o : outbounds)
        if (!o.is_object() || !o.contains("tag") || !o["tag"].is_string())
            return fail(QStringLiteral("every outbound needs a \"tag\""));

    // The direct port reaches the template only through the global directAPIPortMirror, so it is
    // assigned before buildTemplate is called.
    directAPIPortMirror = directPort;
    const OJson config = buildTemplate(cache, controller, secret, mode, mixed, tun, ipRoute, outbounds, fakeIp);
    // Pretty-printed with an indent of 2 on stdout, followed by exit status 0.
    std::printf("%s\n", dumpJson(config, 2).c_str());
    return 0;
}

// A namespace-scope object, so the command is added to lumora-tool's list during static
// initialisation, before main runs.
const ToolCommandRegistrar registrar({
    "config",
    "[--mode rules|proxy|direct] [--mixed] [--tun real-ip|fake-ip] [--ip-route none|localDNS|remoteDNS]\n"
    "                     [--controller-port N] [--secret S] [--direct-port N] [--cache FILE] OUTBOUNDS.json\n"
    "      prints the core configuration built for these outbounds (defaults: rules, no mixed inbound,\n"
    "      no TUN, localDNS, controller 127.0.0.1:9191, empty secret, direct port 0, no cache file)",
    runConfig,
});

} // namespace
