/*
 * Starts and talks to the VUZ helper service over local HTTP. runVUZ launches its program once and
 * echoes its output to stderr; every later request goes through httpPost, which form-encodes the
 * caller's fields plus the per-user key and posts them through one proxy-less network manager.
 * runCoreWithVUZ, closeCoreWithVUZ and quitVUZ post to /run_core, /close_core and /close_vuz;
 * quitVUZ also ends the process kept in g_vuz and clears it, so a later runVUZ starts a new one.
 */
#include "core/vuz_process.h"
#include "build_settings.h"
#include "foundation/log.h"
#include "platform/vuz_key.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QUrl>
#include <cstdio>
#include <stdexcept>

namespace {

// The service started by runVUZ; never restarted, and never destroyed at exit, so a
// core it runs outlives the client and is taken over by the next start.
QPointer<QProcess> g_vuz;

QNetworkAccessManager &vuzNetwork()
{
    // Created once and parented to the application object; NoProxy keeps requests to the local
    // service from going through a system proxy.
    static QNetworkAccessManager *nam = [] {
        auto *n = new QNetworkAccessManager(QCoreApplication::instance());
        n->setProxy(QNetworkProxy::NoProxy);
        return n;
    }();
    return *nam;
}

int vuzPort()
{
    bool ok = false;
    const int env = qEnvironmentVariableIntValue("LUMORA_VUZ_PORT", &ok);
    // A positive environment value wins, then a positive build setting, then 9413;
    // LUMORA_VUZ_PORT=0 counts as unset.
    if (ok && env > 0)
        return env;
    const qint64 setting = BuildSettings::integer("vuzPort");
    return setting > 0 ? int(setting) : 9413;
}

QString vuzHost()
{
    const QString host = BuildSettings::string("vuzHost");
    return host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
}

// Prints what the service writes, piece by piece, to the console only.
class OutputPrinter
{
public:
    void print(const QByteArray &bytes)
    {
        // The decoder keeps its state between calls, so a character split across two reads is
        // printed whole once its last bytes arrive; a read holding only part of one decodes to
        // empty and prints nothing.
        QString text = m_decoder.decode(bytes);
        if (text.isEmpty())
            return;
        // Only one trailing newline is dropped because fprintf adds its own.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        std::fprintf(stderr, "VUZ: %s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }

private:
    QStringDecoder m_decoder{QStringDecoder::System};
};

QByteArray formEncode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Pairs are joined with "&": fields config="a b" and x="1" give "config=a%20b&x=1".
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

} // namespace

QString vuzBaseUrl()
{
    return QStringLiteral("http://%1:%2").arg(vuzHost()).arg(vuzPort());
}

QString vuzProgramPath()
{
    const QString env = qEnvironmentVariable("LUMORA_VUZ_PROGRAM");
    if (!env.isEmpty())
        return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vuz/vuz");
}

QCoro::Task<VoidResult> runVUZ()
{
    if (g_vuz)
        co_return ok();
    auto *process = new QProcess();
    process->setProgram(vuzProgramPath());
    auto out = std::make_shared<OutputPrinter>();
    // Each stream has its own decoder so a partial character on one never merges with bytes from
    // the other; the lambdas share ownership of them and keep them as long as the connections
    // exist.
    auto err = std::make_shared<OutputPrinter>();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process, out] { out->print(process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, err] { err->print(process->readAllStandardError()); });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            qCCritical(lcVuz).noquote() << "the VUZ service could not be started:" << process->program()
                                        << process->errorString();
    });
    g_vuz = process;
    process->start();
    co_return ok();
}

QCoro::Task<HttpReply> httpPost(QString url, QList<QPair<QString, QString>> fields)
{
    // The service refuses requests without the per-user key; never log it.
    fields.append({QStringLiteral("key"), VuzKey::loadOrCreate()});
    QNetworkRequest req(QUrl(url, QUrl::StrictMode));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    req.setRawHeader("Origin", vuzBaseUrl().toUtf8());
    const QByteArray verb("POST");
    const QByteArray body = formEncode(fields);
    HttpReply reply = co_await sendHttp(vuzNetwork(), req, verb, body);
    if (!reply.transferred())
        throw std::runtime_error("VUZ service request failed: " + reply.failureText().toStdString());
    co_return reply;
}

QCoro::Task<HttpReply> runCoreWithVUZ(QString config)
{
    const QString url = vuzBaseUrl() + QStringLiteral("/run_core");
    const QList<QPair<QString, QString>> fields{{QStringLiteral("config"), config},
                                                {QStringLiteral("inboudPorts"), QStringLiteral("[]")}};
    co_return co_await httpPost(url, fields);
}

QCoro::Task<VoidResult> closeCoreWithVUZ()
{
    const QString url = vuzBaseUrl() + QStringLiteral("/close_core");
    const QList<QPair<QString, QString>> fields;
    try {
        co_await httpPost(url, fields);
    } catch (const std::exception &e) {
        qCCritical(lcVuz).noquote() << "stopping the core through the VUZ service failed:" << e.what();
    }
    co_return ok();
}

QCoro::Task<VoidResult> quitVUZ()
{
    if (!g_vuz)
        co_return ok();
    const QString url = vuzBaseUrl() + QStringLiteral("/close_vuz");
    const QList<QPair<QString, QString>> fields;
    try {
        co_await httpPost(url, fields);
    } catch (const std::exception &e) {
        qCCritical(lcVuz).noquote() << "closing the VUZ service failed:" << e.what();
        // When the request fails, the process is left running and g_vuz stays set.
        co_return ok();
    }
    if (QProcess *process = g_vuz.data()) {
        // Cleared first so runVUZ can start a fresh service; a process that already exited is
        // deleted now, a running one is killed and deleted once finished is emitted.
        g_vuz = nullptr;
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->kill();
        }
    }
    co_return ok();
}
