/*
 * Builds and runs one proxy configuration. `load` reads outbounds first, because the router's
 * default, the group checks and the loop check all need every tag. It then restores mode and
 * selector choices from the cache file, creates the inbounds, and sets up the optional controller
 * and the delay tester. `open` takes each negotiated client, picks an outbound through the router
 * or a forced tag, follows groups with `chainOf` down to a dialable leaf, and hands the socket and
 * upstream stream to a `Connection`. Selections, mode changes and delay results update shared
 * state that the controller reads back.
 */
#include "core.h"
#include "controller.h"
#include "group.h"
#include "inbound.h"
#include "log.h"
#include "outbound.h"

#include <QJsonArray>
#include <QUuid>

Core::Core(QObject *parent)
    : QObject(parent)
{
}

Core::~Core() = default;

bool Core::load(const QJsonObject &config, QString *error)
{
    corelog::configure(config.value(QStringLiteral("log")).toObject());
    if (!loadOutbounds(config.value(QStringLiteral("outbounds")).toArray(), error))
        return false;

    // The first outbound in configuration order becomes the router's fallback. `loadOutbounds` has
    // just guaranteed there is at least one, so `first()` has an element.
    m_router.load(config.value(QStringLiteral("route")).toObject(), m_order.first()->tag());
    // Every tag a route rule names must exist. Otherwise `load` fails here rather than leaving a
    // connection to be refused later.
    for (const QString &tag : m_router.referencedOutbounds()) {
        if (!m_byTag.contains(tag)) {
            *error = QStringLiteral("router: outbound not found: %1").arg(tag);
            return false;
        }
    }
    if (!config.value(QStringLiteral("dns")).toObject().isEmpty())
        corelog::info(QStringLiteral("dns: not served by this core; dns servers and rules are ignored"));

    const QJsonObject experimental = config.value(QStringLiteral("experimental")).toObject();
    // Modes are gathered from both the route rules and the dns rules, so the dns object is passed
    // here even though dns is not served.
    restoreState(experimental, config.value(QStringLiteral("dns")).toObject());

    // Inbounds come after state restoration, so no client can be routed with the mode still unset.
    if (!loadInbounds(config.value(QStringLiteral("inbounds")).toArray(), error))
        return false;

    const QJsonObject clashApi = experimental.value(QStringLiteral("clash_api")).toObject();
    const QString controller = clashApi.value(QStringLiteral("external_controller")).toString();
    if (!controller.isEmpty())
        m_controller = new Controller(this, controller, clashApi.value(QStringLiteral("secret")).toString(), this);
    // The delay tester is always created, whether or not a controller is configured. `start`
    // dereferences it unconditionally.
    m_delayTester = new DelayTester(this, this);
    return true;
}

bool Core::loadOutbounds(const QJsonArray &list, QString *error)
{
    // An empty list gets a single `direct` outbound named `direct`, so the router's default tag
    // and `m_order.first()` always exist.
    QJsonArray outbounds = list;
    if (outbounds.isEmpty())
        outbounds.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("direct")}, {QStringLiteral("tag"), QStringLiteral("direct")}});
    for (int i = 0; i < outbounds.size(); ++i) {
        const QJsonObject object = outbounds[i].toObject();
        const QString tag = object.value(QStringLiteral("tag")).toString();
        const QString type = object.value(QStringLiteral("type")).toString();
        // Tags are the only key in `m_byTag`. An empty or repeated tag aborts the whole load, with
        // the message naming the index in the list.
        if (tag.isEmpty() || m_byTag.contains(tag)) {
            *error = QStringLiteral("outbound[%1]: %2").arg(i).arg(tag.isEmpty() ? QStringLiteral("missing tag") : QStringLiteral("duplicate tag ") + tag);
            return false;
        }
        std::unique_ptr<Outbound> outbound;
        if (type == QLatin1String("selector")) {
            outbound = std::make_unique<Selector>(object, this);
        } else if (type == QLatin1String("urltest")) {
            auto urlTest = std::make_unique<UrlTest>(object, this);
            m_urlTests.append(urlTest.get());
            outbound = std::move(urlTest);
        } else {
            outbound = makeOutbound(object);
            // Unsupported protocols are still registered so that groups and rules naming them
            // resolve. Only connections routed to them are refused, in `open`. `block` and `dns`
            // are not expected to dial, so they get no warning.
            if (!outbound->canDial() && type != QLatin1String("block") && type != QLatin1String("dns"))
                corelog::warn(QStringLiteral("outbound/%1[%2]: protocol not supported by this core; its connections are refused").arg(type, tag));
        }
        m_byTag.insert(tag, outbound.get());
        m_order.append(outbound.get());
        m_owned.push_back(std::move(outbound));
    }
    // Group members are checked in a second pass because a group may name outbounds that appear
    // later in the list.
    for (Outbound *outbound : std::as_const(m_order)) {
        const auto *group = dynamic_cast<OutboundGroup *>(outbound);
        if (!group)
            continue;
        if (group->members().isEmpty()) {
            *error = QStringLiteral("outbound/%1[%2]: missing tags").arg(group->type(), group->tag());
            return false;
        }
        for (const QString &member : group->members()) {
            if (!m_byTag.contains(member)) {
                *error = QStringLiteral("outbound/%1[%2]: outbound not found: %3").arg(group->type(), group->tag(), member);
                return false;
            }
        }
    }
    // An empty chain means a group's current member leads back to an earlier tag or to an unknown
    // one. Only the current member of each group is followed, not every member.
    for (Outbound *outbound : std::as_const(m_order)) {
        if (chainOf(outbound->tag()).isEmpty()) {
            *error = QStringLiteral("outbound %1: groups form a loop").arg(outbound->tag());
            return false;
        }
    }
    return true;
}

