/*
 * Exposes a list of shared NodeItem pointers to QML as a flat list model with named roles.
 * setNodes avoids a full reset when the new list holds the same names, possibly reordered, and
 * then only signals changed data. refreshNode and refreshAll signal again the rows whose items
 * were changed in place.
 */
#include "models/node_list_model.h"

#include <QHash>

int NodeListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_nodes.size());
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_nodes.size())
        return {};
    const NodeItem &n = *m_nodes.at(index.row());
    switch (role) {
    case NameRole:
    // Views using the display role get the name as well.
    case Qt::DisplayRole: return n.name;
    case TypeRole: return n.type;
    case NowRole: return n.now;
    case DelayRole: return n.delay;
    case IdRole: return n.id;
    case TestingRole: return n.testing;
    case SelectedRole: return n.selected;
    }
    return {};
}

QHash<int, QByteArray> NodeListModel::roleNames() const
{
    // QML reads the id under nodeId.
    return {{NameRole, "name"}, {TypeRole, "type"}, {NowRole, "now"}, {DelayRole, "delay"},
            {IdRole, "nodeId"}, {TestingRole, "testing"}, {SelectedRole, "selected"}};
}

bool NodeListModel::sameNames(const QList<NodePtr> &nodes) const
{
    if (nodes.size() != m_nodes.size())
        return false;
    bool sameOrder = true;
    for (qsizetype i = 0; i < nodes.size() && sameOrder; ++i)
        sameOrder = nodes[i]->name == m_nodes[i]->name;
    if (sameOrder)
        return true;
    // Sorting by delay reorders the same nodes; that is not a new set. Counted by name
    // (tags are unique in practice, but a repeated one must not make two sets look equal).
    QHash<QString, int> counts;
    counts.reserve(m_nodes.size());
    for (const auto &n : m_nodes)
        ++counts[n->name];
    for (const auto &n : nodes) {
        const auto it = counts.find(n->name);
        // Old names a,a,b against new a,b,b: the second b finds a count of 0, so the sets differ.
        if (it == counts.end() || it.value() == 0)
            return false;
        --it.value();
    }
    return true;
}

void NodeListModel::setNodes(const QList<NodePtr> &nodes)
{
    // An empty model always resets. On the same-names path the rows stay and only their data is
    // read again, and the count cannot change.
    if (!m_nodes.isEmpty() && sameNames(nodes)) {
        m_nodes = nodes;
        emit dataChanged(index(0), index(int(m_nodes.size()) - 1));
        return;
    }
    const bool countChanges = nodes.size() != m_nodes.size();
    beginResetModel();
    m_nodes = nodes;
    endResetModel();
    // countChanged is emitted only when the size actually differs.
    if (countChanges)
        emit countChanged();
}

void NodeListModel::refreshNode(const NodePtr &node)
{
    for (qsizetype i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i] == node)
            emit dataChanged(index(int(i)), index(int(i)));
}

void NodeListModel::refreshAll()
{
    if (!m_nodes.isEmpty())
        emit dataChanged(index(0), index(int(m_nodes.size()) - 1));
}
