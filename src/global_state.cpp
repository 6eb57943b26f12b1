/*
 * Holds the application's settings and live state in GlobalProvider and keeps the settings stored
 * as one ordered JSON document. init runs once: it logs the device, loads stored preferences,
 * reads the version, creates the service clients, fills in controller port, direct port and
 * password only where none was stored, then starts those clients. Setters either notify listeners
 * and save (persisted settings) or only notify (runtime state). Saving snapshots on the main
 * thread, encodes on a worker and drops results older than the last stored one; loading parses on
 * a worker and applies keys one by one.
 */
#include "global_state.h"

#include "constants.h"
#include "core/handler.h"
#include "core/identity.h"
#include "core/utils.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "l10n/app_localizations.h"
#include "models/profile_list_model.h"
#include "platform/preferences_store.h"
#include "build_settings_defaults.h"

#include <QLocale>
#include <QPointer>
#include <QtConcurrent>
#include <QCoroFuture>

GlobalProvider::GlobalProvider(Options options, QObject *parent)
    : QObject(parent)
    , m_store(options.store)
    , m_withServices(options.withServices)
    , m_useDarkMode(options.platformDark)
    , m_language(options.platformLanguage.isEmpty() ? QLocale::system().name() : options.platformLanguage)
    , m_profilesModel(std::make_unique<ProfileListModel>())
    , m_nodesModel(std::make_unique<NodeListModel>())
{
    Q_ASSERT(m_store);
    // Localisation is installed from the platform language here and again after loading
    // preferences, so text is translated even before init finishes.
    installAppLocalizations(parseLocale(m_language));
    if (options.startInit)
        startDetached(init(), "start-up");
}

GlobalProvider::~GlobalProvider() = default;

QCoro::Task<> GlobalProvider::init()
{
    // Gathered even when the log filter drops the line.
    const QString description = co_await getDeviceInfo();
    const QString uniqueId = co_await getDeviceUniqueId(*m_store);
    qCInfo(lcApp).noquote() << description + QLatin1Char('\n') + uniqueId;

    // Preferences load before any port or password is made up, so stored values are kept and only
    // missing ones (0 or empty) are generated below.
    co_await tryLoadPreference();
    co_await readVersion();

    // The handler is created before the ports exist and receives them only in its init call at the
    // end.
    if (m_withServices) {
        // Service client (src/global_state_service.cpp).
        m_userAPI = createUserAPI();
        // Reports `loading` at once.
        m_coreHandler = new CoreHandler([this](CoreStatus status) { onCoreStatus(status); },
                                        [this](QList<NodePtr> nodes) { onNodeList(std::move(nodes)); },
                                        [this](const TrafficData &data) { onTraffic(data); },
                                        [this]() { return onLoopTask(); }, this);
    }

    if (m_clashApiPort == 0)
        setClashApiPort(co_await getUnusedPort());
    if (m_directAPIPort == 0) {
        // Example: the controller got 50123 and the system offers 50123 again; the loop asks until
        // it gets a different port.
        int port = co_await getUnusedPort();
        // The system may hand back the port just given to the controller.
        while (port == m_clashApiPort)
            port = co_await getUnusedPort();
        setDirectAPIPort(port);
    }
    if (m_clashApiPwd.isEmpty())
        setClashApiPwd(uuidWithoutBash());

    // Service client start-up (src/global_state_service.cpp).
    if (m_userAPI)
        co_await initUserAPI();
    if (m_coreHandler)
        co_await m_coreHandler->init(m_clashApiPort, m_clashApiPwd);

    // Listeners are told once more after the clients have started, then initFinished marks the end
    // of start-up.
    notifyListeners();
    emit initFinished();
}

void GlobalProvider::notify()
{
    // Every persisted setter ends here: listeners first, then a save started without waiting.
    notifyListeners();
    startDetached(savePreference(), "saving preferences");
}

// ---- preferences ----------------------------------------------------------

