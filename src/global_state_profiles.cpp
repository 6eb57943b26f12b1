/*
 * Manages the profile list and drives the core through its life: restartCore picks a profile,
 * stops the core, refreshes the profile when due, and hands its nodes to the supervisor through
 * _restartCore. Profile changes go through setAllProfile, which keeps the list model in step, and
 * notify, which also saves. updateAllProfile, started by the core loop, refreshes due profiles one
 * after another and may restart the core when the chosen one changes. The start* methods are what
 * the window calls; each begins a task without waiting for it.
 */
#include "constants.h"
#include "core/clash_api.h"
#include "core/handler.h"
#include "core/vuz_process.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "l10n/app_localizations.h"

void GlobalProvider::addProfile(ProfilePtr profile)
{
    // The list is copied, changed and handed back whole to setAllProfile, the path that keeps the
    // model in step.
    QList<ProfilePtr> list = m_allProfile;
    list.append(std::move(profile));
    setAllProfile(std::move(list));
    notify();
}

void GlobalProvider::removeProfile(ProfilePtr profile)
{
    const QString id = profile->id();
    QList<ProfilePtr> list = m_allProfile;
    // Every profile with that id is removed, and the chosen id is cleared if it was among them.
    list.removeIf([&id](const ProfilePtr &p) { return p->id() == id; });
    setAllProfile(std::move(list));
    if (id == m_usingProfileId)
        setUsingProfileId(QString());
    notify();
}

void GlobalProvider::setProfileToReveal(ProfilePtr profile)
{
    m_profileToReveal = std::move(profile);
    notifyListeners();
}

QCoro::Task<VoidResult> GlobalProvider::updateProfile(ProfilePtr profile, bool isNeedRestart, bool isSlience)
{
    try {
        co_await profile->update(m_language);
        // The core restarts only when it is running on this very profile; restartCore passes false
        // here so it is not restarted twice.
        if (isCoreRunning() && m_usingProfileId == profile->id() && isNeedRestart)
            co_await restartCore(false);
        notify();
        co_return ok();
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcProfile).noquote() << "updating profile failed:" << text;
        if (!isSlience)
            showSnack(text, false, true);
        // Listeners are told and the state saved on failure too; the caller then gets a plain
        // failure.
        notify();
        co_return VoidResult::failure();
    }
}

QCoro::Task<VoidResult> GlobalProvider::restartCore(bool isNeedUpdateProfile)
{
    // With nothing chosen, the first profile in list order that has downloaded content becomes the
    // chosen one; profiles with empty content are skipped.
    if (!m_usingProfile) {
        const QList<ProfilePtr> copy = m_allProfile;
        for (const auto &p : copy) {
            if (!p->content().isEmpty()) {
                setUsingProfileId(p->id());
                break;
            }
        }
    }
    // If there is still no profile, the user is sent to screen 1 with a toast, and the call fails
    // with noProfileSeleted.
    if (!m_usingProfile) {
        showSnack(appLocalizations().noProfile(), true);
        setScreenIndex(1);
        co_return VoidResult::failure(std::nullopt, ErrorType::noProfileSeleted);
    }
    setElapsedSeconds(0);
    setIsLoadingProfile(true);
    VoidResult result = VoidResult::failure();
    try {
        toaster().dismiss();
        co_await stopCore();
        // Passing false keeps updateProfile from starting a second restart, and silent mode keeps
        // its error toast from covering the start result.
        if (isNeedUpdateProfile && m_usingProfile && m_usingProfile->isNeedUpdate())
            co_await updateProfile(m_usingProfile, false, true);
        result = co_await _restartCore();
    } catch (const std::exception &e) {
        qCCritical(lcCore).noquote() << "restart failed:" << exceptionText(e);
        result = VoidResult::fromException(e);
    }
    // The loading flag is cleared on every path, since exceptions from the steps above are caught.
    setIsLoadingProfile(false);
    co_return result;
}

QCoro::Task<VoidResult> GlobalProvider::_restartCore()
{
    co_await stopCore();
    try {
        // Without the VPN the core is not started: the user is warned, and because
        // requiredVPNPermission returns true an install is started in the background.
        const VoidResult vpn = co_await m_coreHandler->isVPNInstalled();
        if (vpn.isFailure()) {
            if (requiredVPNPermission())
                startDetached(m_coreHandler->installVPN(), "installing the VPN");
            co_return VoidResult::failure();
        }
        // This throw lands in the catch below, which shows its text and returns failure.
        if (!co_await m_coreHandler->checkDeviceNetwork())
            throw APPException(inlineTextZh(QStringLiteral("Please Enable Local Network."),
                                            QStringLiteral("请启用本地网络（WiFi、以太网、流量）")));
        // The profile may have been removed while the stop ran.
        const OJson nodes = m_usingProfile ? m_usingProfile->nodes() : OJson::array();
        // The fake-ip tun mode is passed as true; any other mode string as false.
        co_await m_coreHandler->runWithDefaultTemplate(m_routeType, m_enabledMixed, m_enabledTun, m_ipRoute, nodes,
                                                       m_tunMode == QLatin1String("fake-ip"));
        co_return ok();
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcCore).noquote() << "starting the core failed:" << text;
        showSnack(text);
        co_return VoidResult::failure();
    }
}

