/*
 * Tests the subscription download path: `httpGet`, which tries a local proxy on
 * `directAPIPortMirror` before going direct, and `ProfileItem::update`, which fetches or re-parses
 * a profile and applies the response headers and body to it. A local `SubscriptionServer` and a
 * `CountingProxy` are created fresh for every test, and both count the requests they see.
 * `directAPIPortMirror` starts each test on a port with no listener, so a test only uses the live
 * proxy when it sets that port itself. The clock is frozen at `kNow`, which lets every test
 * compare `lastUpdate` exactly. The failure table is built once in `initTestCase` and replayed row
 * by row, checking which profile fields a failed update changed and which it left alone.
 */
#include "core/utils.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "http_fixtures.h"
#include "l10n/app_localizations.h"
#include "models/profile_item.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two proxies in Clash flow-style YAML; the first name holds bytes outside ASCII, so the tests can
// tell whether the body was decoded as UTF-8 or as Latin-1.
const QByteArray kClash = "proxies:\n"
                          "  - {name: \"n\xc3\xa9\", type: trojan, server: s.example, port: 443, password: p}\n"
                          "  - {name: b, type: ss, server: s.example, port: 8388, cipher: aes-128-gcm, password: p}\n";

// Records what reaches the log while it lives.
class LogCapture
{
public:
    struct Line
    {
        QString category;
        QtMsgType type;
        QString text;
    };
    LogCapture()
    {
        s_current = this;
        // A captureless lambda is needed because `qInstallMessageHandler` takes a plain function
        // pointer; that is why the target is kept in `s_current`. The old handler is saved so the
        // destructor can put it back.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
            s_current->lines.append({QString::fromLatin1(ctx.category), type, msg});
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Counts the captured messages whose category and severity both match; an unnamed category is
    // stored as its Latin-1 conversion and is compared the same way.
    int count(const char *category, QtMsgType type) const
    {
        int n = 0;
        for (const auto &l : lines)
            n += (l.category == QLatin1String(category) && l.type == type) ? 1 : 0;
        return n;
    }
    QList<Line> lines;

private:
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous;
};

// Binds an ephemeral localhost port and returns its number after the listener has closed. The port
// is then free, so connections to it are refused rather than left hanging.
int deadPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort(); // closed when `s` goes
}

// Runs the task to completion and returns `exceptionText` of whatever `std::exception` it threw,
// or an empty string if it succeeded. Exceptions not derived from `std::exception` still
// propagate.
QString exceptionMessage(QCoro::Task<> &&task)
{
    try {
        TestEnv::run(std::move(task));
    } catch (const std::exception &e) {
        return exceptionText(e);
    }
    return {};
}

// What a failed update may and may not have touched.
enum Touched { Nothing = 0, UserInfoPartly = 1, Headers = 2, Data = 4 };

struct FailureCase
{
    const char *name;
    QString content;       // "%1": the server's URL; "%dead" a port nobody listens on
    FixtureReply reply;
    // A combination of `Touched` bits.
    int touched;
    QString message;       // exact, or a prefix when it ends in "*"
    // Whether the subscription server must see at least one request. When this is false, the proxy
    // must see none either.
    bool reachesServer;
};

// The time the clock is frozen at. Each update, even one that fails, must set `lastUpdate` to
// exactly this value.
const QDateTime kNow = QDateTime(QDate(2024, 5, 1), QTime(12, 0));

} // namespace

