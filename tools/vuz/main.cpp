// vuz: the local service that runs the proxy core for the client.
//
//   vuz [--port N]
//
// Listens on 127.0.0.1:9413. The port is, first found: --port, the environment variable
// LUMORA_VUZ_PORT, the build setting "vuzPort" (LUMORA_SETTINGS may override it) — the
// same order the client uses, so both agree when a test moves the port. The core is the executable named by LUMORA_SING_BOX,
// else `sing-box` on PATH, else `lumora-core` in the folder above this one.
#include "build_settings.h"
#include "platform/vuz_key.h"
#include "vuz_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

namespace {
void say(const QString &text)
{
    std::fprintf(stderr, "vuz: %s\n", qPrintable(text));
    std::fflush(stderr);
}

bool executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString chooseCore()
{
    const QString configured = qEnvironmentVariable("LUMORA_SING_BOX");
    if (!configured.isEmpty()) {
        if (executable(configured)) {
            say(QStringLiteral("core: sing-box from LUMORA_SING_BOX (%1)").arg(configured));
            return configured;
        }
        say(QStringLiteral("LUMORA_SING_BOX names no executable (%1); looking further").arg(configured));
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("sing-box"));
    if (!onPath.isEmpty()) {
        say(QStringLiteral("core: sing-box on PATH (%1)").arg(onPath));
        return onPath;
    }
    const QString standIn = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absoluteFilePath(QStringLiteral("lumora-core"));
    say(QStringLiteral("core: lumora-core stand-in (%1)").arg(QDir::cleanPath(standIn)));
    return QDir::cleanPath(standIn);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vuz"));

    bool fromEnv = false;
    qint64 port = qEnvironmentVariableIntValue("LUMORA_VUZ_PORT", &fromEnv);
    if (!fromEnv || port <= 0)
        port = BuildSettings::integer("vuzPort");
    if (port <= 0)
        port = 9413;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--port") && i + 1 < args.size())
            port = args[++i].toInt(&ok);
        if (!ok || port <= 0 || port > 65535) {
            std::fputs("usage: vuz [--port N]\n", stderr);
            return 2;
        }
    }

    // Made now, so the client finds it however the two start.
    if (VuzKey::loadOrCreate().isEmpty())
        say(QStringLiteral("cannot read or write the key file %1; every request will be refused").arg(VuzKey::path()));

    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    VuzService service(quint16(port), chooseCore(), runtime + QStringLiteral("/lumora-vuz"));
    if (!service.listen()) {
        say(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
        return 1;
    }
    say(QStringLiteral("listening on 127.0.0.1:%1").arg(port));
    return QCoreApplication::exec();
}
