/*
 * Serves a JSON REST API over HTTP for dashboards. Controller listens on the configured address
 * and creates one ControllerSession for each accepted socket. The session parses requests from its
 * buffer one at a time and passes each to Controller::handle with a respond callback. handle
 * checks the Host header and the bearer secret, then dispatches on the first path segment to
 * proxies, group, configs or connections, which read and change state through Core. A handler may
 * respond at once or later from a delay-test callback; the session writes one response per request
 * and then resumes parsing.
 */
#include "controller.h"
#include "core.h"
#include "group.h"
#include "log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <unistd.h>

namespace {
// Request bodies are capped at 1 MiB; a larger Content-Length gets 413 and the connection is
// closed.
constexpr qsizetype maxBody = 1024 * 1024;

QByteArray message(const QString &text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact);
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Bodies built once at startup and reused by every handler.
const QByteArray notFound = message(QStringLiteral("Resource not found"));
const QByteArray badRequest = message(QStringLiteral("Body invalid"));

// Equal length and bytes, in time that does not depend on where they differ.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    // A size mismatch returns at once; for equal sizes every byte is visited and differences are
    // only ORed into diff, so no early exit depends on the content.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Reads /proc/self/statm, whose second field is the resident page count: 2048 pages of 4096 bytes
// give 8388608. Returns 0 when the file is unreadable or has fewer than two fields.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Reason phrase for the status line; any code not listed gets the word "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}
}

Controller::Controller(Core *core, QString address, QString secret, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_address(std::move(address))
    , m_secret(secret.toUtf8())
{
    // Takes every pending connection; each session is a child of its socket and goes away with it.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            new ControllerSession(this, socket);
    });
}

bool Controller::start(QString *error)
{
    const auto listen = parseHostPort(m_address);
    // An empty host, as in ":9090", listens on every interface; a domain name gives a null address
    // and is refused, like unparsable text.
    const QHostAddress host = listen ? (listen->host.isEmpty() ? QHostAddress(QHostAddress::Any) : listen->ip()) : QHostAddress();
    if (!listen || host.isNull()) {
        *error = QStringLiteral("clash-api: bad external_controller address %1").arg(m_address);
        return false;
    }
    if (!m_server.listen(host, listen->port)) {
        *error = QStringLiteral("clash-api: listen %1: %2").arg(m_address, m_server.errorString());
        return false;
    }
    corelog::info(QStringLiteral("clash-api: restful api listening at %1").arg(m_address));
    return true;
}

bool Controller::authorized(const HttpHead &head) const
{
    // With no secret configured, every request passes.
    if (m_secret.isEmpty())
        return true;
    const QList<QByteArray> values = head.values("Authorization");
    // Exactly one Authorization header is required; "Bearer abc" leaves "abc", which is compared
    // byte for byte with the UTF-8 secret.
    if (values.size() != 1 || !values.first().startsWith("Bearer "))
        return false;
    return sameSecret(values.first().mid(7), m_secret);
}

void Controller::handle(const Request &request, Respond respond)
{
    // A page in a browser reaches loopback only under a name of its own; the controller
    // answers requests made to its address, so such a page gets nothing.
    const QList<QByteArray> hosts = request.head.values("Host");
    if (hosts.size() != 1 || QString::fromUtf8(hosts.first()).compare(m_address, Qt::CaseInsensitive) != 0) {
        respond(403, message(QStringLiteral("Forbidden")));
        return;
    }
    if (!authorized(request.head)) {
        respond(401, message(QStringLiteral("Unauthorized")));
        return;
    }
    // For an empty path top is empty, so a non-GET request to the root falls through to 404.
    const QString top = request.path.value(0);
    const QByteArray &method = request.head.method;
    if (request.path.isEmpty() && method == "GET")
        respond(200, json({{QStringLiteral("hello"), QStringLiteral("clash")}}));
    else if (top == QLatin1String("version") && method == "GET")
        respond(200, json({{QStringLiteral("version"), QStringLiteral("lumora-core 1.0")},
                           {QStringLiteral("premium"), true}, {QStringLiteral("meta"), true}}));
    else if (top == QLatin1String("proxies"))
        proxies(request, respond);
    else if (top == QLatin1String("group"))
        group(request, respond);
    else if (top == QLatin1String("configs"))
        configs(request, respond);
    else if (top == QLatin1String("connections"))
        connections(request, respond);
    else
        respond(404, notFound);
}