class TestSubscriptionDownload : public QObject
{
    Q_OBJECT

private:
    SubscriptionServer *m_server = nullptr;
    CountingProxy *m_proxy = nullptr;
    QTemporaryDir m_home;
    QList<FailureCase> m_failures;

private slots:
    // Runs once, before any `_data` function, so `m_failures` is already filled when
    // `failureTable_data` builds its rows from it.
    void initTestCase()
    {
        TestEnv::isolateHome(m_home);
        Clock::freezeAt(kNow);

        // Baseline reply. Its userinfo gives used = 1 + 2 = 3, total 30 and expire 40, which are
        // the values `failureTable` expects when the headers were applied.
        FixtureReply good;
        good.headers = {{"content-type", "text/yaml; charset=utf-8"},
                        {"subscription-userinfo", "upload=1; download=2; total=30; expire=40"},
                        {"profile-web-page-url", "https://shop.example/"},
                        {"profile-update-interval", "12"},
                        {"content-disposition", "attachment; filename=server.yaml"}};
        good.body = kClash;

        FixtureReply badUserInfo = good;
        // Upload is applied before the total fails to parse, and the download after it is never
        // reached. The expected result is used 7 (not 8), total 0, expire 0, with the later
        // headers not applied.
        badUserInfo.headers[1].second = "upload=7; total=x; download=1";
        FixtureReply badBytes = good;
        // A body with bytes that the test expects to fail the UTF-8 check required by the declared
        // charset.
        badBytes.body = "proxies: []\n\xff\xfe";
        FixtureReply htmlPage = good;
        // A 404 is still handled as a response: the expected outcome is that headers and data are
        // applied but parsing fails.
        htmlPage.status = 404;
        htmlPage.headers[0].second = "text/html; charset=utf-8";
        htmlPage.body = "<html><body>Not Found</body></html>";
        FixtureReply huge = good;
        // One byte over the cap. The row expects nothing to be touched, even though the server is
        // reached.
        huge.body = QByteArray(kMaxResponseBytes + 1, 'x');

        // A readable, valid subscription on disk: reading it would make the update succeed.
        const QString localCopy = m_home.filePath(QStringLiteral("sub.yaml"));
        QFile file(localCopy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kClash);
        file.close();

        // Placeholder that `failureTable` swaps for the live server URL.
        const QString url = QStringLiteral("%1");
        m_failures = {
            {"remote without content", QString(), good, Nothing, QStringLiteral("profile is empty."), false},
            {"content is not a URI", QStringLiteral("http://[::1/sub"), good, Nothing, QStringLiteral("FormatException*"), false},
            {"file URL", QUrl::fromLocalFile(localCopy).toString(), good, Nothing, QStringLiteral("[Sub] Only http and https subscription addresses can be downloaded."), false},
            {"smb URL", QStringLiteral("smb://server/share/sub.yaml"), good, Nothing, QStringLiteral("[Sub] Only http*"), false},
            {"data URL", QStringLiteral("data:text/plain;base64,cHJveGllczogW10K"), good, Nothing, QStringLiteral("[Sub] Only http*"), false},
            {"UNC path", QStringLiteral("\\\\server\\share\\sub.yaml"), good, Nothing, QStringLiteral("FormatException*"), false},
            {"relative path", QStringLiteral("sub.yaml"), good, Nothing, QStringLiteral("[Sub] Only http*"), false},
            {"both attempts fail", QStringLiteral("http://127.0.0.1:%dead/sub"), good, Nothing,
             QStringLiteral("[Sub] Network Failed."), false},
            {"userinfo not an integer", url, badUserInfo, UserInfoPartly, QStringLiteral("FormatException*"), true},
            {"body not valid in its charset", url, badBytes, Headers, QStringLiteral("the body is not valid utf-8"), true},
            {"body not a subscription (404 page)", url, htmlPage, Headers | Data, QStringLiteral("Failed to parse subscription."), true},
            {"body over the cap", url, huge, Nothing, QStringLiteral("[Sub] The subscription is larger than 64 MiB."), true},
        };
    }

    // Each test starts with English messages, a new server and proxy with zeroed counters, and a
    // proxy port with no listener, so fallback to direct is the default.
    void init()
    {
        installAppLocalizations(QLocale(QLocale::English, QLocale::UnitedStates));
        m_server = new SubscriptionServer(this);
        m_proxy = new CountingProxy(this);
        directAPIPortMirror = deadPort();
    }

