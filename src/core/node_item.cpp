/*
 * Maps the core's status and mode enums to text: status as "CoreStatus.<name>", mode as the bare
 * name; a value outside the enum gives an empty string.
 */
#include "core/node_item.h"

QString coreStatusText(CoreStatus s)
{
    switch (s) {
    case CoreStatus::stopped: return QStringLiteral("CoreStatus.stopped");
    case CoreStatus::loading: return QStringLiteral("CoreStatus.loading");
    case CoreStatus::running: return QStringLiteral("CoreStatus.running");
    }
    return {};
}

QString clashModeName(ClashModeType m)
{
    switch (m) {
    case ClashModeType::rules: return QStringLiteral("rules");
    case ClashModeType::proxy: return QStringLiteral("proxy");
    case ClashModeType::direct: return QStringLiteral("direct");
    }
    return {};
}
