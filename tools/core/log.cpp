/*
 * Keeps the process-wide log settings in file-level variables. configure() sets them from the
 * configuration's log object, and write() filters each line by level, optionally prefixes a local
 * timestamp and the level name, and writes it to standard error with a flush after every line.
 */
#include "log.h"

#include <QDateTime>
#include <cstdio>

namespace {
// These defaults hold until configure() runs: Info and above, enabled, with timestamps.
corelog::Level minimum = corelog::Level::Info;
bool disabled = false;
bool timestamps = true;

const char *levelName(corelog::Level level)
{
    switch (level) {
    case corelog::Level::Trace: return "TRACE";
    case corelog::Level::Debug: return "DEBUG";
    case corelog::Level::Info: return "INFO";
    case corelog::Level::Warn: return "WARN";
    case corelog::Level::Error: return "ERROR";
    case corelog::Level::Fatal: return "FATAL";
    }
    return "INFO";
}
}

void corelog::configure(const QJsonObject &log)
{
    disabled = log.value(QStringLiteral("disabled")).toBool(false);
    timestamps = log.value(QStringLiteral("timestamp")).toBool(true);
    // Level names are compared in lower case; an unknown name leaves the minimum as it was, and
    // "panic" counts as Fatal.
    const QString level = log.value(QStringLiteral("level")).toString(QStringLiteral("info")).toLower();
    static const QList<QPair<QString, Level>> names = {
        {QStringLiteral("trace"), Level::Trace}, {QStringLiteral("debug"), Level::Debug},
        {QStringLiteral("info"), Level::Info},   {QStringLiteral("warn"), Level::Warn},
        {QStringLiteral("error"), Level::Error}, {QStringLiteral("fatal"), Level::Fatal},
        {QStringLiteral("panic"), Level::Fatal},
    };
    for (const auto &[name, value] : names)
        if (name == level)
            minimum = value;
}

void corelog::write(Level level, const QString &text)
{
    // Fatal lines explain an exit, so they pass every filter.
    if (level != Level::Fatal && (disabled || level < minimum))
        return;
    QByteArray line;
    if (timestamps)
        line += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8();
    line += levelName(level);
    line += ' ';
    line += text.toUtf8();
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    // Each line is flushed at once, so it is visible even if the process exits right after.
    std::fflush(stderr);
}
