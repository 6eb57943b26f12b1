/*
 * Owns the lifecycle of the core. init starts the VUZ service, creates the ClashApi child, probes
 * for a core that already answers and launches coreLoop detached. While the lifecycle state is
 * "resumed", each loop pass probes a running core through the connections endpoint, refreshes the
 * node list from "/proxies" on a worker, and runs the injected loop task. It then awaits delay and
 * repeats until stopLoop sets m_stopLoop. The destructor clears the shared m_alive flag; each
 * coroutine holds its own copy and checks it after suspensions, so it ends without touching a
 * destroyed handler. A status change reaches m_onStatus only when the value differs.
 */
#include "core/handler.h"
#include "core/clash_api.h"
#include "core/template.h"
#include "core/utils.h"
#include "core/vuz_process.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "l10n/app_localizations.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent>
#include <exception>
#include <stdexcept>

namespace {

// These helpers throw a runtime_error that names the key, so parse failures say which field was
// wrong.
const QJsonObject objectAt(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isObject())
        throw std::runtime_error("\"" + key.toStdString() + "\" is missing or not an object");
    return v.toObject();
}

QString stringAt(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        throw std::runtime_error("\"" + key.toStdString() + "\" is missing or not a text");
    return v.toString();
}

qint64 integerAt(const QJsonObject &o, const QString &key)
{
    // QJsonValue reports every JSON number as Double, so isDouble accepts integers too.
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        throw std::runtime_error("\"" + key.toStdString() + "\" is not a number");
    return v.toInteger();
}

} // namespace

CoreHandler::CoreHandler(StatusCallback onStatus, NodesCallback onNodes, TrafficCallback onTraffic, LoopTask loopTask,
                         QObject *parent)
    : QObject(parent)
    , m_onStatus(std::move(onStatus))
    , m_onNodes(std::move(onNodes))
    , m_onTraffic(std::move(onTraffic))
    , m_loopTask(std::move(loopTask))
{
    // m_status starts as stopped, so this change differs and the callback fires at once.
    updateCoreStatus(CoreStatus::loading);
}

CoreHandler::~CoreHandler()
{
    // The loop and its probes may be suspended right now; they end at their next step.
    *m_alive = false;
}

ClashApi &CoreHandler::clashApi() const
{
    Q_ASSERT_X(m_clashApi, "CoreHandler", "the controller client is created by init");
    return *m_clashApi;
}

void CoreHandler::updateCoreStatus(CoreStatus status)
{
    // Repeated statuses are dropped, so callers may report the same state freely.
    if (status == m_status)
        return;
    m_status = status;
    if (m_onStatus)
        m_onStatus(status);
}

QCoro::Task<VoidResult> CoreHandler::init(int port, QString secret)
{
    co_await runVUZ();
    m_secret = secret;
    m_controller = QStringLiteral("127.0.0.1:%1").arg(port);
    // The client is created only on the first init; later calls keep the client built from the
    // first port and secret.
    if (!m_clashApi)
        m_clashApi = new ClashApi(QStringLiteral("http://") + m_controller, m_secret, this);
    // A core the service still runs from an earlier session is taken over here.
    const bool answering = co_await checkCoreIsRunning(2);
    // Two probes only, so init does not wait long when no core is left over.
    updateCoreStatus(answering ? CoreStatus::running : CoreStatus::stopped);
    co_await initCoreCache();
    // m_loopRunning keeps a second init from starting a second loop.
    if (!m_loopRunning)
        startDetached(coreLoop(), "core loop");
    co_return ok();
}

