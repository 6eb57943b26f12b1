/*
 * Lists network adapters by reading the address file in each adapter's folder under the given
 * directory.
 */
#include "platform/adapter_listing.h"

#include <QDir>
#include <QFile>
#include <QStringList>

QString AdapterListing::text(const QString &sysClassNet)
{
    const QDir dir(sysClassNet);
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorting first fixes the line order, e.g. eth0 before wlan0.
    names.sort();
    QStringList lines;
    for (const QString &name : names) {
        if (name == QLatin1String("lo"))
            continue;
        QFile address(dir.filePath(name + QStringLiteral("/address")));
        // An address file that cannot be opened drops that adapter.
        if (!address.open(QIODevice::ReadOnly))
            continue;
        const QString mac = QString::fromLatin1(address.readAll()).trimmed();
        if (!mac.isEmpty())
            lines << name + QLatin1Char(' ') + mac;
    }
    return lines.join(QLatin1Char('\n'));
}
