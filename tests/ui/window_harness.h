#pragma once
// The real window over the real state: GlobalProvider on a JSON store in a temporary
// folder (no core supervisor, no service client), the QML module loaded by
// QQmlApplicationEngine, rendered by the software backend under the offscreen platform.
#include "global_state.h"
#include "platform/json_file_store.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <memory>

class UiHarness
{
public:
    // Once per process: the QML singletons point at this state.
    UiHarness();
    ~UiHarness();

    GlobalProvider &state() { return *m_state; }
    JsonFileStore &store() { return *m_store; }
    QQuickWindow *window() const { return m_window; }
    QQmlApplicationEngine &engine() { return *m_engine; }

    // Items by objectName, searched through the whole visual tree (popups included).
    QQuickItem *find(const QString &name) const;
    QList<QQuickItem *> findAll(const QString &name) const;
    // The first match under `root`.
    static QQuickItem *findIn(QQuickItem *root, const QString &name);
    // Only items that are visible (themselves and all parents).
    QList<QQuickItem *> visible(const QString &name) const;
    // A card by a property value (nodeName, profileId).
    QQuickItem *cardWith(const QString &cardName, const char *property, const QVariant &value) const;

    // Resizes and waits for the layout animation (if any) to end.
    void resize(int width, int height = 760);
    // Lets bindings, timers and rendering catch up.
    void settle(int ms = 50);
    // Clicks the centre of an item.
    void click(QQuickItem *item);
    // The shown screen: pops pushed pages, sets the index.
    void showScreen(int index);
    // Back to a plain state between tests.
    void reset();

    // A PNG of the window under <build>/screenshots/.
    QString screenshot(const QString &name);

private:
    QTemporaryDir m_home;
    std::unique_ptr<JsonFileStore> m_store;
    std::unique_ptr<GlobalProvider> m_state;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// A node record for onNodeList.
NodePtr makeNode(const QString &name, const QString &type = QStringLiteral("Shadowsocks"), qint64 delay = -1,
                 bool selected = false, const QString &now = QString());
