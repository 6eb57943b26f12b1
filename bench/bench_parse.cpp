// Parsing a 10,000-proxy Clash subscription: Lumora's reader and converter against
// yaml-cpp merely loading the same text, in one run.
//   bench_parse                       run the benchmarks (medians of 10 repetitions)
//   bench_parse --write-clash FILE [N] write the generated subscription and exit
#include "clash_generator.h"
#include "core/parser/yaml_reader.h"
#include "core/profile_parser.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QString>
#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#ifdef LUMORA_HAVE_YAML_CPP
#include <yaml-cpp/yaml.h>
#endif

namespace {

constexpr int kProxies = 10000;

const std::string &subscription()
{
    static const std::string text = makeClashSubscription(kProxies);
    return text;
}

const std::string &subscriptionFile()
{
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "lumora_bench_clash_10000.yaml";
        std::ofstream(p, std::ios::binary) << subscription();
        return p.string();
    }();
    return path;
}

void checkOutbounds(benchmark::State &state, const ProfileRes &res)
{
    if (res.outbounds.size() != static_cast<std::size_t>(kProxies) || res.profileType != ProfileType::clash)
        state.SkipWithError("wrong number of outbounds");
}

// What the profile update runs off the main thread: the decoded text in, outbounds out
// (freeing them included).
void BM_ParseConvert(benchmark::State &state)
{
    const QString text = QString::fromStdString(subscription());
    for (auto _ : state) {
        ProfileRes res = tryParseOutbound(text);
        checkOutbounds(state, res);
        benchmark::DoNotOptimize(res);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subscription().size()));
}

void BM_YamlReaderOnly(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(yaml::read(subscription()));
}

#ifdef LUMORA_HAVE_YAML_CPP
void BM_YamlCppLoad(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(YAML::Load(subscription()));
}
#endif

// `lumora-tool parse FILE` as a whole process: start, read, parse, print.
void BM_ToolProcess(benchmark::State &state)
{
    const QString tool = QString::fromStdString(
        (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "lumora-tool").string());
    const QString file = QString::fromStdString(subscriptionFile());
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(tool, {QStringLiteral("parse"), file});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            state.SkipWithError("lumora-tool parse failed");
            break;
        }
    }
}

// Keeps the medians so the ratio can be printed after the table.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
                wall[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu, wall;
};

} // namespace

// The machine is shared: CPU time is what the work costs; wall time adds waiting for a core.
BENCHMARK(BM_ParseConvert)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_YamlReaderOnly)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
#ifdef LUMORA_HAVE_YAML_CPP
BENCHMARK(BM_YamlCppLoad)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
#endif
BENCHMARK(BM_ToolProcess)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Iterations(2);

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--write-clash") == 0) {
        std::ofstream(argv[2], std::ios::binary) << makeClashSubscription(argc >= 4 ? std::atoi(argv[3]) : kProxies);
        return 0;
    }
    // Each run logs why the content is not sing-box JSON; that is not what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("lumora.*=false"));
    benchmark::Initialize(&argc, argv);
    std::cout << "Clash subscription: " << kProxies << " proxies, " << subscription().size() << " bytes\n";
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto *m : {&reporter.cpu, &reporter.wall}) {
        if (!m->count("BM_ParseConvert") || !m->count("BM_YamlCppLoad"))
            break;
        std::cout << "median " << (m == &reporter.cpu ? "CPU" : "wall") << " time: parse+convert "
                  << m->at("BM_ParseConvert") << " ms, yaml-cpp load " << m->at("BM_YamlCppLoad")
                  << " ms, yaml-cpp load / parse+convert = " << m->at("BM_YamlCppLoad") / m->at("BM_ParseConvert") << "x\n";
    }
    benchmark::Shutdown();
    return 0;
}
