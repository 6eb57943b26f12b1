/*
 * Provides loopback fixtures for the protocol tests: real proxy servers (microsocks, tinyproxy,
 * ss-server) run as child processes, an HTTP origin, and a fetch helper. Each server is told to
 * bind its outgoing connections to its own loopback source address. The origin records the method,
 * path and peer address of every request, so a test compares the recorded peer with a server's
 * source to learn which server carried it. The origin's /bytes/N replies come from patternBytes,
 * which tests also call to check the content. Upstreams keeps each process until it is destroyed,
 * then kills them all.
 */
#include "upstreams.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

// Listening on port 0 makes the OS pick a port. The probe closes when it goes out of scope,
// leaving the port for the caller to bind.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Tries a fresh connection up to every 50 ms (each attempt waits at most 500 ms) until one
// succeeds or the deadline passes. qWait keeps the event loop running between attempts.
bool waitForListener(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Byte i is (i*131 + (i>>10)) & 0xFF. Without the shift term the bytes would repeat every 256;
// with it, i=1 gives 131 and i=1024 gives 1.
QByteArray patternBytes(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 131 + (i >> 10)) & 0xFF);
    return out;
}

Upstreams::Upstreams(QString dir)
    : m_dir(std::move(dir))
{
}

Upstreams::~Upstreams()
{
    // entry.second is the process. Each gets up to 3 s to exit after the kill.
    for (auto &[name, entry] : m_upstreams) {
        auto &process = entry.second;
        process->kill();
        process->waitForFinished(3000);
    }
}

bool Upstreams::launch(Upstream upstream, const QString &program, const QStringList &arguments)
{
    // The program is looked up on PATH; when it is missing, the error names it and nothing is
    // started.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        m_error = program + QStringLiteral(" is not installed (scripts/packages.txt)");
        return false;
    }
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(m_dir + QLatin1Char('/') + upstream.name + QStringLiteral(".log"));
    process->start(path, arguments);
    // A server counts as up only once it has started within 5 s and its port accepts connections.
    const bool up = process->waitForStarted(5000) && waitForListener(upstream.port);
    if (!up) {
        process->kill();
        process->waitForFinished(3000);
        // The server's own log becomes the error text, so a failed start shows why.
        QFile log(m_dir + QLatin1Char('/') + upstream.name + QStringLiteral(".log"));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("%1 did not start: %2").arg(program, QString::fromLocal8Bit(log.readAll()));
        return false;
    }
    // The name is copied first because make_pair moves upstream while the arguments are evaluated,
    // which would leave upstream.name empty.
    const QString name = upstream.name;
    m_upstreams.emplace(name, std::make_pair(std::move(upstream), std::move(process)));
    return true;
}

bool Upstreams::startSocks(const QString &name, const QString &source, const QString &user, const QString &password)
{
    // Fields in order: name, listening port, source address, user, password and method (none for
    // SOCKS).
    Upstream u{name, freeLoopbackPort(), QHostAddress(source), user, password, {}};
    QStringList args{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(u.port),
                     QStringLiteral("-b"), source};
    if (!user.isEmpty())
        args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
    return launch(u, QStringLiteral("microsocks"), args);
}

bool Upstreams::startHttp(const QString &name, const QString &source, const QString &user, const QString &password)
{
    Upstream u{name, freeLoopbackPort(), QHostAddress(source), user, password, {}};
    // No ConnectPort line: CONNECT to any port (the origin's is random).
    QByteArray conf = QStringLiteral("Port %1\nListen 127.0.0.1\nBind %2\nTimeout 60\nLogLevel Info\nAllow 127.0.0.1\nMaxClients 50\n")
                          .arg(u.port)
                          .arg(source)
                          .toUtf8();
    if (!user.isEmpty())
        conf += QStringLiteral("BasicAuth %1 %2\n").arg(user, password).toUtf8();
    const QString confPath = m_dir + QLatin1Char('/') + name + QStringLiteral(".conf");
    QFile file(confPath);
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size()) {
        m_error = QStringLiteral("cannot write ") + confPath;
        return false;
    }
    file.close();
    // -d keeps tinyproxy in the foreground, so QProcess tracks it and the destructor's kill
    // reaches it.
    return launch(u, QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), confPath});
}