QCoro::Task<VoidResult> GlobalProvider::stopCore()
{
    const VoidResult result = co_await m_coreHandler->stopCore();
    // A failed stop keeps the node lists, so the screens go on showing the nodes of the core still
    // running.
    if (result.isFailure())
        co_return result;
    setProxyNodes({});
    m_allNodes.clear();
    co_return ok();
}

QCoro::Task<VoidResult> GlobalProvider::tryStopCore()
{
    // Moves traffic to direct mode without stopping the process; tryRecoverCore sends back
    // m_routeType, which this never changes.
    if (m_routeType != ClashModeType::direct)
        co_await m_coreHandler->clashApi().changeMode(ClashModeType::direct);
    co_return ok();
}

QCoro::Task<VoidResult> GlobalProvider::tryRecoverCore()
{
    co_await m_coreHandler->clashApi().changeMode(m_routeType);
    co_return ok();
}

bool GlobalProvider::requiredVPNPermission()
{
    showSnack(inlineText(QStringLiteral("VPN access is required to take over network traffic"),
                         QStringLiteral("请授权允许使用系统的 VPN 权限"), QStringLiteral("請授權使用系統 VPN 權限")),
              true);
    return true;
}

QCoro::Task<> GlobalProvider::updateAllProfile()
{
    // A pass already running, or an open shop, skips this pass entirely; the flag is what keeps
    // loop passes from overlapping.
    if (m_isUpdatingAllProfile || m_isShopping)
        co_return;
    m_isUpdatingAllProfile = true;
    notifyListeners();
    // Iterating a copy keeps the loop valid if profiles are added or removed during the awaits.
    const QList<ProfilePtr> copy = m_allProfile;
    for (const auto &p : copy) {
        // A profile is due when it is stale, has been downloaded before and is not marked timed
        // out. Updates run one at a time, silently, and may restart the core.
        const bool due = p->isNeedUpdate() && !p->content().isEmpty() && !p->isTimeout();
        if (due)
            co_await updateProfile(p, true, true);
    }
    m_isUpdatingAllProfile = false;
    notifyListeners();
}

QCoro::Task<VoidResult> GlobalProvider::quit()
{
    VoidResult result = VoidResult::failure();
    try {
        // The caller sees the result of the stop; a failure closing VUZ below is only logged.
        result = co_await stopCore();
    } catch (const std::exception &e) {
        result = VoidResult::fromException(e, ErrorType::unknow);
    }
    try {
        co_await quitVUZ();
    } catch (const std::exception &e) {
        qCCritical(lcVuz).noquote() << "closing the VUZ service failed:" << exceptionText(e);
    }
    co_return result;
}

// ---- what the window calls ------------------------------------------------

void GlobalProvider::startRestartCore()
{
    startDetached(restartCore(), "restarting the core");
}

void GlobalProvider::startStopCore()
{
    startDetached(stopCore(), "stopping the core");
}

void GlobalProvider::chooseProfile(const QString &id)
{
    setUsingProfileId(id);
    startRestartCore();
}

void GlobalProvider::startUpdateProfile(const QString &id)
{
    if (auto p = getProfileItemById(id))
        startDetached(updateProfile(p), "updating a profile");
}

void GlobalProvider::startRemoveProfile(const QString &id)
{
    if (auto p = getProfileItemById(id))
        removeProfile(p);
}

void GlobalProvider::changeRouteType(int index)
{
    // Indexes outside 0..2 are ignored.
    if (index < 0 || index > 2)
        return;
    setRouteType(static_cast<ClashModeType>(index));
    // A stopped core picks up the new mode on its next start through _restartCore.
    if (isCoreRunning())
        startDetached(m_coreHandler->clashApi().changeMode(m_routeType), "changing the mode");
}

void GlobalProvider::startUpdateAllDelay()
{
    startDetached(updateAllDelay(), "testing delays");
}

void GlobalProvider::startUpdateSingleDelay(const QString &name)
{
    startDetached(updateSingleDelay(name), "testing a delay");
}

void GlobalProvider::startSwitchNode(const QString &name)
{
    // Unlike updateSingleDelay, this switches to the first node with the name.
    for (const auto &n : std::as_const(m_proxyNodes)) {
        if (n->name == name) {
            startDetached(switchNode(n), "switching the node");
            return;
        }
    }
}
