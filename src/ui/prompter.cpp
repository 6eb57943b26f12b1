/*
 * Queues questions for the user as PromptRequest objects in Prompter and suspends the asking
 * coroutine until its request is answered. The oldest open request is the current one. A request
 * is removed and scheduled for deletion once its answer is read.
 */
#include "ui/prompter.h"

#include <QCoroSignal>

void PromptRequest::answer(const QVariant &value)
{
    if (m_answered)
        return;
    m_answered = true;
    m_value = value;
    emit answered(value);
}

QCoro::Task<QVariant> Prompter::ask(QString kind, QVariantMap params)
{
    auto *request = new PromptRequest(std::move(kind), std::move(params), this);
    m_open.append(request);
    if (m_open.size() == 1)
        emit currentChanged();
    emit requested(request);
    // An answer may come while `requested` is still being delivered.
    if (!request->isAnswered())
        co_await qCoro(request, &PromptRequest::answered);
    const QVariant value = request->value();
    close(request);
    co_return value;
}

void Prompter::close(PromptRequest *request)
{
    const bool wasCurrent = current() == request;
    m_open.removeAll(request);
    // Also drops entries whose request was already destroyed, which QPointer has set to null.
    m_open.removeAll(nullptr);
    request->deleteLater();
    if (wasCurrent)
        emit currentChanged();
}

Prompter &prompter()
{
    static Prompter p;
    return p;
}
