#pragma once
#include <QCoroTask>
#include <QLocale>
#include <QString>

// Process-wide values shared by the core, downloads and the window.
// Port of the core's direct inbound; always equal to GlobalProvider::directAPIPort once known.
extern int directAPIPortMirror;
// The window's lifecycle state; the core loop only polls while it is "resumed".
extern QString appLifecycleState;

// One-second pause that paces the core loop and its probes.
QCoro::Task<> delay();
// A free TCP port on 127.0.0.1, assigned by the system; throws if no socket can be opened.
QCoro::Task<int> getUnusedPort();
// Random version-4 UUID, lower-case, without dashes (32 hex characters).
QString uuidWithoutBash();
// Maps any language setting to one of the three UI locales: zh_CN, zh_HK or en_US.
QLocale parseLocale(const QString &text);
