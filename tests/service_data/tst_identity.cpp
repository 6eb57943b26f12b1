// Device identity: user id, device unique id and the adapter listing they start from.
// Expected ciphertexts were made with an independent AES-GCM implementation (Python's
// `cryptography`) from the same passphrase, nonce seeds and texts.
#include "constants.h"
#include "core/identity.h"
#include "platform/adapter_listing.h"
#include "platform/json_file_store.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>
#include <openssl/evp.h>
#include <memory>

namespace {

// Written into the settings as identityPassphrase and also hashed by openDeviceId into the AES
// key, so both uses must hold the same text or every decryption in this file fails its tag check.
const char *kPassphrase = "abcdefg";
// Appended to the version to make the nonce seed, e.g. VERSION "1.0.0" gives "1.0.0vwxyz", the
// seed used by the first rows of the encryption table.
const QString kSuffix = QStringLiteral("vwxyz");
// Has the shape of a derived user id, 32 lowercase hex characters; the expected ciphertexts in the
// encryption table and in deviceUniqueIdFollowsTheVersionNotTheUserId were both sealed from this
// exact text.
const QString kUserId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Decrypts and authenticates ciphertext || tag; none when the tag does not match.
std::optional<QByteArray> aesGcmDecrypt(const QByteArray &sealed, const QByteArray &key, const QByteArray &nonce)
{
    // The sealed value is ciphertext followed by a 16-byte GCM tag, so anything shorter cannot
    // carry a tag; an empty plaintext seals to the tag alone.
    if (sealed.size() < 16)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // AES-128-GCM keeps the default 12-byte IV length, which matches the 12-byte nonce built in
    // openDeviceId; the key must be exactly 16 bytes.
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, reinterpret_cast<const uchar *>(key.constData()),
                       reinterpret_cast<const uchar *>(nonce.constData()));
    const QByteArray cipher = sealed.left(sealed.size() - 16);
    QByteArray tag = sealed.right(16);
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int n = 0;
    // An empty ciphertext skips the update step, so only the tag is checked, as in the "empty: the
    // tag alone" row.
    if (!cipher.isEmpty())
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar *>(plain.data()), &n,
                          reinterpret_cast<const uchar *>(cipher.constData()), int(cipher.size()));
    // The expected tag has to be set before the final step, because that step is where GCM
    // compares it.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    int tail = 0;
    // A tag mismatch makes the final step return something other than 1; GCM emits no further
    // bytes here, so tail stays 0 and plain already has its full length.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(plain.data()) + n, &tail) != 1)
        return std::nullopt;
    return plain;
}

std::optional<QString> openDeviceId(const QString &base64, const QString &nonceSeed)
{
    // Key is the first 16 bytes of the passphrase digest and nonce the first 12 of the seed
    // digest, the same lengths hashToUint8ListTakesTheFirstBytes checks.
    const QByteArray key = QCryptographicHash::hash(kPassphrase, QCryptographicHash::Sha256).left(16);
    const QByteArray nonce = QCryptographicHash::hash(nonceSeed.toUtf8(), QCryptographicHash::Sha256).left(12);
    const auto plain = aesGcmDecrypt(QByteArray::fromBase64(base64.toLatin1()), key, nonce);
    // A failed tag check yields nullopt, so comparing against an optional holding the plaintext
    // fails instead of comparing undecrypted bytes.
    return plain ? std::optional<QString>(QString::fromUtf8(*plain)) : std::nullopt;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates every missing parent folder first, because adapterListing writes address files into
    // device folders it has just named.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

} // namespace

// Each test gets a fresh store folder from init, while the isolated home and settings folders live
// for the whole test case.
class TestIdentity : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_settings;
    // Held by pointer so init can replace it before every test; the old folder and its store file
    // are removed when the pointer is reset.
    std::unique_ptr<QTemporaryDir> m_storeDir;
    QString storePath() const { return m_storeDir->filePath(QStringLiteral("preferences.json")); }

