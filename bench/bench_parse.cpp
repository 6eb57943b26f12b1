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
#include <algorithm>
#include <ctime>
#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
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

// Times making a result; freeing it is timed only when `free` is set. Both sides of the
// comparison are measured the same way.
template<typename Make, typename Check>
void produce(benchmark::State &state, bool free, Make make, Check check)
{
    for (auto _ : state) {
        std::optional<decltype(make())> result;
        result.emplace(make());
        if (free) {
            check(*result);
            result.reset();
        } else {
            state.PauseTiming();
            check(*result);
            result.reset();
            state.ResumeTiming();
        }
    }
}

// What the profile update runs off the main thread: the decoded text in, outbounds out.
void BM_ParseConvert(benchmark::State &state)
{
    const QString text = QString::fromStdString(subscription());
    produce(state, state.range(0) != 0, [&text] { return tryParseOutbound(text); },
            [&state](const ProfileRes &res) { checkOutbounds(state, res); });
}

void BM_YamlReaderOnly(benchmark::State &state)
{
    produce(state, state.range(0) != 0, [] { return yaml::read(subscription()); }, [](const OJson &) {});
}

#ifdef LUMORA_HAVE_YAML_CPP
void BM_YamlCppLoad(benchmark::State &state)
{
    produce(state, state.range(0) != 0, [] { return YAML::Load(subscription()); }, [](const YAML::Node &) {});
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Ours and yaml-cpp taking turns, each result freed outside its time: load on the shared
// machine drifts over seconds and would otherwise favour whichever ran in a quiet spell.
void BM_InterleavedRatio(benchmark::State &state)
{
    const QString text = QString::fromStdString(subscription());
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        std::optional<ProfileRes> res;
        const double t0 = threadCpuMs();
        res.emplace(tryParseOutbound(text));
        const double t1 = threadCpuMs();
        checkOutbounds(state, *res);
        res.reset();
        std::optional<YAML::Node> node;
        const double t2 = threadCpuMs();
        node.emplace(YAML::Load(subscription()));
        const double t3 = threadCpuMs();
        node.reset();
        ours.push_back(t1 - t0);
        theirs.push_back(t3 - t2);
        ratios.push_back((t3 - t2) / (t1 - t0));
    }
    state.counters["parse_convert_ms"] = median(ours);
    state.counters["yamlcpp_load_ms"] = median(theirs);
    state.counters["ratio"] = median(ratios);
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
                const std::string name = r.run_name.function_name + "/" + r.run_name.args;
                cpu[name] = r.GetAdjustedCPUTime();
                wall[name] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu, wall;
};

} // namespace

// The machine is shared: CPU time is what the work costs; wall time adds waiting for a core.
// Argument 0: the result is freed outside the time; 1: freeing it is timed too.
BENCHMARK(BM_ParseConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_YamlReaderOnly)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
#ifdef LUMORA_HAVE_YAML_CPP
BENCHMARK(BM_YamlCppLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_InterleavedRatio)->Iterations(21)->Unit(benchmark::kMillisecond);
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
    for (const char *arg : {"0", "1"}) {
        const std::string ours = std::string("BM_ParseConvert/") + arg, theirs = std::string("BM_YamlCppLoad/") + arg;
        for (const auto *m : {&reporter.cpu, &reporter.wall}) {
            if (!m->count(ours) || !m->count(theirs))
                continue;
            std::cout << "median " << (m == &reporter.cpu ? "CPU" : "wall") << " time, result freed "
                      << (arg[0] == '1' ? "inside" : "outside") << " the time: parse+convert " << m->at(ours)
                      << " ms, yaml-cpp load " << m->at(theirs) << " ms, ratio " << m->at(theirs) / m->at(ours) << "x\n";
        }
    }
    benchmark::Shutdown();
    return 0;
}
