/*
 * Relays bytes both ways between a client device and a remote device. watch() wires each side so
 * that readyRead on the source and bytesWritten on the destination both run the same pump, which
 * copies 64 KiB chunks while the destination has little unsent data. When one side stops reading,
 * the other is closed gracefully; once both sides are marked closed, finishIfDone emits finished
 * and deletes the connection.
 */
#include "connection.h"

#include <QAbstractSocket>
#include <QTimer>

namespace {
constexpr qint64 chunkSize = 64 * 1024;
// Per-direction limit on the destination's unsent bytes; once 512 KiB are pending, the pump stops
// until bytesWritten shows there is room.
constexpr qint64 highWater = 512 * 1024;
}

void closeGracefully(QIODevice *device)
{
    if (auto *socket = qobject_cast<QAbstractSocket *>(device))
        socket->disconnectFromHost();
    else if (device)
        device->close();
}

Connection::Connection(QIODevice *client, QIODevice *remote, ConnectionMeta meta, TrafficTotals *totals, QObject *parent)
    : QObject(parent)
    , m_meta(std::move(meta))
    , m_totals(totals)
{
    // Reparenting makes the devices die with the connection; the QPointer fields become null if a
    // device is deleted earlier.
    client->setParent(this);
    remote->setParent(this);
    m_client.device = client;
    m_remote.device = remote;
    watch(m_client, m_remote, &Connection::pumpUp, &Connection::pumpDown);
    watch(m_remote, m_client, &Connection::pumpDown, &Connection::pumpUp);
    // Bytes may already wait on either side.
    QTimer::singleShot(0, this, [this] {
        pumpUp();
        pumpDown();
    });
}

void Connection::watch(Side &side, Side &other, void (Connection::*readPump)(), void (Connection::*writePump)())
{
    QIODevice *device = side.device;
    auto sideClosed = [this, &side, &other] {
        side.closed = true;
        closeGracefully(other.device);
        finishIfDone();
    };
    if (auto *socket = qobject_cast<QAbstractSocket *>(device)) {
        // Capping the socket's own read buffer stops it from reading far ahead while the pump is
        // paused.
        socket->setReadBufferSize(highWater);
        connect(socket, &QAbstractSocket::disconnected, this, sideClosed);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            // A peer closing is the normal end; anything else ends both sides now.
            if (error != QAbstractSocket::RemoteHostClosedError && socket->state() != QAbstractSocket::ConnectedState)
                close();
        });
    } else {
        // Deferred so the side is marked closed after close() has finished, not inside
        // aboutToClose.
        connect(device, &QIODevice::aboutToClose, this, [this, sideClosed] { QTimer::singleShot(0, this, sideClosed); });
    }
    connect(device, &QIODevice::readyRead, this, readPump);
    // Room on this side lets the other side's bytes come through.
    connect(device, &QIODevice::bytesWritten, this, writePump);
    // Once the sender is done, what is left is drained and the other side is told to finish after
    // its pending writes.
    connect(device, &QIODevice::readChannelFinished, this, [this, &side, &other, readPump] {
        side.readDone = true;
        (this->*readPump)();
        closeGracefully(other.device);
    });
}

void Connection::pumpUp()
{
    pump(m_client, m_remote, m_upload, &TrafficTotals::upload);
}

void Connection::pumpDown()
{
    pump(m_remote, m_client, m_download, &TrafficTotals::download);
}

void Connection::pump(Side &from, Side &to, quint64 &counter, quint64 TrafficTotals::*total)
{
    if (!from.device || !to.device || to.closed)
        return;
    // After the sender finished, drain everything regardless of the write buffer.
    while (from.device->bytesAvailable() > 0 && (from.readDone || to.device->bytesToWrite() < highWater)) {
        const QByteArray chunk = from.device->read(chunkSize);
        if (chunk.isEmpty())
            break;
        to.device->write(chunk);
        counter += quint64(chunk.size());
        if (m_totals)
            m_totals->*total += quint64(chunk.size());
    }
}

void Connection::sendUpstream(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !m_remote.device)
        return;
    m_remote.device->write(bytes);
    m_upload += quint64(bytes.size());
    if (m_totals)
        m_totals->upload += quint64(bytes.size());
}

// Unlike closeGracefully, abort drops unsent bytes; both flags are set first, so finishIfDone
// completes even if no disconnected signal follows.
void Connection::close()
{
    for (Side *side : {&m_client, &m_remote}) {
        side->closed = true;
        if (auto *socket = qobject_cast<QAbstractSocket *>(side->device.data()))
            socket->abort();
        else if (side->device)
            side->device->close();
    }
    finishIfDone();
}

void Connection::finishIfDone()
{
    // m_finished makes this run only once, although both sideClosed and close() call it.
    if (m_finished || !m_client.closed || !m_remote.closed)
        return;
    m_finished = true;
    emit finished();
    deleteLater();
}
