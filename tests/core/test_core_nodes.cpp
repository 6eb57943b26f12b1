/*
 * Tests how node lists are read from a core, filtered and sorted for display, mirrored into the
 * list model, and delay-tested or switched against a fake controller over HTTP. Bare gives a
 * provider with no core behind it, for filter and model checks. Running points the provider's API
 * port at a FakeHttp server that answers /connections and /proxies itself and passes every other
 * path to onOther. Each test's init holds the lifecycle at "paused" so the loop stays idle, and
 * cleanup sets it back to "resumed". Tests that need shown nodes call publishFromCore first, which
 * reads, publishes and filters the list in the order the loop does.
 */
#include "core/handler.h"
#include "core/utils.h"
#include "fake_http.h"
#include "global_state.h"
#include "models/node_list_model.h"
#include "platform/json_file_store.h"
#include "test_env.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// Builds a bare record with only these fields set; id, now and testing keep their defaults.
NodePtr node(const QString &name, qint64 delay, const QString &type = QStringLiteral("Shadowsocks"), bool selected = false)
{
    auto n = std::make_shared<NodeItem>();
    n->name = name;
    n->type = type;
    n->delay = delay;
    n->selected = selected;
    return n;
}

QStringList names(const QList<NodePtr> &list)
{
    QStringList out;
    for (const auto &n : list)
        out << n->name;
    return out;
}

QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The "proxy" selector's "all" order fixes the node order. The reader drops freedom and block,
// which leaves autoSelect, a, b and c. "now":"b" marks b as selected, and autoSelect takes 12 from
// the first entry of its history.
const QByteArray kProxies = R"({"proxies":{
  "proxy":{"type":"Selector","now":"b","all":["freedom","block","autoSelect","a","b","c"],"history":[]},
  "freedom":{"type":"Direct","history":[{"delay":1}]},
  "block":{"type":"Reject","history":[]},
  "autoSelect":{"type":"URLTest","now":"a","all":["a","b","c"],"history":[{"time":"t2","delay":12},{"time":"t1","delay":99}]},
  "a":{"type":"Shadowsocks","history":[{"time":"t","delay":30}]},
  "b":{"type":"VMess","history":[]},
  "c":{"type":"Trojan"}}})";

// The server listens on a free loopback port and is destroyed on return, so the returned port has
// nothing listening on it.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestCoreNodes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

    // An application state with nothing behind it (filter and model only).
    struct Bare
    {
        // Each Bare gets its own temporary directory, so the preferences it writes never reach
        // another test.
        QTemporaryDir dir;
        std::unique_ptr<JsonFileStore> store;
        std::unique_ptr<GlobalProvider> gp;
        Bare()
        {
            store = std::make_unique<JsonFileStore>(dir.filePath(QStringLiteral("prefs.json")));
            const auto o = GlobalProvider::Options::offline(store.get());
            gp = std::make_unique<GlobalProvider>(o);
        }
    };

    // A started application state whose core is a fake controller. The loop is held
    // (lifecycle not "resumed") so only the operations under test talk to it.
    struct Running
    {
        QTemporaryDir dir;
        FakeHttp core;
        std::unique_ptr<JsonFileStore> store;
        std::unique_ptr<GlobalProvider> gp;
        // Answers every path except /connections and /proxies; when it is unset, a
        // default-constructed Answer is sent.
        std::function<FakeHttp::Answer(const FakeHttp::Request &)> onOther;

        Running()
        {
            // Listening comes first because the prefs below need core.port().
            core.listen();
            core.handler = [this](const FakeHttp::Request &r) {
                if (r.path == "/connections")
                    return FakeHttp::Answer{200, R"({"uploadTotal":5,"downloadTotal":6,"connections":[],"memory":7})"};
                if (r.path == "/proxies")
                    return FakeHttp::Answer{200, kProxies};
                return onOther ? onOther(r) : FakeHttp::Answer{};
            };
            store = std::make_unique<JsonFileStore>(dir.filePath(QStringLiteral("prefs.json")));
            // The controller port and the password "pw" point the provider at the fake core;
            // startUpWiresTheSupervisor checks that "pw" arrives as a Bearer token. The direct API
            // port is a closed one.
            const QString prefs = QStringLiteral(R"({"_clashApiPort":%1,"_clashApiPwd":"pw","_directAPIPort":%2})")
                                      .arg(core.port())
                                      .arg(closedPort());
            // Written under "GlobalProvider" before the provider is built, so init reads these
            // values.
            TestEnv::run(store->setString(QStringLiteral("GlobalProvider"), prefs));
            GlobalProvider::Options o;
            o.store = store.get();
            // With startInit off, init is awaited explicitly below, so the constructor returns
            // only after start-up has finished.
            o.startInit = false;
            o.platformLanguage = QStringLiteral("en_US");
            gp = std::make_unique<GlobalProvider>(o);
            TestEnv::run(gp->init());
        }
        ~Running()
        {
            // The loop is stopped only when start-up produced a core handler.
            if (gp->coreHandler())
                TestEnv::run(gp->coreHandler()->stopLoop());
        }
        // The node list as the core reports it, published as the loop would.
        void publishFromCore()
        {
            auto nodes = TestEnv::run(gp->coreHandler()->updateNode());
            // A failed QVERIFY here returns from this helper only, so the calling test goes on
            // with whatever list was shown before.
            QVERIFY(!nodes.isFailure());
            gp->onNodeList(*nodes.data);
            TestEnv::run(gp->filterNodes());
        }
        // Returns the first shown node with this name, or null when none matches.
        NodePtr shown(const QString &name) const
        {
            for (const auto &n : gp->proxyNodes())
                if (n->name == name)
                    return n;
            return nullptr;
        }
    };