bool Upstreams::startShadowsocks(const QString &name, const QString &source, const QString &method, const QString &password)
{
    Upstream u{name, freeLoopbackPort(), QHostAddress(source), {}, password, method};
    // -d: its resolver asks loopback only, should a name miss /etc/hosts.
    return launch(u, QStringLiteral("ss-server"),
                  {QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(u.port), QStringLiteral("-k"),
                   password, QStringLiteral("-m"), method, QStringLiteral("-b"), source, QStringLiteral("-d"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("-v")});
}

OriginServer::OriginServer(QObject *parent)
    : QObject(parent)
{
    // Port 0 makes the OS choose the port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &OriginServer::onConnection);
}

// Returns peers in arrival order from index from onward; an empty method keeps all of them.
// Example: seen = [GET a, HEAD b, GET c] with from=1 and "GET" gives [c].
QList<QHostAddress> OriginServer::peersSince(qsizetype from, const QByteArray &method) const
{
    QList<QHostAddress> out;
    for (qsizetype i = from; i < m_seen.size(); ++i)
        if (method.isEmpty() || m_seen[i].method == method)
            out.append(m_seen[i].peer);
    return out;
}

void OriginServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Each connection gets its own buffer, held by the lambda, so partial reads accumulate
        // across readyRead calls.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the receiver, so the lambda goes away when deleteLater destroys the
        // socket.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = buffer->left(headEnd);
            const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
            // A request line needs at least a method and a path; anything shorter drops the
            // connection.
            if (line.size() < 2)
                return socket->abort();
            qsizetype length = 0;
            for (const QByteArray &header : head.split('\n'))
                if (header.toLower().startsWith("content-length:"))
                    length = header.mid(15).trimmed().toLongLong();
            // Waits for the whole body. Example: headEnd=100 and length 5 need 100+4+5 = 109
            // bytes.
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QByteArray body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            m_seen.append({line[0], line[1], socket->peerAddress()});

            QByteArray content = "origin";
            // /bytes/N answers N pattern bytes, /sha1 answers the hex SHA-1 of the body, and any
            // other path answers "origin".
            if (line[1].startsWith("/bytes/"))
                content = patternBytes(line[1].mid(7).toLongLong());
            else if (line[1] == "/sha1")
                content = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();
            // Every reply closes the connection, so each connection carries exactly one request.
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n");
            // HEAD gets the same Content-Length but no body.
            if (line[0] != "HEAD")
                socket->write(content);
            socket->disconnectFromHost();
        });
    }
}

Fetched fetch(const QString &url, Via via, quint16 proxyPort, const QByteArray &postBody, int timeoutMs)
{
    QNetworkAccessManager manager;
    // Any other Via value goes straight to the URL with no proxy.
    if (via == Via::HttpProxy)
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    else if (via == Via::Socks5)
        manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxyPort));
    else
        manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    // The transfer timeout aborts the request if no data moves for timeoutMs.
    request.setTransferTimeout(timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    // A null body sends GET; a non-null one, even if empty, sends POST.
    QNetworkReply *reply = postBody.isNull() ? manager.get(request) : manager.post(request, postBody);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The event loop gets one second more than the transfer timeout before it gives up on its own.
    QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched out;
    if (!reply->isFinished()) {
        reply->abort();
        out.error = QStringLiteral("no answer in time");
    } else {
        // Without an HTTP response the status attribute is unset and reads as 0, and errorString
        // explains the failure.
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            out.error = reply->errorString();
    }
    delete reply;
    return out;
}