bool Core::loadInbounds(const QJsonArray &list, QString *error)
{
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject object = list[i].toObject();
        const QString type = object.value(QStringLiteral("type")).toString();
        const QString tag = object.value(QStringLiteral("tag")).toString();
        // Unsupported inbound types are skipped with a warning, not treated as errors.
        if (type != QLatin1String("http") && type != QLatin1String("mixed") && type != QLatin1String("socks")) {
            corelog::warn(QStringLiteral("inbound/%1[%2]: not supported by this core; skipped").arg(type, tag));
            continue;
        }
        if (object.value(QStringLiteral("set_system_proxy")).toBool())
            corelog::warn(QStringLiteral("inbound/%1[%2]: set_system_proxy is not supported by this core; skipped").arg(type, tag));
        InboundOptions options;
        options.tag = tag;
        options.type = type;
        const QString listen = object.value(QStringLiteral("listen")).toString(QStringLiteral("127.0.0.1"));
        // If `listen` is absent, the inbound listens on 127.0.0.1.
        if (!options.listen.setAddress(listen == QLatin1String("::") ? QStringLiteral("::") : listen)) {
            *error = QStringLiteral("inbound/%1[%2]: bad listen address %3").arg(type, tag, listen);
            return false;
        }
        // A missing `listen_port` gives port 0, which the listening socket treats as any free
        // port. The actual port is logged by `start`.
        options.port = quint16(object.value(QStringLiteral("listen_port")).toInt(0));
        QHash<QString, QString> users;
        for (const QJsonValue &user : object.value(QStringLiteral("users")).toArray())
            users.insert(user[QStringLiteral("username")].toString(), user[QStringLiteral("password")].toString());
        if (!users.isEmpty()) {
            // A user authenticates only with the exact password stored under its username. Success
            // returns an empty string and failure returns nullopt. When the same username appears
            // twice, the later entry wins.
            options.authenticate = [users](const QString &user, const QString &password) -> std::optional<QString> {
                if (!users.contains(user) || users.value(user) != password)
                    return std::nullopt;
                return QString();
            };
        }
        m_inbounds.append(new ProxyInbound(this, options, this));
    }
    return true;
}

void Core::restoreState(const QJsonObject &experimental, const QJsonObject &dns)
{
    const QJsonObject clashApi = experimental.value(QStringLiteral("clash_api")).toObject();
    const QString defaultMode = clashApi.value(QStringLiteral("default_mode")).toString(QStringLiteral("Rule"));
    // The default mode is always first in the list, and an empty `default_mode` falls back to
    // "Rule". It is also the mode in use until the cache says otherwise.
    m_modeList = QStringList{defaultMode.isEmpty() ? QStringLiteral("Rule") : defaultMode};
    QStringList named = m_router.modes();
    for (const QJsonValue &rule : dns.value(QStringLiteral("rules")).toArray())
        named.append(rule[QStringLiteral("clash_mode")].toString());
    // Names are deduplicated without regard to case, keeping the first spelling. For example,
    // "Rule", "rule" and "Global" give ["Rule", "Global"].
    for (const QString &mode : std::as_const(named))
        if (!mode.isEmpty() && !m_modeList.contains(mode, Qt::CaseInsensitive))
            m_modeList.append(mode);
    m_mode = m_modeList.first();

    const QJsonObject cacheFile = experimental.value(QStringLiteral("cache_file")).toObject();
    if (!cacheFile.value(QStringLiteral("enabled")).toBool(false))
        return;
    m_cache.open(cacheFile.value(QStringLiteral("path")).toString(QStringLiteral("cache.db")));
    // A stored mode is adopted only if it matches a known mode without regard to case, and the
    // list's spelling is kept. An unknown stored mode leaves the default in place.
    for (const QString &mode : std::as_const(m_modeList))
        if (mode.compare(m_cache.mode(), Qt::CaseInsensitive) == 0)
            m_mode = mode;
    for (Outbound *outbound : std::as_const(m_order))
        if (auto *selector = dynamic_cast<Selector *>(outbound))
            if (const QString stored = m_cache.selected(selector->tag()); !stored.isEmpty())
                selector->select(stored);
}

