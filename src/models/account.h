#pragma once
#include "foundation/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class PreferencesStore;
class CredentialStore;

// One account of this installation: the current device or a login entered by the user.
struct Account
{
    QString userID;
    bool isCurrentDevide = false; // never stored
    std::optional<QString> password; // kept in the credential store, never in the list
    std::optional<QString> email;
    QDateTime lastLoginTime;
    QDateTime registrationTime; // the moment this record was made in memory; never stored
    QString deviceInfo;

    // An invalid lastLoginTime means "now".
    explicit Account(QString userID, bool isCurrentDevide = false, std::optional<QString> password = std::nullopt,
                     std::optional<QString> email = std::nullopt, QDateTime lastLoginTime = {}, QString deviceInfo = {});

    // {"userID", "email", "lastLoginTime", "deviceInfo"}: no password.
    OJson toJson() const;
    // Throws std::runtime_error when "deviceInfo" is missing or a field has the wrong type.
    // A clear "password" of an old entry is taken into `password`.
    static Account fromJson(const OJson &object);
};
using AccountPtr = std::shared_ptr<Account>;

// The login accounts under "saved_accounts": a JSON list of texts, one JSON object
// each, in list order. Passwords live in the credential store under the user id.
class AccountManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *storageKey = "saved_accounts";

    // `credentials` null: the system's credential store.
    explicit AccountManager(PreferencesStore &store, CredentialStore *credentials = nullptr, QObject *parent = nullptr);

    // Loads once (again while nothing could be loaded) and then hands out the same list.
    QCoro::Task<QList<AccountPtr>> getAccounts();
    // Insert or replace by userID, then store.
    QCoro::Task<> addAccount(AccountPtr account);
    // Remove every account with this userID, then store.
    QCoro::Task<> removeAccount(QString userID);
    static QCoro::Task<> saveAccounts(QList<AccountPtr> list, PreferencesStore &store, CredentialStore &credentials);

    const QList<AccountPtr> &accounts() const { return m_accounts; }
    PreferencesStore &store() const { return m_store; }
    CredentialStore &credentials() const { return *m_credentials; }

signals:
    void accountsChanged();

private:
    PreferencesStore &m_store;
    CredentialStore *m_credentials;
    QList<AccountPtr> m_accounts;
};
