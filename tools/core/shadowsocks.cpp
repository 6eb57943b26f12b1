/*
 * Implements the client side of Shadowsocks AEAD streams. A long-term key comes from the password
 * through repeated MD5, and each direction derives its own subkey from that key and a salt with
 * HKDF-SHA1. Data travels in chunks, each made of a sealed two-byte length and a sealed payload,
 * and every seal uses the next nonce. ShadowsocksStream wraps a connected socket as a QIODevice:
 * writes go through the Encoder, whose first output carries the salt and the destination, and
 * reads come from the Decoder, which pauses while unread plaintext is above a high-water mark.
 */
#include "shadowsocks.h"
#include "proxy_outbounds.h"

#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace {
// Decoding pauses while this much plaintext waits unread, and the socket's read buffer is set to
// half of it.
constexpr qsizetype plainHighWater = 512 * 1024;
}

namespace ss {

// The key size also serves as the salt size, both for the salt the Encoder sends and for the salt
// the Decoder expects.
std::optional<Method> findMethod(const QString &name)
{
    if (name == QLatin1String("aes-128-gcm"))
        return Method{EVP_aes_128_gcm(), 16};
    if (name == QLatin1String("aes-256-gcm"))
        return Method{EVP_aes_256_gcm(), 32};
    if (name == QLatin1String("chacha20-ietf-poly1305"))
        return Method{EVP_chacha20_poly1305(), 32};
    return std::nullopt;
}

QByteArray passwordKey(const QByteArray &password, int keySize)
{
    // EVP_BytesToKey's rounds, without its ties to a cipher's key length: MD5(previous + password).
    QByteArray key;
    QByteArray previous;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Each round hashes the previous digest followed by the password. With 16-byte MD5 digests, a
    // 32-byte key is MD5(password) followed by MD5(MD5(password) + password), and a 16-byte key is
    // the first digest alone.
    while (key.size() < keySize) {
        const QByteArray input = previous + password;
        EVP_Digest(input.constData(), size_t(input.size()), digest, &length, EVP_md5(), nullptr);
        previous = QByteArray(reinterpret_cast<const char *>(digest), int(length));
        key += previous;
    }
    return key.left(keySize);
}

QByteArray sessionSubkey(const QByteArray &key, const QByteArray &salt)
{
    // The subkey is as long as the key; a derivation that fails or returns another length throws,
    // after the context has been freed.
    QByteArray out(key.size(), Qt::Uninitialized);
    size_t length = size_t(out.size());
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    static const unsigned char info[] = "ss-subkey";
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha1()) > 0
        && EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size())) > 0
        && EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char *>(key.constData()), int(key.size())) > 0
        && EVP_PKEY_CTX_add1_hkdf_info(ctx, info, int(sizeof(info) - 1)) > 0
        && EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char *>(out.data()), &length) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || length != size_t(out.size()))
        throw std::runtime_error("HKDF-SHA1 failed");
    return out;
}

Aead::Aead(const Method &method, const QByteArray &subkey, bool encrypt)
    : m_ctx(EVP_CIPHER_CTX_new())
{
    // Only the cipher, the key and the direction are fixed here; seal and open supply the nonce on
    // each call.
    if (!m_ctx
        || EVP_CipherInit_ex(m_ctx, method.cipher, nullptr, reinterpret_cast<const unsigned char *>(subkey.constData()), nullptr,
                             encrypt ? 1 : 0)
            <= 0)
        throw std::runtime_error("AEAD set-up failed");
}

Aead::~Aead()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

void Aead::nextNonce()
{
    // Increments the nonce as a little-endian counter: the first byte rises, and a byte that wraps
    // to 0 carries into the next, so ff 00 becomes 00 01.
    for (unsigned char &byte : m_nonce)
        if (++byte != 0)
            break;
}

void Aead::seal(const char *data, qsizetype size, QByteArray &out)
{
    // Appends the ciphertext and then its tag to out. Each seal uses one nonce and then advances
    // it, so the peer must open the blocks in the same order.
    const qsizetype at = out.size();
    out.resize(at + size + tagSize);
    auto *dst = reinterpret_cast<unsigned char *>(out.data() + at);
    int written = 0;
    int last = 0;
    if (EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, nullptr, m_nonce) <= 0
        || EVP_EncryptUpdate(m_ctx, dst, &written, reinterpret_cast<const unsigned char *>(data), int(size)) <= 0
        || EVP_EncryptFinal_ex(m_ctx, dst + written, &last) <= 0
        || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_GET_TAG, tagSize, dst + size) <= 0)
        throw std::runtime_error("AEAD seal failed");
    nextNonce();
}

