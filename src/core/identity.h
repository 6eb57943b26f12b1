#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QString>

class PreferencesStore;

// Device identity sent to the service. The salt, passphrase and nonce suffix are the
// build settings "identitySalt", "identityPassphrase" and "identityNonceSuffix"; they
// must equal the service's.

// Preferences key of the user id.
inline constexpr const char *kUserIdKey = "lumora_user_id";

// The machine's network adapter listing (AdapterListing::text), or "".
QCoro::Task<QString> getMacAddress();
// "" for "", else lower-case hex MD5 of the UTF-8 text followed by the identity salt.
QString calculateMd5(const QString &text);
// A freshly derived user id: from the adapter listing, or a random UUID without one.
QCoro::Task<QString> getRawDeviceID();
// The stored user id, used as stored; derived and stored (without waiting for the
// write) the first time. Store failures go to the caller.
QCoro::Task<QString> getUserID(PreferencesStore &store);
// Base64 of aesGcmEncrypt(user id, VERSION + nonce suffix).
QCoro::Task<QString> getDeviceUniqueId(PreferencesStore &store);
// AES-128-GCM, key from the passphrase, nonce from `nonceSeed`, no associated data:
// ciphertext followed by the 16-byte tag.
QByteArray aesGcmEncrypt(const QString &plainText, const QString &nonceSeed);
// The first `length` bytes (0..32) of SHA-256 of the UTF-8 text.
QByteArray hashToUint8List(const QString &text, int length);
// Login name + "(" + operating system product name + ")".
QCoro::Task<QString> getDeviceInfo();
