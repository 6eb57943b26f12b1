/*
 * Serves three POST routes on the loopback address that drive a CoreRunner: run a configuration,
 * stop the core, or stop it and quit. Every request first passes refusal(), which requires a
 * single Host header naming this port, an Origin of the client or of this port, and a form field
 * "key" equal to VuzKey's key, compared in constant time. Once /close_vuz has set m_closing, run
 * requests get 503 and stop requests are no longer passed on. Other paths get 404.
 */
#include "vuz_service.h"
#include "platform/vuz_key.h"

#include <QCoreApplication>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTimer>
#include <cstdio>
#include <openssl/crypto.h>

namespace {
// The client sends this Origin whatever port the service is given.
const QByteArray clientOrigin("http://127.0.0.1:9413");

void say(const QString &text)
{
    std::fprintf(stderr, "vuz: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// The one value of a header, or nothing when it is missing or repeated.
std::optional<QByteArray> single(const QHttpServerRequest &request, const QByteArray &name)
{
    // Header names are matched case-insensitively. A second occurrence returns nullopt, so a
    // request cannot satisfy a check with one of two conflicting values.
    std::optional<QByteArray> found;
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

QString decodeFormValue(QByteArray text)
{
    // '+' is replaced before percent-decoding so an encoded plus survives: "a+b%2Bc" becomes "a
    // b+c".
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

QHttpServerResponse plain(const char *text, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse("text/plain", QByteArray(text), status);
}
}

QHash<QString, QString> parseFormBody(const QByteArray &body)
{
    QHash<QString, QString> out;
    // Empty pairs are skipped, and a name without '=' maps to an empty value. The first occurrence
    // of a name wins, so "key=a&key=b" yields "a".
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QString name = decodeFormValue(eq < 0 ? pair : pair.left(eq));
        if (!out.contains(name))
            out.insert(name, eq < 0 ? QString() : decodeFormValue(pair.mid(eq + 1)));
    }
    return out;
}

VuzService::VuzService(quint16 port, QString coreProgram, QString runFolder, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_runner(std::move(coreProgram), std::move(runFolder))
{
    using Status = QHttpServerResponse::StatusCode;
    // The checks run in a fixed order: authorisation, then shutdown, then the presence of a
    // configuration. An unauthorised caller therefore never learns the service is closing.
    m_server.route(QStringLiteral("/run_core"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        const auto fields = parseFormBody(request.body());
        if (const QString why = refusal(request, fields); !why.isEmpty()) {
            say(QStringLiteral("refused /run_core: %1").arg(why));
            return plain("forbidden", Status::Forbidden);
        }
        if (m_closing)
            return plain("closing", Status::ServiceUnavailable);
        const QString config = fields.value(QStringLiteral("config"));
        // A whitespace-only configuration is refused. An "ok" answer means the wish was recorded,
        // not that the core started, since the runner works asynchronously.
        if (config.trimmed().isEmpty()) {
            say(QStringLiteral("refused /run_core: no configuration"));
            return plain("no config", Status::BadRequest);
        }
        say(QStringLiteral("run_core (%1 bytes of configuration)").arg(config.toUtf8().size()));
        m_runner.run(config.toUtf8());
        return plain("ok", Status::Ok);
    });
    m_server.route(QStringLiteral("/close_core"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        if (const QString why = refusal(request, parseFormBody(request.body())); !why.isEmpty()) {
            say(QStringLiteral("refused /close_core: %1").arg(why));
            return plain("forbidden", Status::Forbidden);
        }
        say(QStringLiteral("close_core"));
        // During shutdown the request is authorised and answered but the runner is left alone.
        if (!m_closing)
            m_runner.stop();
        return plain("ok", Status::Ok);
    });
    m_server.route(QStringLiteral("/close_vuz"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest &request) {
        if (const QString why = refusal(request, parseFormBody(request.body())); !why.isEmpty()) {
            say(QStringLiteral("refused /close_vuz: %1").arg(why));
            return plain("forbidden", Status::Forbidden);
        }
        say(QStringLiteral("close_vuz"));
        // Only the first call schedules shutdown; later calls just answer ok.
        if (std::exchange(m_closing, true))
            return plain("ok", Status::Ok);
        // The answer goes out first; the service leaves once the core is gone.
        QTimer::singleShot(0, this, [this] {
            // Quit is scheduled 100 ms after the runner reports the core stopped.
            m_runner.stopThen([] { QTimer::singleShot(100, qApp, &QCoreApplication::quit); });
        });
        return plain("ok", Status::Ok);
    });
    m_server.setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
    });
}

bool VuzService::listen()
{
    // Succeeds only when the server bound exactly the requested port on 127.0.0.1.
    return m_server.listen(QHostAddress::LocalHost, m_port) == m_port;
}

QString VuzService::refusal(const QHttpServerRequest &request, const QHash<QString, QString> &fields) const
{
    const QByteArray ownHost = "127.0.0.1:" + QByteArray::number(m_port);
    if (single(request, "Host") != ownHost)
        return QStringLiteral("foreign Host");
    const auto origin = single(request, "Origin");
    const QByteArray ownOrigin = "http://" + ownHost;
    // With the default port, clientOrigin and ownOrigin are the same string. On another port,
    // either one is accepted.
    if (!origin || (*origin != clientOrigin && *origin != ownOrigin))
        return QStringLiteral("foreign or missing Origin");
    // Fetched through VuzKey::loadOrCreate on every request. When no key can be obtained, every
    // request is refused.
    const QByteArray expected = VuzKey::loadOrCreate().toLatin1();
    if (expected.isEmpty())
        return QStringLiteral("no key file");
    const QByteArray given = fields.value(QStringLiteral("key")).toUtf8();
    // Sizes are compared first because CRYPTO_memcmp reads a fixed length from both buffers. The
    // byte comparison then takes the same time wherever the first difference lies.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return QStringLiteral("missing or wrong key");
    // An empty reason means allowed; each route tests isEmpty().
    return {};
}
