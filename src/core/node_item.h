#pragma once
#include <QString>
#include <memory>

// One node as read back from the running core. Shared, because the shown list and the
// raw list hold the same nodes: a delay measured on one is seen through the other.
struct NodeItem
{
    QString name;
    QString type;
    QString now; // for "URLTest": the member the group uses
    qint64 delay = -1; // ms; -1 not measured, -2 missing from the last group test
    QString id;
    bool testing = false;
    bool selected = false;
};
using NodePtr = std::shared_ptr<NodeItem>;

// One sample of the core's counters, shown as they are.
struct TrafficData
{
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    qint64 memory = 0;
    qint64 connections = 0;
};

enum class CoreStatus { stopped, loading, running };
enum class ClashModeType { rules, proxy, direct };
enum class IPRoute { none, localDNS, remoteDNS };

QString coreStatusText(CoreStatus s);
QString clashModeName(ClashModeType m); // the controller's mode names