bool Aead::open(const char *data, qsizetype size, char *out)
{
    auto *dst = reinterpret_cast<unsigned char *>(out);
    int written = 0;
    int last = 0;
    // The tag is expected right after the size ciphertext bytes, so the caller must supply size
    // plus tagSize bytes.
    auto *tag = const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(data + size));
    const bool ok = EVP_DecryptInit_ex(m_ctx, nullptr, nullptr, nullptr, m_nonce) > 0
        && EVP_DecryptUpdate(m_ctx, dst, &written, reinterpret_cast<const unsigned char *>(data), int(size)) > 0
        && EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_TAG, tagSize, tag) > 0
        && EVP_DecryptFinal_ex(m_ctx, dst + written, &last) > 0;
    // The nonce advances even when authentication fails; the Decoder treats any failure as the end
    // of the stream.
    nextNonce();
    return ok;
}

namespace {
QByteArray randomSalt(int size)
{
    QByteArray salt(size, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), size) != 1)
        throw std::runtime_error("no random bytes for a salt");
    return salt;
}
}

Encoder::Encoder(const Method &method, const QByteArray &key)
    : Encoder(method, key, randomSalt(method.keySize))
{
}

Encoder::Encoder(const Method &method, const QByteArray &key, const QByteArray &salt)
    : m_salt(salt)
    , m_aead(method, sessionSubkey(key, salt), true)
{
}

QByteArray Encoder::encode(const char *data, qsizetype size)
{
    QByteArray out;
    // Splits the data into chunks of at most maxPayload. The reserve counts the salt once, plus
    // for each chunk two length bytes and two tags.
    const qsizetype chunks = (size + maxPayload - 1) / maxPayload;
    out.reserve((m_saltSent ? 0 : m_salt.size()) + size + chunks * (2 + 2 * tagSize));
    // Only the first call emits the salt; an empty first call returns the salt alone.
    if (!m_saltSent) {
        out += m_salt;
        m_saltSent = true;
    }
    for (qsizetype at = 0; at < size; at += maxPayload) {
        const qsizetype n = qMin<qsizetype>(maxPayload, size - at);
        const char length[2] = {char(n >> 8), char(n & 0xFF)};
        m_aead.seal(length, 2, out);
        m_aead.seal(data + at, n, out);
    }
    return out;
}

Decoder::Decoder(const Method &method, const QByteArray &key)
    : m_method(method)
    , m_key(key)
{
}

bool Decoder::feed(const QByteArray &bytes, QByteArray &plain)
{
    // A failed authentication is permanent: every later call returns false without reading
    // anything.
    if (m_broken)
        return false;
    m_pending += bytes;
    qsizetype at = 0;
    // Input is held until the whole salt has arrived; its first keySize bytes then set up the
    // receiving cipher.
    if (!m_aead) {
        if (m_pending.size() < m_method.keySize)
            return true;
        m_aead = std::make_unique<Aead>(m_method, sessionSubkey(m_key, m_pending.left(m_method.keySize)), false);
        at = m_method.keySize;
    }
    for (;;) {
        // m_payload is -1 while a length block is awaited and holds the decoded length while its
        // payload is awaited, so a chunk split across calls resumes where it stopped.
        if (m_payload < 0) {
            if (m_pending.size() - at < 2 + tagSize)
                break;
            unsigned char length[2];
            if (!m_aead->open(m_pending.constData() + at, 2, reinterpret_cast<char *>(length))) {
                m_broken = true;
                return false;
            }
            // The top two bits are reserved; a sender setting them is not speaking SIP004.
            m_payload = (length[0] << 8) | length[1];
            if (m_payload > maxPayload) {
                m_broken = true;
                return false;
            }
            at += 2 + tagSize;
        }
        if (m_pending.size() - at < m_payload + tagSize)
            break;
        const qsizetype start = plain.size();
        plain.resize(start + m_payload);
        // On failure the partly written tail is cut off again, so plain keeps only authenticated
        // bytes.
        if (!m_aead->open(m_pending.constData() + at, m_payload, plain.data() + start)) {
            plain.resize(start);
            m_broken = true;
            return false;
        }
        at += m_payload + tagSize;
        m_payload = -1;
    }
    // Consumed bytes are dropped in one step at the end; an incomplete chunk stays buffered for
    // the next call.
    m_pending.remove(0, at);
    return true;
}

} // namespace ss

ShadowsocksStream::ShadowsocksStream(QTcpSocket *socket, const ss::Method &method, const QByteArray &key, const Destination &to)
    : m_socket(socket)
    , m_encoder(method, key)
    , m_decoder(method, key)
{
    // The socket becomes a child of the stream, so deleting the stream deletes the socket.
    socket->setParent(this);
    // Bounded on both sides: the socket buffers little, and decoding waits while the reader lags.
    socket->setReadBufferSize(plainHighWater / 2);
    // Opened Unbuffered, so QIODevice keeps no read buffer of its own and every read comes from
    // m_plain through readData.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    connect(socket, &QTcpSocket::readyRead, this, &ShadowsocksStream::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &QIODevice::bytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &ShadowsocksStream::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
    // The address goes out at once: a server that speaks first still hears from us.
    socket->write(m_encoder.encode(socksAddress(to)));
}

qint64 ShadowsocksStream::bytesAvailable() const
{
    return m_plain.size() - m_plainPos + QIODevice::bytesAvailable();
}