bool Core::start(QString *error)
{
    // Any inbound failing to listen stops startup with its error. Inbounds already started stay
    // up.
    for (ProxyInbound *inbound : std::as_const(m_inbounds)) {
        if (!inbound->start(error))
            return false;
        corelog::info(QStringLiteral("inbound/%1[%2]: tcp server started at %3:%4")
                          .arg(inbound->options().type, inbound->options().tag, inbound->options().listen.toString())
                          .arg(inbound->port()));
    }
    if (m_controller && !m_controller->start(error))
        return false;
    if (!m_delayTester->start(error))
        return false;
    // Url-test groups begin testing only after the delay tester's inbound is listening.
    for (UrlTest *urlTest : std::as_const(m_urlTests))
        urlTest->start();
    corelog::info(QStringLiteral("lumora-core started (mode %1)").arg(m_mode));
    return true;
}

Outbound *Core::outbound(const QString &tag) const
{
    return m_byTag.value(tag);
}

// The loop follows the current member of each group. For example, selector "proxy" → urltest
// "auto" → "hk1" gives ["proxy", "auto", "hk1"]. A repeated tag means a loop, and an unknown tag
// ends the loop without a leaf; both cases return an empty list.
QStringList Core::chainOf(const QString &tag) const
{
    QStringList chain;
    QString next = tag;
    while (Outbound *outbound = m_byTag.value(next)) {
        if (chain.contains(next))
            return {};
        chain.append(next);
        const auto *group = dynamic_cast<const OutboundGroup *>(outbound);
        if (!group)
            return chain;
        next = group->now();
    }
    return {};
}

QString Core::realTag(const QString &tag) const
{
    const QStringList chain = chainOf(tag);
    return chain.isEmpty() ? QString() : chain.last();
}

void Core::setMode(const QString &mode)
{
    for (const QString &known : std::as_const(m_modeList)) {
        // Matching ignores case, but the stored spelling is what gets saved. With "Rule" known,
        // `setMode("rule")` sets "Rule".
        if (known.compare(mode, Qt::CaseInsensitive) != 0)
            continue;
        if (known == m_mode)
            return;
        m_mode = known;
        if (m_cache.isOpen())
            m_cache.setMode(known);
        corelog::info(QStringLiteral("clash-api: updated mode: %1").arg(known));
        return;
    }
}

Core::SelectResult Core::select(const QString &group, const QString &member)
{
    Outbound *outbound = m_byTag.value(group);
    if (!outbound)
        return SelectResult::NotFound;
    auto *selector = dynamic_cast<Selector *>(outbound);
    if (!selector)
        return SelectResult::NotSelector;
    const QString before = selector->now();
    if (!selector->select(member))
        return SelectResult::NoSuchMember;
    // Re-selecting the current member succeeds without logging, writing the cache or touching
    // connections.
    if (before != member) {
        corelog::info(QStringLiteral("outbound/selector[%1]: selected %2").arg(group, member));
        if (m_cache.isOpen())
            m_cache.setSelected(group, member);
        groupChanged(selector);
    }
    return SelectResult::Done;
}

void Core::groupChanged(OutboundGroup *group)
{
    // Open connections are closed only when the group is configured to interrupt them. Otherwise
    // they keep their old route until they end.
    if (!group->interruptsConnections())
        return;
    // The loop iterates over a copy of the values, because a closed connection may remove itself
    // from `m_connections` through its `finished` handler.
    for (Connection *connection : m_connections.values())
        if (connection->meta().chain.contains(group->tag()))
            connection->close();
}

std::optional<History> Core::history(const QString &realTag) const
{
    const auto it = m_history.constFind(realTag);
    if (it == m_history.constEnd())
        return std::nullopt;
    return *it;
}

