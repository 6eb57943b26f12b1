/*
 * Runs QtKeychain password jobs as coroutines under one service name. Each operation builds its
 * job on the coroutine frame, awaits it through runJob, and turns any error other than a missing
 * entry into std::runtime_error with the job's error text.
 */
#include "platform/credential_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>
#include <stdexcept>

namespace {

QCoro::Task<> runJob(QKeychain::Job &job)
{
    // The job lives on the caller's frame, so it must not delete itself after finishing.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job &job, const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + job.errorString().toStdString());
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    co_await runJob(job);
    // A missing entry is an empty answer, not a failure.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        fail(job, "reading the credential store failed");
    co_return job.textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString secret)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(secret);
    co_await runJob(job);
    if (job.error() != QKeychain::NoError)
        fail(job, "writing the credential store failed");
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    co_await runJob(job);
    // Deleting a missing entry counts as done.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fail(job, "deleting from the credential store failed");
}

CredentialStore &defaultCredentialStore()
{
    static KeychainCredentialStore store;
    return store;
}
