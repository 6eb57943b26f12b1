/*
 * Turns the route section of a configuration into an ordered list of rules and picks an outbound
 * for each connection. load reads each rule with readRule, which flags keys and actions it cannot
 * honour so that those rules never match, and it also sets the final outbound. decide returns the
 * first matching rule's outbound with its compact JSON text, or the final outbound. A rule matches
 * when all its non-destination conditions hold and, if it has destination conditions, the
 * destination fits at least one of them; invert flips the result.
 */
#include "router.h"
#include "log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A field may be one item or a list of them.
QStringList stringList(const QJsonValue &value)
{
    // Numbers become integer text, so port 443 and "443" read alike. A value of any other type,
    // such as a bool or an object, gives an empty list.
    QStringList out;
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            out.append(item.isDouble() ? QString::number(item.toInteger()) : item.toString());
    } else if (value.isString()) {
        out.append(value.toString());
    } else if (value.isDouble()) {
        out.append(QString::number(value.toInteger()));
    }
    return out;
}

RouteRule readRule(const QJsonObject &object, int index)
{
    static const QSet<QString> known = {
        QStringLiteral("inbound"),   QStringLiteral("domain"),        QStringLiteral("domain_suffix"),
        QStringLiteral("domain_keyword"), QStringLiteral("ip_cidr"),  QStringLiteral("ip_is_private"),
        QStringLiteral("rule_set"),  QStringLiteral("port"),          QStringLiteral("network"),
        QStringLiteral("protocol"),  QStringLiteral("clash_mode"),    QStringLiteral("invert"),
        QStringLiteral("outbound"),  QStringLiteral("action"),
    };
    RouteRule rule;
    // The compact JSON is the text decide reports when this rule matches.
    rule.text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An unknown key disables the whole rule rather than dropping only that condition.
        if (!known.contains(it.key())) {
            rule.unsupported = true;
            corelog::warn(QStringLiteral("router: rule[%1]: %2 is not supported by this core; the rule never matches")
                              .arg(index).arg(it.key()));
        }
    }
    // A missing action means route. reject sends the connection to the outbound tagged block, and
    // any other action disables the rule.
    const QString action = object.value(QStringLiteral("action")).toString(QStringLiteral("route"));
    if (action == QLatin1String("reject")) {
        rule.outbound = QStringLiteral("block");
    } else if (action == QLatin1String("route")) {
        rule.outbound = object.value(QStringLiteral("outbound")).toString();
    } else {
        rule.unsupported = true;
        corelog::warn(QStringLiteral("router: rule[%1]: action %2 is not supported by this core; the rule never matches")
                          .arg(index).arg(action));
    }
    rule.inbound = stringList(object.value(QStringLiteral("inbound")));
    rule.domain = stringList(object.value(QStringLiteral("domain")));
    rule.domainSuffix = stringList(object.value(QStringLiteral("domain_suffix")));
    rule.domainKeyword = stringList(object.value(QStringLiteral("domain_keyword")));
    for (const QString &cidr : stringList(object.value(QStringLiteral("ip_cidr")))) {
        // Entries that fail to parse are logged and skipped; the rest keep their address and
        // prefix length.
        auto subnet = QHostAddress::parseSubnet(cidr);
        if (subnet.first.isNull())
            corelog::warn(QStringLiteral("router: rule[%1]: bad ip_cidr %2 ignored").arg(index).arg(cidr));
        else
            rule.ipCidr.append(subnet);
    }
    rule.ipIsPrivate = object.value(QStringLiteral("ip_is_private")).toBool(false);
    rule.ruleSet = stringList(object.value(QStringLiteral("rule_set")));
    // Each entry is read as an unsigned number, and text that is not a number becomes port 0.
    for (const QString &port : stringList(object.value(QStringLiteral("port"))))
        rule.port.append(quint16(port.toUInt()));
    rule.network = stringList(object.value(QStringLiteral("network")));
    // Only the presence of protocol is recorded, because matches treats that condition as never
    // satisfied.
    rule.hasProtocol = object.contains(QStringLiteral("protocol"));
    rule.clashMode = object.value(QStringLiteral("clash_mode")).toString();
    rule.invert = object.value(QStringLiteral("invert")).toBool(false);
    return rule;
}

