#pragma once
#include "foundation/log.h"
#include "foundation/result.h"

#include <QCoroTask>
#include <QString>
#include <exception>

// Starts a task without waiting for it. The coroutine frame outlives the dropped Task
// (QCoro keeps it until it finishes); what it throws is logged instead of being lost.
template<typename T>
void startDetached(QCoro::Task<T> &&task, const char *what)
{
    [](QCoro::Task<T> t, const char *label) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            qCCritical(lcApp).noquote() << label << "failed:" << exceptionText(e);
        } catch (...) {
            qCCritical(lcApp).noquote() << label << "failed with an unknown error";
        }
    }(std::move(task), what);
}