qint64 ShadowsocksStream::bytesToWrite() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

qint64 ShadowsocksStream::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_plain.size() - m_plainPos);
    memcpy(data, m_plain.constData() + m_plainPos, size_t(n));
    m_plainPos += n;
    if (m_plainPos == m_plain.size()) {
        m_plain.clear();
        m_plainPos = 0;
    }
    // When plaintext is below the high-water mark and ciphertext is still waiting in the socket,
    // one queued decode is scheduled. The flag stops repeated reads from queuing more than one,
    // and the queue makes the decode run after this read returns.
    if (m_socket && m_socket->bytesAvailable() > 0 && m_plain.size() - m_plainPos < plainHighWater && !m_decodeQueued) {
        m_decodeQueued = true;
        QMetaObject::invokeMethod(this, &ShadowsocksStream::onReadyRead, Qt::QueuedConnection);
    }
    return n;
}

qint64 ShadowsocksStream::writeData(const char *data, qint64 size)
{
    // Refuses writes once the socket is not connected; otherwise the whole input counts as
    // written, because its encoded form is queued on the socket.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    m_socket->write(m_encoder.encode(data, size));
    return size;
}

void ShadowsocksStream::onReadyRead()
{
    m_decodeQueued = false;
    // At or above the high-water mark the ciphertext stays in the socket until readData asks for
    // more.
    if (m_plain.size() - m_plainPos < plainHighWater)
        decode();
}

void ShadowsocksStream::decode()
{
    if (!m_socket || m_ended)
        return;
    // Drops the already-read prefix, so m_plain holds only unread plaintext before new data is
    // appended.
    if (m_plainPos > 0) {
        m_plain.remove(0, m_plainPos);
        m_plainPos = 0;
    }
    const qsizetype kept = m_plain.size();
    if (!m_decoder.feed(m_socket->readAll(), m_plain)) {
        // A forged or corrupt stream: nothing more of it is believed.
        setErrorString(QStringLiteral("shadowsocks: authentication of the server's data failed"));
        m_ended = true;
        // The socket's signals are cut first, so the abort cannot reach onDisconnected and report
        // a normal end.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        close();
        return;
    }
    // readyRead fires only when plaintext grew; a partial chunk gives no signal.
    if (m_plain.size() > kept)
        emit readyRead();
}

void ShadowsocksStream::onDisconnected()
{
    if (m_ended)
        return;
    // Bytes still in the socket are decoded first, regardless of the high-water mark, and that
    // decode can itself end the stream on a failed check.
    decode();
    if (m_ended)
        return;
    m_ended = true;
    emit readChannelFinished();
    close();
}

void ShadowsocksStream::close()
{
    if (!isOpen())
        return;
    QIODevice::close();
    // A graceful disconnect lets already queued encrypted writes go out, unlike the abort used on
    // a failed check.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
}

// The long-term key is derived once, here, and reused by every dial.
ShadowsocksOutbound::ShadowsocksOutbound(const QJsonObject &config, const ss::Method &method)
    : Outbound(config)
    , m_server(config.value(QStringLiteral("server")).toString())
    , m_port(quint16(config.value(QStringLiteral("server_port")).toInt()))
    , m_method(method)
    , m_key(ss::passwordKey(config.value(QStringLiteral("password")).toString().toUtf8(), method.keySize))
{
}

void ShadowsocksOutbound::dial(const Destination &to, DialDone done)
{
    // A host name over 255 bytes cannot fit the address's one-byte length. The error goes through
    // a zero-delay timer so that done runs from the event loop.
    if (to.isDomain() && to.host.toUtf8().size() > 255) {
        QTimer::singleShot(0, [done] { done(nullptr, QStringLiteral("domain name too long for shadowsocks")); });
        return;
    }
    dialTcp(m_server, m_port, [this, to, done](QTcpSocket *socket, const QString &error) {
        if (!socket)
            return done(nullptr, error);
        // Nothing waits for the server: the stream is handed over at once, with the address
        // already queued.
        done(new ShadowsocksStream(socket, m_method, m_key, to), {});
    });
}

std::unique_ptr<Outbound> makeShadowsocksOutbound(const QJsonObject &config)
{
    const QString method = config.value(QStringLiteral("method")).toString();
    const auto found = ss::findMethod(method);
    // The checks run in order (method, then plugin, then server and port), and each failure gives
    // a refusing outbound with its own reason.
    if (!found)
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("shadowsocks method %1 is not supported by this core").arg(method));
    if (!config.value(QStringLiteral("plugin")).toString().isEmpty())
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("shadowsocks plugins are not supported by this core"));
    if (config.value(QStringLiteral("server")).toString().isEmpty() || config.value(QStringLiteral("server_port")).toInt() <= 0)
        return std::make_unique<RefusingOutbound>(config, QStringLiteral("shadowsocks outbound without server or server_port"));
    return std::make_unique<ShadowsocksOutbound>(config, *found);
}