QCoro::Task<> CoreHandler::coreLoop()
{
    // The copied shared_ptr keeps the flag readable after the handler is destroyed.
    const auto alive = m_alive;
    m_loopRunning = true;
    // Reset here, so a stopLoop called while no loop ran does not end the new loop at once.
    m_stopLoop = false;
    while (!m_stopLoop) {
        // Outside the "resumed" state a pass does nothing but wait.
        if (appLifecycleState == QLatin1String("resumed")) {
            if (m_status == CoreStatus::running) {
                const bool answering = co_await checkCoreIsRunning(8);
                if (!*alive)
                    co_return;
                if (answering) {
                    Result<QList<NodePtr>> nodes = co_await updateNode();
                    if (!*alive)
                        co_return;
                    // A failed node refresh is skipped silently; the next pass tries again.
                    if (!nodes.isFailure() && m_onNodes)
                        m_onNodes(std::move(*nodes.data));
                } else if (m_status == CoreStatus::running) {
                    // Only the loop's own `running` is revoked: a start or stop under way
                    // (`loading`) reports its own outcome.
                    updateCoreStatus(CoreStatus::stopped);
                }
            }
            // An exception from the loop task is logged and does not end the loop.
            if (m_loopTask) {
                try {
                    QCoro::Task<> task = m_loopTask();
                    co_await task;
                } catch (const std::exception &e) {
                    qCCritical(lcCore).noquote() << "loop task failed:" << exceptionText(e);
                }
                if (!*alive)
                    co_return;
            }
        }
        co_await delay();
        if (!*alive)
            co_return;
    }
    // Reached only through m_stopLoop; the early returns on a dead handler emit nothing.
    m_loopRunning = false;
    emit loopStopped();
}

QCoro::Task<> CoreHandler::stopLoop()
{
    m_stopLoop = true;
    // Returns at once when no loop runs; otherwise it waits for the current pass, including its
    // delay, to finish.
    if (m_loopRunning)
        co_await qCoro(this, &CoreHandler::loopStopped);
}

QCoro::Task<bool> CoreHandler::checkCoreIsRunning(int tries)
{
    const auto alive = m_alive;
    // Each try calls updateTrafficData, so a successful probe also sends a sample to m_onTraffic.
    // With tries = 0 the result is false at once, and a failed last try still waits one delay.
    for (int i = 0; i < tries; ++i) {
        const Result<TrafficData> r = co_await updateTrafficData();
        if (!r.isFailure())
            co_return true;
        co_await delay();
        if (!*alive)
            co_return false;
    }
    co_return false;
}

QCoro::Task<> CoreHandler::runWithDefaultTemplate(ClashModeType mode, bool enabledMixed, bool enabledTun,
                                                  IPRoute ipRoute, OJson outbounds, bool isFakeIp)
{
    // The built configuration replaces m_config before the start, and _startCore reads it from
    // there.
    m_config = buildTemplate(m_cacheFile, m_controller, m_secret, mode, enabledMixed, enabledTun, ipRoute, outbounds,
                             isFakeIp);
    co_await _startCore();
}

QCoro::Task<> CoreHandler::_startCore()
{
    // co_await is not allowed inside a catch handler, so the exception is kept and stopCore is
    // awaited after the try block.
    std::exception_ptr failure;
    try {
        updateCoreStatus(CoreStatus::loading);
        // initCoreCache returns a VoidResult and does not throw, so a cache failure does not stop
        // the start.
        co_await initCoreCache();
        const QString config = fromStd(dumpJson(m_config));
        co_await runCoreWithVUZ(config);
        const bool answering = co_await checkCoreIsRunning(8);
        if (answering) {
            updateCoreStatus(CoreStatus::running);
            co_return;
        }
        // A core that was launched but does not answer within 8 probes counts as a failed start.
        throw APPException(inlineText(QStringLiteral("Failed To Start Core."), QStringLiteral("内核启动失败"),
                                      QStringLiteral("啟動核心失敗，請查看日誌或重試")));
    } catch (...) {
        failure = std::current_exception();
    }
    // The result of stopCore is ignored; the caller sees the original exception.
    co_await stopCore();
    std::rethrow_exception(failure);
}

QCoro::Task<VoidResult> CoreHandler::stopCore()
{
    // The status ends at stopped even when closing fails; the error is then returned in the
    // result.
    updateCoreStatus(CoreStatus::loading);
    VoidResult result = ok();
    try {
        co_await closeCoreWithVUZ();
    } catch (const std::exception &e) {
        result = VoidResult::fromException(e, ErrorType::unknow);
    }
    updateCoreStatus(CoreStatus::stopped);
    co_return result;
}