GlobalProvider::PrefsSnapshot GlobalProvider::snapshot() const
{
    PrefsSnapshot snap;
    OJson &j = snap.settings;
    j = OJson::object();
    // Keys carry a leading underscore and enums are stored as their integer index, matching what
    // tryLoadPreference reads back.
    j["_enabledMixed"] = m_enabledMixed;
    j["_enabledTun"] = m_enabledTun;
    j["_filterTimeout"] = m_filterTimeout;
    j["_sortNodesByDelay"] = m_sortNodesByDelay;
    j["_proxyIpv6"] = m_proxyIpv6;
    j["_agreePrivacyPolicy"] = m_agreePrivacyPolicy;
    j["_useDarkMode"] = m_useDarkMode;
    j["_usingProfileId"] = toStd(m_usingProfileId);
    j["_tunMode"] = toStd(m_tunMode);
    j["_language"] = toStd(m_language);
    j["_region"] = toStd(m_region);
    j["_mixedPort"] = m_mixedPort;
    j["_clashApiPort"] = m_clashApiPort;
    j["_clashApiPwd"] = toStd(m_clashApiPwd);
    j["_directAPIPort"] = m_directAPIPort;
    j["_ipRoute"] = static_cast<int>(m_ipRoute);
    j["_routeType"] = static_cast<int>(m_routeType);
    snap.profiles.reserve(m_allProfile.size());
    for (const auto &p : m_allProfile)
        snap.profiles.push_back(p->snapshot());
    return snap;
}

OJson GlobalProvider::PrefsSnapshot::toJson() const
{
    OJson j = settings;
    OJson list = OJson::array();
    for (const auto &p : profiles)
        list.push_back(p.toJson());
    // The profile list is added last, after all settings keys.
    j["_allProfile"] = std::move(list);
    return j;
}

OJson GlobalProvider::toJson() const
{
    return snapshot().toJson();
}

namespace {
QFuture<QString> encodeOffThread(GlobalProvider::PrefsSnapshot snap)
{
    // The snapshot is moved into the worker's lambda, so it is built into JSON and encoded there.
    return QtConcurrent::run([snap = std::move(snap)] { return fromStd(dumpJson(snap.toJson())); });
}
} // namespace

QCoro::Task<> GlobalProvider::savePreference()
{
    // Until the stored document has been read, a save would replace it with the
    // initial values; it is held and done once loading ends.
    if (!m_prefsLoaded) {
        m_saveHeld = true;
        co_return;
    }
    // Only a snapshot is taken here, on the main thread (shared texts, no copies);
    // building and encoding a large document (thousands of nodes per profile) runs
    // on a worker.
    const quint64 ticket = ++m_saveTicket;
    QFuture<QString> encoding = encodeOffThread(snapshot());
    QPointer<GlobalProvider> self(this);
    const QString text = co_await encoding;
    // The provider may be destroyed while the worker encodes; the guard stops before any member is
    // touched.
    if (!self)
        co_return;
    // Encodings finish in any order; an older snapshot must not replace a newer one.
    if (ticket < m_storedTicket)
        co_return;
    // Example: saves 5 and 6 start; 6 finishes first and is stored, so when 5 finishes 5 < 6 and
    // it is dropped.
    m_storedTicket = ticket;
    co_await m_store->setString(QString::fromLatin1(storageKey), text);
    qCInfo(lcPrefs) << "preferences saved";
}

namespace {

// GCC 12 mishandles temporaries inside co_await expressions, so the futures are
// made by plain functions and awaited from a local.
QFuture<OJson> parseOffThread(const QString &text)
{
    // Exceptions are turned off, so malformed text yields a discarded value, checked by the
    // caller, instead of throwing on the worker.
    return QtConcurrent::run([text] { return OJson::parse(text.toStdString(), nullptr, false); });
}

struct LoadError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

const OJson *valueOf(const OJson &doc, const char *key)
{
    auto it = doc.find(key);
    // A missing key and an explicit null both leave the field at its current value.
    if (it == doc.end() || it->is_null())
        return nullptr;
    return &*it;
}

void loadBool(const OJson &doc, const char *key, bool &field)
{
    if (const OJson *v = valueOf(doc, key)) {
        // A wrong type throws LoadError, which ends the whole load; fields set before it keep
        // their loaded values.
        if (!v->is_boolean())
            throw LoadError(std::string(key) + " is not a boolean");
        field = v->get<bool>();
    }
}

void loadString(const OJson &doc, const char *key, QString &field)
{
    if (const OJson *v = valueOf(doc, key)) {
        if (!v->is_string())
            throw LoadError(std::string(key) + " is not a string");
        field = fromStd(v->get<std::string>());
    }
}

void loadInt(const OJson &doc, const char *key, int &field)
{
    if (const OJson *v = valueOf(doc, key)) {
        if (!v->is_number_integer())
            throw LoadError(std::string(key) + " is not an integer");
        field = v->get<int>();
    }
}

template<typename E>
void loadIndex(const OJson &doc, const char *key, E &field)
{
    // Starts from the current value so a missing key keeps it; a stored 3 or -1 throws.
    int index = static_cast<int>(field);
    loadInt(doc, key, index);
    if (index < 0 || index > 2)
        throw LoadError(std::string(key) + " is outside 0-2");
    field = static_cast<E>(index);
}

} // namespace