bool domainMatches(const RouteRule &rule, const QString &host)
{
    const QString name = host.toLower();
    for (const QString &d : rule.domain)
        if (name == d.toLower())
            return true;
    for (const QString &suffix : rule.domainSuffix) {
        const QString s = suffix.toLower();
        // A suffix with a leading dot needs a real subdomain: .example.com matches a.example.com
        // but not example.com. Without the dot, example.com matches example.com and a.example.com
        // but not badexample.com.
        if (s.startsWith(QLatin1Char('.')) ? name.endsWith(s) : (name == s || name.endsWith(QLatin1Char('.') + s)))
            return true;
    }
    for (const QString &keyword : rule.domainKeyword)
        if (name.contains(keyword.toLower()))
            return true;
    return false;
}

} // namespace

bool RouteRule::matches(const RouteInput &input) const
{
    // An unsupported rule returns false before invert is applied, so invert cannot turn it into a
    // match.
    if (unsupported)
        return false;
    auto check = [&]() {
        // No sniffing here, so a protocol condition never holds.
        if (hasProtocol)
            return false;
        if (!inbound.isEmpty() && !inbound.contains(input.inbound))
            return false;
        if (!clashMode.isEmpty() && clashMode.compare(input.mode, Qt::CaseInsensitive) != 0)
            return false;
        // Only TCP is routed here, so a network list must name tcp for the rule to match.
        if (!network.isEmpty() && !network.contains(QStringLiteral("tcp")))
            return false;
        if (!port.isEmpty() && !port.contains(input.destination.port))
            return false;
        const bool hasDestination = !domain.isEmpty() || !domainSuffix.isEmpty() || !domainKeyword.isEmpty()
            || !ipCidr.isEmpty() || ipIsPrivate || !ruleSet.isEmpty();
        if (!hasDestination)
            return true;
        // Rule sets are never loaded, so they add nothing to the destination match.
        const QHostAddress ip = input.destination.ip();
        // A host that is not an IP address is checked only against the domain lists. An IP address
        // is checked only against ip_is_private and ip_cidr.
        if (ip.isNull())
            return domainMatches(*this, input.destination.host);
        if (ipIsPrivate && isPrivateAddress(ip))
            return true;
        for (const auto &subnet : ipCidr)
            if (ip.isInSubnet(subnet))
                return true;
        return false;
    };
    // invert flips the whole result, so a failed inbound, port or mode condition also becomes a
    // match.
    return check() != invert;
}

void Router::load(const QJsonObject &route, const QString &firstOutbound)
{
    // Rule sets are named only in a warning; their contents are never read.
    for (const QJsonValue &set : route.value(QStringLiteral("rule_set")).toArray()) {
        const QJsonObject object = set.toObject();
        corelog::warn(QStringLiteral("router: rule-set %1 (%2) is not loaded by this core; rules naming it never match on it")
                          .arg(object.value(QStringLiteral("tag")).toString(), object.value(QStringLiteral("type")).toString()));
    }
    const QJsonArray rules = route.value(QStringLiteral("rules")).toArray();
    for (int i = 0; i < rules.size(); ++i)
        m_rules.append(readRule(rules[i].toObject(), i));
    // When final is absent or empty, firstOutbound is used.
    m_final = route.value(QStringLiteral("final")).toString(firstOutbound);
    if (m_final.isEmpty())
        m_final = firstOutbound;
}

RouteDecision Router::decide(const RouteInput &input) const
{
    for (const RouteRule &rule : m_rules)
        if (rule.matches(input))
            return {rule.outbound, rule.text};
    return {m_final, QStringLiteral("final")};
}

QStringList Router::modes() const
{
    // Compares case-insensitively but keeps the first spelling seen.
    QStringList out;
    for (const RouteRule &rule : m_rules)
        if (!rule.clashMode.isEmpty() && !out.contains(rule.clashMode, Qt::CaseInsensitive))
            out.append(rule.clashMode);
    return out;
}

QStringList Router::referencedOutbounds() const
{
    // final comes first, rules that never match are left out, and duplicate tags are kept.
    QStringList out{m_final};
    for (const RouteRule &rule : m_rules)
        if (!rule.unsupported && !rule.outbound.isEmpty())
            out.append(rule.outbound);
    return out;
}
