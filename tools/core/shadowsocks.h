#pragma once
#include "outbound.h"

#include <QByteArray>
#include <QPointer>
#include <memory>
#include <optional>

struct evp_cipher_st;
struct evp_cipher_ctx_st;
class QTcpSocket;

// Shadowsocks AEAD (SIP004): a per-session subkey from HKDF-SHA1(key, salt, "ss-subkey"),
// then chunks of [sealed 2-byte length][sealed payload], each seal taking the next nonce.
namespace ss {

struct Method
{
    const evp_cipher_st *cipher = nullptr;
    int keySize = 0; // also the salt size
};

constexpr int tagSize = 16;
constexpr int maxPayload = 0x3FFF;

// aes-128-gcm, aes-256-gcm, chacha20-ietf-poly1305; nullopt for anything else.
std::optional<Method> findMethod(const QString &name);
// EVP_BytesToKey with MD5, as every Shadowsocks implementation derives the master key.
QByteArray passwordKey(const QByteArray &password, int keySize);
QByteArray sessionSubkey(const QByteArray &key, const QByteArray &salt);

// One direction's AEAD state: a fixed subkey and a little-endian nonce counter.
class Aead
{
public:
    Aead(const Method &method, const QByteArray &subkey, bool encrypt);
    ~Aead();
    Aead(const Aead &) = delete;
    Aead &operator=(const Aead &) = delete;
    // Appends `size` sealed bytes and their tag to `out`.
    void seal(const char *data, qsizetype size, QByteArray &out);
    // Opens `size` bytes followed by their tag into `out`; false when the tag does not match.
    bool open(const char *data, qsizetype size, char *out);

private:
    void nextNonce();
    evp_cipher_ctx_st *m_ctx;
    unsigned char m_nonce[12] = {};
};

// The sending side of a session: the salt goes out before the first chunk.
class Encoder
{
public:
    Encoder(const Method &method, const QByteArray &key);
    // A fixed salt makes the output reproducible; tests only.
    Encoder(const Method &method, const QByteArray &key, const QByteArray &salt);
    QByteArray encode(const char *data, qsizetype size);
    QByteArray encode(const QByteArray &data) { return encode(data.constData(), data.size()); }

private:
    QByteArray m_salt;
    Aead m_aead;
    bool m_saltSent = false;
};

// The receiving side: bytes in whatever pieces they arrive, plaintext out.
class Decoder
{
public:
    Decoder(const Method &method, const QByteArray &key);
    // Appends what can be opened so far; false once the stream is corrupt (then for good).
    bool feed(const QByteArray &bytes, QByteArray &plain);

private:
    Method m_method;
    QByteArray m_key;
    QByteArray m_pending;
    std::unique_ptr<Aead> m_aead;
    int m_payload = -1; // length of the chunk whose payload is awaited
    bool m_broken = false;
};

} // namespace ss

// The plaintext side of a Shadowsocks session over a connected socket (which it owns).
class ShadowsocksStream : public QIODevice
{
    Q_OBJECT
public:
    ShadowsocksStream(QTcpSocket *socket, const ss::Method &method, const QByteArray &key, const Destination &to);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void onReadyRead();
    void decode();
    void onDisconnected();

    QPointer<QTcpSocket> m_socket;
    ss::Encoder m_encoder;
    ss::Decoder m_decoder;
    QByteArray m_plain;
    qsizetype m_plainPos = 0;
    bool m_ended = false;
    bool m_decodeQueued = false;
};

class ShadowsocksOutbound final : public Outbound
{
public:
    ShadowsocksOutbound(const QJsonObject &config, const ss::Method &method);
    void dial(const Destination &to, DialDone done) override;

private:
    QString m_server;
    quint16 m_port = 0;
    ss::Method m_method;
    QByteArray m_key;
};

// Methods this core lacks (2022 ones, stream ciphers, plugins) make a refusing outbound.
std::unique_ptr<Outbound> makeShadowsocksOutbound(const QJsonObject &config);