QCoro::Task<> GlobalProvider::tryLoadPreference()
{
    const QString key = QString::fromLatin1(storageKey);
    std::optional<QString> stored;
    try {
        // A failed read is logged and treated like no stored document, so defaults stay and saving
        // is still allowed afterwards.
        stored = co_await m_store->getString(key);
    } catch (const std::exception &e) {
        qCCritical(lcPrefs) << "reading preferences failed:" << e.what();
    }
    if (stored) {
        const QString text = *stored;
        try {
            QFuture<OJson> parsing = parseOffThread(text);
            const OJson doc = co_await parsing;
            if (doc.is_discarded())
                throw LoadError("the document is not JSON");
            if (!doc.is_object())
                throw LoadError("the document is not an object");
            loadBool(doc, "_enabledMixed", m_enabledMixed);
            loadBool(doc, "_enabledTun", m_enabledTun);
            loadBool(doc, "_filterTimeout", m_filterTimeout);
            loadBool(doc, "_sortNodesByDelay", m_sortNodesByDelay);
            loadBool(doc, "_proxyIpv6", m_proxyIpv6);
            loadBool(doc, "_agreePrivacyPolicy", m_agreePrivacyPolicy);
            loadBool(doc, "_useDarkMode", m_useDarkMode);
            loadString(doc, "_tunMode", m_tunMode);
            loadString(doc, "_language", m_language);
            loadString(doc, "_region", m_region);
            loadInt(doc, "_mixedPort", m_mixedPort);
            loadInt(doc, "_clashApiPort", m_clashApiPort);
            loadString(doc, "_clashApiPwd", m_clashApiPwd);
            loadInt(doc, "_directAPIPort", m_directAPIPort);
            // The mirror follows the loaded port here, since the field is filled directly and not
            // through setDirectAPIPort.
            directAPIPortMirror = m_directAPIPort;
            loadIndex(doc, "_ipRoute", m_ipRoute);
            loadIndex(doc, "_routeType", m_routeType);
            if (const OJson *list = valueOf(doc, "_allProfile")) {
                if (!list->is_array())
                    throw LoadError("_allProfile is not a list");
                QList<ProfilePtr> profiles;
                // The list replaces the profiles only after every element has been read.
                for (const auto &element : *list)
                    profiles.append(ProfileItem::fromJson(element));
                setAllProfile(std::move(profiles));
            }
            loadString(doc, "_usingProfileId", m_usingProfileId);
            installAppLocalizations(parseLocale(m_language));
            notifyListeners();
        } catch (const std::exception &e) {
            qCCritical(lcPrefs) << "preferences loaded only in part:" << e.what();
            // The next save overwrites the stored text with what was loaded; keep the
            // original where a person can find it.
            const QString kept = m_store->keepUnloadedCopy(key, text);
            if (kept.isEmpty())
                qCCritical(lcPrefs) << "the unloaded document could not be kept";
            else
                qCCritical(lcPrefs).noquote() << "the unloaded document was kept at" << kept;
        }
    }
    // Runs whether the load succeeded, stopped part way or found nothing, so the using profile
    // matches the id and a held save can proceed.
    recomputeUsingProfile();
    m_prefsLoaded = true;
    // A save asked for during loading runs once now, however many were held.
    if (std::exchange(m_saveHeld, false))
        startDetached(savePreference(), "saving preferences");
}

QCoro::Task<> GlobalProvider::readVersion()
{
    // Build metadata after "+" is dropped: "1.4.2+37" becomes "1.4.2".
    QString v = QStringLiteral(LUMORA_VERSION_FULL);
    const int plus = v.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        v.truncate(plus);
    m_version = v;
    VERSION = v;
    co_return;
}

