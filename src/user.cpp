/*
 * Builds service request addresses, runs the client's start-up, caches the bootstrap document, and
 * finds working service addresses. _getInfo serializes loads through m_infoLock: it reads the
 * cache or downloads a fresh copy, then stores the text and a refresh time in the PreferencesStore
 * and updates m_current. getInfo turns its exceptions into a VoidResult. _getAvailableURL probes
 * each address listed under a key; _getURL forces a new document when none answers. The open
 * methods run that search detached and report the outcome through a UiJob.
 */
#include "user.h"
#include "constants.h"
#include "api/ip_location.h"
#include "api/updater.h"
#include "core/identity.h"
#include "core/utils.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "l10n/app_localizations.h"
#include "models/account.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"
#include "ui/window_job.h"

#include <QPointer>
#include <QRandomGenerator>
#include <algorithm>
#include <random>
#include <stdexcept>

// ---- the common request form ------------------------------------------------

QString encodeQueryComponent(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    // Only a lower bound: each escaped byte takes three characters.
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.'
            || b == '_' || b == '~') {
            out += QLatin1Char(c);
        } else if (b == ' ') {
            out += QLatin1Char('+');
        } else {
            // Each remaining byte becomes %XX from its high and low nibble, so "é" (UTF-8 bytes C3
            // A9) becomes "%C3%A9".
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

namespace {

QString decodeQueryComponent(QString text)
{
    // Plus signs become spaces before percent-decoding, so an encoded "%2B" still decodes to a
    // literal '+'.
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

void setField(QueryFields &params, const QString &name, const QString &value)
{
    // Linear search; a repeated name keeps its first position and takes the last value, so
    // "a=1&a=2" collapses to a single "a=2".
    for (auto &p : params) {
        if (p.first == name) {
            p.second = value;
            return;
        }
    }
    params.append({name, value});
}

} // namespace

QString serviceRequestAddress(const QString &base, const QueryFields &fields)
{
    QString head = base;
    QString fragment;
    // The fragment is split off first, so a '?' inside it is never taken as the query start.
    const int hash = head.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        fragment = head.mid(hash);
        head.truncate(hash);
    }
    QString query;
    const int question = head.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        query = head.mid(question + 1);
        head.truncate(question);
    }
    QueryFields params;
    // SkipEmptyParts drops the empty pieces left by "&&" or a trailing '&'.
    const QStringList parts = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        const QString name = decodeQueryComponent(eq < 0 ? part : part.left(eq));
        const QString value = eq < 0 ? QString() : decodeQueryComponent(part.mid(eq + 1));
        setField(params, name, value);
    }
    for (const auto &f : fields)
        setField(params, f.first, f.second);

    QStringList encoded;
    encoded.reserve(params.size());
    // Example: base "p?a=1&b#f" with fields (a,"x y"),(c,"") gives "p?a=x+y&b&c#f".
    for (const auto &p : params) {
        if (p.second.isEmpty())
            encoded << encodeQueryComponent(p.first);
        else
            encoded << encodeQueryComponent(p.first) + QLatin1Char('=') + encodeQueryComponent(p.second);
    }
    QString out = head;
    // With no parameters, no '?' is written.
    if (!encoded.isEmpty())
        out += QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    return out + fragment;
}

// ---- User ---------------------------------------------------------------------

void PurchaseCompleter::complete(bool value)
{
    // Completion happens only once, so completed is emitted at most once and later values are
    // ignored.
    if (m_completed)
        return;
    m_completed = true;
    m_value = value;
    emit completed(value);
}

User::User(PreferencesStore &store, QObject *parent)
    : QObject(parent)
    , m_iapCompleter(new PurchaseCompleter(this))
    , m_store(store)
    , m_accountManager(std::make_unique<AccountManager>(store))
{
}

User::~User() = default;

QObject *User::accountManagerObject() const
{
    return m_accountManager.get();
}

void User::setIdentity(QString userId, QString deviceId, QString deviceInfo)
{
    m_userId = std::move(userId);
    m_deviceId = std::move(deviceId);
    m_deviceInfo = std::move(deviceInfo);
    emit changed();
}

