/*
 * Measures outbound delay by sending an HTTP HEAD request through a private SOCKS inbound on
 * localhost. Each test registers a random username mapped to the outbound tag, and all tests share
 * one random password. The inbound's authenticator returns that tag, so the core can route the
 * probe to it. Jobs queue and run at most ten at a time. Every result is delivered through a
 * zero-delay timer.
 */
#include "delay_tester.h"
#include "core.h"
#include "inbound.h"
#include "outbound.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>

namespace {
constexpr int maxParallel = 10;

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // Only bytes/4 words are filled, so the length should be a multiple of four. The callers here
    // use 16 and 8.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}
}

DelayTester::DelayTester(Core *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_password(randomHex(16))
{
}

bool DelayTester::start(QString *error)
{
    InboundOptions options;
    options.tag = QStringLiteral("delay-test");
    options.type = QStringLiteral("socks");
    options.listen = QHostAddress::LocalHost;
    // A probe authenticates only while its username is registered, and it yields the outbound tag
    // it was registered for.
    options.authenticate = [this](const QString &user, const QString &password) -> std::optional<QString> {
        if (password != m_password || !m_probes.contains(user))
            return std::nullopt;
        return m_probes.value(user);
    };
    m_inbound = new ProxyInbound(m_core, options, this);
    return m_inbound->start(error);
}

void DelayTester::test(const QString &outboundTag, const QUrl &url, int timeoutMs, Done done)
{
    // The deadline starts when the job is queued, so time spent waiting for a free slot counts
    // against the timeout.
    m_queue.append(Job{outboundTag, url, QDeadlineTimer(qMax(0, timeoutMs)), std::move(done)});
    runQueued();
}

void DelayTester::runQueued()
{
    while (m_running < maxParallel && !m_queue.isEmpty())
        run(m_queue.takeFirst());
}

void DelayTester::run(Job job)
{
    // Results are posted to the event loop so that `done` never runs inside the caller's `test`
    // call, even on immediate failure.
    auto finish = [done = job.done](DelayResult result) { QTimer::singleShot(0, [done, result] { done(result); }); };
    const Outbound *outbound = m_core->outbound(job.tag);
    if (!outbound || !outbound->canDial()) {
        finish({false, false, 0, QStringLiteral("outbound cannot connect")});
        return;
    }
    // A job that expired while queued fails as a timeout without opening a connection.
    if (job.deadline.hasExpired()) {
        finish({false, true, 0, QStringLiteral("timeout")});
        return;
    }
    ++m_running;
    const QString user = randomHex(8);
    m_probes.insert(user, job.tag);

    // A fresh manager per test: no connection is reused between outbounds.
    auto *manager = new QNetworkAccessManager(this);
    manager->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), m_inbound->port(), user, m_password));
    QNetworkRequest request(job.url);
    // Redirects are not followed, so a redirect status counts as an answer. Transfer timeouts are
    // turned off in favour of the deadline timer below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = manager->head(request);

    auto timedOut = std::make_shared<bool>(false);
    // The timer is parented to the reply so it goes away with it. Aborting makes the reply finish
    // with the flag set, so the result reads as a timeout rather than a network error.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // At least 1 ms is used, because a zero timeout would fire at once.
    deadline->start(int(qMax<qint64>(1, job.deadline.remainingTime())));

    connect(reply, &QNetworkReply::finished, this, [this, reply, manager, user, clock, timedOut, finish] {
        DelayResult result;
        // Any HTTP answer counts; only a failed exchange does not.
        if (*timedOut)
            result = {false, true, 0, QStringLiteral("timeout")};
        else if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            result = {true, false, int(qMax<qint64>(1, clock.elapsed())), {}};
        else
            result = {false, false, 0, reply->errorString()};
        // The probe user is removed and the slot is freed before the result is posted, and the
        // next queued job starts right after.
        m_probes.remove(user);
        manager->deleteLater();
        --m_running;
        finish(result);
        runQueued();
    });
}