// history holds at most one entry: the stored delay of the tag that m_core->realTag gives for this
// outbound. Groups also report their current choice and their members.
QJsonObject Controller::proxyInfo(const Outbound *outbound) const
{
    QJsonArray history;
    if (const auto h = m_core->history(m_core->realTag(outbound->tag())))
        history.append(QJsonObject{{QStringLiteral("time"), h->time.toString(Qt::ISODateWithMs)},
                                   {QStringLiteral("delay"), h->delay}});
    QJsonObject info{{QStringLiteral("type"), outbound->displayType()},
                     {QStringLiteral("name"), outbound->tag()},
                     {QStringLiteral("udp"), outbound->udp()},
                     {QStringLiteral("history"), history}};
    if (const auto *group = dynamic_cast<const OutboundGroup *>(outbound)) {
        info.insert(QStringLiteral("now"), group->now());
        info.insert(QStringLiteral("all"), QJsonArray::fromStringList(group->members()));
    }
    return info;
}

void Controller::proxies(const Request &request, const Respond &respond)
{
    const QByteArray &method = request.head.method;
    if (request.path.size() == 1 && method == "GET") {
        QJsonObject all;
        QStringList globalMembers;
        for (const Outbound *outbound : m_core->outbounds()) {
            all.insert(outbound->tag(), proxyInfo(outbound));
            // Direct, block and dns outbounds are left out of GLOBAL's members but still appear in
            // the list.
            if (outbound->type() != QLatin1String("direct") && outbound->type() != QLatin1String("block")
                && outbound->type() != QLatin1String("dns"))
                globalMembers.append(outbound->tag());
        }
        // Dashboards expect a GLOBAL group, as sing-box lists one.
        const QString first = m_core->outbounds().isEmpty() ? QString() : m_core->outbounds().first()->tag();
        // GLOBAL's current choice is the first outbound's tag, or empty when there are none; it is
        // rebuilt on every request.
        all.insert(QStringLiteral("GLOBAL"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Fallback")},
                                                         {QStringLiteral("name"), QStringLiteral("GLOBAL")},
                                                         {QStringLiteral("udp"), true},
                                                         {QStringLiteral("history"), QJsonArray()},
                                                         {QStringLiteral("all"), QJsonArray::fromStringList(globalMembers)},
                                                         {QStringLiteral("now"), first}});
        respond(200, json({{QStringLiteral("proxies"), all}}));
        return;
    }
    // path[1] is the outbound name; an unknown name gets 404 before the method is checked.
    Outbound *outbound = m_core->outbound(request.path.value(1));
    if (!outbound) {
        respond(404, notFound);
        return;
    }
    if (request.path.size() == 2 && method == "GET") {
        respond(200, json(proxyInfo(outbound)));
    } else if (request.path.size() == 2 && method == "PUT") {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The body must be a JSON object with a string "name"; whether the selector change is
        // allowed is decided by Core::select.
        if (!body.value(QStringLiteral("name")).isString()) {
            respond(400, badRequest);
            return;
        }
        switch (m_core->select(outbound->tag(), body.value(QStringLiteral("name")).toString())) {
        case Core::SelectResult::Done: respond(204, {}); break;
        case Core::SelectResult::NotFound: respond(404, notFound); break;
        case Core::SelectResult::NotSelector: respond(400, message(QStringLiteral("Must be a Selector"))); break;
        case Core::SelectResult::NoSuchMember: respond(400, message(QStringLiteral("Selector update error: not found"))); break;
        }
    } else if (request.path.size() == 3 && request.path[2] == QLatin1String("delay") && method == "GET") {
        proxyDelay(outbound, request, respond);
    } else {
        respond(404, notFound);
    }
}

