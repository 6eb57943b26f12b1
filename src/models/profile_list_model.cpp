/*
 * Presents shared profile records to QML as a flat list model. setProfiles swaps the whole list
 * inside a model reset, and data reads each role from the record at that row.
 */
#include "models/profile_list_model.h"

int ProfileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_profiles.size();
}

QVariant ProfileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_profiles.size())
        return {};
    const auto &p = m_profiles.at(index.row());
    switch (role) {
    case ProfileRole: return QVariant::fromValue(static_cast<QObject *>(p.get()));
    case IdRole: return p->id();
    case NameRole:
    // DisplayRole shares the name, so plain views show it too.
    case Qt::DisplayRole: return p->name();
    }
    return {};
}

QHash<int, QByteArray> ProfileListModel::roleNames() const
{
    return {{ProfileRole, "profile"}, {IdRole, "profileId"}, {NameRole, "name"}};
}

void ProfileListModel::setProfiles(const QList<ProfilePtr> &profiles)
{
    beginResetModel();
    m_profiles = profiles;
    endResetModel();
    emit countChanged();
}
