/*
 * Turns start at log-in on and off by writing or deleting an XDG desktop entry. entryPath picks
 * the config folder, isEnabled tests for the entry, and setEnabled either removes it or writes a
 * whole new one through QSaveFile with an Exec line built by execValue. defaultAutostart gives one
 * process-wide XdgAutostart with the default folder and the running executable.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString autostartCommand(const QString &exePath)
{
    QString path = exePath;
    // Quotes are removed, not escaped, so the path cannot end the surrounding quotes early:
    // /opt/a"b/app gives "/opt/ab/app" --autostart.
    path.remove(QLatin1Char('"'));
    return QLatin1Char('"') + path + QStringLiteral("\" --autostart");
}

namespace {

// The Exec key's own escaping (desktop entry format): inside a quoted argument
// `\`, `$` and backquote are escaped; then the value escapes `\` once more and
// doubles `%`.
QString execValue(const QString &exePath)
{
    QString path = exePath;
    path.remove(QLatin1Char('"'));
    QString quoted;
    for (const QChar c : std::as_const(path)) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString value = QLatin1Char('"') + quoted + QStringLiteral("\" --autostart");
    // Worked through for /opt/a$b/100%/app: the loop gives /opt/a\$b/100%/app, this step
    // /opt/a\\$b/100%/app and the next /opt/a\\$b/100%%/app, all inside quotes before --autostart.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

} // namespace

XdgAutostart::XdgAutostart(QString configDir, QString exePath)
    : m_configDir(std::move(configDir))
    , m_exePath(std::move(exePath))
{
}

QString XdgAutostart::entryPath() const
{
    const QString config = m_configDir.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        : m_configDir;
    return config + QStringLiteral("/autostart/orvane.desktop");
}

QCoro::Task<bool> XdgAutostart::isEnabled()
{
    QFile entry(entryPath());
    // Enabled means only that the entry can be opened for reading; its contents are not checked.
    co_return entry.open(QIODevice::ReadOnly);
}

QCoro::Task<VoidResult> XdgAutostart::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        QFile entry(path);
        if (!entry.exists())
            co_return VoidResult::failure(QStringLiteral("the autostart entry %1 does not exist").arg(path));
        if (!entry.remove())
            co_return VoidResult::failure(entry.errorString());
        co_return ok();
    }

    const QString exe = m_exePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_exePath;
    // A line break would end the Exec line and begin a new key in the entry.
    if (exe.contains(QLatin1Char('\n')) || exe.contains(QLatin1Char('\r')))
        co_return VoidResult::failure(QStringLiteral("the executable path holds a line break"));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        co_return VoidResult::failure(QStringLiteral("cannot create the folder of %1").arg(path));
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly))
        co_return VoidResult::failure(entry.errorString());
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Orvane\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(exe));
    // QSaveFile remembers a failed write, and commit then fails and keeps the old entry.
    entry.write(text.toUtf8());
    if (!entry.commit())
        co_return VoidResult::failure(entry.errorString());
    co_return ok();
}

Autostart &defaultAutostart()
{
    static XdgAutostart autostart;
    return autostart;
}
