/*
 * Refreshes a profile from its source. For typed-in content, update() re-parses the text directly.
 * For a remote profile it raises the loading flag, downloads the subscription, applies the account
 * headers in a fixed order, decodes the body by its declared charset, stores it as data and parses
 * it on a worker thread into the node list and profile type. Network errors become localised
 * APPException messages prefixed with the profile's name, while parse and format errors propagate
 * as they are. The loading flag is lowered before any failure is rethrown.
 */
#include "core/parser/vuz.h"
#include "core/profile_parser.h"
#include "core/utils.h"
#include "foundation/log.h"
#include "foundation/result.h"
#include "l10n/app_localizations.h"
#include "models/profile_item.h"

#include <QCoroFuture>
#include <QStringConverter>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <stdexcept>

namespace {

// Sent as the User-Agent of every subscription download.
constexpr auto kUserAgent = "sing-box/clash/clash-meta/mihomo/lumora";

// Carries either the parse result or the worker's exception back to the coroutine, since the
// worker has no caller it could throw into.
struct ParseOutcome
{
    ProfileRes res;
    std::exception_ptr error;
};

// A plain function makes the future, so no capturing lambda lives in a co_await.
QFuture<ParseOutcome> parseInBackground(QString text)
{
    // The text is moved into the worker, so the coroutine no longer holds its own copy once the
    // job starts.
    return QtConcurrent::run([text = std::move(text)] {
        ParseOutcome out;
        try {
            const QByteArray utf8 = text.toUtf8();
            // The view points into utf8, which stays alive until parseOutbounds returns.
            out.res = parseOutbounds(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
}

// Rethrows what the worker threw; the localised message is made here, on the caller's thread.
QCoro::Task<ProfileRes> parseContent(QString text)
{
    QFuture<ParseOutcome> job = parseInBackground(std::move(text));
    // The coroutine suspends here and resumes once the worker has finished.
    ParseOutcome outcome = co_await job;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // Any exception from requireOutbounds propagates to the caller unchanged.
    co_return requireOutbounds(std::move(outcome.res));
}

QString networkFailedText()
{
    return inlineText(QStringLiteral("Network Failed."), QStringLiteral("无法获取最新订阅内容"),
                      QStringLiteral("無法取得最新訂閱內容"));
}

QString tooLargeText()
{
    return inlineText(QStringLiteral("The subscription is larger than 64 MiB."), QStringLiteral("订阅内容超过 64 MiB"),
                      QStringLiteral("訂閱內容超過 64 MiB"));
}

QString notHttpText()
{
    return inlineText(QStringLiteral("Only http and https subscription addresses can be downloaded."),
                      QStringLiteral("仅支持下载 http 或 https 订阅地址"), QStringLiteral("僅支援下載 http 或 https 訂閱地址"));
}

// Header values are bytes; servers that send UTF-8 file names get them back intact.
QString headerText(const QByteArray &value)
{
    // The whole value is decoded without state. If any byte sequence is invalid UTF-8, the value
    // is read as Latin-1 instead, so no header is dropped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(value);
    return utf8.hasError() ? QString::fromLatin1(value) : text;
}

ProfileItem::ResponseHeaders headerMap(const HttpReply &reply)
{
    ProfileItem::ResponseHeaders map;
    for (const auto &h : reply.headers) {
        // Names are lower-cased, which is why the parse methods look them up in lower case.
        const QString name = QString::fromLatin1(h.first).toLower();
        const QString value = headerText(h.second);
        // Repeated headers read as one list, as HTTP allows.
        auto it = map.find(name);
        if (it == map.end())
            map.insert(name, value);
        else
            *it += QStringLiteral(", ") + value;
    }
    return map;
}

QString charsetOf(const QString &contentType)
{
    // Skips the media type and scans the ';' parameters for charset, case-insensitively:
    // 'text/plain; Charset="utf-8"' gives utf-8. The first charset found wins, and no charset
    // gives an empty string.
    const QStringList parts = contentType.split(QLatin1Char(';'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (parts[i].left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = parts[i].mid(eq + 1).trimmed();
        // Only a matching pair of surrounding quotes is stripped; a lone quote is kept.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QString percentDecodeUtf8(const QString &text, bool *ok)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        // Setting bit 0x20 folds 'A' to 'F' into lower case, so both cases read as hex digits.
        c = static_cast<char>(c | 0x20);
        return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.append(in[i]);
            continue;
        }
        // A '%' needs two hex digits after it. A "%2" at the end or a "%zz" makes the whole decode
        // fail and return empty.
        if (i + 2 >= in.size() || hex(in[i + 1]) < 0 || hex(in[i + 2]) < 0) {
            *ok = false;
            return {};
        }
        // "a%20b" yields the bytes a, 0x20, b. The bytes are decoded as UTF-8 only after every
        // escape is undone, so a multibyte character spread over several escapes comes out whole.
        out.append(static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2])));
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(out);
    *ok = !utf8.hasError();
    return *ok ? decoded : QString();
}

std::runtime_error formatError(const QString &what, const QString &value)
{
    // The message quotes the offending value, passed through vuz::bounded with a limit of 80.
    return std::runtime_error(QStringLiteral("FormatException: %1 \"%2\"")
                                  .arg(what, QString::fromStdString(vuz::bounded(value.toStdString(), 80)))
                                  .toStdString());
}

QCoro::Task<> download(ProfileItem *profile, QString language)
{
    // isPaid only checks that content is non-empty; for a remote profile, content is the
    // subscription address.
    if (!profile->isPaid())
        throw APPException(QStringLiteral("profile is empty."));
    // StrictMode reports malformed addresses as invalid instead of fixing them up.
    const QUrl uri(profile->content(), QUrl::StrictMode);
    if (!uri.isValid())
        throw std::runtime_error("FormatException: the subscription address is not a valid URI");
    // Anything but http(s) would have the network layer read local files or shares.
    if (!isHttpUrl(uri))
        throw APPException(QStringLiteral("[") + profile->name() + QStringLiteral("] ") + notHttpText());

    // The language is sent UTF-8 encoded in a VPN-Language header.
    const HttpHeaders headers = {{QByteArrayLiteral("User-Agent"), QByteArray(kUserAgent)},
                                 {QByteArrayLiteral("VPN-Language"), language.toUtf8()}};
    HttpReply reply;
    bool tooLarge = false;
    bool failed = false;
    // The catch blocks only record the error; the localised APPException is thrown after them. An
    // HttpException can mark the body as too large, which selects the 64 MiB message.
    try {
        QCoro::Task<HttpReply> get = httpGet(uri, headers);
        reply = co_await get;
    } catch (const HttpException &e) {
        qCCritical(lcProfile).noquote() << "subscription download failed:" << e.what();
        failed = true;
        tooLarge = e.tooLarge();
    } catch (const std::exception &e) {
        qCCritical(lcProfile).noquote() << "subscription download failed:" << e.what();
        failed = true;
    }
    if (failed)
        throw APPException(QStringLiteral("[") + profile->name() + QStringLiteral("] ")
                           + (tooLarge ? tooLargeText() : networkFailedText()));

    // If parseSubscriptionUserInfo throws on a non-integer, the later headers, the data and the
    // nodes stay as they were, while total, used and expiredDate already hold their reset or
    // partly read values.
    const ProfileItem::ResponseHeaders map = headerMap(reply);
    profile->parseSubscriptionUserInfo(map);
    profile->parseWebUrl(map);
    profile->parseUpdateInterval(map);
    profile->parseName(map);

    // A body that is invalid in its declared charset throws here, before data is replaced.
    QString data = ProfileItem::decodeBody(reply.body, map.value(QStringLiteral("content-type")));
    // The raw bytes are released before the parse, so only the decoded text stays in memory while
    // it runs.
    reply.body.clear();
    // data is stored before parsing, so it holds the new text even when the parse then fails and
    // the nodes stay unchanged.
    profile->setData(data);

    QCoro::Task<ProfileRes> parse = parseContent(std::move(data));
    ProfileRes res = co_await parse;
    // Nodes and type change only after a successful parse.
    profile->setNodes(std::move(res.outbounds));
    profile->setProfileType(res.profileType);
}

} // namespace

QCoro::Task<> ProfileItem::update(QString language)
{
    qCInfo(lcProfile).noquote() << QStringLiteral("updating profile: ") + m_name;
    // The update time is set first, so it moves forward even when the update then fails.
    refreshUpdateTime();
    // A local profile's content is the configuration itself, so it is parsed without the loading
    // flag or any network access.
    if (m_contentType == ProfileContentType::local) {
        QCoro::Task<ProfileRes> parse = parseContent(m_content);
        ProfileRes res = co_await parse;
        setNodes(std::move(res.outbounds));
        setProfileType(res.profileType);
        co_return;
    }
    setIsLoading(true);
    // The failure is held and rethrown only after setIsLoading(false), so the flag drops whether
    // the download succeeds or not.
    std::exception_ptr failure;
    try {
        QCoro::Task<> job = download(this, std::move(language));
        co_await job;
    } catch (...) {
        failure = std::current_exception();
    }
    setIsLoading(false);
    if (failure)
        std::rethrow_exception(failure);
}

void ProfileItem::parseSubscriptionUserInfo(const ResponseHeaders &headers)
{
    const auto it = headers.constFind(QStringLiteral("subscription-userinfo"));
    if (it == headers.constEnd())
        return;
    // A present header resets all three values before reading, so any key missing from it becomes
    // 0.
    setTotal(0);
    setUsed(0);
    setExpiredDate(0);
    const QStringList pieces = it->split(QLatin1Char(';'));
    for (const QString &raw : pieces) {
        // Pieces without exactly one '=' are skipped, and an empty value counts as 0.
        const QStringList kv = raw.trimmed().split(QLatin1Char('='));
        if (kv.size() != 2)
            continue;
        const QString key = kv[0].trimmed();
        QString text = kv[1].trimmed();
        if (text.isEmpty())
            text = QStringLiteral("0");
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 10);
        // A non-integer throws, and keys read earlier in the same header stay applied.
        if (!ok)
            throw formatError(QStringLiteral("not an integer:"), text);
        // "upload=10; download=20; total=100; expire=0" gives used 30, total 100 and no expiry;
        // unknown keys are ignored.
        if (key == QLatin1String("total")) {
            setTotal(value);
        } else if (key == QLatin1String("upload") || key == QLatin1String("download")) {
            // Wraps like a 64-bit counter rather than overflowing.
            setUsed(static_cast<qint64>(static_cast<quint64>(used()) + static_cast<quint64>(value)));
        } else if (key == QLatin1String("expire")) {
            setExpiredDate(value);
        }
    }
}

void ProfileItem::parseWebUrl(const ResponseHeaders &headers)
{
    const auto it = headers.constFind(QStringLiteral("profile-web-page-url"));
    if (it == headers.constEnd())
        return;
    // A present header clears the old address first, so an invalid one leaves webUrl empty rather
    // than stale.
    setWebUrl(QString());
    const QUrl url(*it, QUrl::StrictMode);
    if (!url.isValid()) {
        qCInfo(lcProfile) << "profile-web-page-url is not a URI; left empty";
        return;
    }
    // Stored fully encoded, with '.' and '..' path segments resolved.
    setWebUrl(url.toString(QUrl::FullyEncoded | QUrl::NormalizePathSegments));
}

void ProfileItem::parseUpdateInterval(const ResponseHeaders &headers)
{
    const auto it = headers.constFind(QStringLiteral("profile-update-interval"));
    if (it == headers.constEnd())
        return;
    // Preset to 1 hour, so a non-numeric value still leaves automatic updates on; "24" gives 24
    // hours and "0" turns them off.
    setUpdateInterval(1);
    bool ok = false;
    const qint64 hours = it->toLongLong(&ok, 10);
    if (!ok) {
        qCInfo(lcProfile) << "profile-update-interval is not a number; 1 hour kept";
        return;
    }
    setUpdateInterval(hours);
}

void ProfileItem::parseName(const ResponseHeaders &headers)
{
    // A name the user gave is never replaced by the server's.
    if (!m_name.isEmpty() && isPaid())
        return;
    const auto it = headers.constFind(QStringLiteral("content-disposition"));
    if (it != headers.constEnd())
        setName(parseFileNameFromContentDisposition(*it));
    if (m_name.isEmpty())
        setName(QStringLiteral("Unknow"));
}

QString ProfileItem::parseFileNameFromContentDisposition(const QString &text)
{
    const QLatin1String extended("filename*=");
    qsizetype at = text.indexOf(extended);
    if (at >= 0) {
        QString rest = text.mid(at + extended.size()).trimmed();
        // Only the UTF-8 form, in these two spellings, is decoded. Any other charset falls through
        // to a plain filename=, which indexOf does not find inside "filename*=" because of the
        // '*'.
        if (rest.startsWith(QLatin1String("UTF-8''")) || rest.startsWith(QLatin1String("utf-8''"))) {
            rest = rest.mid(7);
            const qsizetype semi = rest.indexOf(QLatin1Char(';'));
            if (semi >= 0)
                rest.truncate(semi);
            bool ok = false;
            // The value ends at the next ';': "filename*=UTF-8''a%20b; x" gives "a b". A bad
            // escape returns empty without trying filename=.
            const QString name = percentDecodeUtf8(rest.trimmed(), &ok);
            if (!ok) {
                qCCritical(lcProfile) << "content-disposition: bad percent-encoding in filename*";
                return {};
            }
            return name;
        }
    }
    const QLatin1String plain("filename=");
    at = text.indexOf(plain);
    if (at < 0)
        return {};
    QString rest = text.mid(at + plain.size()).trimmed();
    if (rest.startsWith(QLatin1Char('"'))) {
        const qsizetype close = rest.indexOf(QLatin1Char('"'), 1);
        if (close < 0) {
            qCCritical(lcProfile) << "content-disposition: file name without closing quote";
            return {};
        }
        // A quoted name ends at the next quote, with no backslash escapes: 'filename="my
        // sub.yaml"' gives my sub.yaml.
        return rest.mid(1, close - 1);
    }
    // An unquoted name runs to the next ';' and is trimmed.
    const qsizetype semi = rest.indexOf(QLatin1Char(';'));
    if (semi >= 0)
        rest.truncate(semi);
    return rest.trimmed();
}

QString ProfileItem::decodeBody(const QByteArray &body, const QString &contentType)
{
    const QString charset = charsetOf(contentType);
    // With no declared charset the bytes are read as Latin-1, one character per byte, which cannot
    // fail.
    if (charset.isEmpty())
        return QString::fromLatin1(body);
    const QByteArray name = charset.toLatin1();
    if (charset.compare(QLatin1String("us-ascii"), Qt::CaseInsensitive) == 0
        || charset.compare(QLatin1String("ascii"), Qt::CaseInsensitive) == 0) {
        // US-ASCII is checked by hand: any byte above 0x7F throws, and otherwise Latin-1 reads the
        // body exactly.
        for (char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                throw std::runtime_error("the body is not valid US-ASCII");
        return QString::fromLatin1(body);
    }
    // "System"/"Locale" name this machine's charset, not one a server can mean.
    const auto known = QStringConverter::encodingForName(name.constData());
    if (known && *known == QStringConverter::System)
        return QString::fromLatin1(body);
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    // Charset names Qt does not know leave the decoder invalid, and the body falls back to Latin-1
    // instead of failing.
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    QString text = decoder.decode(body);
    // Bytes that are invalid in a known charset throw, and the message names that charset.
    if (decoder.hasError())
        throw std::runtime_error("the body is not valid " + vuz::bounded(name.toStdString(), 40));
    return text;
}
