#pragma once
#include "address.h"

#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QStringList>

// Shared byte counters of every tracked connection.
struct TrafficTotals
{
    quint64 upload = 0;
    quint64 download = 0;
};

struct ConnectionMeta
{
    QString id;
    QString inboundTag;
    QString inboundType;
    QHostAddress source;
    quint16 sourcePort = 0;
    Destination destination;
    QStringList chain; // the outbound used first, then the groups that chose it
    QString rule;
    QDateTime start;
};

// Relays bytes between a client and the stream an outbound opened, counting them, with
// back-pressure: a side is read only while the other side's write buffer is short.
class Connection : public QObject
{
    Q_OBJECT
public:
    // Takes both devices. `totals` may be null for connections nobody counts.
    Connection(QIODevice *client, QIODevice *remote, ConnectionMeta meta, TrafficTotals *totals, QObject *parent);
    const ConnectionMeta &meta() const { return m_meta; }
    quint64 upload() const { return m_upload; }
    quint64 download() const { return m_download; }
    // Writes bytes the inbound already holds (a rewritten request, early data) and counts them.
    void sendUpstream(const QByteArray &bytes);
    void close();

signals:
    void finished();

private:
    struct Side
    {
        QPointer<QIODevice> device;
        bool readDone = false;
        bool closed = false;
    };
    // `readPump` moves bytes out of `side`, `writePump` into it.
    void watch(Side &side, Side &other, void (Connection::*readPump)(), void (Connection::*writePump)());
    void pumpUp();
    void pumpDown();
    void pump(Side &from, Side &to, quint64 &counter, quint64 TrafficTotals::*total);
    void finishIfDone();

    Side m_client;
    Side m_remote;
    ConnectionMeta m_meta;
    TrafficTotals *m_totals;
    quint64 m_upload = 0;
    quint64 m_download = 0;
    bool m_finished = false;
};

// Closes a stream after what it still has to write.
void closeGracefully(QIODevice *device);
