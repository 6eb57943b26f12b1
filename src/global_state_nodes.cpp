/*
 * Turns what the core reports into the node list the screens show, and runs delay tests and node
 * switches through the core's control API. onNodeList stores every node in m_allNodes and starts
 * filterNodes, which builds m_proxyNodes from it and hands that list to the node model.
 * m_nodesLock serializes replacements of m_proxyNodes: delay tests hold it across their API calls,
 * and a filter started meanwhile waits for it before replacing the list.
 */
#include "global_state.h"
#include "core/clash_api.h"
#include "core/handler.h"
#include "foundation/log.h"
#include "foundation/task.h"

#include <QJsonObject>
#include <algorithm>

void GlobalProvider::onCoreStatus(CoreStatus status)
{
    qCInfo(lcCore).noquote() << coreStatusText(status);
    setCoreStatus(status);
}

void GlobalProvider::onNodeList(QList<NodePtr> nodes)
{
    // filterNodes always rebuilds from this full list, so nodes hidden by the timeout filter come
    // back once it is turned off.
    m_allNodes = std::move(nodes);
    startFilterNodes();
}

void GlobalProvider::onTraffic(const TrafficData &data)
{
    setTrafficData(data);
    // Each traffic report adds one to the elapsed counter; restartCore sets it back to 0.
    setElapsedSeconds(m_elapsedSeconds + 1);
}

void GlobalProvider::setProxyNodes(QList<NodePtr> nodes)
{
    m_proxyNodes = std::move(nodes);
    m_nodesModel->setNodes(m_proxyNodes);
    notifyListeners();
}

void GlobalProvider::startFilterNodes()
{
    startDetached(filterNodes(), "filtering nodes");
}

QCoro::Task<> GlobalProvider::filterNodes()
{
    QList<NodePtr> list;
    NodePtr group;
    for (const auto &node : std::as_const(m_allNodes)) {
        // When several nodes are marked selected, the last one in list order wins.
        if (node->selected) {
            m_selectedNode = node;
            notifyListeners();
        }
        // Only the last URLTest node is kept; it bypasses filtering and sorting and is put first.
        if (node->type == QLatin1String("URLTest"))
            group = node;
        else if (!(m_filterTimeout && node->delay < 0))
            list.append(node);
    }
    if (m_sortNodesByDelay) {
        // Failed delays sort after measured ones: delays 120, -1 and 80 give keys 120, 9999 and
        // 80, so the order becomes 80, 120, then the -1 node. stable_sort keeps read order among
        // equal keys.
        const auto key = [](const NodePtr &n) { return n->delay < 0 ? n->delay + 10000 : n->delay; };
        std::stable_sort(list.begin(), list.end(), [&](const NodePtr &a, const NodePtr &b) { return key(a) < key(b); });
    }
    if (group)
        list.prepend(group);

    // Only the replacement is locked, so a delay test already running finishes on the list it
    // started with.
    co_await m_nodesLock.acquire();
    setProxyNodes(std::move(list));
    m_nodesLock.release();
}

QCoro::Task<VoidResult> GlobalProvider::updateAllDelay()
{
    co_await m_nodesLock.acquire();
    try {
        // When the core is not running, the lock is taken and released with nothing changed.
        if (m_coreStatus == CoreStatus::running) {
            for (const auto &node : std::as_const(m_proxyNodes))
                node->testing = true;
            m_nodesModel->refreshAll();
            notifyListeners();
            const QString group = QStringLiteral("proxy");
            const QJsonObject answer = co_await m_coreHandler->clashApi().delay(group, true);
            for (const auto &node : std::as_const(m_proxyNodes)) {
                node->testing = false;
                const QJsonValue delay = answer.value(node->name);
                // A node missing from the answer, or given a non-number value, is marked -2.
                node->delay = delay.isDouble() ? delay.toInteger() : -2;
            }
            m_nodesModel->refreshAll();
            // The filter started here waits on the lock this method still holds, then re-sorts the
            // list with the new delays.
            startFilterNodes();
        }
    } catch (...) {
        // The nodes keep their marks until the next read from the core replaces them.
    }
    m_nodesLock.release();
    co_return ok();
}

QCoro::Task<VoidResult> GlobalProvider::updateSingleDelay(QString name)
{
    co_await m_nodesLock.acquire();
    NodePtr node;
    // There is no break, so with duplicate names the last match is the one tested.
    for (const auto &n : std::as_const(m_proxyNodes))
        if (n->name == name)
            node = n;
    if (!node) {
        m_nodesLock.release();
        co_return ok();
    }
    node->testing = true;
    // -1 shows the node as untested while the call runs; if the answer carries no number, it stays
    // -1.
    node->delay = -1;
    m_nodesModel->refreshNode(node);
    notifyListeners();
    try {
        const QJsonObject answer = co_await m_coreHandler->clashApi().delay(name);
        node->testing = false;
        const QJsonValue delay = answer.value(QLatin1String("delay"));
        if (delay.isDouble())
            node->delay = delay.toInteger();
    } catch (const std::exception &e) {
        qCCritical(lcCore).noquote() << "delay test failed:" << exceptionText(e);
    } catch (...) {
        qCCritical(lcCore) << "delay test failed";
    }
    m_nodesModel->refreshNode(node);
    notifyListeners();
    m_nodesLock.release();
    co_return ok();
}

QCoro::Task<VoidResult> GlobalProvider::switchNode(NodePtr node)
{
    if (!node)
        co_return ok();
    // Highlighted before the core confirms.
    m_selectedNode = node;
    notifyListeners();
    // Errors are swallowed, so the highlight set above stays even if the core refuses the change.
    try {
        const QString name = node->name;
        co_await m_coreHandler->clashApi().change(name);
        // Open connections would otherwise stay on the previous node.
        co_await m_coreHandler->clashApi().closeAllConnections();
    } catch (...) {
    }
    co_return ok();
}
