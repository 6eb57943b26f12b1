#include "test_env.h"

#include "build_settings.h"

#include <QCoreApplication>
#include <QDir>

QString TestEnv::binDir()
{
    const QString env = qEnvironmentVariable("LUMORA_BIN_DIR");
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin") : env;
}

QString TestEnv::sourceDir()
{
    return qEnvironmentVariable("LUMORA_SOURCE_DIR");
}

void TestEnv::isolateHome(QTemporaryDir &dir)
{
    const QString root = dir.path();
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QDir(root + QStringLiteral("/runtime")).setPath(root + QStringLiteral("/runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit());
}

QString TestEnv::useSettings(const QTemporaryDir &dir, const OJson &overrides)
{
    // Port 9 (discard) is closed on these machines: a refused connection, at once.
    const std::string closed = "http://127.0.0.1:9";
    OJson settings = OJson::object();
    for (const char *key : {"packageIndexHost", "packageMirrorA", "packageMirrorB", "packageMirrorC", "serviceHost1",
                            "serviceHost2", "ipLocationHostA", "ipLocationHostB"})
        settings[key] = closed;
    settings["connectivityProbeUrl"] = closed + "/generate_204";
    for (const auto &[key, value] : overrides.items())
        settings[key] = value;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QByteArray::fromStdString(settings.dump())) < 0)
        qFatal("cannot write %s", qPrintable(path));
    f.close();
    qputenv("LUMORA_SETTINGS", path.toLocal8Bit());
    BuildSettings::reload();
    return path;
}
