#include "build_settings.h"
#include "build_settings_defaults.h"
#include "foundation/log.h"

#include <QFile>
#include <mutex>

namespace {
OJson g_settings;
std::once_flag g_once;

OJson load()
{
    OJson settings = OJson::parse(kBuildSettingsJson);
    const QByteArray path = qgetenv("LUMORA_SETTINGS");
    if (!path.isEmpty()) {
        QFile f(QString::fromLocal8Bit(path));
        if (f.open(QIODevice::ReadOnly)) {
            try {
                const OJson over = OJson::parse(f.readAll().toStdString());
                for (auto it = over.begin(); it != over.end(); ++it)
                    settings[it.key()] = it.value();
            } catch (const std::exception &e) {
                qCCritical(lcApp) << "ignoring unreadable settings override" << path << e.what();
            }
        } else {
            qCCritical(lcApp) << "settings override not readable:" << path;
        }
    }
    return settings;
}
} // namespace

const OJson &BuildSettings::all()
{
    std::call_once(g_once, [] { g_settings = load(); });
    return g_settings;
}

void BuildSettings::reload()
{
    all();
    g_settings = load();
}

QString BuildSettings::string(const char *key)
{
    const auto &s = all();
    auto it = s.find(key);
    return it != s.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

QStringList BuildSettings::stringList(const char *key)
{
    QStringList out;
    const auto &s = all();
    auto it = s.find(key);
    if (it != s.end() && it->is_array())
        for (const auto &v : *it)
            if (v.is_string())
                out << fromStd(v.get<std::string>());
    return out;
}

qint64 BuildSettings::integer(const char *key)
{
    const auto &s = all();
    auto it = s.find(key);
    return it != s.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}
