#pragma once
#include <QString>

namespace SystemInfo {
// PRETTY_NAME of /etc/os-release ("Linux" when absent).
QString osProductName();
// The login name of the user running the client.
QString loginName();
// What the client reports about this machine.
QString deviceDescription();
}