// ---- setters ------------------------------------------------------------

void GlobalProvider::recomputeUsingProfile()
{
    m_usingProfile = getProfileItemById(m_usingProfileId);
}

ProfilePtr GlobalProvider::getProfileItemById(const QString &id) const
{
    // Returns the first profile whose id matches, or nullptr when none does, an empty list
    // included.
    const QList<ProfilePtr> copy = m_allProfile;
    for (const auto &p : copy)
        if (p->id() == id)
            return p;
    return nullptr;
}

void GlobalProvider::setAllProfile(QList<ProfilePtr> profiles)
{
    m_allProfile = std::move(profiles);
    // The list model is given the same list so it matches m_allProfile.
    m_profilesModel->setProfiles(m_allProfile);
}

void GlobalProvider::setUsingProfileId(const QString &id)
{
    m_usingProfileId = id;
    // The profile is looked up before notify so listeners and the save see the new one.
    recomputeUsingProfile();
    notify();
}

#define LUMORA_NOTIFY_SETTER(fn, member, type) \
    void GlobalProvider::fn(type v)            \
    {                                          \
        member = v;                            \
        notify();                              \
    }
// Persisted settings: store the value, notify listeners, and save.
LUMORA_NOTIFY_SETTER(useDartMode, m_useDarkMode, bool)
LUMORA_NOTIFY_SETTER(setRouteType, m_routeType, ClashModeType)
LUMORA_NOTIFY_SETTER(setProxyIpv6, m_proxyIpv6, bool)
LUMORA_NOTIFY_SETTER(setTunMode, m_tunMode, const QString &)
LUMORA_NOTIFY_SETTER(setEnabledTun, m_enabledTun, bool)
LUMORA_NOTIFY_SETTER(setEnabledMixed, m_enabledMixed, bool)
LUMORA_NOTIFY_SETTER(setClashApiPwd, m_clashApiPwd, const QString &)
LUMORA_NOTIFY_SETTER(setClashApiPort, m_clashApiPort, int)
LUMORA_NOTIFY_SETTER(setIpRoute, m_ipRoute, IPRoute)
#undef LUMORA_NOTIFY_SETTER

#define LUMORA_LISTENER_SETTER(fn, member, type) \
    void GlobalProvider::fn(type v)              \
    {                                            \
        member = v;                              \
        notifyListeners();                       \
    }
LUMORA_LISTENER_SETTER(setMixedPortValue, m_mixedPort, int)
LUMORA_LISTENER_SETTER(setScreenIndex, m_screenIndex, int)
LUMORA_LISTENER_SETTER(setIsLoadingProfile, m_isLoadingProfile, bool)
LUMORA_LISTENER_SETTER(setElapsedSeconds, m_elapsedSeconds, int)
LUMORA_LISTENER_SETTER(setIsShopping, m_isShopping, bool)
LUMORA_LISTENER_SETTER(setTrafficData, m_trafficData, const TrafficData &)
LUMORA_LISTENER_SETTER(setCoreStatus, m_coreStatus, CoreStatus)
#undef LUMORA_LISTENER_SETTER

void GlobalProvider::setLanguage(const QString &v)
{
    m_language = v;
    // The new locale is installed before notify, so listeners already see it.
    installAppLocalizations(parseLocale(v));
    notify();
}

void GlobalProvider::setDirectAPIPort(int v)
{
    m_directAPIPort = v;
    // The mirror read by httpGet is kept equal to the port.
    directAPIPortMirror = v;
    notify();
}

void GlobalProvider::setMixedPort(int v)
{
    // Saves without notifying listeners, while setMixedPortValue notifies without saving; the port
    // reaches storage on the next save of any kind, since snapshot includes it.
    m_mixedPort = v;
    startDetached(savePreference(), "saving preferences");
}

void GlobalProvider::setFilterTimeout(bool v)
{
    m_filterTimeout = v;
    // The node list is filtered again with the new value before listeners are told.
    startFilterNodes();
    notify();
}

void GlobalProvider::setSortNodesByDelay(bool v)
{
    m_sortNodesByDelay = v;
    startFilterNodes();
    notify();
}
