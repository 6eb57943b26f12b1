/*
 * Stores login accounts as a JSON array of JSON texts under one preference key, while passwords go
 * to a credential store keyed by user id. getAccounts loads the list and caches it. It moves any
 * password still found in the clear into the credential store and rewrites the list without it.
 * addAccount and removeAccount load first, change the cached list, signal, and then save it whole.
 * A QPointer guard ends loading with an empty result if the manager is destroyed during an await.
 */
#include "models/account.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "platform/credential_store.h"
#include "platform/preferences_store.h"

#include <QPointer>
#include <stdexcept>

namespace {

// Written without a zone, with milliseconds; parseLocalTime reads it back as local time.
const QString kIsoFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

QDateTime parseLocalTime(const std::string &text)
{
    // Unparsable text gives an invalid QDateTime, which the Account constructor replaces with the
    // current time.
    QDateTime t = QDateTime::fromString(fromStd(text), Qt::ISODateWithMs);
    if (!t.isValid())
        return {};
    // Stored without a zone: local time as written.
    if (t.timeSpec() != Qt::LocalTime)
        t = t.toLocalTime();
    return t;
}

} // namespace

// registrationTime is always set to now, never read from JSON, so it changes with every load.
Account::Account(QString userID_, bool isCurrentDevide_, std::optional<QString> password_, std::optional<QString> email_,
                 QDateTime lastLoginTime_, QString deviceInfo_)
    : userID(std::move(userID_))
    , isCurrentDevide(isCurrentDevide_)
    , password(std::move(password_))
    , email(std::move(email_))
    , lastLoginTime(lastLoginTime_.isValid() ? lastLoginTime_ : Clock::now())
    , registrationTime(Clock::now())
    , deviceInfo(std::move(deviceInfo_))
{
}

OJson Account::toJson() const
{
    OJson j = OJson::object();
    j["userID"] = toStd(userID);
    // A missing email is written as JSON null, which fromJson reads back as no email.
    j["email"] = email ? OJson(toStd(*email)) : OJson(nullptr);
    j["lastLoginTime"] = toStd(lastLoginTime.toLocalTime().toString(kIsoFormat));
    j["deviceInfo"] = toStd(deviceInfo);
    return j;
}

Account Account::fromJson(const OJson &object)
{
    // Only deviceInfo is required. userID and email may be absent or null, but a non-string value
    // for either throws.
    if (!object.is_object())
        throw std::runtime_error("not an object");
    auto device = object.find("deviceInfo");
    if (device == object.end() || !device->is_string())
        throw std::runtime_error("deviceInfo is missing");

    QString userID;
    if (auto it = object.find("userID"); it != object.end() && !it->is_null()) {
        if (!it->is_string())
            throw std::runtime_error("userID is not a string");
        userID = fromStd(it->get<std::string>());
    }
    std::optional<QString> email;
    if (auto it = object.find("email"); it != object.end() && !it->is_null()) {
        if (!it->is_string())
            throw std::runtime_error("email is not a string");
        email = fromStd(it->get<std::string>());
    }
    QDateTime lastLogin;
    // A lastLoginTime of the wrong type is ignored rather than rejected, and ends up as the
    // current time.
    if (auto it = object.find("lastLoginTime"); it != object.end() && it->is_string())
        lastLogin = parseLocalTime(it->get<std::string>());
    std::optional<QString> password;
    if (auto it = object.find("password"); it != object.end() && it->is_string())
        password = fromStd(it->get<std::string>());
    // isCurrentDevide is never restored, so every loaded account has it false.
    return Account(userID, false, std::move(password), std::move(email), lastLogin, fromStd(device->get<std::string>()));
}

