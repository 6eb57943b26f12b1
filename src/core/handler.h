#pragma once
#include "core/node_item.h"
#include "foundation/json.h"
#include "foundation/result.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ClashApi;

// The one owner of the running core: starts and stops it through the VUZ service,
// keeps its status, polls its controller once a second and hands status, node list
// and traffic to the application state through the callbacks.
class CoreHandler : public QObject
{
    Q_OBJECT
public:
    using StatusCallback = std::function<void(CoreStatus)>;
    using NodesCallback = std::function<void(QList<NodePtr>)>;
    using TrafficCallback = std::function<void(const TrafficData &)>;
    using LoopTask = std::function<QCoro::Task<>()>;

    // Reports `loading` through the status callback at once.
    CoreHandler(StatusCallback onStatus, NodesCallback onNodes, TrafficCallback onTraffic, LoopTask loopTask,
                QObject *parent = nullptr);
    ~CoreHandler() override;

    // Starts the VUZ service, creates the controller client, probes for a core left
    // running, prepares the cache file and starts the loop.
    QCoro::Task<VoidResult> init(int port, QString secret);

    QCoro::Task<> runWithDefaultTemplate(ClashModeType mode, bool enabledMixed, bool enabledTun, IPRoute ipRoute,
                                         OJson outbounds, bool isFakeIp);
    // Completes when the core answers; otherwise stops it again and throws.
    QCoro::Task<> _startCore();
    QCoro::Task<VoidResult> stopCore();
    QCoro::Task<bool> checkCoreIsRunning(int tries);
    void updateCoreStatus(CoreStatus status);

    QCoro::Task<Result<QList<NodePtr>>> updateNode();
    // On success the sample has already gone to the traffic callback.
    QCoro::Task<Result<TrafficData>> updateTrafficData();

    QCoro::Task<VoidResult> initCoreCache();
    QCoro::Task<VoidResult> cleanCoreCache();
    qint64 getCacheSize() const;

    // Platforms that need a VPN permission or a network check before a start use these;
    // this desktop needs neither.
    QCoro::Task<VoidResult> isVPNInstalled();
    QCoro::Task<VoidResult> installVPN();
    QCoro::Task<bool> checkDeviceNetwork();

    // Ends the loop after its current pass and waits for that (tests, shutdown).
    QCoro::Task<> stopLoop();

    CoreStatus status() const { return m_status; }
    const QString &controllerAddress() const { return m_controller; }
    const OJson &config() const { return m_config; }
    const std::optional<QString> &cacheFile() const { return m_cacheFile; }
    ClashApi &clashApi() const;

    // Parses a "/proxies" answer into the node list of the "proxy" group; throws on
    // a missing or mistyped key.
    static QList<NodePtr> nodesFromProxies(const QJsonObject &answer);
    // nodesFromProxies on a worker thread.
    static QCoro::Task<QList<NodePtr>> buildNodeList(QJsonObject answer);

signals:
    void loopStopped();

private:
    QCoro::Task<> coreLoop();
    void _initCoreCache();

    QString m_controller;
    QString m_secret;
    CoreStatus m_status = CoreStatus::stopped;
    OJson m_config = OJson::object();
    std::optional<QString> m_cacheFile;
    StatusCallback m_onStatus;
    NodesCallback m_onNodes;
    TrafficCallback m_onTraffic;
    LoopTask m_loopTask;
    ClashApi *m_clashApi = nullptr; // child, set once by init
    bool m_loopRunning = false;
    bool m_stopLoop = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
