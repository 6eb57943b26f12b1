/*
 * Builds the application window on a real GlobalProvider for UI tests, and offers lookups, input
 * and waits over its item tree. The constructor isolates the home folder in a temporary directory,
 * opens the JSON preferences store there, initialises the state offline and registers it for QML,
 * and only then loads App.qml, so the QML sees the prepared state from its first evaluation.
 * Lookups walk childItems from the window's content item by objectName. click, resize, showScreen
 * and reset each end by settling, so bindings and animations catch up before the caller checks
 * anything.
 */
#include "window_harness.h"
#include "app_setup.h"
#include "constants.h"
#include "test_env.h"
#include "ui/prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QTest>

namespace {
// The engine names only the outermost failure; each file of the module tells its own.
void reportBrokenFiles(QQmlEngine &engine)
{
    // Compiles every .qml file of the module on its own, so each file prints its own errors rather
    // than only the root load failure.
    QDirIterator it(QStringLiteral(":/qt/qml/Lumora"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + path));
        if (component.isError())
            qWarning().noquote() << path << component.errorString();
    }
}
} // namespace

UiHarness::UiHarness()
{
    TestEnv::isolateHome(m_home);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    m_store = std::make_unique<JsonFileStore>(m_home.filePath(QStringLiteral("preferences.json")));
    const auto options = GlobalProvider::Options::offline(m_store.get());
    m_state = std::make_unique<GlobalProvider>(options);
    // init must complete before registration and loading, because App.qml binds to the state as it
    // is created.
    TestEnv::run(m_state->init());
    registerQmlBackend(*m_state);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Lumora/App.qml")));
    // When loading fails, m_window stays null and the per-file errors are logged instead.
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    else
        reportBrokenFiles(*m_engine);
    if (m_window) {
        // 1100 is above the 1000 px threshold that resize() uses for the wide layout.
        m_window->resize(1100, 760);
        m_window->show();
        QTest::qWaitForWindowExposed(m_window);
    }
}

UiHarness::~UiHarness()
{
    // The engine is torn down in the destructor body, before the state and store that its QML
    // objects refer to are destroyed.
    m_engine.reset();
}

// A depth-first search in pre-order that returns the first item whose objectName matches; a null
// root gives null.
QQuickItem *UiHarness::findIn(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *hit = findIn(child, name))
            return hit;
    return nullptr;
}

namespace {
// Has no null check, so root must be non-null; it appends every match in pre-order.
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &out)
{
    if (root->objectName() == name)
        out.append(root);
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        collect(child, name, out);
}
} // namespace

QQuickItem *UiHarness::find(const QString &name) const
{
    return findIn(m_window->contentItem(), name);
}

QList<QQuickItem *> UiHarness::findAll(const QString &name) const
{
    QList<QQuickItem *> out;
    collect(m_window->contentItem(), name, out);
    return out;
}

QList<QQuickItem *> UiHarness::visible(const QString &name) const
{
    QList<QQuickItem *> out;
    for (QQuickItem *item : findAll(name))
        if (item->isVisible())
            out.append(item);
    return out;
}

// Returns the first card that is visible and whose property compares equal, as a QVariant, to
// value.
QQuickItem *UiHarness::cardWith(const QString &cardName, const char *property, const QVariant &value) const
{
    for (QQuickItem *item : findAll(cardName))
        if (item->property(property) == value && item->isVisible())
            return item;
    return nullptr;
}

void UiHarness::resize(int width, int height)
{
    m_window->resize(width, height);
    settle(20);
    if (QQuickItem *home = find(QStringLiteral("home"))) {
        // Widths above 1000 expect layoutProgress to reach 1 and the others to reach 0, waiting up
        // to 3 s. The wait happens only when a "home" item exists.
        const double target = width > 1000 ? 1.0 : 0.0;
        QTRY_COMPARE_WITH_TIMEOUT(home->property("layoutProgress").toDouble(), target, 3000);
    }
    settle(20);
}

void UiHarness::settle(int ms)
{
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

void UiHarness::click(QQuickItem *item)
{
    Q_ASSERT(item);
    settle(20);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle(20);
}

void UiHarness::showScreen(int index)
{
    // popToShell is called by name on the root object, so pushed pages are removed before the
    // index changes.
    QMetaObject::invokeMethod(static_cast<QObject *>(m_window), "popToShell");
    m_state->setScreenIndex(index);
    settle(50);
}

void UiHarness::reset()
{
    // Answers up to 50 open prompts with false, waiting 10 ms after each so the next queued prompt
    // can become current.
    for (int i = 0; i < 50 && prompter().current(); ++i) {
        prompter().current()->answer(false);
        QTest::qWait(10);
    }
    toaster().dismiss();
    m_state->setCoreStatus(CoreStatus::stopped);
    m_state->setIsLoadingProfile(false);
    m_state->onNodeList({});
    m_state->setAllProfile({});
    m_state->setUsingProfileId(QString());
    m_state->setFilterTimeout(false);
    m_state->setSortNodesByDelay(false);
    m_state->setElapsedSeconds(0);
    m_state->setLanguage(QStringLiteral("en_US"));
    m_state->useDartMode(false);
    logTextList().clear();
    if (QQuickItem *profiles = find(QStringLiteral("profilesPage")))
        profiles->setProperty("shopLoading", false);
    showScreen(0);
}

QString UiHarness::screenshot(const QString &name)
{
    // Screenshots go beside the folder that holds the test binary.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    settle(300); // theme fades are 200 ms
    const QString path = QDir(dir).absoluteFilePath(name + QStringLiteral(".png"));
    m_window->grabWindow().save(path);
    return path;
}

// The id is set to the name, so each node is identified by its name.
NodePtr makeNode(const QString &name, const QString &type, qint64 delay, bool selected, const QString &now)
{
    auto n = std::make_shared<NodeItem>();
    n->name = name;
    n->type = type;
    n->delay = delay;
    n->selected = selected;
    n->now = now;
    n->id = name;
    return n;
}
