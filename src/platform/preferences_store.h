#pragma once
#include <QCoroTask>
#include <QString>
#include <optional>

// The key-value preferences store: text values under text keys.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;
    virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
    virtual QCoro::Task<> setString(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    // Keeps a copy of a value that failed to load before anything overwrites it;
    // returns where a person finds it ("" when it could not be kept).
    virtual QString keepUnloadedCopy(const QString &key, const QString &value) = 0;
};
