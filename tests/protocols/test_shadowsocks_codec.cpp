// The AEAD chunk codec on its own: framing at the chunk limit, bytes arriving in any
// pieces, and what a tampered or foreign stream does to the reader.
#include "shadowsocks.h"

#include <QtTest>

namespace {
QByteArray sample(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 37 + (i >> 8)) & 0xFF);
    return out;
}
}

class ShadowsocksCodecTest : public QObject
{
    Q_OBJECT

private slots:
    void framesAndReassembles_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("piece"); // bytes handed to the decoder at a time
        QTest::addColumn<qsizetype>("expectedWire");
        // salt + per chunk (2 + tag) + (payload + tag)
        QTest::newRow("aes-128-gcm, one byte") << "aes-128-gcm" << qsizetype(1) << 1 << qsizetype(16 + 18 + 17);
        QTest::newRow("aes-256-gcm, exactly one full chunk") << "aes-256-gcm" << qsizetype(0x3FFF) << 7 << qsizetype(32 + 18 + 0x3FFF + 16);
        QTest::newRow("chacha, one past a full chunk") << "chacha20-ietf-poly1305" << qsizetype(0x4000) << 4096
                                                       << qsizetype(32 + 2 * 18 + 0x4000 + 2 * 16);
        QTest::newRow("chacha, 300 chunks whole") << "chacha20-ietf-poly1305" << qsizetype(300 * 0x3FFF) << 1 << qsizetype(-1);
    }
    void framesAndReassembles()
    {
        QFETCH(QString, method);
        QFETCH(qsizetype, size);
        QFETCH(int, piece);
        QFETCH(qsizetype, expectedWire);
        const auto m = ss::findMethod(method);
        QVERIFY(m);
        const QByteArray key = ss::passwordKey("password", m->keySize);
        ss::Encoder encoder(*m, key);
        ss::Decoder decoder(*m, key);
        const QByteArray plain = sample(size);
        const QByteArray wire = encoder.encode(plain);
        if (expectedWire >= 0)
            QCOMPARE(wire.size(), expectedWire);
        QByteArray out;
        if (piece == 1 && size > 1000) {
            QVERIFY(decoder.feed(wire, out));
        } else {
            for (qsizetype at = 0; at < wire.size(); at += piece)
                QVERIFY(decoder.feed(wire.mid(at, piece), out));
        }
        QVERIFY(out == plain);

        // A second write continues the stream: no second salt, nonces go on.
        const QByteArray more = encoder.encode("tail");
        QCOMPARE(more.size(), 18 + 4 + 16);
        QVERIFY(decoder.feed(more, out));
        QVERIFY(out.endsWith("tail"));
    }

    void rejectsTamperedOrForeignStreams_data()
    {
        QTest::addColumn<int>("flip"); // byte to change after the salt; -1: use another password
        QTest::newRow("length tag") << 5;
        QTest::newRow("payload") << 20;
        QTest::newRow("payload tag") << 18 + 10 + 3;
        QTest::newRow("other password") << -1;
    }
    void rejectsTamperedOrForeignStreams()
    {
        QFETCH(int, flip);
        const auto m = ss::findMethod("aes-128-gcm");
        ss::Encoder encoder(*m, ss::passwordKey("right", m->keySize));
        ss::Decoder decoder(*m, ss::passwordKey(flip < 0 ? "wrong" : "right", m->keySize));
        QByteArray wire = encoder.encode("0123456789");
        if (flip >= 0)
            wire[16 + flip] = char(wire[16 + flip] ^ 0x01);
        QByteArray out;
        QVERIFY(!decoder.feed(wire, out));
        QVERIFY(out.isEmpty());
        // Once broken, later good-looking bytes are not believed either.
        QVERIFY(!decoder.feed(encoder.encode("more"), out));
        QVERIFY(out.isEmpty());
    }

    void knowsOnlyTheAeadMethods()
    {
        for (const char *name : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"})
            QVERIFY2(ss::findMethod(name), name);
        for (const char *name : {"aes-192-gcm", "2022-blake3-aes-128-gcm", "chacha20-ietf", "none", ""})
            QVERIFY2(!ss::findMethod(name), name);
    }
};

QTEST_MAIN(ShadowsocksCodecTest)
#include "test_shadowsocks_codec.moc"
