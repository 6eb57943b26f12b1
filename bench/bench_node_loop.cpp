// One pass of the core loop's node work on the main thread, with 5,000 nodes in the
// "proxy" group: decode the /proxies answer, build the node list, filter and sort it,
// and update the node model (in place, as the names are unchanged between passes).
#include "core/clash_api.h"
#include "core/handler.h"
#include "global_state.h"
#include "platform/json_file_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const char *const kTypes[] = {"Shadowsocks", "VMess", "Trojan", "VLESS", "Hysteria2", "TUIC"};

// What a core answers for a profile of `count` nodes: the selector, the automatic
// group, direct and block, and every node with a short delay history (some untested).
QByteArray proxiesAnswer(int count)
{
    QRandomGenerator rng(7);
    QJsonObject proxies;
    QJsonArray all{QStringLiteral("freedom"), QStringLiteral("block"), QStringLiteral("autoSelect")};
    QJsonArray members;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("🇭🇰 香港 %1 | IPLC 专线 x1.5").arg(i, 4, 10, QLatin1Char('0'));
        all.append(name);
        members.append(name);
        QJsonArray history;
        if (i % 7 != 0)
            history.append(QJsonObject{{"time", "2026-12-15T05:00:00.000000000+08:00"},
                                       {"delay", int(rng.bounded(20, 900))}});
        proxies.insert(name, QJsonObject{{"type", QString::fromLatin1(kTypes[i % 6])},
                                         {"name", name},
                                         {"udp", true},
                                         {"history", history}});
    }
    proxies.insert(QStringLiteral("proxy"), QJsonObject{{"type", "Selector"}, {"name", "proxy"}, {"udp", true},
                                                        {"now", "autoSelect"}, {"all", all}, {"history", QJsonArray()}});
    proxies.insert(QStringLiteral("autoSelect"),
                   QJsonObject{{"type", "URLTest"}, {"name", "autoSelect"}, {"udp", true}, {"now", members[0]},
                               {"all", members}, {"history", QJsonArray{QJsonObject{{"time", "t"}, {"delay", 42}}}}});
    proxies.insert(QStringLiteral("freedom"), QJsonObject{{"type", "Direct"}, {"name", "freedom"}, {"history", QJsonArray()}});
    proxies.insert(QStringLiteral("block"), QJsonObject{{"type", "Reject"}, {"name", "block"}, {"history", QJsonArray()}});
    return QJsonDocument(QJsonObject{{"proxies", proxies}}).toJson(QJsonDocument::Compact);
}

struct Fixture
{
    QByteArray answer = proxiesAnswer(5000);
    QTemporaryDir dir;
    JsonFileStore store{dir.filePath(QStringLiteral("prefs.json"))};
    std::unique_ptr<GlobalProvider> gp;

    Fixture()
    {
        const auto o = GlobalProvider::Options::offline(&store);
        gp = std::make_unique<GlobalProvider>(o);
        gp->setFilterTimeout(true);
        gp->setSortNodesByDelay(true);
        // The first pass fills the model; the measured ones update it in place.
        gp->onNodeList(CoreHandler::nodesFromProxies(ClashApi::jsonDecoder(answer)));
    }
};

QCoro::Task<> loopPass(QByteArray answer, GlobalProvider *gp)
{
    const QJsonObject decoded = co_await ClashApi::decodeAnswer(answer);
    QList<NodePtr> nodes = co_await CoreHandler::buildNodeList(decoded);
    gp->onNodeList(std::move(nodes)); // filter, sort, publish under the lock, update the model
}

// The pass as the core loop runs it: decoding and building the records on a worker,
// the rest on the main thread. "CPU" is the main thread's own time; "Time" includes
// the wait for the worker.
void BM_CoreLoopNodePass(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state)
        QCoro::waitFor(loopPass(f.answer, f.gp.get()));
    state.counters["shown"] = double(f.gp->nodes()->rowCount());
    state.counters["answer_bytes"] = double(f.answer.size());
}
BENCHMARK(BM_CoreLoopNodePass)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// For comparison: the same work done entirely on the main thread.
void BM_CoreLoopNodePassInline(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        QList<NodePtr> nodes = CoreHandler::nodesFromProxies(ClashApi::jsonDecoder(f.answer));
        f.gp->onNodeList(std::move(nodes));
    }
}
BENCHMARK(BM_CoreLoopNodePassInline)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
