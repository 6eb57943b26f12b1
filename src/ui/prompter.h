#pragma once
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QVariantMap>

// One question put to the user. The window shows it by `kind` and answers it once.
class PromptRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QVariantMap params READ params CONSTANT)
public:
    PromptRequest(QString kind, QVariantMap params, QObject *parent = nullptr)
        : QObject(parent), m_kind(std::move(kind)), m_params(std::move(params)) {}
    const QString &kind() const { return m_kind; }
    const QVariantMap &params() const { return m_params; }
    bool isAnswered() const { return m_answered; }
    const QVariant &value() const { return m_value; }

    // Later answers are ignored.
    Q_INVOKABLE void answer(const QVariant &value);

signals:
    void answered(const QVariant &value);

private:
    QString m_kind;
    QVariantMap m_params;
    QVariant m_value;
    bool m_answered = false;
};

// Operations that wait for the user ask here and await the answer; the window shows
// `current` (the oldest open request) and tests answer through `requested`.
class Prompter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PromptRequest *current READ current NOTIFY currentChanged)
public:
    using QObject::QObject;

    // kind "confirm": params title, message, warning, cancelText, confirmText; answer true/false.
    QCoro::Task<QVariant> ask(QString kind, QVariantMap params);

    PromptRequest *current() const { return m_open.isEmpty() ? nullptr : m_open.constFirst().data(); }
    int openCount() const { return int(m_open.size()); }

signals:
    void requested(PromptRequest *request);
    void currentChanged();

private:
    void close(PromptRequest *request);

    QList<QPointer<PromptRequest>> m_open;
};
Prompter &prompter();
