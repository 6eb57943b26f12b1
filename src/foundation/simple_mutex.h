#pragma once
#include <QCoroTask>
#include <coroutine>
#include <memory>
#include <vector>

// Asynchronous lock for sections that wait in between. Not re-entrant, no owner check:
// a holder that acquires again waits for itself, and release() on a free lock does nothing.
class SimpleMutex
{
public:
    QCoro::Task<> acquire();
    void release();
    bool isLocked() const { return static_cast<bool>(m_pending); }

private:
    struct Signal
    {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
        void complete();
    };
    struct Awaiter
    {
        std::shared_ptr<Signal> signal;
        bool await_ready() const noexcept { return signal->done; }
        void await_suspend(std::coroutine_handle<> h) { signal->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::shared_ptr<Signal> m_pending;
};