    // The objects are parented to the test object, but they are deleted here so the next `init`
    // starts from zero counts and a fresh reply.
    void cleanup()
    {
        delete m_server;
        delete m_proxy;
    }

    // ---- httpGet: proxied first, then direct ----

    void liveProxyCarriesTheRequest()
    {
        // Points the proxy port at the live counting proxy, so the request should go through it
        // and never fall back.
        directAPIPortMirror = m_proxy->port();
        m_server->setReply({.status = 200, .headers = {{"X-Custom-Thing", "v"}}, .body = "hello"});
        LogCapture log;
        const HttpReply reply = TestEnv::run(httpGet(m_server->url(), {{"User-Agent", "t"}}));
        QCOMPARE(reply.body, QByteArray("hello"));
        // The lookup uses lower case on a header sent as `X-Custom-Thing`, and the list check
        // below requires the stored name itself to be lower-cased.
        QCOMPARE(reply.header("x-custom-thing"), QByteArray("v"));
        QVERIFY(std::any_of(reply.headers.begin(), reply.headers.end(), [](const auto &h) { return h.first == "x-custom-thing"; }));
        QCOMPARE(m_proxy->requestCount(), 1);
        // The proxy must have been asked for the full encoded target URL.
        QCOMPARE(m_proxy->targets().first(), m_server->url().toEncoded());
        QCOMPARE(m_server->requestCount(), 1);
        // Using the live proxy must log no critical message.
        QCOMPARE(log.count("lumora.core", QtCriticalMsg), 0);
    }

    void deadProxyFallsBackAfterOneLoggedFailure()
    {
        m_server->setReply({.body = "direct"});
        LogCapture log;
        const HttpReply reply = TestEnv::run(httpGet(m_server->url()));
        QCOMPARE(reply.body, QByteArray("direct"));
        QCOMPARE(m_server->requestCount(), 1);
        // With the proxy port dead, exactly one critical message is logged in `lumora.core` before
        // the direct request succeeds.
        QCOMPARE(log.count("lumora.core", QtCriticalMsg), 1);
    }

    void stallingProxyFallsBackAfterItsDeadline()
    {
        directAPIPortMirror = m_proxy->port();
        // The proxy accepts the request but never answers, so the fallback can only happen once
        // its deadline expires.
        m_proxy->setHang(true);
        m_server->setReply({.body = "direct"});
        QElapsedTimer t;
        t.start();
        const HttpReply reply = TestEnv::run(httpGet(m_server->url()));
        QCOMPARE(reply.body, QByteArray("direct"));
        QCOMPARE(m_proxy->requestCount(), 1);
        QCOMPARE(m_server->requestCount(), 1);
        // Checks that the client waited at least 4.5 s on the stalled proxy before going direct.
        QVERIFY2(t.elapsed() >= 4500, qPrintable(QString::number(t.elapsed())));
    }

    // A body that keeps arriving never trips an inactivity timer; the deadline covers it all.
    void deadlineCoversTheWholeBody()
    {
        // Ten chunks, 800 ms apart, take about 8 s in total. Data keeps arriving, so only a
        // deadline over the whole exchange can reject it.
        m_server->setReply({.body = QByteArray(10, 'y'), .trickleMs = 800, .trickleChunks = 10});
        try {
            TestEnv::run(httpGet(m_server->url()));
            QFAIL("a body taking 8 s was accepted");
        } catch (const HttpException &e) {
            QVERIFY2(QByteArray(e.what()).contains("timed out"), e.what());
        }
        QCOMPARE(m_server->requestCount(), 1);
    }

