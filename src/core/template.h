#pragma once
#include "core/node_item.h"
#include "foundation/json.h"

#include <QString>
#include <optional>

// The controller's mode names, equal to the member names of ClashModeType.
inline constexpr const char *CLASH_MODE_RULE = "rules";
inline constexpr const char *CLASH_MODE_GLOBAL = "proxy";
inline constexpr const char *CLASH_MODE_DIRECT = "direct";

// The built-in sing-box configuration every run starts from. Built once from the
// build settings; nothing may change it.
const OJson &singBoxTemplate();

// The complete configuration for one run of the core: a fresh copy of the template with
// the profile's outbounds (each carrying a "tag") and the settings applied.
// `controller` is "127.0.0.1:<port>", or "" for the default controller address.
OJson buildTemplate(const std::optional<QString> &cacheFile, const QString &controller, const QString &secret,
                    ClashModeType mode, bool enabledMixed, bool enabledTun, IPRoute ipRoute, const OJson &outbounds,
                    bool isFakeIp);
