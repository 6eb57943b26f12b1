// lumora-tool parse FILE: what Lumora makes of a subscription file.
#include "tool_command.h"

#include "core/profile_parser.h"
#include "foundation/result.h"
#include "l10n/app_localizations.h"

#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <cstdio>

namespace {

// Exactly one file is required. "-v" or "--verbose" may stand anywhere, and any other argument,
// including unknown dashes, counts as a file and trips the count check. The exit status is 2 for
// usage, and 1 for an unreadable file or a parse failure.
int runParse(const QStringList &args)
{
    QStringList files;
    bool verbose = false;
    for (const QString &a : args) {
        if (a == QLatin1String("-v") || a == QLatin1String("--verbose"))
            verbose = true;
        else
            files << a;
    }
    if (files.size() != 1) {
        std::fprintf(stderr, "usage: lumora-tool parse [-v] FILE\n");
        return 2;
    }
    // Each dialect that does not match logs why; that is noise unless asked for.
    if (!verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("lumora.*=false"));
    installAppLocalizations(QLocale::system());

    QFile file(files.first());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(files.first()), qPrintable(file.errorString()));
        return 1;
    }
    // The whole file is read at once and decoded as UTF-8.
    const QString content = QString::fromUtf8(file.readAll());
    try {
        ProfileRes res = tryParseOutbound(content);
        OJson out = OJson::object();
        // Every profile type other than clash is reported as "singBox".
        out["profileType"] = res.profileType == ProfileType::clash ? "clash" : "singBox";
        out["outbounds"] = std::move(res.outbounds);
        const std::string text = dumpJson(out, 2);
        // Written with an explicit length, so the exact bytes of the dump reach stdout.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", exceptionText(e).toUtf8().constData());
        return 1;
    }
}

const ToolCommandRegistrar registrar({"parse", "[-v] FILE   print the sing-box outbounds Lumora reads from a subscription file",
                                      runParse});

} // namespace
