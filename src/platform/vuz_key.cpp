/*
 * Reads the shared key, or writes a fresh one from uuidWithoutBash atomically with owner-only
 * permissions and then reads the file back, returning whatever valid key is on disk.
 */
#include "platform/vuz_key.h"
#include "core/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

QString VuzKey::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/lumora/vuz.key");
}

QString VuzKey::loadOrCreate()
{
    // Lowercase only: an uppercase key counts as malformed and is replaced.
    static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{32}$"));
    const QString file = path();
    {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) {
            const QString key = QString::fromLatin1(in.readAll()).trimmed();
            if (valid.match(key).hasMatch())
                return key;
        }
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString key = uuidWithoutBash();
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key.toLatin1());
    if (!out.commit())
        return {};
    // Another process may have won the race; whichever file landed is the key.
    QFile again(file);
    if (again.open(QIODevice::ReadOnly)) {
        const QString stored = QString::fromLatin1(again.readAll()).trimmed();
        if (valid.match(stored).hasMatch())
            return stored;
    }
    // If the reread fails or finds a malformed key, the key just written is returned.
    return key;
}