QList<NodePtr> CoreHandler::nodesFromProxies(const QJsonObject &answer)
{
    // The key strings are built once and shared by every call, including calls on workers.
    static const QString kProxies = QStringLiteral("proxies"), kProxy = QStringLiteral("proxy"),
                         kNow = QStringLiteral("now"), kAll = QStringLiteral("all"),
                         kHistory = QStringLiteral("history"), kDelay = QStringLiteral("delay"),
                         kType = QStringLiteral("type"), kDirect = QStringLiteral("Direct"),
                         kReject = QStringLiteral("Reject"), kUrlTest = QStringLiteral("URLTest");
    const QJsonObject proxies = objectAt(answer, kProxies);
    const QJsonObject group = objectAt(proxies, kProxy);
    // "now" is optional; when it is absent, no node is marked selected unless a member's tag is
    // empty.
    const QString now = group.contains(kNow) ? stringAt(group, kNow) : QString();
    const QJsonValue all = group.value(kAll);
    if (!all.isArray())
        throw std::runtime_error("\"all\" is missing or not a list");

    // One walk over the answer instead of a search per member: thousands of members.
    QHash<QString, QJsonValue> byTag;
    // Sized once, so the hash does not regrow while thousands of members are inserted.
    byTag.reserve(proxies.size());
    for (auto it = proxies.begin(); it != proxies.end(); ++it)
        byTag.insert(it.key(), it.value());

    QList<NodePtr> nodes;
    const QJsonArray members = all.toArray();
    nodes.reserve(members.size());
    // Nodes keep the order of "all", minus the skipped types.
    for (const QJsonValue &member : members) {
        if (!member.isString())
            throw std::runtime_error("a member of \"all\" is not a text");
        const QString tag = member.toString();
        const QJsonValue value = byTag.value(tag);
        if (!value.isObject())
            throw std::runtime_error("member \"" + tag.toStdString() + "\" is missing or not an object");
        const QJsonObject proxy = value.toObject();
        // A delay of -1 means no history; otherwise only the first history entry's delay is used.
        qint64 delay = -1;
        const QJsonValue history = proxy.value(kHistory);
        if (history.isArray()) {
            const QJsonArray list = history.toArray();
            if (!list.isEmpty()) {
                if (!list.first().isObject())
                    throw std::runtime_error("a \"history\" entry is not an object");
                delay = integerAt(list.first().toObject(), kDelay);
            }
        }
        const QString type = stringAt(proxy, kType);
        // Direct and Reject members are skipped only after their history is read, so a malformed
        // history on them still throws.
        if (type == kDirect || type == kReject)
            continue;
        auto node = std::make_shared<NodeItem>();
        node->name = tag;
        node->type = type;
        node->delay = delay;
        // A new random id is made on every parse, so the same node gets a different id on each
        // refresh.
        node->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        node->selected = tag == now;
        // Only URLTest members record which member they currently use.
        if (type == kUrlTest && proxy.contains(kNow))
            node->now = stringAt(proxy, kNow);
        nodes.append(std::move(node));
    }
    return nodes;
}

namespace {

struct BuiltNodes
{
    QList<NodePtr> nodes;
    std::string error; // set when the answer did not fit
};

QFuture<BuiltNodes> buildOffThread(const QJsonObject &answer)
{
    // The object is captured by value, so the worker has its own copy of the answer.
    return QtConcurrent::run([answer] {
        try {
            return BuiltNodes{CoreHandler::nodesFromProxies(answer), {}};
        } catch (const std::exception &e) {
            return BuiltNodes{{}, e.what()};
        }
    });
}

} // namespace

QCoro::Task<QList<NodePtr>> CoreHandler::buildNodeList(QJsonObject answer)
{
    // Pure work on the answer alone; a worker does it so a long list does not hold
    // up the window. The records reach the main thread only when finished.
    QFuture<BuiltNodes> building = buildOffThread(answer);
    BuiltNodes built = co_await building;
    if (!built.error.empty())
        throw std::runtime_error(built.error);
    co_return std::move(built.nodes);
}

