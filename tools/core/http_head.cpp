/*
 * Parses the head of an HTTP/1.x request off the front of a buffer that grows as bytes arrive, and
 * offers header lookup plus helpers that split and decode request targets and form-encoded text.
 */
#include "http_head.h"

namespace {
constexpr qsizetype maxHeadSize = 64 * 1024;
}

QList<QByteArray> HttpHead::values(const QByteArray &name) const
{
    QList<QByteArray> out;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            out.append(value);
    return out;
}

QByteArray HttpHead::value(const QByteArray &name) const
{
    const QList<QByteArray> all = values(name);
    return all.isEmpty() ? QByteArray() : all.first();
}

HeadStatus takeRequestHead(QByteArray &buffer, HttpHead &head)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return buffer.size() > maxHeadSize ? HeadStatus::Invalid : HeadStatus::Incomplete;
    if (end > maxHeadSize)
        return HeadStatus::Invalid;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // The head and its blank line are removed before validation, so even an Invalid result
    // consumes them; whatever is left is body or later data.
    buffer.remove(0, end + 4);

    // The request line needs exactly three space-separated parts; a doubled space creates an empty
    // part and fails.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return HeadStatus::Invalid;
    head = HttpHead{requestLine[0], requestLine[1], requestLine[2], {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Lines are split on LF, and a trailing CR is dropped, so heads that use bare LF are
        // accepted too.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // A missing colon or an empty header name makes the whole head invalid.
        if (colon <= 0)
            return HeadStatus::Invalid;
        head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return HeadStatus::Complete;
}

QString formDecode(QByteArrayView text)
{
    QByteArray bytes = text.toByteArray();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

QHash<QString, QString> parseForm(QByteArrayView text)
{
    QHash<QString, QString> out;
    // Empty pairs such as the one in "a=1&&b=2" are skipped, and a name with no "=" gets a null
    // value.
    for (const QByteArray &pair : text.toByteArray().split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QString name = formDecode(eq < 0 ? pair : pair.left(eq));
        if (!out.contains(name))
            out.insert(name, eq < 0 ? QString() : formDecode(QByteArrayView(pair).sliced(eq + 1)));
    }
    return out;
}

QStringList pathSegments(const QByteArray &target)
{
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    QStringList out;
    for (const QByteArray &segment : path.split('/'))
        if (!segment.isEmpty())
            out.append(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)));
    return out;
}

QByteArray targetQuery(const QByteArray &target)
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}
