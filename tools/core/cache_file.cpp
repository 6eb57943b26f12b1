/*
 * Keeps the mode and per-group selections in a small JSON file tagged with a format name. open()
 * loads the file when it is readable and correctly tagged, and otherwise writes an empty state
 * over it at once. Each setter changes memory and then rewrites the whole file through save(),
 * which does nothing until open() has set a path.
 */
#include "cache_file.h"
#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {
const QString formatName = QStringLiteral("lumora-core-cache-1");
// Larger files are not parsed; they count as unreadable and get overwritten.
constexpr qint64 maxReadBytes = 1024 * 1024;
}

void CacheFile::open(const QString &path)
{
    m_path = path;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxReadBytes) {
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        // A file with the right tag loads and returns without being rewritten; missing keys or
        // non-string values read as empty strings.
        if (root.value(QStringLiteral("format")).toString() == formatName) {
            m_mode = root.value(QStringLiteral("mode")).toString();
            const QJsonObject selected = root.value(QStringLiteral("selected")).toObject();
            for (auto it = selected.begin(); it != selected.end(); ++it)
                m_selected.insert(it.key(), it.value().toString());
            return;
        }
    }
    // An unreadable file is logged only when it exists; both cases fall through to save(), which
    // replaces it.
    if (file.exists())
        corelog::info(QStringLiteral("cache-file: %1 holds no state this core can read; starting empty").arg(path));
    save();
}

void CacheFile::setMode(const QString &mode)
{
    m_mode = mode;
    save();
}

void CacheFile::setSelected(const QString &group, const QString &member)
{
    m_selected.insert(group, member);
    save();
}

void CacheFile::save() const
{
    if (m_path.isEmpty())
        return;
    QJsonObject selected;
    for (auto it = m_selected.begin(); it != m_selected.end(); ++it)
        selected.insert(it.key(), it.value());
    const QJsonObject root{{QStringLiteral("format"), formatName},
                           {QStringLiteral("mode"), m_mode},
                           {QStringLiteral("selected"), selected}};
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        corelog::error(QStringLiteral("cache-file: cannot write %1: %2").arg(m_path, file.errorString()));
        return;
    }
    // The state file is readable and writable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    if (!file.commit())
        corelog::error(QStringLiteral("cache-file: cannot write %1: %2").arg(m_path, file.errorString()));
}