QCoro::Task<> User::init(GlobalProvider *globalState)
{
    m_globalState = globalState;
    // The three identity values are awaited in turn, followed by a single changed.
    m_deviceId = co_await getDeviceUniqueId(m_store);
    m_deviceInfo = co_await getDeviceInfo();
    m_userId = co_await getUserID(m_store);
    emit changed();

    const VoidResult info = co_await getInfo();
    // A failed bootstrap load is only logged, and start-up continues.
    if (info.isFailure())
        qCCritical(lcService).noquote() << "no bootstrap document at start-up:" << info.message.value_or(QString());

    // Account errors are caught so init still reaches the IP lookup.
    try {
        co_await m_accountManager->getAccounts();
    } catch (const std::exception &e) {
        qCCritical(lcService).noquote() << "loading the saved accounts failed:" << exceptionText(e);
    }

    // Started without awaiting; init does not wait for the lookup to finish.
    startDetached(IPLocation::initIPinfo(), "IP lookup");
}

// ---- bootstrap document -------------------------------------------------------

namespace {

// The destructor releases the lock, so it is freed on co_return and when an exception leaves the
// coroutine.
struct LockRelease
{
    SimpleMutex &mutex;
    ~LockRelease() { mutex.release(); }
};

void shuffleList(OJson &doc, const char *key)
{
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array())
        throw std::runtime_error(std::string("bootstrap document: \"") + key + "\" is not a list");
    // Seeded from the global generator on each call; the shuffle sets the order in which
    // _getAvailableURL probes addresses.
    std::mt19937 generator(QRandomGenerator::global()->generate());
    std::shuffle(it->begin(), it->end(), generator);
}

} // namespace

QCoro::Task<OJson> User::_getInfo(bool force)
{
    co_await m_infoLock.acquire();
    LockRelease release{m_infoLock};

    const QDateTime now = Clock::now();
    const QString timeKey = QString::fromLatin1(lastRefreshTimeKey);
    const std::optional<QString> storedTime = co_await m_store.getString(timeKey);
    // Defaults to now, so a missing time does not force a download by itself; an empty cache is
    // handled by the backup check.
    QDateTime last = now;
    if (storedTime) {
        int micros = 0;
        const QDateTime parsed = ProfileItem::parseLastUpdate(*storedTime, &micros);
        if (parsed.isValid())
            last = parsed;
        else
            // Counted from now: the cache then still serves, and this load rewrites it.
            qCWarning(lcService) << "the stored refresh time is unreadable";
    }
    // Whole hours, truncated toward zero: a time in the future never forces.
    if (last.msecsTo(now) / 3600000 > 4)
        force = true;

    // Once a document is loaded and still fresh, the content is not read again; only the version
    // step runs.
    if (!m_info || force) {
        const QString contentKey = QString::fromLatin1(backupContentKey);
        const std::optional<QString> backup = co_await m_store.getString(contentKey);
        QString text;
        if (!backup || backup->isEmpty() || force) {
            OJson downloaded = co_await readUpdateData();
            m_info = std::move(downloaded);
            // Shuffled before dumping, so the cached text keeps this order for later cache loads.
            shuffleList(*m_info, "api_url");
            shuffleList(*m_info, "contact_url");
            shuffleList(*m_info, "official_url");
            text = fromStd(dumpJson(*m_info));
            co_await m_store.setString(contentKey, text);
        } else {
            text = *backup;
        }
        // Both paths parse the text, so a downloaded document also passes the object check;
        // unparsable text throws here.
        OJson decoded = OJson::parse(text.toStdString());
        if (!decoded.is_object())
            throw std::runtime_error("bootstrap document: not a JSON object");
        m_info = std::move(decoded);
        // Written after every load, including loads from the cache.
        const QString stamp = ProfileItem::formatLastUpdate(now, 0) + QStringLiteral("000");
        co_await m_store.setString(timeKey, stamp);
    }

    auto version = m_info->find("version");
    // A missing or wrongly typed version leaves m_current unchanged and emits nothing.
    if (version != m_info->end() && version->is_object()) {
        auto current = version->find("current");
        if (current != version->end() && current->is_string()) {
            m_current = fromStd(current->get<std::string>());
            emit changed();
        }
    }
    // A copy: QCoro moves from what co_return names.
    OJson result = *m_info;
    co_return result;
}