QCoro::Task<Result<QList<NodePtr>>> CoreHandler::updateNode()
{
    const auto alive = m_alive;
    try {
        const QJsonObject answer = co_await clashApi().getProxies();
        QList<NodePtr> nodes = co_await buildNodeList(answer);
        // Checked after both awaits; a dead handler makes the result a failure instead of
        // delivering nodes.
        if (!*alive)
            throw std::runtime_error("the core handler is gone");
        co_return Result<QList<NodePtr>>::success(std::move(nodes));
    } catch (const std::exception &e) {
        co_return Result<QList<NodePtr>>::fromException(e, ErrorType::unknow);
    }
}

QCoro::Task<Result<TrafficData>> CoreHandler::updateTrafficData()
{
    const auto alive = m_alive;
    try {
        const QJsonObject answer = co_await clashApi().connections();
        if (!*alive)
            throw std::runtime_error("the core handler is gone");
        TrafficData t;
        // Each field is optional; an absent key leaves the TrafficData default in place.
        if (answer.contains(QLatin1String("connections"))) {
            const QJsonValue list = answer.value(QLatin1String("connections"));
            if (!list.isArray())
                throw std::runtime_error("\"connections\" is not a list");
            // Only the number of connections is kept, not their contents.
            t.connections = list.toArray().size();
        }
        if (answer.contains(QLatin1String("uploadTotal")))
            t.uploadTotal = integerAt(answer, QStringLiteral("uploadTotal"));
        if (answer.contains(QLatin1String("downloadTotal")))
            t.downloadTotal = integerAt(answer, QStringLiteral("downloadTotal"));
        if (answer.contains(QLatin1String("memory")))
            t.memory = integerAt(answer, QStringLiteral("memory"));
        // The sample goes to the callback before the result is returned.
        if (m_onTraffic)
            m_onTraffic(t);
        co_return Result<TrafficData>::success(t);
    } catch (const std::exception &e) {
        co_return Result<TrafficData>::fromException(e, ErrorType::unknow);
    }
}

// ---- cache file ------------------------------------------------------------

void CoreHandler::_initCoreCache()
{
    // An empty location or a failed mkpath aborts before any path is recorded.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir))
        throw std::runtime_error("the documents folder cannot be created");
    const QString path = QDir(dir).filePath(QStringLiteral("cache.db"));
    // The path is recorded before the copy, so a failed copy still leaves m_cacheFile set.
    m_cacheFile = path;
    const QFileInfo info(path);
    // An existing file of 10 bytes or more is kept; a missing or smaller file is replaced by the
    // bundled asset.
    if (info.exists() && info.size() >= 10)
        return;
    QFile asset(QStringLiteral(":/assets/core_db/cache.db"));
    if (!asset.open(QIODevice::ReadOnly))
        throw std::runtime_error("the cache asset cannot be read");
    const QByteArray bytes = asset.readAll();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        throw std::runtime_error("the cache file cannot be written: " + out.errorString().toStdString());
}

QCoro::Task<VoidResult> CoreHandler::initCoreCache()
{
    try {
        _initCoreCache();
    } catch (const std::exception &e) {
        qCCritical(lcCore).noquote() << "preparing the core cache failed:" << e.what();
        // The failure carries the exception's typeid name as its third value.
        co_return VoidResult::failure(exceptionText(e), std::nullopt, QString::fromUtf8(typeid(e).name()));
    }
    co_return ok();
}

qint64 CoreHandler::getCacheSize() const
{
    if (!m_cacheFile)
        return 0;
    const QFileInfo info(*m_cacheFile);
    // Zero stands for both "no path yet" and "file missing".
    return info.exists() ? info.size() : 0;
}

QCoro::Task<VoidResult> CoreHandler::cleanCoreCache()
{
    if (m_cacheFile) {
        QFile file(*m_cacheFile);
        // A missing file counts as success; only a failed remove is an error.
        if (file.exists() && !file.remove())
            co_return VoidResult::failure(file.errorString(), ErrorType::unknow, QStringLiteral("QFile::remove"));
    }
    co_return ok();
}

QCoro::Task<VoidResult> CoreHandler::isVPNInstalled()
{
    co_return ok();
}

QCoro::Task<VoidResult> CoreHandler::installVPN()
{
    co_return ok();
}

QCoro::Task<bool> CoreHandler::checkDeviceNetwork()
{
    co_return true;
}
