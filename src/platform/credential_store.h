#pragma once
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// The operating system's credential store: secrets under text keys. A failing store
// throws; callers decide whether that matters.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // The secret under `key`, or none when the store holds nothing for it.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString secret) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// QtKeychain over the Secret Service. Never falls back to a file in the clear: without
// a reachable store every operation throws.
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("lumora"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

// The store the client uses.
CredentialStore &defaultCredentialStore();
