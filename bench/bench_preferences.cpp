// Saving a large preferences document: 10 profiles of 10,000 nodes each.
// The main thread only gathers the fields (toJson, node lists cached as text);
// encoding the whole document runs on a worker.
#include "global_state.h"
#include "platform/json_file_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

OJson makeNodes(int profile, int count)
{
    OJson nodes = OJson::array();
    for (int i = 0; i < count; ++i) {
        OJson n = OJson::object();
        n["type"] = "shadowsocks";
        n["tag"] = "🇭🇰 Hong Kong " + std::to_string(profile) + "-" + std::to_string(i);
        n["server"] = "hk" + std::to_string(i) + ".example.net";
        n["server_port"] = 10000 + i;
        n["method"] = "aes-256-gcm";
        n["password"] = "p4ssw0rd-" + std::to_string(i);
        nodes.push_back(std::move(n));
    }
    return nodes;
}

struct Fixture
{
    QTemporaryDir dir;
    JsonFileStore store{dir.filePath(QStringLiteral("preferences.json"))};
    std::unique_ptr<GlobalProvider> gp;

    Fixture()
    {
        const auto o = GlobalProvider::Options::offline(&store);
        gp = std::make_unique<GlobalProvider>(o);
        QList<ProfilePtr> list;
        for (int p = 0; p < 10; ++p) {
            ProfileItem::Fields f;
            f.nodes = makeNodes(p, 10000);
            list << std::make_shared<ProfileItem>(QStringLiteral("https://example.net/%1").arg(p), QStringLiteral("sub %1").arg(p),
                                                  ProfileContentType::remote, std::move(f));
        }
        gp->setAllProfile(list);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Main-thread part of every save: the snapshot (shared texts, no encoding).
void BM_SaveMainThread(benchmark::State &state)
{
    auto &gp = *fixture().gp;
    for (auto _ : state)
        benchmark::DoNotOptimize(gp.snapshot());
}
BENCHMARK(BM_SaveMainThread)->Unit(benchmark::kMicrosecond);

// Worker part, right after one profile got 10,000 new nodes: encode that list,
// build and encode the whole document.
void BM_SaveWorkerOneProfileChanged(benchmark::State &state)
{
    auto &gp = *fixture().gp;
    const auto profile = gp.allProfile().first();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        profile->setNodes(makeNodes(99, 10000));
        const auto snap = gp.snapshot();
        state.ResumeTiming();
        bytes = dumpJson(snap.toJson()).size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SaveWorkerOneProfileChanged)->Unit(benchmark::kMillisecond);

// Worker part when no node list changed.
void BM_EncodeDocument(benchmark::State &state)
{
    const auto snap = fixture().gp->snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(dumpJson(snap.toJson()));
}
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond);

// Loading the stored form back (start-up, on a worker): parse + profile records.
void BM_LoadProfiles(benchmark::State &state)
{
    const std::string text = dumpJson(fixture().gp->toJson());
    for (auto _ : state) {
        const OJson doc = OJson::parse(text);
        QList<ProfilePtr> list;
        for (const auto &p : doc["_allProfile"])
            list << ProfileItem::fromJson(p);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_LoadProfiles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
