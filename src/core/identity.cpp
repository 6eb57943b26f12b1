/*
 * Derives the device identifiers. A raw id is the salted MD5 hex of the adapter listing, or of a
 * random UUID when the listing is empty. getUserID returns the stored id, or derives one and
 * stores it in the background. getDeviceUniqueId encrypts that id with AES-128-GCM, using a key
 * and nonce taken from SHA-256 prefixes of build settings, and returns the ciphertext followed by
 * the 16-byte tag, in Base64. getDeviceInfo builds a display string from the login name and OS
 * name.
 */
#include "core/identity.h"
#include "build_settings.h"
#include "constants.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "platform/adapter_listing.h"
#include "platform/preferences_store.h"
#include "platform/system_info.h"

#include <QCryptographicHash>
#include <QUuid>
#include <openssl/evp.h>
#include <memory>
#include <stdexcept>

QCoro::Task<QString> getMacAddress()
{
    co_return AdapterListing::text();
}

QString calculateMd5(const QString &text)
{
    // Empty input gives an empty string, not the hash of the salt alone.
    if (text.isEmpty())
        return QString();
    // The salt is appended after the text, and the hex digest is always 32 characters.
    const QByteArray salted = text.toUtf8() + BuildSettings::string("identitySalt").toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
}

QCoro::Task<QString> getRawDeviceID()
{
    QCoro::Task<QString> listing = getMacAddress();
    QString source = co_await listing;
    // With the random fallback the id differs on each derivation, so only the stored copy keeps it
    // stable.
    if (source.isEmpty())
        source = QUuid::createUuid().toString(QUuid::WithoutBraces);
    co_return calculateMd5(source);
}

QCoro::Task<QString> getUserID(PreferencesStore &store)
{
    QCoro::Task<std::optional<QString>> read = store.getString(QString::fromLatin1(kUserIdKey));
    const std::optional<QString> stored = co_await read;
    // Any stored value is returned as it is, even an empty one.
    if (stored)
        co_return *stored;
    QCoro::Task<QString> derive = getRawDeviceID();
    const QString id = co_await derive;
    // A failed write only means the id is derived again at the next start.
    startDetached(store.setString(QString::fromLatin1(kUserIdKey), id), "storing the user id");
    co_return id;
}

QCoro::Task<QString> getDeviceUniqueId(PreferencesStore &store)
{
    QCoro::Task<QString> userId = getUserID(store);
    const QString id = co_await userId;
    // The nonce depends on VERSION, so the same user id gives a different result once VERSION
    // changes from "other".
    const QString nonceSeed = VERSION + BuildSettings::string("identityNonceSuffix");
    co_return QString::fromLatin1(aesGcmEncrypt(id, nonceSeed).toBase64());
}

QByteArray hashToUint8List(const QString &text, int length)
{
    // SHA-256 gives 32 bytes, so the prefix length must fall within 0..32.
    if (length < 0 || length > 32)
        throw std::invalid_argument("hashToUint8List: length must be 0..32");
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(length);
}

QByteArray aesGcmEncrypt(const QString &plainText, const QString &nonceSeed)
{
    // A 16-byte key selects AES-128, matching EVP_aes_128_gcm below.
    const QByteArray key = hashToUint8List(BuildSettings::string("identityPassphrase"), 16);
    const QByteArray nonce = hashToUint8List(nonceSeed, 12);
    const QByteArray plain = plainText.toUtf8();

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("AES-GCM: no cipher context");
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    // A 12-byte nonce is GCM's default IV length, so no length control is needed.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, k, iv) != 1)
        throw std::runtime_error("AES-GCM: init failed");

    // GCM output is as long as its input, so 16 extra bytes are enough for the tag.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    // Empty input skips the update; the output is then the 16-byte tag alone.
    if (!plain.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char *>(plain.constData()),
                             int(plain.size())) != 1)
        throw std::runtime_error("AES-GCM: encryption failed");
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), o + written, &tail) != 1)
        throw std::runtime_error("AES-GCM: finalisation failed");
    written += tail;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + written) != 1)
        throw std::runtime_error("AES-GCM: no tag");
    // Ciphertext plus tag: a 32-character id gives 48 bytes, which is 64 Base64 characters.
    out.truncate(written + 16);
    return out;
}

QCoro::Task<QString> getDeviceInfo()
{
    // The result reads as "login(OS name)".
    co_return SystemInfo::loginName() + QLatin1Char('(') + SystemInfo::osProductName() + QLatin1Char(')');
}
