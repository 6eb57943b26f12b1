#pragma once
#include "foundation/json.h"

#include <QString>
#include <QStringList>

// Values fixed by the build (hosts, identity settings). Defaults come from
// cmake/build_settings.json; a JSON file named by LUMORA_SETTINGS overrides any key.
namespace BuildSettings {
const OJson &all();
QString string(const char *key);
QStringList stringList(const char *key);
qint64 integer(const char *key);
// Re-reads LUMORA_SETTINGS (tests that change it at run time).
void reload();
}
