#pragma once
#include <QString>

namespace AdapterListing {
// The network adapters under `sysClassNet` except "lo", one "<name> <mac address>" line
// each, sorted by name and joined by "\n"; adapters without an address are left out.
// "" when there are none.
QString text(const QString &sysClassNet = QStringLiteral("/sys/class/net"));
}