QCoro::Task<VoidResult> User::getInfo()
{
    try {
        co_await _getInfo(false);
        co_return ok();
    } catch (const std::exception &e) {
        co_return VoidResult::fromException(e);
    }
}

// ---- addresses and pages ---------------------------------------------------------

QCoro::Task<bool> User::testAddress(QString address)
{
    try {
        const QUrl url(address);
        co_await httpGet(url);
        co_return true;
    } catch (const std::exception &) {
        co_return false;
    }
}

QCoro::Task<QString> User::_getAvailableURL(QString key)
{
    // With no document, the result is empty, which makes _getURL force a download.
    if (!m_info)
        co_return QString();
    const std::string name = key.toStdString();
    auto it = m_info->find(name);
    if (it == m_info->end() || !it->is_array())
        throw std::runtime_error("bootstrap document: \"" + name + "\" is not a list of texts");
    QStringList candidates;
    for (const auto &element : *it) {
        if (!element.is_string())
            throw std::runtime_error("bootstrap document: \"" + name + "\" is not a list of texts");
        candidates << fromStd(element.get<std::string>());
    }
    // Addresses are probed one at a time in list order, and the first whose GET succeeds is
    // returned.
    for (const QString &address : std::as_const(candidates)) {
        if (co_await testAddress(address))
            co_return address;
    }
    co_return QString();
}

QCoro::Task<QString> User::_getURL(QString key)
{
    // A second probe follows a forced reload; if it also finds nothing, an APPException naming the
    // key is thrown.
    QString address = co_await _getAvailableURL(key);
    if (address.isEmpty()) {
        co_await _getInfo(true);
        address = co_await _getAvailableURL(key);
    }
    if (!address.isEmpty())
        co_return address;
    throw APPException(inlineTextZh(QStringLiteral("Failed to read update data"), QStringLiteral("无法读取更新信息"))
                       + QLatin1Char(' ') + key);
}

QCoro::Task<QString> User::getAPIAddress()
{
    if (!m_apiAddress.isEmpty()) {
        // Copied for the same reason as the result of _getInfo.
        QString kept = m_apiAddress;
        co_return kept;
    }
    const QString key = QStringLiteral("api_url");
    // The first address found is kept in m_apiAddress and returned on later calls without probing.
    m_apiAddress = co_await _getURL(key);
    emit changed();
    QString chosen = m_apiAddress;
    co_return chosen;
}

QCoro::Task<> User::getAndOpen(QString key)
{
    const QString address = co_await _getURL(key);
    // Errors from _getURL propagate to the caller.
    openInBrowser(address);
}

namespace {

QCoro::Task<> openAndFinish(User *user, QString key, QPointer<UiJob> job)
{
    QPointer<User> alive(user);
    bool opened = false;
    try {
        co_await user->getAndOpen(key);
        opened = true;
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcService).noquote() << "opening" << key << "failed:" << text;
        showSnack(text);
    }
    // The job is held by QPointer because QML owns it and may destroy it first; finish is then
    // skipped.
    if (job)
        job->finish(opened);
}

UiJob *startOpen(User *user, const char *key)
{
    // No parent: the caller receives the job and owns it.
    auto *job = new UiJob;
    startDetached(openAndFinish(user, QString::fromLatin1(key), job), "opening a page");
    return job;
}

} // namespace

QObject *User::openContactURL()
{
    return startOpen(this, "contact_url");
}

QObject *User::openPrivacy()
{
    return startOpen(this, "privacy_policy");
}

QObject *User::openOfficialWebsiteURL()
{
    return startOpen(this, "official_url");
}

QObject *User::openUpddateURL()
{
    return startOpen(this, "update_url");
}
