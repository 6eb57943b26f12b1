// The nodes screen under a running core's loop: 5,000 nodes in the loaded QML, and a
// new list of the same nodes (fresh records, new delays) handed over once per pass.
// Measures the main-thread time from handing the list over to the next rendered frame,
// and the longest such block. Runs under the offscreen platform with software rendering.
#include "app_setup.h"
#include "global_state.h"
#include "platform/json_file_store.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace {

// Each list built by nodeList holds this many nodes plus one group record in front, hence the
// reserve of kNodes + 1.
constexpr int kNodes = 5000;

// Everything one run needs, owned by main. window and grid point into the engine's item tree and
// own nothing. engine is declared after state and store, so it is destroyed before them.
struct Scene
{
    QTemporaryDir dir;
    std::unique_ptr<JsonFileStore> store;
    std::unique_ptr<GlobalProvider> state;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    QQuickItem *grid = nullptr;
};

// Depth-first search by objectName that returns the first match in pre-order, or null when the
// root is null or nothing matches.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *hit = findItem(child, name))
            return hit;
    return nullptr;
}

// The names are the same on every call ("🇭🇰 Node 00042" for i = 42), so successive lists differ
// only in their delays. Delays are drawn from the given random engine, negative values included.
// The leading URLTest group names node 1 as its current member, and node 7 is flagged selected.
QList<NodePtr> nodeList(std::mt19937 &random)
{
    std::uniform_int_distribution<int> delay(-2, 900);
    QList<NodePtr> nodes;
    nodes.reserve(kNodes + 1);
    auto group = std::make_shared<NodeItem>();
    group->name = QStringLiteral("autoSelect");
    group->type = QStringLiteral("URLTest");
    group->now = QStringLiteral("🇭🇰 Node 00001");
    nodes.append(group);
    for (int i = 1; i <= kNodes; ++i) {
        auto n = std::make_shared<NodeItem>();
        n->name = QStringLiteral("🇭🇰 Node %1").arg(i, 5, 10, QLatin1Char('0'));
        n->type = i % 2 ? QStringLiteral("Shadowsocks") : QStringLiteral("Trojan");
        n->delay = delay(random);
        n->selected = i == 7;
        nodes.append(n);
    }
    return nodes;
}

// Delivers pending events, such as the model's updates, before the grab, so the frame shows the
// new list.
void renderFrame(Scene &s)
{
    QCoreApplication::processEvents();
    // The software renderer draws on this thread; grabbing forces a complete frame.
    const QImage frame = s.window->grabWindow();
    benchmark::DoNotOptimize(frame.constBits());
}

// Set by main only once the scene is loaded and the grid found, and cleared before the scene is
// torn down.
Scene *g_scene = nullptr;

void BM_NodesLoopPass(benchmark::State &st)
{
    Scene &s = *g_scene;
    std::mt19937 random(42);
    // Argument 0 runs the pass unsorted and 1 sorts by delay.
    s.state->setSortNodesByDelay(st.range(0) != 0);
    // This first list and frame happen before the timed loop, so each measured pass hands over a
    // list whose names are already shown.
    s.state->onNodeList(nodeList(random));
    renderFrame(s);
    // Somewhere in the middle of the grid, as a user scrolling would be.
    s.grid->setProperty("contentY", 40000.0);
    renderFrame(s);
    // The position the grid actually took, which scroll_kept compares against after the passes.
    const double scrolled = s.grid->property("contentY").toDouble();
    qint64 longestNs = 0;
    for (auto _ : st) {
        // Building the next list is kept out of the time, so only the handover and the frame that
        // follows are measured.
        st.PauseTiming();
        QList<NodePtr> next = nodeList(random);
        st.ResumeTiming();
        QElapsedTimer block;
        block.start();
        s.state->onNodeList(std::move(next));
        renderFrame(s);
        // The slowest single handover-to-frame block of this run, reported as longest_ms.
        longestNs = std::max(longestNs, block.nsecsElapsed());
    }
    st.counters["longest_ms"] = benchmark::Counter(double(longestNs) / 1e6);
    // 1 when the grid is still at the recorded position after all passes, 0 when it moved.
    st.counters["scroll_kept"] = s.grid->property("contentY").toDouble() == scrolled ? 1 : 0;
    st.counters["cards"] = double(s.state->nodes()->rowCount());
}
// Each argument runs 40 passes in each of 3 repetitions, and every repetition is reported along
// with the aggregates.
BENCHMARK(BM_NodesLoopPass)->Arg(0)->Arg(1)->ArgNames({"sortByDelay"})->Unit(benchmark::kMillisecond)
    ->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char **argv)
{
    // A platform already chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // With software rendering, grabWindow in renderFrame draws on the main thread, so the measured
    // block includes painting.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    Scene scene;
    // Points the config directory into the temporary directory.
    qputenv("XDG_CONFIG_HOME", scene.dir.filePath(QStringLiteral("config")).toLocal8Bit());
    scene.store = std::make_unique<JsonFileStore>(scene.dir.filePath(QStringLiteral("preferences.json")));
    const auto options = GlobalProvider::Options::offline(scene.store.get());
    scene.state = std::make_unique<GlobalProvider>(options);
    // init is awaited before the backend is registered and the QML is loaded.
    QCoro::waitFor(scene.state->init());
    registerQmlBackend(*scene.state);
    scene.engine = std::make_unique<QQmlApplicationEngine>();
    scene.engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Lumora/App.qml")));
    // Exit code 1 when App.qml did not load; exit code 2 below when the grid is missing or hidden
    // after the first frame.
    if (scene.engine->rootObjects().isEmpty())
        return 1;
    scene.window = qobject_cast<QQuickWindow *>(scene.engine->rootObjects().constFirst());
    scene.window->resize(1600, 900);
    scene.window->show();
    scene.state->setCoreStatus(CoreStatus::running);
    scene.state->setScreenIndex(3);
    std::mt19937 random(1);
    scene.state->onNodeList(nodeList(random));
    renderFrame(scene);
    scene.grid = findItem(scene.window->contentItem(), QStringLiteral("nodeGrid"));
    if (!scene.grid || !scene.grid->isVisible())
        return 2;
    g_scene = &scene;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_scene = nullptr;
    // The engine goes first, while the state it was registered with still exists.
    scene.engine.reset();
    return 0;
}