void Controller::proxyDelay(Outbound *outbound, const Request &request, const Respond &respond)
{
    bool ok = false;
    // A missing or non-numeric timeout fails toInt and gets 400, as does a timeout above 32767.
    const int timeout = request.query.value(QStringLiteral("timeout")).toInt(&ok);
    if (!ok || timeout > 32767) {
        respond(400, badRequest);
        return;
    }
    const QUrl url(request.query.value(QStringLiteral("url")));
    if (!url.isValid() || url.host().isEmpty()) {
        respond(400, badRequest);
        return;
    }
    // The callback may run after this method returns, so respond is captured by value.
    m_core->testDelay(outbound->tag(), url, timeout, [respond](const DelayResult &result) {
        if (result.timedOut)
            respond(504, message(QStringLiteral("Timeout")));
        else if (!result.ok)
            respond(503, message(QStringLiteral("An error occurred in the delay test")));
        else
            respond(200, json({{QStringLiteral("delay"), result.delayMs}}));
    });
}

void Controller::group(const Request &request, const Respond &respond)
{
    // Only GET is served here: /group lists every group, /group/name shows one group, and
    // /group/name/delay tests its members.
    if (request.head.method != "GET") {
        respond(404, notFound);
        return;
    }
    if (request.path.size() == 1) {
        QJsonArray groups;
        for (const Outbound *outbound : m_core->outbounds())
            if (dynamic_cast<const OutboundGroup *>(outbound))
                groups.append(proxyInfo(outbound));
        respond(200, json({{QStringLiteral("proxies"), groups}}));
        return;
    }
    auto *group = dynamic_cast<OutboundGroup *>(m_core->outbound(request.path.value(1)));
    if (!group) {
        respond(404, notFound);
        return;
    }
    if (request.path.size() == 2) {
        respond(200, json(proxyInfo(group)));
        return;
    }
    if (request.path.size() != 3 || request.path[2] != QLatin1String("delay")) {
        respond(404, notFound);
        return;
    }
    bool ok = false;
    const int timeout = request.query.value(QStringLiteral("timeout")).toInt(&ok);
    // The timeout must parse as an integer even for a UrlTest group, whose checkAll takes none.
    if (!ok) {
        respond(400, badRequest);
        return;
    }
    // Turns the member-to-delay results into a 200 JSON object.
    auto reply = [respond](const QHash<QString, int> &delays) {
        QJsonObject out;
        for (auto it = delays.begin(); it != delays.end(); ++it)
            out.insert(it.key(), it.value());
        respond(200, json(out));
    };
    // An automatic group tests with its own URL, as it does on its own schedule.
    if (auto *urlTest = dynamic_cast<UrlTest *>(group)) {
        urlTest->checkAll(reply);
        return;
    }
    const QUrl url(request.query.value(QStringLiteral("url")));
    if (!url.isValid() || url.host().isEmpty()) {
        respond(400, badRequest);
        return;
    }
    struct Pass
    {
        QHash<QString, int> delays;
        int pending = 0;
    };
    // Shared by every test callback, so the count and the results outlive this method; the last
    // callback to finish sends the reply.
    auto pass = std::make_shared<Pass>();
    QStringList tested;
    QList<QPair<QString, QString>> jobs; // member, real tag
    for (const QString &member : group->members()) {
        const QString real = m_core->realTag(member);
        // Members with no real tag are skipped, and members that resolve to the same real tag are
        // tested once: with A, B and C where B and C both resolve to X, the jobs are A and B, and
        // C gets no entry.
        if (real.isEmpty() || tested.contains(real))
            continue;
        tested.append(real);
        jobs.append({member, real});
    }
    pass->pending = int(jobs.size());
    // With nothing to test, the reply is an empty object at once, since no callback would ever
    // bring pending to zero.
    if (jobs.isEmpty()) {
        reply({});
        return;
    }
    for (const auto &[member, real] : jobs) {
        m_core->testDelay(real, url, timeout, [pass, member, reply](const DelayResult &result) {
            // Failed or timed-out tests leave the member out but still count toward pending.
            if (result.ok)
                pass->delays.insert(member, result.delayMs);
            if (--pass->pending == 0)
                reply(pass->delays);
        });
    }
}

