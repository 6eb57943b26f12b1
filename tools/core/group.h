#pragma once
#include "outbound.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class Core;

// An outbound that stands for one of its members; connections go to the member it
// currently points at.
class OutboundGroup : public Outbound
{
public:
    OutboundGroup(const QJsonObject &config, Core *core);
    const QStringList &members() const { return m_members; }
    virtual QString now() const = 0;
    bool canDial() const override;
    void dial(const Destination &to, DialDone done) override;
    bool interruptsConnections() const { return m_interrupt; }

protected:
    Core *m_core;
    QStringList m_members;
    bool m_interrupt = false;
};

class Selector final : public OutboundGroup
{
public:
    Selector(const QJsonObject &config, Core *core);
    QString now() const override { return m_now; }
    const QString &defaultMember() const { return m_default; }
    bool select(const QString &member);

private:
    QString m_default;
    QString m_now;
};

// Probes its members every interval and points at the fastest, keeping the current one
// while it is within the tolerance of the fastest.
class UrlTest final : public QObject, public OutboundGroup
{
    Q_OBJECT
public:
    UrlTest(const QJsonObject &config, Core *core);
    QString now() const override { return m_now; }
    const QUrl &url() const { return m_url; }
    void start();
    // Probes every member now; `done` gets the delays of the members that answered.
    void checkAll(std::function<void(const QHash<QString, int> &)> done);

private:
    void pickFastest();

    QUrl m_url;
    int m_tolerance = 50;
    QTimer m_timer;
    QString m_now;
};

// "30s", "3m", "1h30m", "7d"; -1 when unreadable.
qint64 parseDurationMs(const QString &text);
