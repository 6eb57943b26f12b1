#pragma once
#include "models/profile_item.h"

#include <QAbstractListModel>
#include <QList>

// The profile list as QML sees it; every role reads the live record.
class ProfileListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Roles {
        ProfileRole = Qt::UserRole + 1, // the ProfileItem object
        IdRole,
        NameRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setProfiles(const QList<ProfilePtr> &profiles);

signals:
    void countChanged();

private:
    QList<ProfilePtr> m_profiles;
};
