/*
 * Connects the service client to the global provider. The client is built over the shared store,
 * kept and announced to listeners, then started, and a start-up failure is only logged. Opening
 * the shop returns a UiJob to QML at once. A detached coroutine finishes that job later with the
 * result of loading payment and prices.
 */
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "ui/window_job.h"
#include "user.h"

#include <QPointer>

QObject *GlobalProvider::userAPIObject() const
{
    return m_userAPI;
}

void GlobalProvider::setUserAPI(User *user)
{
    m_userAPI = user;
    notifyListeners();
}

User *GlobalProvider::createUserAPI()
{
    return new User(*m_store, this);
}

QCoro::Task<> GlobalProvider::initUserAPI()
{
    // The core supervisor still has to start when the identity cannot be read.
    try {
        co_await m_userAPI->init(this);
    } catch (const std::exception &e) {
        qCCritical(lcService).noquote() << "service client start-up failed:" << exceptionText(e);
    }
    // Listeners are notified after a failed start too, so they can see the client in whatever
    // state init left it.
    notifyListeners();
}

namespace {

QCoro::Task<> loadShop(User *user, QPointer<UiJob> job)
{
    const Result<bool> ready = co_await user->initPaymentAndPrices();
    // The QPointer turns null if the job is destroyed while prices load, and the finish call is
    // then skipped.
    if (job)
        job->finish(!ready.isFailure());
}

} // namespace

QObject *GlobalProvider::openShop()
{
    auto *job = new UiJob;
    if (!m_userAPI) {
        qCWarning(lcService) << "no service client: the shop stays closed";
        job->finish(false);
        return job;
    }
    startDetached(loadShop(m_userAPI, job), "loading the shop");
    return job;
}
