#include "platform/url_opener.h"
#include "core/utils.h"
#include "foundation/log.h"

#include <QDesktopServices>

namespace {

class DesktopUrlOpener final : public UrlOpener
{
public:
    void open(const QUrl &url) override
    {
        if (!QDesktopServices::openUrl(url))
            qCWarning(lcService) << "the browser did not take the address";
    }
};

UrlOpener *g_override = nullptr;

} // namespace

UrlOpener &urlOpener()
{
    static DesktopUrlOpener desktop;
    return g_override ? *g_override : desktop;
}

void setUrlOpener(UrlOpener *opener)
{
    g_override = opener;
}

bool openInBrowser(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!isHttpUrl(url)) {
        // The address comes from outside (bootstrap document, price list); a
        // file: or custom scheme would start a local program.
        qCWarning(lcService).noquote() << "refused to open a non-http address, scheme:" << url.scheme();
        return false;
    }
    urlOpener().open(url);
    return true;
}