void Controller::configs(const Request &request, const Respond &respond)
{
    const QByteArray &method = request.head.method;
    if (request.path.size() != 1) {
        respond(404, notFound);
    } else if (method == "GET") {
        respond(200, json({{QStringLiteral("port"), 0},
                           {QStringLiteral("socks-port"), 0},
                           {QStringLiteral("redir-port"), 0},
                           {QStringLiteral("tproxy-port"), 0},
                           {QStringLiteral("mixed-port"), 0},
                           {QStringLiteral("allow-lan"), false},
                           {QStringLiteral("bind-address"), QStringLiteral("*")},
                           {QStringLiteral("mode"), m_core->mode()},
                           {QStringLiteral("mode-list"), QJsonArray::fromStringList(m_core->modeList())},
                           {QStringLiteral("log-level"), QStringLiteral("info")},
                           {QStringLiteral("ipv6"), false},
                           {QStringLiteral("tun"), QJsonValue::Null}}));
    } else if (method == "PATCH") {
        QJsonParseError parseError;
        const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
        // PATCH needs a JSON object; a non-empty string "mode" is handed to Core, every other key
        // is ignored, and the answer is still 204.
        if (parseError.error != QJsonParseError::NoError || !body.isObject()) {
            respond(400, badRequest);
            return;
        }
        const QString mode = body.object().value(QStringLiteral("mode")).toString();
        if (!mode.isEmpty())
            m_core->setMode(mode);
        respond(204, {});
    } else if (method == "PUT") {
        // PUT is accepted and answered with 204 without changing anything.
        respond(204, {});
    } else {
        respond(404, notFound);
    }
}

void Controller::connections(const Request &request, const Respond &respond)
{
    const QByteArray &method = request.head.method;
    // DELETE /connections closes all connections and DELETE /connections/id closes that one;
    // either way the answer is 204.
    if (method == "DELETE") {
        if (request.path.size() == 1)
            m_core->closeConnections();
        else
            m_core->closeConnections(request.path.value(1));
        respond(204, {});
        return;
    }
    if (method != "GET" || request.path.size() != 1) {
        respond(404, notFound);
        return;
    }
    QJsonArray list;
    for (const Connection *c : m_core->connections()) {
        const ConnectionMeta &m = c->meta();
        // A literal destination fills destinationIP and leaves host empty; a domain does the
        // reverse.
        const QHostAddress ip = m.destination.ip();
        list.append(QJsonObject{
            {QStringLiteral("id"), m.id},
            {QStringLiteral("metadata"),
             QJsonObject{{QStringLiteral("network"), QStringLiteral("tcp")},
                         {QStringLiteral("type"), m.inboundType + QLatin1Char('/') + m.inboundTag},
                         {QStringLiteral("sourceIP"), m.source.toString()},
                         {QStringLiteral("destinationIP"), ip.isNull() ? QString() : ip.toString()},
                         {QStringLiteral("sourcePort"), QString::number(m.sourcePort)},
                         {QStringLiteral("destinationPort"), QString::number(m.destination.port)},
                         {QStringLiteral("host"), ip.isNull() ? m.destination.host : QString()},
                         {QStringLiteral("dnsMode"), QStringLiteral("normal")},
                         {QStringLiteral("processPath"), QString()}}},
            {QStringLiteral("upload"), qint64(c->upload())},
            {QStringLiteral("download"), qint64(c->download())},
            {QStringLiteral("start"), m.start.toString(Qt::ISODateWithMs)},
            {QStringLiteral("chains"), QJsonArray::fromStringList(m.chain)},
            {QStringLiteral("rule"), m.rule},
            {QStringLiteral("rulePayload"), QString()},
        });
    }
    // Counters are cast to qint64 because QJsonValue has no unsigned 64-bit type; memory is the
    // resident size, or 0 where it cannot be read.
    respond(200, json({{QStringLiteral("downloadTotal"), qint64(m_core->totals().download)},
                       {QStringLiteral("uploadTotal"), qint64(m_core->totals().upload)},
                       {QStringLiteral("connections"), list},
                       {QStringLiteral("memory"), residentBytes()}}));
}

