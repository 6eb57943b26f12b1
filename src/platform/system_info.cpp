/*
 * Gathers the OS name, CPU architecture and login name that deviceDescription joins.
 */
#include "platform/system_info.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <pwd.h>
#include <unistd.h>

QString SystemInfo::osProductName()
{
    QFile f(QStringLiteral("/etc/os-release"));
    if (f.open(QIODevice::ReadOnly)) {
        // Multiline lets ^ and $ match each line; PRETTY_NAME="Example Linux" and the unquoted
        // form both capture Example Linux.
        static const QRegularExpression re(QStringLiteral(R"(^PRETTY_NAME=\"?([^\"\n]*)\"?$)"), QRegularExpression::MultilineOption);
        const auto m = re.match(QString::fromUtf8(f.readAll()));
        if (m.hasMatch() && !m.captured(1).isEmpty())
            return m.captured(1);
    }
    return QStringLiteral("Linux");
}

QString SystemInfo::loginName()
{
    // The password database entry of the effective user wins; USER is read only when the lookup
    // fails.
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString SystemInfo::deviceDescription()
{
    return QStringLiteral("%1 (%2) %3").arg(osProductName(), QSysInfo::currentCpuArchitecture(), loginName());
}
