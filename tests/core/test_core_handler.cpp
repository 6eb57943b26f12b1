/*
 * Tests CoreHandler on its own against two loopback HTTP fakes: FakeCore answers the controller
 * paths /connections and /proxies, and m_vuz receives the service requests /run_core and
 * /close_core. Each test builds a handler through Recorder, whose four callbacks log statuses,
 * traffic samples, node lists and loop-task calls. The test then compares those logs, and the
 * fakes' request counts, with the expected behaviour. init() gives every test new fakes, points
 * LUMORA_VUZ_PORT at the new service and deletes the cache file. Most tests call stopLoop() right
 * after the handler's init so the background loop adds no probes to what they count.
 */
#include "core/handler.h"
#include "core/template.h"
#include "core/utils.h"
#include "fake_http.h"
#include "l10n/app_localizations.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

namespace {

// Two totals, a two-entry connection list and memory; initTakesOverARunningCore expects 2
// connections, which is the list's length, since the answer has no number field for it.
const QByteArray kConnections = R"({"downloadTotal":2048,"uploadTotal":1024,"connections":[{"id":"1"},{"id":"2"}],"memory":77})";
// A selector "proxy" whose choices also include freedom and block; the node list the handler
// delivers keeps only autoSelect, a and b, in that order.
const QByteArray kProxies = R"({"proxies":{
  "proxy":{"type":"Selector","name":"proxy","now":"b","all":["freedom","block","autoSelect","a","b"],"history":[]},
  "freedom":{"type":"Direct","history":[]},
  "block":{"type":"Reject","history":[]},
  "autoSelect":{"type":"URLTest","now":"a","all":["a","b"],"history":[{"time":"t","delay":12}]},
  "a":{"type":"Shadowsocks","history":[{"time":"t","delay":30}]},
  "b":{"type":"VMess","history":[]}}})";

// A controller that answers like a running core while `alive`, and like nothing
// useful (a non-JSON error) otherwise.
struct FakeCore
{
    FakeHttp http;
    bool alive = false;

    FakeCore()
    {
        http.handler = [this](const FakeHttp::Request &r) {
            // A 503 with plain text, so a probe fails both on the status and on parsing.
            if (!alive)
                return FakeHttp::Answer{503, "core is down", 0, "text/plain"};
            if (r.path == "/connections")
                return FakeHttp::Answer{200, kConnections};
            if (r.path == "/proxies")
                return FakeHttp::Answer{200, kProxies};
            // Any other path gets a default-constructed answer.
            return FakeHttp::Answer{};
        };
        // Listening in the constructor makes the port known before any handler is built.
        http.listen();
    }
    // Only /connections requests count, because that is the path the handler probes the core
    // through.
    int probes() const { return int(http.requestsTo("/connections").size()); }
};

// The four callbacks, recorded.
struct Recorder
{
    QList<CoreStatus> statuses;
    QList<TrafficData> traffic;
    QList<QList<NodePtr>> nodeLists;
    int loopTasks = 0;

    // The callbacks capture this, so the Recorder must outlive the handler; each test declares rec
    // before h, so h is destroyed first.
    std::unique_ptr<CoreHandler> make()
    {
        return std::make_unique<CoreHandler>([this](CoreStatus s) { statuses.append(s); },
                                             [this](QList<NodePtr> n) { nodeLists.append(n); },
                                             [this](const TrafficData &t) { traffic.append(t); },
                                             [this]() -> QCoro::Task<> { return countLoopTask(this); });
    }
    // A static coroutine that takes the pointer as a parameter, so its frame keeps its own copy
    // instead of reading lambda captures that may be gone when the task resumes.
    static QCoro::Task<> countLoopTask(Recorder *self)
    {
        ++self->loopTasks;
        co_return;
    }
};

using S = CoreStatus;

} // namespace

class TestCoreHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<FakeCore> m_core;
    std::unique_ptr<FakeHttp> m_vuz;

    QString documentsCache() const
    {
        // The cache path that the handler reports through cacheFile(), as the cacheFile test
        // checks.
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/cache.db");
    }
    static QByteArray asset()
    {
        // The bundled copy that the handler restores into the documents folder; an empty array if
        // the resource cannot be opened.
        QFile f(QStringLiteral(":/assets/core_db/cache.db"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        TestEnv::isolateHome(m_home);
        // No service program here: the start is logged as failed and the tests talk to a fake.
        qputenv("LUMORA_VUZ_PROGRAM", m_home.filePath(QStringLiteral("no-such-vuz")).toLocal8Bit());
        // English, so the failure message in startThatNeverAnswers has a known text.
        installAppLocalizations(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void init()
    {
        // Reset for every test because loopWaitsWhileNotResumed sets it to "paused", and the loop
        // does nothing until it reads "resumed".
        appLifecycleState = QStringLiteral("resumed");
        m_core = std::make_unique<FakeCore>();
        m_vuz = std::make_unique<FakeHttp>();
        m_vuz->listen();
        // A fresh port per test, read by the handler whenever it calls the service.
        qputenv("LUMORA_VUZ_PORT", QByteArray::number(m_vuz->port()));
        // Every test starts without a cache file, so a restore can be observed.
        QFile::remove(documentsCache());
    }
    void cleanup()
    {
        // Destroying the fakes closes their listeners, so nothing from one test answers the next.
        m_core.reset();
        m_vuz.reset();
    }

    void constructionReportsLoading()
    {
        Recorder rec;
        auto h = rec.make();
        // The constructor reports loading at once, before any call.
        QCOMPARE(rec.statuses, (QList<S>{S::loading}));
        h->updateCoreStatus(S::loading);
        QCOMPARE(rec.statuses.size(), 1); // no change, no report
    }

    void initWithNothingRunning()
    {
        Recorder rec;
        auto h = rec.make();
        QElapsedTimer t;
        t.start();
        const VoidResult r = TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        QVERIFY(!r.isFailure());
        // A dead core gets two probes with a pause after each, so init takes at least about 1.9 s
        // before it reports stopped.
        QVERIFY2(t.elapsed() >= 1900, qPrintable(QString::number(t.elapsed()))); // two pauses
        QCOMPARE(m_core->probes(), 2);
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::stopped}));
        QCOMPARE(h->controllerAddress(), QStringLiteral("127.0.0.1:%1").arg(m_core->http.port()));
        QVERIFY(rec.traffic.isEmpty());
        // The secret passed to init goes out as a bearer token on the very first probe.
        QCOMPARE(m_core->http.requests[0].header("Authorization"), QByteArray("Bearer s3cret"));

        // A stopped core is not probed by the loop, but the loop task runs every pass.
        QTRY_VERIFY_WITH_TIMEOUT(rec.loopTasks >= 2, 5000);
        // Still 2 after several passes: the loop skips the probe while the core is stopped.
        QCOMPARE(m_core->probes(), 2);

        // The handler may go while its loop sleeps.
        h.reset();
        // The wait lets the pending loop pass wake after the handler is gone; the test passes if
        // nothing crashes.
        QTest::qWait(1500);
    }

    void initTakesOverARunningCore()
    {
        m_core->alive = true;
        Recorder rec;
        auto h = rec.make();
        // A core that answers the first probe goes straight from loading to running, and that
        // probe's sample is delivered once.
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::running}));
        QCOMPARE(rec.traffic.size(), 1);
        QCOMPARE(rec.traffic[0].uploadTotal, 1024);
        QCOMPARE(rec.traffic[0].downloadTotal, 2048);
        QCOMPARE(rec.traffic[0].memory, 77);
        QCOMPARE(rec.traffic[0].connections, 2);

        // Each pass probes, then reads the node list.
        QTRY_VERIFY_WITH_TIMEOUT(!rec.nodeLists.isEmpty(), 5000);
        QStringList names;
        for (const auto &n : rec.nodeLists.first())
            names << n->name;
        QCOMPARE(names, (QStringList{"autoSelect", "a", "b"}));
        // At least the sample from init plus one from a loop pass.
        QVERIFY(rec.traffic.size() >= 2);
        TestEnv::run(h->stopLoop());
    }

    void trafficDefaultsToZeros()
    {
        // Every path answers with only a memory count; the missing counters read as zero and the
        // probe still counts as a success.
        m_core->http.handler = [](const FakeHttp::Request &) { return FakeHttp::Answer{200, R"({"memory":5})"}; };
        Recorder rec;
        auto h = rec.make();
        TestEnv::run(h->init(m_core->http.port(), QString()));
        TestEnv::run(h->stopLoop());
        QCOMPARE(rec.statuses.last(), S::running);
        QCOMPARE(rec.traffic[0].memory, 5);
        QCOMPARE(rec.traffic[0].connections, 0);
        QCOMPARE(rec.traffic[0].uploadTotal, 0);

        // A mistyped counter is a failed probe, and no sample is delivered.
        m_core->http.handler = [](const FakeHttp::Request &) {
            return FakeHttp::Answer{200, R"({"connections":"many"})"};
        };
        const auto before = rec.traffic.size();
        // "connections" is a string instead of a list, so parsing fails and the call reports
        // failure.
        QVERIFY(TestEnv::run(h->updateTrafficData()).isFailure());
        QCOMPARE(rec.traffic.size(), before);
    }

    void startRunsTheBuiltConfiguration()
    {
        Recorder rec;
        auto h = rec.make();
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        TestEnv::run(h->stopLoop());
        // Setting alive on /run_core makes every later probe succeed, as it would once a core had
        // started.
        m_vuz->handler = [this](const FakeHttp::Request &r) {
            if (r.path == "/run_core")
                m_core->alive = true;
            return FakeHttp::Answer{200, "ok"};
        };
        directAPIPortMirror = 40123;
        const OJson outbounds = OJson::array({OJson{{"type", "direct"}, {"tag", "a"}}, OJson{{"type", "direct"}, {"tag", "b"}}});
        TestEnv::run(h->runWithDefaultTemplate(ClashModeType::proxy, true, false, IPRoute::remoteDNS, outbounds, false));
        // init leaves the core stopped; the start then reports loading, and running once a probe
        // succeeds.
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::stopped, S::loading, S::running}));

        // One request only: a start that succeeds sends no /close_core.
        QCOMPARE(m_vuz->requests.size(), 1);
        const auto fields = m_vuz->requests[0].formFields();
        // Rebuilds the expected configuration with the same controller address, secret and
        // options; the handler must send exactly this as the "config" form field and also keep it
        // in config().
        const OJson expected = buildTemplate(documentsCache(), QStringLiteral("127.0.0.1:%1").arg(m_core->http.port()),
                                             QStringLiteral("s3cret"), ClashModeType::proxy, true, false,
                                             IPRoute::remoteDNS, outbounds, false);
        QCOMPARE(fields[0].first, QStringLiteral("config"));
        QCOMPARE(fields[0].second, fromStd(dumpJson(expected)));
        QCOMPARE(dumpJson(h->config()), dumpJson(expected));
        // init removed the cache file, so the start restored the bundled copy in full.
        QCOMPARE(QFileInfo(documentsCache()).size(), asset().size());
    }

    // The core never answers: the start gives up after eight probes, stops the core
    // again and reports the localised failure.
    void startThatNeverAnswers()
    {
        Recorder rec;
        auto h = rec.make();
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        TestEnv::run(h->stopLoop());
        // Counted from here, so the probes made during init are left out.
        const int probesBefore = m_core->probes();
        QString message;
        try {
            TestEnv::run(h->runWithDefaultTemplate(ClashModeType::rules, false, false, IPRoute::none, OJson::array(), false));
        } catch (const APPException &e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("Failed To Start Core."));
        // Exactly eight probes, and then the start gives up and asks the service to close the
        // core.
        QCOMPARE(m_core->probes() - probesBefore, 8);
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::stopped, S::loading, S::stopped}));
        QCOMPARE(m_vuz->requests.size(), 2);
        QCOMPARE(m_vuz->requests[0].path, QByteArray("/run_core"));
        QCOMPARE(m_vuz->requests[1].path, QByteArray("/close_core"));
    }

    // Without the service the run request fails; that error reaches the caller as it is,
    // after the core has been stopped.
    void startWithTheServiceGone()
    {
        Recorder rec;
        auto h = rec.make();
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        TestEnv::run(h->stopLoop());
        // Nothing listens at LUMORA_VUZ_PORT after this, so the run request itself fails.
        m_vuz.reset();
        bool threw = false, appException = false;
        try {
            TestEnv::run(h->runWithDefaultTemplate(ClashModeType::rules, false, false, IPRoute::none, OJson::array(), false));
        } catch (const APPException &) {
            threw = appException = true;
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        // The transport error is not wrapped into an APPException.
        QVERIFY(!appException);
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::stopped, S::loading, S::stopped}));
    }

    void stopWithTheServiceGone()
    {
        m_core->alive = true;
        Recorder rec;
        auto h = rec.make();
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        TestEnv::run(h->stopLoop());
        m_vuz.reset();
        // Stopping succeeds without the service, and the status still goes through loading to
        // stopped.
        const VoidResult r = TestEnv::run(h->stopCore());
        QVERIFY(!r.isFailure());
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::running, S::loading, S::stopped}));
    }

    // A core that stops answering is declared stopped once, after eight failed probes.
    void deadCoreIsReportedOnce()
    {
        m_core->alive = true;
        Recorder rec;
        auto h = rec.make();
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        QCOMPARE(rec.statuses.last(), S::running);
        QTRY_VERIFY_WITH_TIMEOUT(!rec.nodeLists.isEmpty(), 5000);
        m_core->alive = false;
        // Probes are counted from the moment the core went silent.
        const int probesAtDeath = m_core->probes();
        QTRY_COMPARE_WITH_TIMEOUT(rec.statuses.last(), S::stopped, 20000);
        QVERIFY(m_core->probes() - probesAtDeath >= 8);
        const int probesAfter = m_core->probes();
        // Longer than a loop pass, to see that neither another status nor another probe follows.
        QTest::qWait(2500);
        QCOMPARE(rec.statuses, (QList<S>{S::loading, S::running, S::stopped}));
        QCOMPARE(m_core->probes(), probesAfter); // a stopped core is no longer probed
        TestEnv::run(h->stopLoop());
    }

    void loopWaitsWhileNotResumed()
    {
        m_core->alive = true;
        Recorder rec;
        auto h = rec.make();
        // Set before init, so the loop's first pass already waits.
        appLifecycleState = QStringLiteral("paused");
        TestEnv::run(h->init(m_core->http.port(), QStringLiteral("s3cret")));
        const int probes = m_core->probes();
        QTest::qWait(2500);
        QCOMPARE(m_core->probes(), probes);
        // While paused not even the loop task runs, not only the probe.
        QCOMPARE(rec.loopTasks, 0);
        QVERIFY(rec.nodeLists.isEmpty());

        appLifecycleState = QStringLiteral("resumed");
        QTRY_VERIFY_WITH_TIMEOUT(rec.loopTasks >= 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!rec.nodeLists.isEmpty(), 3000);
        QVERIFY(m_core->probes() > probes);
        TestEnv::run(h->stopLoop());
    }

    void loopTaskErrorsDoNotStopTheLoop()
    {
        int calls = 0;
        // The unreachable co_return makes this lambda a coroutine, so the throw is stored in the
        // task and surfaces where the loop awaits it, not at the call.
        auto failing = [](int *counter) -> QCoro::Task<> {
            ++*counter;
            throw std::runtime_error("refresh failed");
            co_return;
        };
        CoreHandler h([](CoreStatus) {}, [](QList<NodePtr>) {}, [](const TrafficData &) {},
                      [&calls, failing]() { return failing(&calls); });
        TestEnv::run(h.init(m_core->http.port(), QString()));
        // Three calls mean the loop carried on past at least two thrown errors.
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 6000);
        TestEnv::run(h.stopLoop());
    }

    void cacheFile_data()
    {
        QTest::addColumn<int>("existing"); // -1: no file
        QTest::addColumn<bool>("restored");
        QTest::newRow("missing") << -1 << true;
        QTest::newRow("empty") << 0 << true;
        // A file shorter than ten bytes is replaced by the bundled copy; a file of ten bytes is
        // kept as it is.
        QTest::newRow("9 bytes") << 9 << true;
        QTest::newRow("10 bytes") << 10 << false;
    }
    void cacheFile()
    {
        QFETCH(int, existing);
        QFETCH(bool, restored);
        const QByteArray bytes = asset();
        // The rows assume a bundled copy of at least ten bytes.
        QVERIFY(bytes.size() >= 10);
        if (existing >= 0) {
            QDir().mkpath(QFileInfo(documentsCache()).path());
            QFile f(documentsCache());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(existing, 'x'));
        }
        Recorder rec;
        auto h = rec.make();
        // The size is only known after initCoreCache.
        QCOMPARE(h->getCacheSize(), 0); // not known yet
        QVERIFY(!TestEnv::run(h->initCoreCache()).isFailure());
        QCOMPARE(h->cacheFile(), std::optional<QString>(documentsCache()));
        QFile f(documentsCache());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), restored ? bytes : QByteArray(existing, 'x'));
        QCOMPARE(h->getCacheSize(), restored ? bytes.size() : existing);

        // Cleaning deletes the file and resets the size to 0; a second init then restores the full
        // copy.
        QVERIFY(!TestEnv::run(h->cleanCoreCache()).isFailure());
        QVERIFY(!QFile::exists(documentsCache()));
        QCOMPARE(h->getCacheSize(), 0);
        QVERIFY(!TestEnv::run(h->initCoreCache()).isFailure());
        QCOMPARE(h->getCacheSize(), bytes.size());
    }

    void cacheFolderThatCannotBeMade()
    {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Clear whatever earlier tests left, then put a plain file at the folder's path so the
        // folder cannot be created.
        QDir(docs).removeRecursively();
        // A file where the folder should be.
        QFile blocker(docs);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Recorder rec;
        auto h = rec.make();
        const VoidResult r = TestEnv::run(h->initCoreCache());
        // The blocker is removed before the checks, so a failed check does not leave it in the way
        // of later tests.
        QFile::remove(docs);
        QVERIFY(r.isFailure());
        // The failure carries a non-empty message for the caller.
        QVERIFY(r.message && !r.message->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCoreHandler)
#include "test_core_handler.moc"