// The session is a child of the socket, so the socket's deleteLater on disconnect removes the
// session too.
ControllerSession::ControllerSession(Controller *controller, QTcpSocket *socket)
    : QObject(socket)
    , m_controller(controller)
    , m_socket(socket)
{
    connect(socket, &QTcpSocket::readyRead, this, &ControllerSession::process);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void ControllerSession::process()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    // m_busy keeps later pipelined requests in the buffer until the current one is answered, so
    // responses keep request order; a head parsed earlier stays in m_head while its body is still
    // arriving.
    while (!m_busy) {
        if (!m_head) {
            HttpHead head;
            const HeadStatus status = takeRequestHead(m_buffer, head);
            if (status == HeadStatus::Incomplete)
                return;
            // A malformed head gets 400 and the connection closes after it, since the rest of the
            // buffer has no known request boundary.
            if (status == HeadStatus::Invalid) {
                m_closeAfter = true;
                answer(400, message(QStringLiteral("Bad request")));
                return;
            }
            bool ok = true;
            const QByteArray length = head.value("Content-Length");
            m_bodyLength = length.isEmpty() ? 0 : length.toLongLong(&ok);
            // A Content-Length that is not a number, is negative or exceeds 1 MiB, or any
            // Transfer-Encoding header, gets 413 and closes the connection; "abc" fails toLongLong
            // and ends up here.
            if (!ok || m_bodyLength < 0 || m_bodyLength > maxBody || !head.value("Transfer-Encoding").isEmpty()) {
                m_closeAfter = true;
                answer(413, message(QStringLiteral("Body invalid")));
                return;
            }
            // The connection closes after the answer on "Connection: close" or on any HTTP/1.0
            // request.
            m_closeAfter = head.value("Connection").compare("close", Qt::CaseInsensitive) == 0
                || head.version == "HTTP/1.0";
            m_head = head;
        }
        if (m_buffer.size() < m_bodyLength)
            return;
        Controller::Request request;
        request.head = *m_head;
        request.path = pathSegments(m_head->target);
        request.query = parseForm(targetQuery(m_head->target));
        request.body = m_buffer.left(m_bodyLength);
        m_buffer.remove(0, m_bodyLength);
        m_head.reset();
        m_busy = true;
        // self becomes null if the session is deleted before a delayed answer, and once drops
        // every call after the first.
        QPointer<ControllerSession> self(this);
        auto once = std::make_shared<bool>(false);
        // When the handler answers before returning, answer() has already cleared m_busy, so the
        // loop goes straight on to the next buffered request.
        m_controller->handle(request, [self, once](int status, const QByteArray &body) {
            if (*once || !self)
                return;
            *once = true;
            self->answer(status, body);
        });
    }
}

void ControllerSession::answer(int status, const QByteArray &body)
{
    if (!m_socket)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    // A 204 response carries no Content-Type, no Content-Length and no body.
    if (status != 204)
        out += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (m_closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (status != 204)
        out += body;
    m_socket->write(out);
    // On close the buffer is dropped and m_busy stays set, so process() handles no further
    // requests on this socket; disconnectFromHost waits for the write to go out first.
    if (m_closeAfter) {
        m_socket->disconnectFromHost();
        m_buffer.clear();
        return;
    }
    m_busy = false;
    // The next request may already be waiting.
    QTimer::singleShot(0, this, &ControllerSession::process);
}
