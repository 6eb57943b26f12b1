#pragma once
#include "cache_file.h"
#include "connection.h"
#include "delay_tester.h"
#include "router.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

class Controller;
class Outbound;
class OutboundGroup;
class ProxyInbound;
class UrlTest;

struct History
{
    QDateTime time;
    int delay = 0;
};

// A connection an inbound finished negotiating.
struct ConnectionRequest
{
    QString inboundTag;
    QString inboundType;
    Destination destination;
    QString forcedOutbound; // skips the rules (delay tests)
    QByteArray firstBytes;  // sent upstream before the relay starts
    QByteArray successReply;
    QByteArray failureReply;
};

// Everything one configuration runs: outbounds, rules, inbounds, the controller and the
// state kept in the cache file.
class Core : public QObject
{
    Q_OBJECT
public:
    explicit Core(QObject *parent = nullptr);
    ~Core() override;

    // False with a message for a configuration this core cannot run.
    bool load(const QJsonObject &config, QString *error);
    bool start(QString *error);

    const QList<Outbound *> &outbounds() const { return m_order; }
    Outbound *outbound(const QString &tag) const;
    // The outbound a tag ends at once groups are followed.
    QString realTag(const QString &tag) const;
    // `tag`, then each group's current member, down to the outbound that connects.
    QStringList chainOf(const QString &tag) const;

    QString mode() const { return m_mode; }
    const QStringList &modeList() const { return m_modeList; }
    // Unknown names are ignored; names match without case.
    void setMode(const QString &mode);
    enum class SelectResult { Done, NotFound, NotSelector, NoSuchMember };
    SelectResult select(const QString &group, const QString &member);
    // A group points somewhere else now.
    void groupChanged(OutboundGroup *group);

    std::optional<History> history(const QString &realTag) const;
    // Tests the outbound and records the result under its real tag.
    void testDelay(const QString &tag, const QUrl &url, int timeoutMs, DelayTester::Done done);

    void open(QAbstractSocket *client, ConnectionRequest request);
    QList<Connection *> connections() const { return m_connections.values(); }
    const TrafficTotals &totals() const { return m_totals; }
    // Closes every connection, or the one with `id`; false when there is none such.
    bool closeConnections(const QString &id = {});

private:
    bool loadOutbounds(const QJsonArray &list, QString *error);
    bool loadInbounds(const QJsonArray &list, QString *error);
    void restoreState(const QJsonObject &experimental, const QJsonObject &dns);

    std::vector<std::unique_ptr<Outbound>> m_owned;
    QList<Outbound *> m_order;
    QHash<QString, Outbound *> m_byTag;
    QList<UrlTest *> m_urlTests;
    QList<ProxyInbound *> m_inbounds;
    Router m_router;
    Controller *m_controller = nullptr;
    DelayTester *m_delayTester = nullptr;
    CacheFile m_cache;
    QString m_mode;
    QStringList m_modeList;
    QHash<QString, History> m_history;
    QHash<QString, Connection *> m_connections;
    TrafficTotals m_totals;
};
