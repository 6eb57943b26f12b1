#pragma once
#include <QCoroTask>
#include <QLocale>
#include <QString>

// Process-wide values shared by the core, downloads and the window.
// Port of the core's direct inbound; always equal to GlobalProvider::directAPIPort once known.
extern int directAPIPortMirror;
// The window's lifecycle state; the core loop only polls while it is "resumed".
extern QString appLifecycleState;

// One-second pause that paces the core loop and its probes.
QCoro::Task<> delay();
// A free TCP port on 127.0.0.1, assigned by the system; throws if no socket can be opened.
QCoro::Task<int> getUnusedPort();
// Random version-4 UUID, lower-case, without dashes (32 hex characters).
QString uuidWithoutBash();
// Maps any language setting to one of the three UI locales: zh_CN, zh_HK or en_US.
QLocale parseLocale(const QString &text);

// ---- The shared GET: through the core's direct inbound first, then directly ----
#include "core/net.h"

#include <QUrl>
#include <stdexcept>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Each attempt may take this long in all, body included.
inline constexpr std::chrono::milliseconds kHttpGetDeadline{5000};
// A larger body fails instead of filling memory.
inline constexpr qint64 kMaxResponseBytes = qint64(64) << 20;

// A GET that gave no response: refused, timed out, TLS failure, a body over the cap,
// or a URL that is not http or https. The text never holds the URL (it may carry a token).
class HttpException : public std::runtime_error
{
public:
    explicit HttpException(const QString &reason, bool tooLarge = false)
        : std::runtime_error(reason.toStdString()), m_tooLarge(tooLarge) {}
    bool tooLarge() const { return m_tooLarge; }

private:
    bool m_tooLarge;
};

// Only these are ever fetched; QNetworkAccessManager would also read file:, data: and qrc:.
bool isHttpUrl(const QUrl &url);

// GET through the HTTP proxy at `proxy` ("host:port"). The reply's header names are
// lower-case; any HTTP status counts as a response. Throws HttpException.
QCoro::Task<HttpReply> fetchWithProxy(QUrl uri, HttpHeaders headers, QString proxy);
// fetchWithProxy through 127.0.0.1:directAPIPortMirror; when that fails (also when the
// core is not running) the failure is logged and a direct GET is made instead.
QCoro::Task<HttpReply> httpGet(QUrl uri, HttpHeaders headers = {});
