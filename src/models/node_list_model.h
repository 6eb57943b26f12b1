#pragma once
#include "core/node_item.h"

#include <QAbstractListModel>
#include <QList>

// The shown node list (GlobalProvider's proxyNodes) as QML sees it. The core loop
// hands over a new list every second: when it holds the same names as the shown one
// the rows are updated in place, so a grid of thousands of nodes keeps its position;
// only a changed set of names resets the model.
class NodeListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1, // text: the outbound tag
        TypeRole, // text: the core's type name ("URLTest" for the automatic group)
        NowRole, // text: for "URLTest", the member the group uses; "" otherwise
        DelayRole, // integer ms; -1 not measured, -2 missing from the last group test
        IdRole, // text: new at every read from the core
        TestingRole, // boolean: a delay test for this node is under way
        SelectedRole, // boolean: the current member of "proxy" when the list was read
    };
    Q_ENUM(Roles)

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setNodes(const QList<NodePtr> &nodes);
    const QList<NodePtr> &nodes() const { return m_nodes; }
    // The records are shared; after changing one in place, tell the views.
    void refreshNode(const NodePtr &node);
    void refreshAll();

signals:
    void countChanged();

private:
    bool sameNames(const QList<NodePtr> &nodes) const;

    QList<NodePtr> m_nodes;
};
