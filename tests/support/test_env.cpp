#include "test_env.h"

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
