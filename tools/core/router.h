#pragma once
#include "address.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// What the rules look at.
struct RouteInput
{
    QString inbound;
    Destination destination;
    QString mode;
};

// One route rule. Destination fields (domain*, ip_cidr, ip_is_private, rule_set) match when
// any of them does; every other field must match as well.
struct RouteRule
{
    QStringList inbound;
    QStringList domain;
    QStringList domainSuffix;
    QStringList domainKeyword;
    QList<QPair<QHostAddress, int>> ipCidr;
    bool ipIsPrivate = false;
    QStringList ruleSet;
    QList<quint16> port;
    QStringList network;
    bool hasProtocol = false;
    QString clashMode;
    bool invert = false;
    bool unsupported = false;
    QString outbound;
    QString text;

    bool matches(const RouteInput &input) const;
};

struct RouteDecision
{
    QString outbound;
    QString rule; // "final" when no rule matched
};

class Router
{
public:
    // Reads route.rules, route.rule_set and route.final; logs what it cannot honour.
    void load(const QJsonObject &route, const QString &firstOutbound);
    RouteDecision decide(const RouteInput &input) const;
    // Every clash_mode the rules name, first appearance first.
    QStringList modes() const;
    // Outbound tags the rules and "final" name (checked against the outbounds at load).
    QStringList referencedOutbounds() const;

private:
    QList<RouteRule> m_rules;
    QString m_final;
};
