#pragma once
#include "foundation/result.h"

#include <QCoroTask>
#include <QString>

// Start at log-in for the current user, under the entry name "Orvane".
class Autostart
{
public:
    virtual ~Autostart() = default;
    virtual QCoro::Task<bool> isEnabled() = 0;
    // Enabling replaces an entry already there; disabling an absent entry fails.
    // A failure carries the system's error text.
    virtual QCoro::Task<VoidResult> setEnabled(bool enabled) = 0;
};

// The command written into the entry: the executable path with every double quote
// removed, between double quotes, then " --autostart".
QString autostartCommand(const QString &exePath);

// An XDG autostart entry "orvane.desktop" in <config>/autostart.
class XdgAutostart : public Autostart
{
public:
    // Empty arguments: $XDG_CONFIG_HOME (or ~/.config) and the running executable.
    explicit XdgAutostart(QString configDir = {}, QString exePath = {});

    QString entryPath() const;
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<VoidResult> setEnabled(bool enabled) override;

private:
    QString m_configDir;
    QString m_exePath;
};

Autostart &defaultAutostart();
