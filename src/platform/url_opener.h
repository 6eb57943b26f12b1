#pragma once
#include <QString>
#include <QUrl>

// Hands an address to the default browser. Only http and https are ever handed
// over; anything else is refused and logged.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // The address has already passed the scheme check.
    virtual void open(const QUrl &url) = 0;
};

// The process-wide opener: the desktop's browser unless a test installed its own.
UrlOpener &urlOpener();
// Installs `opener` (not owned; nullptr restores the desktop's).
void setUrlOpener(UrlOpener *opener);

// Opens `address` without waiting for the outcome; false when it was refused.
bool openInBrowser(const QString &address);
