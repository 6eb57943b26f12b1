#pragma once
// Outbounds, profile records and core configurations keep their key order, so they
// travel as ordered JSON rather than QJsonObject (which sorts its keys).
#include <nlohmann/json.hpp>
#include <QString>
#include <QByteArray>

using OJson = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

// Compact encoding, as the core and stored documents expect; invalid UTF-8 is replaced
// rather than thrown on, since text reaching here came from outside.
inline std::string dumpJson(const OJson &j, int indent = -1)
{
    return j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}
