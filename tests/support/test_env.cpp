/*
 * Prepares the process that tests run in: where the built programs and sources live, a private
 * HOME and XDG tree, a settings file whose outside hosts all point at a closed loopback port, and
 * a snapshot of living processes read from /proc. isolateHome and useSettings change this
 * process's environment, so only code that reads those variables afterwards sees the new values.
 * useSettings also calls BuildSettings::reload so settings already loaded are read again from the
 * new file.
 */
#include "test_env.h"

#include "build_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString TestEnv::binDir()
{
    const QString env = qEnvironmentVariable("LUMORA_BIN_DIR");
    // An unset or empty LUMORA_BIN_DIR falls back to ../bin beside the test executable.
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin") : env;
}

QString TestEnv::sourceDir()
{
    // Empty when the variable is not set.
    return qEnvironmentVariable("LUMORA_SOURCE_DIR");
}

void TestEnv::isolateHome(QTemporaryDir &dir)
{
    const QString root = dir.path();
    // mkpath leaves folders that already exist in place, so calling this twice on one folder is
    // harmless.
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QDir(root + QStringLiteral("/runtime")).setPath(root + QStringLiteral("/runtime"));
    // The runtime folder is made owner-only, as XDG_RUNTIME_DIR is expected to be.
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
    // Overrides are applied after the closed-port defaults, so they replace any of those keys and
    // may add keys of their own.
    for (const auto &[key, value] : overrides.items())
        settings[key] = value;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    // A settings file that cannot be written ends the whole test process through qFatal.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QByteArray::fromStdString(settings.dump())) < 0)
        qFatal("cannot write %s", qPrintable(path));
    f.close();
    // The variable is set only after the file is closed, so reload reads the complete file.
    qputenv("LUMORA_SETTINGS", path.toLocal8Bit());
    BuildSettings::reload();
    return path;
}

QList<TestEnv::ProcessInfo> TestEnv::livingProcesses()
{
    QList<ProcessInfo> out;
    // Only numeric entries are processes; names such as "self" fail the number check below and are
    // skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        ProcessInfo info;
        bool numeric = false;
        info.pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        QFile stat(dir + QStringLiteral("/stat"));
        // A process may exit between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        // The name sits between the first '(' and the last ')'; for "42 (a) b) S 1 ..." the name
        // is "a) b" and the fields after it start with "S 1".
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // close + 2 skips the ')' and the space after it, so rest[0] is the state letter and
        // rest[1] the parent pid.
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        // States Z and X are processes that have exited, so they are dropped along with lines too
        // short to hold a parent pid.
        if (rest.size() < 2 || rest[0] == "Z" || rest[0] == "X")
            continue;
        info.name = text.mid(open + 1, close - open - 1);
        info.parent = rest[1].toLongLong();
        // symLinkTarget gives an empty string when the link cannot be read, for example for
        // another user's process.
        info.exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            info.cmdline = cmdline.readAll();
        out.append(info);
    }
    return out;
}