AccountManager::AccountManager(PreferencesStore &store, CredentialStore *credentials, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_credentials(credentials ? credentials : &defaultCredentialStore())
{
}

QCoro::Task<QList<AccountPtr>> AccountManager::getAccounts()
{
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
    if (!m_accounts.isEmpty())
        co_return QList<AccountPtr>(m_accounts);

    QPointer<AccountManager> self(this);
    const std::optional<QString> stored = co_await m_store.getString(QString::fromLatin1(storageKey));
    // The manager may be destroyed during the await while this frame keeps running, so no member
    // is touched after that.
    if (!self)
        co_return {};
    QStringList texts;
    if (stored) {
        // The non-throwing parse form: malformed text is not an array and lands in the warning
        // below, and loading goes on with no entries.
        const OJson list = OJson::parse(toStd(*stored), nullptr, false);
        if (list.is_array()) {
            for (const auto &element : list)
                if (element.is_string())
                    texts << fromStd(element.get<std::string>());
        } else {
            qCWarning(lcService) << "Failed to parse account: saved_accounts is not a list";
        }
    }

    QList<AccountPtr> loaded;
    bool clearPasswordFound = false;
    for (const QString &text : std::as_const(texts)) {
        try {
            // The throwing parse here is caught per element, so one bad entry is dropped and the
            // others still load.
            const OJson object = OJson::parse(toStd(text));
            auto account = std::make_shared<Account>(Account::fromJson(object));
            if (account->password) {
                clearPasswordFound = true;
                try {
                    // The clear password is copied into the credential store and also stays in
                    // account->password in memory.
                    co_await m_credentials->write(account->userID, *account->password);
                } catch (const std::exception &e) {
                    qCCritical(lcService).noquote() << "the password of an old account entry was not kept:" << e.what();
                }
            } else {
                try {
                    // A failed read leaves the password empty, and the account still loads.
                    account->password = co_await m_credentials->read(account->userID);
                } catch (const std::exception &e) {
                    qCCritical(lcService).noquote() << "no password read for an account:" << e.what();
                }
            }
            if (!self)
                co_return {};
            loaded.append(account);
        } catch (const std::exception &e) {
            qCWarning(lcService).noquote() << "Failed to parse account:" << e.what();
        }
    }
    if (!self)
        co_return {};
    // Another call may have filled the cache during these awaits; its list then wins and this load
    // is discarded.
    if (m_accounts.isEmpty())
        m_accounts = loaded;
    // A password found in the clear leaves the stored list at once, kept or not.
    if (clearPasswordFound) {
        try {
            // saveAccounts writes toJson, which has no password field, so the clear text leaves
            // the stored list.
            co_await saveAccounts(m_accounts, m_store, *m_credentials);
        } catch (const std::exception &e) {
            qCCritical(lcService).noquote() << "rewriting the saved accounts failed:" << e.what();
        }
    }
    co_return QList<AccountPtr>(m_accounts);
}

QCoro::Task<> AccountManager::addAccount(AccountPtr account)
{
    co_await getAccounts();
    // A match is replaced at its position; otherwise the account is appended at the end.
    auto it = std::find_if(m_accounts.begin(), m_accounts.end(), [&](const AccountPtr &a) { return a->userID == account->userID; });
    if (it != m_accounts.end())
        *it = account;
    else
        m_accounts.append(account);
    // The signal goes out before the save is awaited, so listeners see the change even if storing
    // it then fails.
    emit accountsChanged();
    co_await saveAccounts(m_accounts, m_store, *m_credentials);
}

QCoro::Task<> AccountManager::removeAccount(QString userID)
{
    co_await getAccounts();
    // The signal and the save happen even when no account matched.
    const bool removed = m_accounts.removeIf([&](const AccountPtr &a) { return a->userID == userID; }) > 0;
    emit accountsChanged();
    co_await saveAccounts(m_accounts, m_store, *m_credentials);
    // A deleted account's password does not outlive it.
    if (removed) {
        try {
            co_await m_credentials->remove(userID);
        } catch (const std::exception &e) {
            qCCritical(lcService).noquote() << "the password of a removed account stayed in the credential store:" << e.what();
        }
    }
}

QCoro::Task<> AccountManager::saveAccounts(QList<AccountPtr> list, PreferencesStore &store, CredentialStore &credentials)
{
    OJson texts = OJson::array();
    // The list is taken by value, so changes to the manager's list during the awaits do not affect
    // this save.
    for (const auto &account : std::as_const(list))
        texts.push_back(account->toJson().dump());
    // The list is written first; each password write then fails on its own, so one failure does
    // not stop the rest.
    co_await store.setString(QString::fromLatin1(storageKey), fromStd(texts.dump()));
    for (const auto &account : std::as_const(list)) {
        if (!account->password)
            continue;
        try {
            co_await credentials.write(account->userID, *account->password);
        } catch (const std::exception &e) {
            // Never written anywhere else instead.
            qCCritical(lcService).noquote() << "the password was not kept:" << e.what();
        }
    }
}
