#pragma once
// Bootstrap packages and a PEP 503 package index on loopback, for tests:
//
//   QByteArray gz = bootstrapPackage(R"({"api_url": []})");   // real .tar.gz, top folder first
//   PackageIndexServer index;                                  // 127.0.0.1 only
//   index.putFile("/files/p.tar.gz", gz);
//   index.putPage("/simple/abcdfu1234/", {{"../../files/p.tar.gz", "p.tar.gz"}});
//   index.base("/mirror-a");                                   // "http://127.0.0.1:<port>/mirror-a"
//   index.targets();                                           // request targets, in arrival order
//
// Any path not put answers 404. Point a host build setting at base("/<prefix>") and put
// pages under "/<prefix>/..." to serve several hosts from one server and see the order
// in which they were asked.
#include "http_fixtures.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

struct TarEntry
{
    enum Kind { File, Directory, Symlink, Hardlink, CharDevice, Fifo };
    QString name;
    Kind kind = File;
    QByteArray data;   // File only
    QString target;    // Symlink and Hardlink
};

// A gzip-compressed pax tar holding the entries in order, names as given (absolute
// names and ".." steps are kept, to build hostile archives).
QByteArray buildTarGz(const QList<TarEntry> &entries);

// A source distribution as the service publishes it: "<topDir>/", "<topDir>/PKG-INFO",
// "<topDir>/abcdfu8964/" and "<topDir>/abcdfu8964/data.json" holding `document`.
QByteArray bootstrapPackage(const QByteArray &document, const QString &topDir = QStringLiteral("abcdfu1234-1.0.0"));

// A PEP 503 project page: one <a href="..">text</a> per link, in order (both HTML-escaped).
QByteArray indexPage(const QList<QPair<QString, QString>> &links);

class PackageIndexServer : public QObject
{
    Q_OBJECT
public:
    explicit PackageIndexServer(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>" followed by `prefix`.
    QString base(const QString &prefix = QString()) const;
    QString url(const QString &path) const { return base(path); }

    void put(const QString &path, FixtureReply reply);
    void putPage(const QString &path, const QList<QPair<QString, QString>> &links);
    void putFile(const QString &path, const QByteArray &bytes);

    // Request targets (path and query) in arrival order.
    QStringList targets() const;
    int count(const QString &path) const;
    SubscriptionServer &server() { return m_server; }

private:
    SubscriptionServer m_server;
    QHash<QString, FixtureReply> m_replies;
};