private slots:
    void initTestCase()
    {
        // The salt "123" set here is what calculateMd5 appends and what the raw device id check
        // appends to the adapter listing.
        TestEnv::isolateHome(m_home);
        TestEnv::useSettings(m_settings, OJson{{"identitySalt", "123"},
                                           {"identityPassphrase", kPassphrase},
                                           {"identityNonceSuffix", toStd(kSuffix)}});
    }

    void init()
    {
        m_storeDir = std::make_unique<QTemporaryDir>();
        // A version used by no table, so any test whose expectation depends on the nonce seed has
        // to set VERSION itself.
        VERSION = QStringLiteral("other");
    }

    void calculateMd5AppendsTheSalt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // Empty text gives an empty digest rather than the digest of the salt alone.
        QTest::newRow("empty: no salt, no digest") << QString() << QString();
        QTest::newRow("ascii") << "abc" << "e99a18c428cb38d5f260853678922e03"; // md5("abc123")
        // The text is hashed as UTF-8 bytes followed by the salt.
        QTest::newRow("utf-8") << QString::fromUtf8("中文 ü") << "af8ee8cce2696512ac5e14801f43ebc5";
    }
    void calculateMd5AppendsTheSalt()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(calculateMd5(text), digest);
    }

    void hashToUint8ListTakesTheFirstBytes()
    {
        const QByteArray full = QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QCOMPARE(hashToUint8List(QStringLiteral("abc"), 12), full.left(12));
        QCOMPARE(hashToUint8List(QStringLiteral("abc"), 16), full.left(16));
        QCOMPARE(hashToUint8List(QStringLiteral("abc"), 32), full);
        // Asking for more bytes than the 32 the digest holds throws, while exactly 32 returns the
        // whole digest.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hashToUint8List(QStringLiteral("abc"), 33));
    }

    void aesGcmEncryptMatchesAnIndependentImplementation_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("seed");
        QTest::addColumn<QString>("base64");
        // The two seeds differ only in the version part, so the same user id seals to entirely
        // different Base64 text.
        QTest::newRow("user id, 1.0.0") << kUserId << "1.0.0vwxyz" << "9SInnfDn+itS/b9MKJPyTrprranjW06/PlCWVaBwNI+rT8TuDBj4y9N8/b/Ox60z";
        QTest::newRow("user id, 1.0.1") << kUserId << "1.0.1vwxyz" << "SYA/SZCO9C7GqSz3bSwiySRCl85/LvWVcOUX8JRajfJgOF9uwo7tF6yok8lFbYO+";
        QTest::newRow("multi-byte text") << QString::fromUtf8("ü€") << "1.0.0vwxyz" << "Bq/3LGhbETwyMkqoIhevalrv0XzE";
        QTest::newRow("empty: the tag alone") << QString() << "1.0.0vwxyz" << "Evr0vnGa+clPS54yH+xnvA==";
    }
    void aesGcmEncryptMatchesAnIndependentImplementation()
    {
        QFETCH(QString, plain);
        QFETCH(QString, seed);
        QFETCH(QString, base64);
        const QByteArray sealed = aesGcmEncrypt(plain, seed);
        // Matching the Base64 text proves byte equality with the reference values; the next line
        // also round-trips the result through this file's own decryption.
        QCOMPARE(QString::fromLatin1(sealed.toBase64()), base64);
        QCOMPARE(openDeviceId(base64, seed), std::optional<QString>(plain));
    }

    void userIdIsDerivedOnceAndKept()
    {
        JsonFileStore store(storePath());
        // The first call derives an id and stores it; the second call must read it back rather
        // than derive a new one.
        const QString first = TestEnv::run(getUserID(store));
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first).hasMatch(), qPrintable(first));
        QCOMPARE(TestEnv::run(getUserID(store)), first);

        // Only after flush is the id on disk, so the reopened store finding it under kUserIdKey
        // shows it was persisted.
        TestEnv::run(store.flush());
        JsonFileStore reopened(storePath());
        QCOMPARE(TestEnv::run(reopened.getString(QString::fromLatin1(kUserIdKey))), std::optional<QString>(first));
        QCOMPARE(TestEnv::run(getUserID(reopened)), first);
    }

    void rawDeviceIdComesFromTheAdaptersElseAtRandom()
    {
        // Read from the real machine, so the test follows whichever branch the host allows.
        const QString listing = AdapterListing::text();
        const QString a = TestEnv::run(getRawDeviceID());
        const QString b = TestEnv::run(getRawDeviceID());
        QCOMPARE(a.size(), 32);
        // Without adapters each call makes a random id, so two calls differ; with adapters the id
        // is the hex MD5 of the listing plus the salt, 32 characters, the same on every call.
        if (listing.isEmpty()) {
            QVERIFY(a != b);
        } else {
            QCOMPARE(a, QString::fromLatin1(QCryptographicHash::hash(listing.toUtf8() + "123", QCryptographicHash::Md5).toHex()));
            QCOMPARE(b, a);
        }
    }

    void storedUserIdIsUsedUnchanged()
    {
        // A stored id is returned unchanged even when it is not 32 hex characters, and it is what
        // the device unique id then encrypts.
        const QString odd = QString::fromUtf8("not an md5 ✓");
        JsonFileStore store(storePath());
        TestEnv::run(store.setString(QString::fromLatin1(kUserIdKey), odd));
        QCOMPARE(TestEnv::run(getUserID(store)), odd);
        // The device unique id seals the user id under a nonce seeded by VERSION plus the suffix,
        // so opening it needs "2.0.0vwxyz".
        VERSION = QStringLiteral("2.0.0");
        QCOMPARE(openDeviceId(TestEnv::run(getDeviceUniqueId(store)), QStringLiteral("2.0.0") + kSuffix),
                 std::optional<QString>(odd));
    }

    void deviceUniqueIdFollowsTheVersionNotTheUserId()
    {
        JsonFileStore store(storePath());
        TestEnv::run(store.setString(QString::fromLatin1(kUserIdKey), kUserId));

        VERSION = QStringLiteral("1.0.0");
        const QString v100 = TestEnv::run(getDeviceUniqueId(store));
        QCOMPARE(v100, QStringLiteral("9SInnfDn+itS/b9MKJPyTrprranjW06/PlCWVaBwNI+rT8TuDBj4y9N8/b/Ox60z"));
        // For a fixed version the result is stable across calls.
        QCOMPARE(TestEnv::run(getDeviceUniqueId(store)), v100);

        VERSION = QStringLiteral("1.0.1");
        const QString v101 = TestEnv::run(getDeviceUniqueId(store));
        QCOMPARE(v101, QStringLiteral("SYA/SZCO9C7GqSz3bSwiySRCl85/LvWVcOUX8JRajfJgOF9uwo7tF6yok8lFbYO+"));
        // Changing the version changes the device unique id but leaves the stored user id as it
        // was.
        QCOMPARE(TestEnv::run(getUserID(store)), kUserId);

        // A derived id gives 64 Base64 characters that open back to it.
        JsonFileStore fresh(m_storeDir->filePath(QStringLiteral("fresh.json")));
        const QString id = TestEnv::run(getUserID(fresh));
        const QString unique = TestEnv::run(getDeviceUniqueId(fresh));
        // A 32-character id plus the 16-byte tag makes 48 bytes, which Base64 writes as 64
        // characters.
        QCOMPARE(unique.size(), 64);
        QCOMPARE(openDeviceId(unique, QStringLiteral("1.0.1") + kSuffix), std::optional<QString>(id));
    }

    void adapterListing_data()
    {
        QTest::addColumn<QStringList>("adapters"); // "name=address"; address "-" for no address file
        QTest::addColumn<QString>("listing");
        // Expected: entries sorted by name, one "name address" line each joined by newlines, the
        // trailing newline of each address dropped, and lo, an adapter with no address file (tun0)
        // and one with an empty address (dummy0) left out.
        QTest::newRow("sorted, lo and address-less left out")
            << QStringList{"wlan0=aa:bb:cc:dd:ee:ff\n", "lo=00:00:00:00:00:00\n", "eth0=02:42:ac:11:00:02\n", "tun0=-", "dummy0="}
            << "eth0 02:42:ac:11:00:02\nwlan0 aa:bb:cc:dd:ee:ff";
        // When lo is the only adapter the listing is empty, the same as with no adapters.
        QTest::newRow("only lo") << QStringList{"lo=00:00:00:00:00:00\n"} << QString();
        QTest::newRow("none") << QStringList{} << QString();
    }
    void adapterListing()
    {
        QFETCH(QStringList, adapters);
        QFETCH(QString, listing);
        QTemporaryDir sys;
        // As in sysfs, the entries are links to the devices' folders.
        QDir().mkpath(sys.filePath(QStringLiteral("class/net")));
        for (const QString &adapter : adapters) {
            // Splits on the first '=' only; "dummy0=" gives an empty address, which still writes
            // an empty file.
            const QString name = adapter.section(QLatin1Char('='), 0, 0);
            const QString address = adapter.section(QLatin1Char('='), 1);
            const QString device = sys.filePath(QStringLiteral("devices/") + name);
            QDir().mkpath(device);
            // "-" marks an adapter whose folder has no address file at all.
            if (address != QLatin1String("-"))
                writeFile(device + QStringLiteral("/address"), address.toLatin1());
            // The listing is read through these links, so creating them must succeed.
            QVERIFY(QFile::link(device, sys.filePath(QStringLiteral("class/net/") + name)));
        }
        QCOMPARE(AdapterListing::text(sys.filePath(QStringLiteral("class/net"))), listing);
        // A folder that does not exist gives an empty listing, not an error.
        QCOMPARE(AdapterListing::text(sys.filePath(QStringLiteral("missing"))), QString());
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
