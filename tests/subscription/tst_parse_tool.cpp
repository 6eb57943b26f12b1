/*
 * Runs the tool binary from the build's bin folder as a child process with "parse FILE" under a
 * chosen LANG, and checks its exit code, standard output and standard error. Each input file is
 * written to a temporary folder first; parse then clears LC_ALL and LANGUAGE so that LANG alone
 * selects the message language. A Clash file prints profileType and the converted outbounds,
 * naming unsupported proxies on standard error, and a sing-box file keeps only its proxy
 * outbounds. Unreadable content and a missing file both exit with code 1 and print nothing on
 * standard output.
 */
#include "foundation/json.h"
#include "test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// `lumora-tool parse FILE` as a person runs it.
class TestParseTool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const char *name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    struct Run
    {
        int code;
        QByteArray out, err;
    };
    Run parse(const QStringList &args, const QString &lang = QStringLiteral("en_US.UTF-8"))
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANG"), lang);
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LANGUAGE"));
        p.setProcessEnvironment(env);
        p.start(TestEnv::binDir() + QStringLiteral("/lumora-tool"), QStringList{QStringLiteral("parse")} + args);
        // Waits up to 60 seconds; on timeout the code -1 makes every later check fail.
        if (!p.waitForFinished(60000))
            return {-1, {}, {}};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

private slots:
    void clashFile()
    {
        const Run r = parse({write("sub.yaml", "proxies:\n"
                                               "  - {name: a, type: vmess, server: s, port: 443, uuid: u, alterId: 0, cipher: auto, tls: true, servername: sn, network: ws, ws-opts: {path: /w}}\n"
                                               "  - {name: b, type: snell, server: s, port: 1}\n")});
        QCOMPARE(r.code, 0);
        // The output is reparsed and dumped again, so whitespace does not matter but key order
        // does.
        QCOMPARE(OJson::parse(r.out.toStdString()).dump(),
                 std::string(R"({"profileType":"clash","outbounds":[{"security":"auto","alter_id":0,"uuid":"u","type":"vmess","tag":"a","transport":{"path":"/w","type":"ws"},"tls":{"server_name":"sn","enabled":true},"server":"s","server_port":443}]})"));
        // The unsupported snell proxy is left out of the output and named on standard error while
        // the exit code stays 0.
        QVERIFY(r.err.contains("snell is not supported."));
    }

    void singBoxFile()
    {
        const Run r = parse({write("sb.json", R"({"outbounds":[{"type":"direct","tag":"d"},{"type":"trojan","tag":"t","z":1,"a":2}]})")});
        QCOMPARE(r.code, 0);
        // The direct outbound is dropped, and the trojan outbound keeps its unknown keys in their
        // original order.
        QCOMPARE(OJson::parse(r.out.toStdString()).dump(), std::string(R"({"profileType":"singBox","outbounds":[{"type":"trojan","tag":"t","z":1,"a":2}]})"));
    }

    void unreadableContent_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("message");
        QTest::newRow("en") << "en_US.UTF-8" << "Failed to parse subscription.";
        QTest::newRow("zh_CN") << "zh_CN.UTF-8" << "解析订阅内容失败";
        QTest::newRow("zh_HK") << "zh_HK.UTF-8" << "解析訂閱內容失敗";
    }
    void unreadableContent()
    {
        QFETCH(QString, lang);
        QFETCH(QString, message);
        // A Clash file with an empty proxies list counts as unreadable, and the message follows
        // LANG, with zh_HK getting traditional characters.
        const Run r = parse({write("bad.yaml", "proxies: []\n")}, lang);
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), message);
    }

    void missingFile()
    {
        const Run r = parse({m_dir.filePath(QStringLiteral("nope.yaml"))});
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestParseTool)
#include "tst_parse_tool.moc"
