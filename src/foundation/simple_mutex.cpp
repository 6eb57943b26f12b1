#include "foundation/simple_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

void SimpleMutex::Signal::complete()
{
    done = true;
    // Waiters resume from the event loop, not inside release(), so the releasing
    // code finishes its own step before anyone else runs.
    for (auto h : std::exchange(waiters, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<> SimpleMutex::acquire()
{
    while (m_pending) {
        auto pending = m_pending;
        co_await Awaiter{pending};
    }
    m_pending = std::make_shared<Signal>();
}

void SimpleMutex::release()
{
    if (auto pending = std::exchange(m_pending, nullptr))
        pending->complete();
}