private slots:
    void initTestCase()
    {
        TestEnv::isolateHome(m_home);
        // Points the VUZ program at a path that does not exist and its port at a closed one.
        qputenv("LUMORA_VUZ_PROGRAM", m_home.filePath(QStringLiteral("no-such-vuz")).toLocal8Bit());
        qputenv("LUMORA_VUZ_PORT", QByteArray::number(closedPort()));
    }
    void init() { appLifecycleState = QStringLiteral("paused"); }
    void cleanup() { appLifecycleState = QStringLiteral("resumed"); }

    void readingTheGroup()
    {
        // Reads the fixed kProxies answer; the expected names, delays and selection follow from
        // the group traced above.
        const QList<NodePtr> nodes = CoreHandler::nodesFromProxies(parse(kProxies));
        QCOMPARE(names(nodes), (QStringList{"autoSelect", "a", "b", "c"}));
        QCOMPARE(nodes[0]->type, QStringLiteral("URLTest"));
        QCOMPARE(nodes[0]->now, QStringLiteral("a"));
        QCOMPARE(nodes[0]->delay, 12); // the first history entry
        QCOMPARE(nodes[1]->delay, 30);
        QCOMPARE(nodes[2]->delay, -1); // empty history
        QCOMPARE(nodes[3]->delay, -1); // no history
        QCOMPARE(nodes[1]->now, QString());
        QList<bool> selected;
        QSet<QString> ids;
        for (const auto &n : nodes) {
            selected << n->selected;
            QVERIFY(!n->testing);
            // Each id must have the version-4 UUID form.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                        .match(n->id)
                        .hasMatch());
            ids.insert(n->id);
        }
        // Only b is selected, because the group's "now" is "b".
        QCOMPARE(selected, (QList<bool>{false, false, true, false}));
        // The four ids are all different.
        QCOMPARE(ids.size(), 4);
        // A new read gives new ids.
        QVERIFY(CoreHandler::nodesFromProxies(parse(kProxies))[0]->id != nodes[0]->id);
    }

    void readingEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("selected"); // "" none
        QTest::addColumn<bool>("fails");
        // The reader drops freedom and block, so x is the only node, and "now" selects it.
        QTest::newRow("one node") << QByteArray(R"({"proxies":{"proxy":{"now":"x","all":["freedom","block","x"]},
            "freedom":{"type":"Direct"},"block":{"type":"Reject"},"x":{"type":"VLESS","history":[]}}})")
                                  << QStringList{"x"} << "x" << false;
        // When the group has no "now", no node is selected.
        QTest::newRow("group without now") << QByteArray(R"({"proxies":{"proxy":{"all":["x"]},"x":{"type":"VLESS"}}})")
                                           << QStringList{"x"} << "" << false;
        // Each of the remaining rows must throw. Because nodes is assigned only on success, the
        // name list stays empty.
        QTest::newRow("no proxies") << QByteArray(R"({"message":"Unauthorized"})") << QStringList{} << "" << true;
        QTest::newRow("no proxy group") << QByteArray(R"({"proxies":{"GLOBAL":{"all":[]}}})") << QStringList{} << "" << true;
        // One missing member fails the whole read; no partial list comes back.
        QTest::newRow("member missing") << QByteArray(R"({"proxies":{"proxy":{"all":["x","y"]},"x":{"type":"VLESS"}}})")
                                        << QStringList{} << "" << true;
        QTest::newRow("type not text") << QByteArray(R"({"proxies":{"proxy":{"all":["x"]},"x":{"type":3}}})")
                                       << QStringList{} << "" << true;
        // Types are checked strictly: the text "5" is rejected, not converted to a number.
        QTest::newRow("delay not a number")
            << QByteArray(R"({"proxies":{"proxy":{"all":["x"]},"x":{"type":"VLESS","history":[{"delay":"5"}]}}})")
            << QStringList{} << "" << true;
    }
    void readingEdgeCases()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, names);
        QFETCH(QString, selected);
        QFETCH(bool, fails);
        bool threw = false;
        QList<NodePtr> nodes;
        try {
            nodes = CoreHandler::nodesFromProxies(parse(answer));
        } catch (const std::exception &) {
            threw = true;
        }
        QCOMPARE(threw, fails);
        // The qualified call is needed because the fetched QStringList names hides the helper
        // function.
        QCOMPARE(::names(nodes), names);
        for (const auto &n : nodes)
            QCOMPARE(n->selected, n->name == selected);
    }

    void filterAndSort_data()
    {
        QTest::addColumn<bool>("filterTimeout");
        QTest::addColumn<bool>("sortByDelay");
        QTest::addColumn<QStringList>("expected");
        // Each name carries its delay. Filtering hides the negative delays b-1 and d-2 but keeps
        // c0. Sorting puts 0 and up in ascending order, treats 9998 and -2 as equal, and puts -1
        // last. The group stays first in every row.
        QTest::newRow("as read") << false << false << QStringList{"auto", "a120", "b-1", "c0", "d-2", "e35", "f9998"};
        QTest::newRow("timeouts hidden") << true << false << QStringList{"auto", "a120", "c0", "e35", "f9998"};
        QTest::newRow("by delay") << false << true << QStringList{"auto", "c0", "e35", "a120", "f9998", "d-2", "b-1"};
        QTest::newRow("both") << true << true << QStringList{"auto", "c0", "e35", "a120", "f9998"};
    }
    void filterAndSort()
    {
        QFETCH(bool, filterTimeout);
        QFETCH(bool, sortByDelay);
        QFETCH(QStringList, expected);
        Bare s;
        s.gp->setFilterTimeout(filterTimeout);
        s.gp->setSortNodesByDelay(sortByDelay);
        // The group is untested (-1) and still stays, first, in every form.
        const QList<NodePtr> all{node("a120", 120), node("auto", -1, "URLTest"), node("b-1", -1, "VMess", true),
                                 node("c0", 0),    node("d-2", -2),              node("e35", 35),
                                 node("f9998", 9998)};
        s.gp->onNodeList(all);
        TestEnv::run(s.gp->filterNodes());
        QStringList shown = names(s.gp->proxyNodes());
        if (sortByDelay && !filterTimeout) {
            // 9998 and -2 sort as equals; either order is right.
            const int f = int(shown.indexOf("f9998")), d = int(shown.indexOf("d-2"));
            if (f > d)
                shown.swapItemsAt(f, d);
        }
        QCOMPARE(shown, expected);
        // b-1 carries the selected flag and is still reported as selected in the rows that hide it
        // from the shown list.
        QCOMPARE(s.gp->selectedNode(), all[2]);
        QCOMPARE(s.gp->nodes()->rowCount(), expected.size());
    }

    void filterKeepsTheLastGroupAndNoGroupAtAll()
    {
        Bare s;
        // Only the last group, g2, is kept, and it moves to the front. None of the records is
        // flagged, so nothing is selected.
        const QList<NodePtr> twoGroups{node("g1", 5, "URLTest"), node("a", 1), node("g2", 6, "URLTest")};
        s.gp->onNodeList(twoGroups);
        TestEnv::run(s.gp->filterNodes());
        QCOMPARE(names(s.gp->proxyNodes()), (QStringList{"g2", "a"}));
        QVERIFY(!s.gp->selectedNode());

        // A list without any group is shown as given.
        s.gp->onNodeList({node("x", 1)});
        TestEnv::run(s.gp->filterNodes());
        QCOMPARE(names(s.gp->proxyNodes()), (QStringList{"x"}));
    }

    // The grid is kept while the same nodes come back: rows change in place, and only
    // another set of names resets the model.
    void modelUpdatesRowsInPlace()
    {
        Bare s;
        NodeListModel *model = s.gp->nodes();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
        // As the loop does: the lock is free, so the new list is shown at once.
        const auto publish = [&](const QList<NodePtr> &list) { s.gp->onNodeList(list); };

        publish({node("auto", -1, "URLTest"), node("a", 10), node("b", 20)});
        // The first list resets the empty model once.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model->rowCount(), 3);

        // The next read: new records, same names, new delays.
        publish({node("auto", -1, "URLTest"), node("a", 15), node("b", 25)});
        QCOMPARE(resets.size(), 1);
        // Same names in the same order give one dataChanged covering rows 0 to 2 and no reset.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0][0].value<QModelIndex>().row(), 0);
        QCOMPARE(changes[0][1].value<QModelIndex>().row(), 2);
        QCOMPARE(model->data(model->index(1), NodeListModel::DelayRole).toLongLong(), 15);
        QCOMPARE(model->data(model->index(2), NodeListModel::NameRole).toString(), QStringLiteral("b"));

        // Sorting reorders the same set: still in place.
        s.gp->setSortNodesByDelay(true);
        // With sorting on, b (25) moves ahead of a (90). The name set is unchanged, so the rows
        // are rewritten without a reset.
        publish({node("auto", -1, "URLTest"), node("a", 90), node("b", 25)});
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model->data(model->index(1), NodeListModel::NameRole).toString(), QStringLiteral("b"));

        // Another set of names resets.
        publish({node("auto", -1, "URLTest"), node("a", 90), node("c", 25)});
        QCOMPARE(resets.size(), 2);
        QCOMPARE(model->data(model->index(1), NodeListModel::NameRole).toString(), QStringLiteral("c"));
        // A shorter list resets as well; rowsInserted is never emitted, so every change of set
        // goes through a reset.
        publish({node("a", 90)});
        QCOMPARE(resets.size(), 3);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(inserts.size(), 0);
        // The same names in other numbers are another set.
        publish({node("a", 1), node("a", 2), node("b", 3)});
        QCOMPARE(resets.size(), 4);
        publish({node("a", 1), node("b", 2), node("b", 3)});
        QCOMPARE(resets.size(), 5);
        publish({node("b", 1), node("a", 2), node("b", 3)});
        QCOMPARE(resets.size(), 5);

        // Marks set on a shown record reach the row.
        s.gp->proxyNodes()[0]->testing = true;
        model->refreshNode(s.gp->proxyNodes()[0]);
        QCOMPARE(model->data(model->index(0), NodeListModel::TestingRole).toBool(), true);
    }

    void startUpWiresTheSupervisor()
    {
        Running r;
        // The probe during init already ran once, so the traffic figures come from the fake
        // /connections answer.
        QCOMPARE(r.gp->coreStatus(), CoreStatus::running);
        // The probe's sample reached the state and counted one second.
        QCOMPARE(r.gp->trafficData().uploadTotal, 5);
        QCOMPARE(r.gp->trafficData().memory, 7);
        QCOMPARE(r.gp->elapsedSeconds(), 1);
        // The first request carries the password from the prefs as a Bearer token.
        QCOMPARE(r.core.requests[0].header("Authorization"), QByteArray("Bearer pw"));
        r.publishFromCore();
        QCOMPARE(names(r.gp->proxyNodes()), (QStringList{"autoSelect", "a", "b", "c"}));
        QCOMPARE(r.gp->selectedNodeName(), QStringLiteral("b"));
    }

    // A core answer that does not fit, or no answer, is a failure of the kind "unknow";
    // the shown list stays as it was.
    void nodeReadFailures()
    {
        Running r;
        r.publishFromCore();
        const QList<NodePtr> shown = r.gp->proxyNodes();
        // The first body names a member that is missing from the answer; the second is a JSON
        // array rather than an object.
        for (const QByteArray &body : {QByteArray(R"({"proxies":{"proxy":{"all":["ghost"]}}})"), QByteArray("[]")}) {
            r.core.handler = [body](const FakeHttp::Request &) { return FakeHttp::Answer{200, body}; };
            const auto result = TestEnv::run(r.gp->coreHandler()->updateNode());
            QVERIFY(result.isFailure());
            QCOMPARE(result.errorType, std::optional<ErrorType>(ErrorType::unknow));
            QVERIFY(result.message && !result.message->isEmpty());
        }
        // A failed read leaves the published list as it was.
        QCOMPARE(r.gp->proxyNodes(), shown);
    }

    void groupDelayTest()
    {
        Running r;
        r.publishFromCore();
        QList<bool> testingDuringRequest;
        r.onOther = [&](const FakeHttp::Request &req) {
            for (const auto &n : r.gp->proxyNodes())
                testingDuringRequest << n->testing;
            // Only autoSelect and a are in the answer.
            return FakeHttp::Answer{200, R"({"autoSelect":8,"a":41})", 200};
        };
        QVERIFY(!TestEnv::run(r.gp->updateAllDelay()).isFailure());

        // One group request covers every node; no per-node requests are made.
        const auto req = r.core.requestsTo("/group/");
        QCOMPARE(req.size(), 1);
        QCOMPARE(req[0].path, QByteArray("/group/proxy/delay"));
        QCOMPARE(req[0].queryItem("timeout"), QStringLiteral("10000"));
        // All four shown nodes were marked as testing while the request was open.
        QCOMPARE(testingDuringRequest, (QList<bool>{true, true, true, true}));
        QCOMPARE(r.shown("autoSelect")->delay, 8);
        QCOMPARE(r.shown("a")->delay, 41);
        QCOMPARE(r.shown("b")->delay, -2); // missing from the answer
        QCOMPARE(r.shown("c")->delay, -2);
        // Every mark is cleared once the answer has been applied.
        for (const auto &n : r.gp->proxyNodes())
            QVERIFY(!n->testing);

        // A stopped core is not asked.
        r.gp->onCoreStatus(CoreStatus::stopped);
        QVERIFY(!TestEnv::run(r.gp->updateAllDelay()).isFailure());
        QCOMPARE(r.core.requestsTo("/group/").size(), 1);
    }

    // The lock orders the tests and the publication of a new list: each waits for the
    // group test to finish.
    void lockOrdersTestsAndPublication()
    {
        Running r;
        r.publishFromCore();
        QStringList events;
        r.onOther = [&](const FakeHttp::Request &req) {
            if (req.path.startsWith("/group/")) {
                events << "group asked";
                return FakeHttp::Answer{200, R"({"a":41})", 800};
            }
            events << "single asked";
            return FakeHttp::Answer{200, R"({"delay":77})"};
        };
        bool groupDone = false, singleDone = false;
        // The provider, flag and list are passed as parameters rather than captured, because a
        // coroutine lambda's captures would not outlive the temporary lambda object.
        auto group = [](GlobalProvider *gp, bool *done, QStringList *events) -> QCoro::Task<> {
            co_await gp->updateAllDelay();
            *events << "group done";
            *done = true;
        };
        auto single = [](GlobalProvider *gp, bool *done, QStringList *events) -> QCoro::Task<> {
            co_await gp->updateSingleDelay(QStringLiteral("b"));
            *events << "single done";
            *done = true;
        };
        startDetachedTask(group(r.gp.get(), &groupDone, &events));
        // The wait ends once the group request has reached the core, so the single test below
        // starts while the group test holds the lock.
        QTRY_COMPARE(events.size(), 1);
        startDetachedTask(single(r.gp.get(), &singleDone, &events));

        // A new list arrives meanwhile: it is shown only after the test.
        const QList<NodePtr> before = r.gp->proxyNodes();
        // Published while the lock is held, the list is shown only after the group test ends.
        r.gp->onNodeList({node("autoSelect", 1, "URLTest"), node("z", 3)});
        QTest::qWait(300);
        QCOMPARE(r.gp->proxyNodes(), before);
        QVERIFY(!groupDone);

        QTRY_VERIFY_WITH_TIMEOUT(groupDone && singleDone, 5000);
        // The single test is asked only after the group test finishes.
        QCOMPARE(events, (QStringList{"group asked", "group done", "single asked", "single done"}));
        QCOMPARE(names(r.gp->proxyNodes()), (QStringList{"autoSelect", "z"}));
    }

    void singleDelayTest()
    {
        Running r;
        r.publishFromCore();
        // Two shown nodes with one name: the last one is tested.
        QList<NodePtr> twice = r.gp->proxyNodes();
        const NodePtr second = node("a", 5);
        twice.append(second);
        r.gp->setProxyNodes(twice);

        bool markedDuringRequest = false;
        r.onOther = [&](const FakeHttp::Request &) {
            // During the request, the target is marked as testing and its delay is reset to -1.
            markedDuringRequest = second->testing && second->delay == -1;
            return FakeHttp::Answer{200, R"({"delay":77})"};
        };
        QVERIFY(!TestEnv::run(r.gp->updateSingleDelay(QStringLiteral("a"))).isFailure());
        QVERIFY(markedDuringRequest);
        QCOMPARE(second->delay, 77);
        QVERIFY(!second->testing);
        QCOMPARE(r.shown("a")->delay, 30); // the first "a" is untouched
        const auto req = r.core.requestsTo("/proxies/a/delay");
        QCOMPARE(req.size(), 1);

        // No "delay" in the answer: the node stays unmeasured.
        r.onOther = [&](const FakeHttp::Request &) { return FakeHttp::Answer{504, R"({"message":"Timeout"})"}; };
        QVERIFY(!TestEnv::run(r.gp->updateSingleDelay(QStringLiteral("b"))).isFailure());
        QCOMPARE(r.shown("b")->delay, -1);
        QVERIFY(!r.shown("b")->testing);

        // A name that is not shown: nothing is asked.
        const auto asked = r.core.requests.size();
        QVERIFY(!TestEnv::run(r.gp->updateSingleDelay(QStringLiteral("nope"))).isFailure());
        QCOMPARE(r.core.requests.size(), asked);
    }

    // A group test the core does not answer within 5 seconds yields nothing; the nodes
    // keep their marks until the next read replaces them.
    void groupDelayTestThatTimesOut()
    {
        Running r;
        r.publishFromCore();
        // The answer is held longer than the 5-second limit of the group test.
        r.onOther = [](const FakeHttp::Request &) { return FakeHttp::Answer{200, R"({"a":1})", 8000}; };
        QVERIFY(!TestEnv::run(r.gp->updateAllDelay()).isFailure());
        // Without an answer the marks stay and the delays keep their old values.
        for (const auto &n : r.gp->proxyNodes())
            QVERIFY(n->testing);
        QCOMPARE(r.shown("a")->delay, 30);
        // A new read replaces the records, and the marks go with them.
        r.publishFromCore();
        for (const auto &n : r.gp->proxyNodes())
            QVERIFY(!n->testing);
    }

    void switchNode()
    {
        Running r;
        r.publishFromCore();
        r.onOther = [](const FakeHttp::Request &) { return FakeHttp::Answer{204, QByteArray(), 300}; };
        const NodePtr c = r.shown("c");
        // The task is only stored here, yet the selection has already changed before it is
        // awaited.
        auto task = r.gp->switchNode(c);
        // Highlighted before the core has answered.
        QCOMPARE(r.gp->selectedNode(), c);
        QVERIFY(!TestEnv::run(std::move(task)).isFailure());
        const auto &req = r.core.requests;
        // The second-to-last request sets the group member; the last one closes the open
        // connections.
        QCOMPARE(req[req.size() - 2].method + ' ' + req[req.size() - 2].path, QByteArray("PUT /proxies/proxy"));
        QCOMPARE(parse(req[req.size() - 2].body), (QJsonObject{{"name", "c"}}));
        QCOMPARE(req.last().method + ' ' + req.last().path, QByteArray("DELETE /connections"));

        // The core gone: still a success, the choice stays shown.
        r.core.handler = [](const FakeHttp::Request &) { return FakeHttp::Answer{200, "x", 8000}; };
        const NodePtr a = r.shown("a");
        QVERIFY(!TestEnv::run(r.gp->switchNode(a)).isFailure());
        QCOMPARE(r.gp->selectedNode(), a);
    }

private:
    static void startDetachedTask(QCoro::Task<> &&task)
    {
        // The wrapper takes the task by value, so its frame owns the task and awaits it without
        // the caller waiting.
        [](QCoro::Task<> t) -> QCoro::Task<> { co_await t; }(std::move(task));
    }
};

QTEST_GUILESS_MAIN(TestCoreNodes)
#include "test_core_nodes.moc"
