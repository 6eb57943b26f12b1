#include "global_state.h"
#include "foundation/log.h"
#include "foundation/task.h"

#include <algorithm>

void GlobalProvider::onCoreStatus(CoreStatus status)
{
    qCInfo(lcCore).noquote() << coreStatusText(status);
    setCoreStatus(status);
}

void GlobalProvider::onNodeList(QList<NodePtr> nodes)
{
    m_allNodes = std::move(nodes);
    startFilterNodes();
}

void GlobalProvider::onTraffic(const TrafficData &data)
{
    setTrafficData(data);
    setElapsedSeconds(m_elapsedSeconds + 1);
}

void GlobalProvider::setProxyNodes(QList<NodePtr> nodes)
{
    m_proxyNodes = std::move(nodes);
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
        if (node->selected) {
            m_selectedNode = node;
            notifyListeners();
        }
        if (node->type == QLatin1String("URLTest"))
            group = node;
        else if (!(m_filterTimeout && node->delay < 0))
            list.append(node);
    }
    if (m_sortNodesByDelay) {
        const auto key = [](const NodePtr &n) { return n->delay < 0 ? n->delay + 10000 : n->delay; };
        std::stable_sort(list.begin(), list.end(), [&](const NodePtr &a, const NodePtr &b) { return key(a) < key(b); });
    }
    if (group)
        list.prepend(group);

    co_await m_nodesLock.acquire();
    setProxyNodes(std::move(list));
    m_nodesLock.release();
}
