#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The request line and headers of one HTTP/1.x request.
struct HttpHead
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;

    // Every value of a header, names compared without case.
    QList<QByteArray> values(const QByteArray &name) const;
    QByteArray value(const QByteArray &name) const;
};

enum class HeadStatus { Incomplete, Complete, Invalid };

// Takes one request head off the front of `buffer` once it is complete. Heads larger
// than 64 KiB are invalid.
HeadStatus takeRequestHead(QByteArray &buffer, HttpHead &head);

// Decodes one form or query value: "+" is a space, then percent escapes (UTF-8).
QString formDecode(QByteArrayView text);
// Splits "a=1&b=2" into decoded pairs; a repeated name keeps its first value.
QHash<QString, QString> parseForm(QByteArrayView text);
// The path of a request target as decoded segments: "/proxies/a%2Fb/delay" gives
// {"proxies", "a/b", "delay"}. The query is left out.
QStringList pathSegments(const QByteArray &target);
// The raw query of a request target, without "?".
QByteArray targetQuery(const QByteArray &target);
