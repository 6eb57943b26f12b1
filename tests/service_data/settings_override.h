#pragma once
// Points build settings at loopback for one test: writes the keys to a file, names it in
// LUMORA_SETTINGS and re-reads the settings.
#include "build_settings.h"
#include "foundation/json.h"

#include <QFile>
#include <QTemporaryDir>

inline void overrideSettings(const QTemporaryDir &dir, const OJson &keys)
{
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the settings override");
    f.write(QByteArray::fromStdString(keys.dump()));
    f.close();
    qputenv("LUMORA_SETTINGS", path.toLocal8Bit());
    BuildSettings::reload();
}
