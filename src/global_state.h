#pragma once
#include "core/node_item.h"
#include "foundation/json.h"
#include "foundation/result.h"
#include "foundation/simple_mutex.h"
#include "models/profile_item.h"
#include "models/node_list_model.h"
#include "models/profile_list_model.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class PreferencesStore;
class CoreHandler;
class User;

// The one application state: settings, profiles, nodes, traffic and core status.
// Every scalar property notifies through `changed`; lists reach QML as models.
class GlobalProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoadingProfile READ isLoadingProfile WRITE setIsLoadingProfile NOTIFY changed)
    Q_PROPERTY(bool isShopping READ isShopping WRITE setIsShopping NOTIFY changed)
    Q_PROPERTY(bool isUpdatingAllProfile READ isUpdatingAllProfile NOTIFY changed)
    Q_PROPERTY(int coreStatus READ coreStatusIndex NOTIFY changed)
    Q_PROPERTY(bool isCoreRunning READ isCoreRunning NOTIFY changed)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY changed)
    Q_PROPERTY(int screenIndex READ screenIndex WRITE setScreenIndex NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(bool enabledMixed READ enabledMixed WRITE setEnabledMixed NOTIFY changed)
    Q_PROPERTY(bool enabledTun READ enabledTun WRITE setEnabledTun NOTIFY changed)
    Q_PROPERTY(bool filterTimeout READ filterTimeout WRITE setFilterTimeout NOTIFY changed)
    Q_PROPERTY(bool sortNodesByDelay READ sortNodesByDelay WRITE setSortNodesByDelay NOTIFY changed)
    Q_PROPERTY(bool proxyIpv6 READ proxyIpv6 WRITE setProxyIpv6 NOTIFY changed)
    Q_PROPERTY(bool useDarkMode READ useDarkMode WRITE useDartMode NOTIFY changed)
    Q_PROPERTY(QString usingProfileId READ usingProfileId WRITE setUsingProfileId NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(int ipRoute READ ipRouteIndex NOTIFY changed)
    Q_PROPERTY(QString tunMode READ tunMode WRITE setTunMode NOTIFY changed)
    Q_PROPERTY(int routeType READ routeTypeIndex NOTIFY changed)
    Q_PROPERTY(int mixedPort READ mixedPort NOTIFY changed)
    Q_PROPERTY(qint64 uploadTotal READ uploadTotal NOTIFY changed)
    Q_PROPERTY(qint64 downloadTotal READ downloadTotal NOTIFY changed)
    Q_PROPERTY(qint64 memory READ memory NOTIFY changed)
    Q_PROPERTY(qint64 connections READ connections NOTIFY changed)
    Q_PROPERTY(QString selectedNodeName READ selectedNodeName NOTIFY changed)
    Q_PROPERTY(ProfileListModel *profiles READ profiles CONSTANT)
    Q_PROPERTY(NodeListModel *nodes READ nodes CONSTANT)
    // The service client (User), null until init creates it (src/global_state_service.cpp).
    Q_PROPERTY(QObject *userAPI READ userAPIObject NOTIFY changed)

public:
    struct Options
    {
        PreferencesStore *store = nullptr; // not owned; required
        bool startInit = true; // the constructor starts init() without waiting
        bool withServices = true; // false: init() leaves out the core supervisor and the service client (unit tests)
        bool platformDark = false;
        QString platformLanguage; // "" = the system locale's text form

        // A state that starts nothing by itself and has no core supervisor or service
        // client: tests and benchmarks drive it directly.
        static Options offline(PreferencesStore *store, QString language = QStringLiteral("en_US"))
        {
            Options o;
            o.store = store;
            o.startInit = false;
            o.withServices = false;
            o.platformLanguage = std::move(language);
            return o;
        }
    };
    explicit GlobalProvider(Options options, QObject *parent = nullptr);
    ~GlobalProvider() override;

    static constexpr const char *storageKey = "GlobalProvider";

    QCoro::Task<> init();
    void notifyListeners() { emit changed(); }
    void notify();

    // Preferences
    struct PrefsSnapshot
    {
        OJson settings; // every key but "_allProfile"
        std::vector<ProfileSnapshot> profiles;
        OJson toJson() const;
    };
    PrefsSnapshot snapshot() const;
    OJson toJson() const;
    QCoro::Task<> savePreference();
    QCoro::Task<> tryLoadPreference();
    QCoro::Task<> readVersion();
    bool preferencesLoaded() const { return m_prefsLoaded; }

    // Setters that save (through notify) unless noted.
    void setUsingProfileId(const QString &id);
    void useDartMode(bool v);
    void setRouteType(ClashModeType v);
    Q_INVOKABLE void setRouteTypeIndex(int v) { setRouteType(static_cast<ClashModeType>(v)); }
    void setProxyIpv6(bool v);
    void setTunMode(const QString &v);
    void setEnabledTun(bool v);
    void setEnabledMixed(bool v);
    void setLanguage(const QString &v);
    void setClashApiPwd(const QString &v);
    void setClashApiPort(int v);
    void setDirectAPIPort(int v);
    void setIpRoute(IPRoute v);
    void setFilterTimeout(bool v);
    void setSortNodesByDelay(bool v);
    void setMixedPortValue(int v); // the `mixedPort` setter: notifies only
    void setMixedPort(int v); // saves only
    void setScreenIndex(int v);
    void setIsLoadingProfile(bool v);
    void setElapsedSeconds(int v);
    void setIsShopping(bool v);
    void setTrafficData(const TrafficData &v);
    void setCoreStatus(CoreStatus v);
    void setProxyNodes(QList<NodePtr> nodes);

    // Profile list and core orchestration.
    void addProfile(ProfilePtr profile);
    void removeProfile(ProfilePtr profile);
    QCoro::Task<VoidResult> updateProfile(ProfilePtr profile, bool isNeedRestart = true, bool isSlience = false);
    QCoro::Task<VoidResult> restartCore(bool isNeedUpdateProfile = true);
    QCoro::Task<VoidResult> _restartCore();
    QCoro::Task<VoidResult> stopCore();
    QCoro::Task<VoidResult> tryStopCore();
    QCoro::Task<VoidResult> tryRecoverCore();
    bool requiredVPNPermission();
    QCoro::Task<> updateAllProfile();
    void setProfileToReveal(ProfilePtr profile);

    // What the window calls: each starts the operation without waiting; results
    // reach the screens through the state and toasts.
    Q_INVOKABLE void startRestartCore();
    Q_INVOKABLE void startStopCore();
    Q_INVOKABLE void chooseProfile(const QString &id); // choose, then restart
    Q_INVOKABLE void startUpdateProfile(const QString &id);
    Q_INVOKABLE void startRemoveProfile(const QString &id);
    Q_INVOKABLE void changeRouteType(int index); // store, and tell a running core
    Q_INVOKABLE void startUpdateAllDelay();
    Q_INVOKABLE void startUpdateSingleDelay(const QString &name);
    Q_INVOKABLE void startSwitchNode(const QString &name);

    // Node operations (core/handler's readers feed these).
    QCoro::Task<> filterNodes();
    Q_INVOKABLE void startFilterNodes();
    QCoro::Task<VoidResult> updateAllDelay();
    QCoro::Task<VoidResult> updateSingleDelay(QString name);
    QCoro::Task<VoidResult> switchNode(NodePtr node);

    // Callbacks handed to the core supervisor.
    void onCoreStatus(CoreStatus status);
    void onNodeList(QList<NodePtr> nodes);
    void onTraffic(const TrafficData &data);
    QCoro::Task<> onLoopTask();

    QCoro::Task<VoidResult> quit();

    // Readers
    bool isLoadingProfile() const { return m_isLoadingProfile; }
    bool isShopping() const { return m_isShopping; }
    bool isUpdatingAllProfile() const { return m_isUpdatingAllProfile; }
    CoreStatus coreStatus() const { return m_coreStatus; }
    int coreStatusIndex() const { return static_cast<int>(m_coreStatus); }
    bool isCoreRunning() const { return m_coreStatus == CoreStatus::running; }
    const QList<NodePtr> &proxyNodes() const { return m_proxyNodes; }
    const QList<NodePtr> &allNodes() const { return m_allNodes; }
    const QList<ProfilePtr> &allProfile() const { return m_allProfile; }
    const TrafficData &trafficData() const { return m_trafficData; }
    int elapsedSeconds() const { return m_elapsedSeconds; }
    int screenIndex() const { return m_screenIndex; }
    const QString &version() const { return m_version; }
    bool enabledMixed() const { return m_enabledMixed; }
    bool enabledTun() const { return m_enabledTun; }
    bool filterTimeout() const { return m_filterTimeout; }
    bool sortNodesByDelay() const { return m_sortNodesByDelay; }
    bool proxyIpv6() const { return m_proxyIpv6; }
    bool agreePrivacyPolicy() const { return m_agreePrivacyPolicy; }
    bool useDarkMode() const { return m_useDarkMode; }
    const QString &usingProfileId() const { return m_usingProfileId; }
    NodePtr selectedNode() const { return m_selectedNode; }
    QString selectedNodeName() const { return m_selectedNode ? m_selectedNode->name : QString(); }
    const QString &language() const { return m_language; }
    IPRoute ipRoute() const { return m_ipRoute; }
    int ipRouteIndex() const { return static_cast<int>(m_ipRoute); }
    const QString &tunMode() const { return m_tunMode; }
    const QString &region() const { return m_region; }
    ClashModeType routeType() const { return m_routeType; }
    int routeTypeIndex() const { return static_cast<int>(m_routeType); }
    int mixedPort() const { return m_mixedPort; }
    int clashApiPort() const { return m_clashApiPort; }
    const QString &clashApiPwd() const { return m_clashApiPwd; }
    int directAPIPort() const { return m_directAPIPort; }
    ProfilePtr usingProfile() const { return m_usingProfile; }
    ProfilePtr profileToReveal() const { return m_profileToReveal; }
    SimpleMutex &nodesLock() { return m_nodesLock; }
    CoreHandler *coreHandler() const { return m_coreHandler; }
    User *userAPI() const { return m_userAPI; }
    QObject *userAPIObject() const;
    // A state without services given a service client (tests); not owned.
    void setUserAPI(User *user);
    // Start-up step of the service client: identity, bootstrap document, accounts.
    QCoro::Task<> initUserAPI();
    User *createUserAPI();
    ProfileListModel *profiles() const { return m_profilesModel.get(); }
    NodeListModel *nodes() const { return m_nodesModel.get(); }
    qint64 uploadTotal() const { return m_trafficData.uploadTotal; }
    qint64 downloadTotal() const { return m_trafficData.downloadTotal; }
    qint64 memory() const { return m_trafficData.memory; }
    qint64 connections() const { return m_trafficData.connections; }
    PreferencesStore &store() const { return *m_store; }

    // Profile lookup by id: the first match in list order, or null.
    ProfilePtr getProfileItemById(const QString &id) const;
    // Replaces the whole profile list (loading, tests) and keeps the model in step.
    void setAllProfile(QList<ProfilePtr> profiles);

    // ---- window helpers (src/global_state_ui.cpp) ---------------------------
    // What the screens need beyond the operations above; each reports to the user
    // through toasts and the Prompter, as the operations do.
    Q_PROPERTY(int allNodeCount READ allNodeCount NOTIFY changed)
    Q_PROPERTY(QString selectedNodeText READ selectedNodeText NOTIFY changed)
    Q_PROPERTY(QString profileToRevealId READ profileToRevealId NOTIFY changed)
    int allNodeCount() const { return int(m_allNodes.size()); }
    QString profileToRevealId() const { return m_profileToReveal ? m_profileToReveal->id() : QString(); }
    // The profiles screen has scrolled to it (no notification: nothing else shows it).
    Q_INVOKABLE void clearProfileToReveal() { m_profileToReveal.reset(); }
    QString selectedNodeText() const;
    // The brightness handler of the shell: saves useDarkMode = !useLightMode.
    Q_INVOKABLE void handleBrightnessChange(bool useLightMode);
    // Card tap: choose the profile and restart the core ("not selected item." when gone).
    Q_INVOKABLE void switchProfile(const QString &id);
    // Asks the user; on yes stops the core first when the profile is the chosen one.
    Q_INVOKABLE void confirmDelete(const QString &id);
    QCoro::Task<bool> confirmDeleteProfile(QString id);
    // Menu "share": the subscription URL to the clipboard.
    Q_INVOKABLE void shareProfile(const QString &id);
    // Mode segment: only while running; tells the core and closes its connections.
    Q_INVOKABLE void selectRouteType(int index);
    QCoro::Task<> applyRouteType(ClashModeType mode);
    // The editor's save. `id` "" = a new profile named `name`; `isAdd` is the form's
    // quick-add mode (new profiles and imports). Returns null when refused (empty URL),
    // else a job that finishes when the page may close.
    Q_INVOKABLE QObject *saveRemoteProfile(const QString &id, const QString &name, const QString &url,
                                           const QString &interval, bool isAdd);
    // The Shop button: a job that finishes once the plans are loaded (ok) or not.
    Q_INVOKABLE QObject *openShop();
    // The profile the editor works on. Unlike a plain QObject* return it stays owned
    // by the list: QML would otherwise take and collect an object without a parent.
    Q_INVOKABLE QObject *profileForEditor(const QString &id) const;
    // The nodes screen's test button: a job that finishes with the group test.
    Q_INVOKABLE QObject *testAllDelays();
    // Logs screen.
    Q_INVOKABLE void copyLogs();
    Q_INVOKABLE void clearLogs();

    // ---- desktop integration and settings (src/global_state_desktop.cpp) ----
    // The only orderly exit: quit(), drop the tray icon, end the event loop with 0.
    QCoro::Task<> destopQuit();
    Q_INVOKABLE void startDestopQuit();
    // A custom URL: the Profiles screen with the editor pre-filled, or an error toast.
    Q_INVOKABLE void onProtocolUrlReceived(const QString &url);
    // Settings rows whose effects go beyond their setter.
    Q_INVOKABLE void chooseTheme(const QString &choice);
    Q_INVOKABLE void confirmProxyIpv6(); // on: save and restart
    Q_INVOKABLE void switchTun(bool enabled);
    Q_INVOKABLE void chooseTunMode(const QString &mode);
    Q_INVOKABLE qint64 coreCacheSize() const;
    Q_INVOKABLE QObject *cleanCache(); // a UiJob

signals:
    void changed();
    // The init sequence reached its end (tests wait for it).
    void initFinished();
    // A custom URL asks for the profile editor in quick-add mode.
    void openEditorRequested(const QString &name, const QString &url);
    // destopQuit is about to end the event loop.
    void exiting();

private:
    void recomputeUsingProfile();

    PreferencesStore *m_store;
    bool m_withServices;
    bool m_prefsLoaded = false;
    bool m_saveHeld = false;
    quint64 m_saveTicket = 0;
    quint64 m_storedTicket = 0;

    bool m_isLoadingProfile = false;
    bool m_isShopping = false;
    bool m_isUpdatingAllProfile = false;
    CoreStatus m_coreStatus = CoreStatus::stopped;
    QList<NodePtr> m_proxyNodes;
    QList<NodePtr> m_allNodes;
    QList<ProfilePtr> m_allProfile;
    TrafficData m_trafficData{23234234, 123123, 3213, 4};
    int m_elapsedSeconds = 0;
    int m_screenIndex = 0;
    QString m_version = QStringLiteral("other");
    bool m_enabledMixed = true;
    bool m_enabledTun = false;
    bool m_filterTimeout = false;
    bool m_sortNodesByDelay = false;
    bool m_proxyIpv6 = false;
    bool m_agreePrivacyPolicy = false;
    bool m_useDarkMode = false;
    QString m_usingProfileId;
    NodePtr m_selectedNode;
    QString m_language;
    IPRoute m_ipRoute = IPRoute::localDNS;
    QString m_tunMode = QStringLiteral("real-ip");
    QString m_region = QStringLiteral("cn");
    ClashModeType m_routeType = ClashModeType::rules;
    int m_mixedPort = 9111;
    int m_clashApiPort = 0;
    QString m_clashApiPwd;
    int m_directAPIPort = 0;
    CoreHandler *m_coreHandler = nullptr; // child QObject, set once by init
    ProfilePtr m_usingProfile;
    ProfilePtr m_profileToReveal;
    SimpleMutex m_nodesLock;
    User *m_userAPI = nullptr; // child QObject, set once by init
    std::unique_ptr<ProfileListModel> m_profilesModel;
    std::unique_ptr<NodeListModel> m_nodesModel; // proxyNodes as QML sees it
};
