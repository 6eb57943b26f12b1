#pragma once
#include <QJsonObject>
#include <QString>

// The core's own log on standard error, filtered by the configuration's "log" section.
namespace corelog {
enum class Level { Trace, Debug, Info, Warn, Error, Fatal };
void configure(const QJsonObject &log);
void write(Level level, const QString &text);
inline void debug(const QString &text) { write(Level::Debug, text); }
inline void info(const QString &text) { write(Level::Info, text); }
inline void warn(const QString &text) { write(Level::Warn, text); }
inline void error(const QString &text) { write(Level::Error, text); }
}