    void anyStatusIsAResponse()
    {
        // A 500 status is returned as a normal reply with its body; it is not thrown.
        m_server->setReply({.status = 500, .body = "oops"});
        const HttpReply reply = TestEnv::run(httpGet(m_server->url()));
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("oops"));
    }

    void bodyOverTheCapFails()
    {
        // The cap is inclusive: one byte over throws with `tooLarge()`, and exactly
        // `kMaxResponseBytes` is returned in full.
        m_server->setReply({.body = QByteArray(kMaxResponseBytes + 1, 'z')});
        try {
            TestEnv::run(httpGet(m_server->url()));
            QFAIL("accepted");
        } catch (const HttpException &e) {
            QVERIFY(e.tooLarge());
        }
        m_server->setReply({.body = QByteArray(kMaxResponseBytes, 'z')});
        QCOMPARE(TestEnv::run(httpGet(m_server->url())).body.size(), kMaxResponseBytes);
    }

    // Schemes other than http, plus an http URL with an empty host, must all be rejected.
    void onlyHttpIsFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("data") << "data:,hello";
        QTest::newRow("qrc") << "qrc:/qt-project.org/qmake/qmake.conf";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x";
        QTest::newRow("no host") << "http:///sub";
    }
    void onlyHttpIsFetched()
    {
        QFETCH(QString, url);
        directAPIPortMirror = m_proxy->port();
        QVERIFY_THROWS_EXCEPTION(HttpException, TestEnv::run(httpGet(QUrl(url))));
        // Rejection happens before any connection is made, even though the live proxy is
        // configured.
        QCOMPARE(m_proxy->requestCount(), 0);
    }

    void redirectToAFileIsNotFollowed()
    {
        QTemporaryDir dir;
        QFile secret(dir.filePath(QStringLiteral("secret.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("local secret");
        secret.close();
        // A 302 whose `Location` is a `file:` URL pointing at a local file with known contents.
        m_server->setReply({.status = 302, .headers = {{"Location", QUrl::fromLocalFile(secret.fileName()).toEncoded()}}, .body = "moved"});
        try {
            const HttpReply reply = TestEnv::run(httpGet(m_server->url()));
            // Either outcome passes, as long as the local file's contents never reach the reply
            // body.
            QVERIFY(!reply.body.contains("local secret"));
        } catch (const HttpException &) {
            // refusing the redirect outright is fine too
        }
    }

    // ---- ProfileItem::update ----

    void remoteUpdateAppliesEverything()
    {
        directAPIPortMirror = m_proxy->port();
        FixtureReply reply;
        // Header names are in mixed case, so matching has to ignore case. The charset is taken
        // from `Content-Type`, and the name comes from the percent-encoded `filename*` parameter.
        reply.headers = {{"Content-Type", "text/yaml; charset=gbk"},
                         {"Subscription-Userinfo", "upload=100; download=200; total=1000; expire=900"},
                         {"Profile-Web-Page-Url", "https://shop.example/a/../b"},
                         {"Profile-Update-Interval", "12"},
                         {"Content-Disposition", "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.yaml"}};
        reply.body = "proxies:\n  - {name: \"\xd6\xd0\xce\xc4\", type: trojan, server: s, port: 443, password: p}\n";
        m_server->setReply(reply);

        auto p = std::make_shared<ProfileItem>(m_server->url().toString(), QString(), ProfileContentType::remote,
                                               ProfileItem::Fields{.lastUpdate = kNow.addDays(-1)});
        QList<bool> loading;
        p->loadingCallback = [&loading](bool v) { loading << v; };
        TestEnv::run(p->update(QStringLiteral("zh_CN")));

        QCOMPARE(m_proxy->requestCount(), 1);
        const RecordedRequest &req = m_server->requests().first();
        QCOMPARE(req.header("User-Agent"), QByteArray("sing-box/clash/clash-meta/mihomo/lumora"));
        QCOMPARE(req.header("VPN-Language"), QByteArray("zh_CN"));
        // Userinfo gives used = upload 100 + download 200 = 300. The web URL has its `a/..`
        // segment removed, giving `/b`.
        QCOMPARE(p->lastUpdate(), kNow);
        QCOMPARE(p->used(), 300);
        QCOMPARE(p->total(), 1000);
        QCOMPARE(p->expiredDate(), 900);
        QCOMPARE(p->webUrl(), QStringLiteral("https://shop.example/b"));
        QCOMPARE(p->updateInterval(), 12);
        QCOMPARE(p->name(), QStringLiteral("中文.yaml"));
        QVERIFY(p->data().contains(QStringLiteral("中文")));
        QCOMPARE(p->profileType(), ProfileType::clash);
        // The Clash trojan entry is converted to sing-box form: `name` becomes `tag`, `port`
        // becomes `server_port`, and TLS is enabled.
        QCOMPARE(QString::fromStdString(p->nodes().dump()),
                 QStringLiteral(R"([{"password":"p","type":"trojan","tag":"中文","tls":{"enabled":true},"server":"s","server_port":443}])"));
        // The loading callback fires once with `true` before the work and once with `false` after
        // it.
        QCOMPARE(loading, (QList<bool>{true, false}));
        QVERIFY(!p->isLoading());
    }

    void noContentTypeReadsLatin1()
    {
        // No headers at all. The body is read as Latin-1, and the caller's name is kept because
        // there is no `Content-Disposition`.
        m_server->setReply({.body = kClash});
        auto p = std::make_shared<ProfileItem>(m_server->url().toString(), QStringLiteral("Sub"), ProfileContentType::remote);
        TestEnv::run(p->update(QStringLiteral("en")));
        QCOMPARE(p->nodes().at(0).at("tag").get<std::string>(), std::string("n\xc3\x83\xc2\xa9")); // "nÃ©"
        QCOMPARE(p->name(), QStringLiteral("Sub"));
    }

    void failureTable_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < m_failures.size(); ++i)
            QTest::newRow(m_failures[i].name) << i;
    }
    void failureTable()
    {
        QFETCH(int, index);
        const FailureCase &c = m_failures[index];
        // The live proxy is the default here. Rows that must not reach the server also check that
        // the proxy saw nothing.
        directAPIPortMirror = m_proxy->port();
        m_server->setReply(c.reply);
        QString content = c.content;
        if (content == QLatin1String("%1"))
            content = m_server->url().toString();
        if (content.contains(QLatin1String("%dead"))) {
            // A live proxy would answer 502 for the dead server: that is a response.
            content.replace(QLatin1String("%dead"), QString::number(deadPort()));
            directAPIPortMirror = deadPort();
        }
        // Old values that differ from everything in the fixture replies, so any field the failed
        // update changed shows up in the comparisons below.
        const OJson oldNodes = OJson::parse(R"([{"type":"vless","tag":"old"}])");
        ProfileItem::Fields f;
        f.lastUpdate = kNow.addDays(-1);
        f.data = QStringLiteral("old data");
        f.profileType = ProfileType::singBox;
        f.total = 111;
        f.used = 22;
        f.expiredDate = 333;
        f.webUrl = QStringLiteral("https://old.example/");
        f.updateInterval = 5;
        f.nodes = oldNodes;
        auto p = std::make_shared<ProfileItem>(content, QStringLiteral("Sub"), ProfileContentType::remote, f);
        QList<bool> loading;
        p->loadingCallback = [&loading](bool v) { loading << v; };

        const QString message = exceptionMessage(p->update(QStringLiteral("en")));
        // A trailing `*` turns the expected message into a prefix: it is chopped off and only the
        // start of the actual message is compared.
        if (c.message.endsWith(QLatin1Char('*')))
            QVERIFY2(message.startsWith(c.message.chopped(1)), qPrintable(message));
        else
            QCOMPARE(message, c.message);

        QCOMPARE(loading, (QList<bool>{true, false}));
        // Even a failed update stamps `lastUpdate` with the current time.
        QCOMPARE(p->lastUpdate(), kNow);
        QCOMPARE(m_server->requestCount() > 0, c.reachesServer);
        if (!c.reachesServer)
            QCOMPARE(m_proxy->requestCount(), 0);
        // The partly-applied case is checked before `Headers`; only the fields that userinfo
        // parsing reached before the bad total differ from the old values.
        if (c.touched & UserInfoPartly) {
            QCOMPARE(p->total(), 0);
            QCOMPARE(p->used(), 7);
            QCOMPARE(p->expiredDate(), 0);
            QCOMPARE(p->webUrl(), QStringLiteral("https://old.example/"));
            QCOMPARE(p->updateInterval(), 5);
        } else if (c.touched & Headers) {
            QCOMPARE(p->total(), 30);
            QCOMPARE(p->used(), 3);
            QCOMPARE(p->expiredDate(), 40);
            QCOMPARE(p->webUrl(), QStringLiteral("https://shop.example/"));
            QCOMPARE(p->updateInterval(), 12);
        } else {
            QCOMPARE(p->total(), 111);
            QCOMPARE(p->used(), 22);
            QCOMPARE(p->expiredDate(), 333);
            QCOMPARE(p->webUrl(), QStringLiteral("https://old.example/"));
            QCOMPARE(p->updateInterval(), 5);
        }
        QCOMPARE(p->name(), QStringLiteral("Sub"));
        if (c.touched & Data)
            QCOMPARE(p->data(), QString::fromUtf8(c.reply.body));
        else
            QCOMPARE(p->data(), QStringLiteral("old data"));
        // On every failure row the nodes, the profile type and the name keep their old values.
        QVERIFY(p->nodes() == oldNodes);
        QCOMPARE(p->profileType(), ProfileType::singBox);
    }

    void networkFailureIsLocalised_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("message");
        // Both rows pass `zh_CN` to `update`, yet the expected text follows the installed app
        // locale. The message language therefore comes from `installAppLocalizations`, not from
        // the language argument.
        QTest::newRow("zh_CN") << "zh_CN" << "[订阅] 无法获取最新订阅内容";
        QTest::newRow("zh_HK") << "zh_HK" << "[订阅] 無法取得最新訂閱內容";
    }
    void networkFailureIsLocalised()
    {
        QFETCH(QString, locale);
        QFETCH(QString, message);
        installAppLocalizations(QLocale(locale));
        auto p = std::make_shared<ProfileItem>(QStringLiteral("http://127.0.0.1:%1/").arg(deadPort()), QStringLiteral("订阅"),
                                               ProfileContentType::remote);
        QCOMPARE(exceptionMessage(p->update(QStringLiteral("zh_CN"))), message);
    }

    void localProfileIsReparsedWithoutNetwork()
    {
        directAPIPortMirror = m_proxy->port();
        // Local content is parsed directly: no request reaches the proxy and the loading callback
        // never fires, but `lastUpdate` is still set to `kNow`.
        auto p = std::make_shared<ProfileItem>(
            QStringLiteral(R"({"outbounds":[{"type":"selector","tag":"proxy"},{"type":"vless","tag":"mine","server":"s","server_port":1,"uuid":"u"}]})"),
            QStringLiteral("Local"), ProfileContentType::local, ProfileItem::Fields{.lastUpdate = kNow.addDays(-1)});
        QList<bool> loading;
        p->loadingCallback = [&loading](bool v) { loading << v; };
        TestEnv::run(p->update(QStringLiteral("en")));
        QCOMPARE(p->profileType(), ProfileType::singBox);
        // The selector outbound is dropped, leaving only the vless node.
        QCOMPARE(p->nodes().dump(), std::string(R"([{"type":"vless","tag":"mine","server":"s","server_port":1,"uuid":"u"}])"));
        QCOMPARE(p->lastUpdate(), kNow);
        QVERIFY(loading.isEmpty());
        QCOMPARE(m_proxy->requestCount(), 0);

        p->setContent(QStringLiteral("{\"outbounds\": []}"));
        // Content with no usable outbounds fails to parse, and the node from the previous
        // successful parse is kept.
        QCOMPARE(exceptionMessage(p->update(QStringLiteral("en"))), QStringLiteral("Failed to parse subscription."));
        QCOMPARE(p->nodes().size(), std::size_t(1));
        QVERIFY(loading.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionDownload)
#include "tst_subscription_download.moc"
