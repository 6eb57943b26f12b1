#pragma once
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

class Core;
class ProxyInbound;

struct DelayResult
{
    bool ok = false;
    bool timedOut = false;
    int delayMs = 0;
    QString error;
};

// Measures one HTTP request through a given outbound. The request enters the core through
// a private SOCKS5 listener whose one-time credentials name the outbound, so it takes the
// same path as any other connection; at most a few run at once.
class DelayTester : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const DelayResult &)>;
    explicit DelayTester(Core *core, QObject *parent = nullptr);
    bool start(QString *error);
    void test(const QString &outboundTag, const QUrl &url, int timeoutMs, Done done);

private:
    struct Job
    {
        QString tag;
        QUrl url;
        QDeadlineTimer deadline;
        Done done;
    };
    void runQueued();
    void run(Job job);

    Core *m_core;
    ProxyInbound *m_inbound = nullptr;
    QString m_password;
    QHash<QString, QString> m_probes; // one-time user name -> outbound tag
    QList<Job> m_queue;
    int m_running = 0;
};
