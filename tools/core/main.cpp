// lumora-core: a small stand-in for sing-box. Same command line: `lumora-core run -c FILE`.
#include "core.h"
#include "log.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {
// Usage errors print to standard error and exit with status 2; configuration and startup failures
// below exit with 1.
int usage()
{
    std::fputs("usage: lumora-core run -c FILE\n"
               "Runs the http and mixed inbounds and the controller API of a sing-box configuration.\n",
               stderr);
    return 2;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumora-core"));
    const QStringList args = QCoreApplication::arguments();

    QString configPath;
    // The first argument must be the "run" subcommand.
    if (args.size() < 2 || args[1] != QLatin1String("run"))
        return usage();
    for (int i = 2; i < args.size(); ++i) {
        // Only -c or --config followed by a value is accepted, and any other argument prints
        // usage; if the flag is repeated, the last path wins.
        if ((args[i] == QLatin1String("-c") || args[i] == QLatin1String("--config")) && i + 1 < args.size())
            configPath = args[++i];
        else
            return usage();
    }
    if (configPath.isEmpty())
        return usage();

    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Fatal lines pass every filter, and the log has not been configured yet, so its defaults
        // apply here.
        corelog::write(corelog::Level::Fatal, QStringLiteral("read config at %1: %2").arg(configPath, file.errorString()));
        return 1;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // The offset only: the text may hold secrets.
        corelog::write(corelog::Level::Fatal, QStringLiteral("decode config at %1: %2 at offset %3")
                                                  .arg(configPath, parseError.errorString())
                                                  .arg(parseError.offset));
        return 1;
    }

    Core core;
    QString error;
    // start() runs only after load() succeeds; either one fills error when it fails.
    if (!core.load(document.object(), &error) || !core.start(&error)) {
        corelog::write(corelog::Level::Fatal, error);
        return 1;
    }
    // The process then runs the event loop until it quits, and the loop's result becomes the exit
    // status.
    return QCoreApplication::exec();
}
