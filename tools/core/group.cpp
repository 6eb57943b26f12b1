/*
 * Group outbounds stand in for one member and pass each dial on to whichever member their now()
 * names, looked up by tag through the core. A Selector starts at its configured default, or its
 * first member, and moves only when select() is called. A UrlTest probes its members through the
 * core's delay tester each timer interval, gathers the answers in one shared pass, then
 * pickFastest() compares the delay history the core keeps for each member's real tag and tells the
 * core when the choice changes. parseDurationMs turns the configured interval text into
 * milliseconds.
 */
#include "group.h"
#include "core.h"
#include "log.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {
// Each member probe in a UrlTest pass is given at most five seconds.
constexpr int probeTimeoutMs = 5000;
}

OutboundGroup::OutboundGroup(const QJsonObject &config, Core *core)
    : Outbound(config)
    , m_core(core)
    , m_interrupt(config.value(QStringLiteral("interrupt_exist_connections")).toBool(false))
{
    for (const QJsonValue &member : config.value(QStringLiteral("outbounds")).toArray())
        m_members.append(member.toString());
}

bool OutboundGroup::canDial() const
{
    // The member is resolved by tag at every call, so a member that is missing from the core makes
    // the group undialable instead of being dereferenced.
    const Outbound *target = m_core->outbound(now());
    return target && target->canDial();
}

void OutboundGroup::dial(const Destination &to, DialDone done)
{
    Outbound *target = m_core->outbound(now());
    if (!target) {
        // The failure is reported on a later event-loop turn, so on this path done never runs
        // before dial() has returned.
        QTimer::singleShot(0, [done] { done(nullptr, QStringLiteral("group has no member")); });
        return;
    }
    target->dial(to, std::move(done));
}

Selector::Selector(const QJsonObject &config, Core *core)
    : OutboundGroup(config, core)
    , m_default(config.value(QStringLiteral("default")).toString())
{
    // A default that is empty or not a member falls back to the first member; with no members
    // value(0) leaves m_now empty.
    m_now = m_members.contains(m_default) ? m_default : m_members.value(0);
}

bool Selector::select(const QString &member)
{
    // Names outside the member list are refused, so m_now only ever holds a member name, or stays
    // empty when there are none.
    if (!m_members.contains(member))
        return false;
    m_now = member;
    return true;
}

UrlTest::UrlTest(const QJsonObject &config, Core *core)
    : OutboundGroup(config, core)
    , m_url(config.value(QStringLiteral("url")).toString(QStringLiteral("https://www.gstatic.com/generate_204")))
    , m_tolerance(config.value(QStringLiteral("tolerance")).toInt(50))
    , m_now(m_members.value(0))
{
    // The default "3m" gives 180000 ms. Unreadable text (-1) or zero falls back to three minutes,
    // and the value is clamped because QTimer takes an int.
    qint64 interval = parseDurationMs(config.value(QStringLiteral("interval")).toString(QStringLiteral("3m")));
    if (interval <= 0)
        interval = 3 * 60 * 1000;
    m_timer.setInterval(int(qMin<qint64>(interval, INT_MAX)));
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { checkAll({}); });
}

void UrlTest::start()
{
    // The first pass runs at once instead of waiting a whole interval for the first choice.
    m_timer.start();
    checkAll({});
}

void UrlTest::checkAll(std::function<void(const QHash<QString, int> &)> done)
{
    struct Pass
    {
        QHash<QString, int> delays;
        int pending = 0;
    };
    // The pass is shared by every probe callback, so its counter and results live until the last
    // answer arrives, whatever order they come in.
    auto pass = std::make_shared<Pass>();
    QStringList tested;
    // Distinct real tags are counted before any probe starts, so pending already holds the full
    // count even if a callback runs at once. Members with no real tag are skipped.
    for (const QString &member : std::as_const(m_members)) {
        const QString real = m_core->realTag(member);
        if (real.isEmpty() || tested.contains(real))
            continue;
        tested.append(real);
        ++pass->pending;
    }
    // When no member resolves, the pick still runs and done still gets an empty result.
    if (pass->pending == 0) {
        pickFastest();
        if (done)
            done({});
        return;
    }
    for (const QString &member : std::as_const(m_members)) {
        const QString real = m_core->realTag(member);
        // removeOne lets only the first member naming a real tag probe it. For example, if members
        // A and B both resolve to X, X is probed once and its delay is stored under A only.
        if (!tested.removeOne(real))
            continue;
        m_core->testDelay(real, m_url, probeTimeoutMs, [this, pass, member, done](const DelayResult &result) {
            // Failed or timed-out probes leave no entry in the delays.
            if (result.ok)
                pass->delays.insert(member, result.delayMs);
            // Only the last callback to finish re-picks and reports.
            if (--pass->pending > 0)
                return;
            pickFastest();
            if (done)
                done(pass->delays);
        });
    }
}

void UrlTest::pickFastest()
{
    QString best;
    int bestDelay = 0;
    // The current member seeds the comparison, so any other member must beat it by more than the
    // tolerance.
    if (const auto current = m_core->history(m_core->realTag(m_now))) {
        best = m_now;
        bestDelay = current->delay;
    }
    for (const QString &member : std::as_const(m_members)) {
        const auto history = m_core->history(m_core->realTag(member));
        if (!history)
            continue;
        // Example with a tolerance of 50: the current member is at 120 ms. A member at 80 ms does
        // not switch, since 120 > 130 is false, while a member at 60 ms does, since 120 > 110.
        // Later members are then compared against the new best.
        if (best.isEmpty() || bestDelay > history->delay + m_tolerance) {
            best = member;
            bestDelay = history->delay;
        }
    }
    // When no member has any history, the first member is chosen.
    if (best.isEmpty())
        best = m_members.value(0);
    if (best == m_now)
        return;
    corelog::info(QStringLiteral("outbound/urltest[%1]: selected %2").arg(tag(), best));
    m_now = best;
    // The core is told only when the choice really changes.
    m_core->groupChanged(this);
}

qint64 parseDurationMs(const QString &text)
{
    // Each part is a number, with an optional fraction, followed by a unit; "ms" is tried before
    // "m", so "5ms" reads as milliseconds.
    static const QRegularExpression part(QStringLiteral("(\\d+(?:\\.\\d+)?)(ms|s|m|h|d)"));
    static const QHash<QString, double> unit = {{QStringLiteral("ms"), 1}, {QStringLiteral("s"), 1000},
                                                {QStringLiteral("m"), 60000}, {QStringLiteral("h"), 3600000},
                                                {QStringLiteral("d"), 86400000}};
    double total = 0;
    qsizetype at = 0;
    auto it = part.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Parts must follow one another with no gap from the start. "1h30m" gives 3600000 +
        // 1800000 = 5400000, while " 1h" or "1h 30m" gives -1.
        if (m.capturedStart() != at)
            return -1;
        total += m.captured(1).toDouble() * unit.value(m.captured(2));
        at = m.capturedEnd();
    }
    // Empty text ends with at == 0 and gives -1, and fractions are truncated, so "1.5s" gives
    // 1500.
    return at == text.size() && at > 0 ? qint64(total) : -1;
}