void Core::testDelay(const QString &tag, const QUrl &url, int timeoutMs, DelayTester::Done done)
{
    // The group is resolved to its current leaf before testing, so results for "proxy" and "hk1"
    // are stored under the same key.
    const QString real = realTag(tag);
    m_delayTester->test(real, url, timeoutMs, [this, real, done](const DelayResult &result) {
        if (!result.ok)
            corelog::debug(QStringLiteral("delay test of %1 failed: %2").arg(real, result.error));
        // A failed test erases the previous entry rather than keeping a stale delay.
        if (result.ok)
            m_history.insert(real, History{QDateTime::currentDateTime(), result.delayMs});
        else
            m_history.remove(real);
        done(result);
    });
}

void Core::open(QAbstractSocket *client, ConnectionRequest request)
{
    client->setParent(this);
    // Until a dial succeeds, a client that hangs up deletes itself. This connection is cut once a
    // `Connection` takes over the socket.
    const auto dropOnClose = connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
    // A forced outbound marks a delay-test probe. Probes skip the router, log at debug level,
    // count no traffic and are not listed.
    const bool probe = !request.forcedOutbound.isEmpty();

    ConnectionMeta meta;
    meta.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    meta.inboundTag = request.inboundTag;
    meta.inboundType = request.inboundType;
    meta.source = client->peerAddress();
    meta.sourcePort = client->peerPort();
    meta.destination = request.destination;
    meta.start = QDateTime::currentDateTime();
    QString target = request.forcedOutbound;
    if (probe) {
        meta.rule = QStringLiteral("delay test");
    } else {
        const RouteDecision decision = m_router.decide({request.inboundTag, request.destination, m_mode});
        target = decision.outbound;
        meta.rule = decision.rule;
    }
    QStringList chain = chainOf(target);
    // Reversing the chain puts the leaf first, so ["proxy", "auto", "hk1"] becomes ["hk1", "auto",
    // "proxy"] and `leaf` is "hk1".
    std::reverse(chain.begin(), chain.end());
    meta.chain = chain;
    Outbound *leaf = chain.isEmpty() ? nullptr : m_byTag.value(chain.first());

    const QString where = QStringLiteral("inbound/%1[%2]: %3").arg(request.inboundType, request.inboundTag, request.destination.toString());
    // A client still connected gets the inbound's failure reply before being closed. A client
    // already gone is simply deleted.
    auto refuse = [client, reply = request.failureReply] {
        if (client->state() == QAbstractSocket::ConnectedState) {
            client->write(reply);
            client->disconnectFromHost();
        } else {
            client->deleteLater();
        }
    };
    if (!leaf || !leaf->canDial()) {
        if (!probe)
            corelog::info(QStringLiteral("%1 refused: outbound/%2[%3] carries no connections here (rule %4)")
                              .arg(where, leaf ? leaf->type() : QStringLiteral("?"), leaf ? leaf->tag() : target, meta.rule));
        refuse();
        return;
    }
    corelog::write(probe ? corelog::Level::Debug : corelog::Level::Info,
                   QStringLiteral("%1 via %2 (rule %3)").arg(where, chain.join(QStringLiteral(" <- ")), meta.rule));

    QPointer<QAbstractSocket> guard(client);
    leaf->dial(request.destination, [this, guard, dropOnClose, request, meta, probe, where, refuse](QIODevice *stream, const QString &error) {
        // The client may have left or been deleted while dialing. Any stream that did open is then
        // discarded.
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
            delete stream;
            return;
        }
        if (!stream) {
            if (!probe)
                corelog::info(QStringLiteral("%1 failed: %2").arg(where, error));
            refuse();
            return;
        }
        // The connection is cut before the reply is written and the socket is handed on, so the
        // socket's lifetime now follows the `Connection`.
        disconnect(dropOnClose);
        guard->write(request.successReply);
        auto *connection = new Connection(guard, stream, meta, probe ? nullptr : &m_totals, this);
        // Bytes the inbound already read past its handshake are forwarded first, so no request
        // data is lost.
        connection->sendUpstream(request.firstBytes);
        if (probe)
            return;
        m_connections.insert(meta.id, connection);
        // Entries leave the table when a connection finishes, so `connections()` and
        // `closeConnections` only see live ones.
        connect(connection, &Connection::finished, this, [this, id = meta.id] { m_connections.remove(id); });
    });
}

bool Core::closeConnections(const QString &id)
{
    // A non-empty id closes at most one connection and reports whether it existed. An empty id
    // closes all of them and always returns true.
    if (!id.isEmpty()) {
        Connection *connection = m_connections.value(id);
        if (connection)
            connection->close();
        return connection != nullptr;
    }
    for (Connection *connection : m_connections.values())
        connection->close();
    return true;
}
