#pragma once
#include "platform/preferences_store.h"

#include <QFuture>
#include <QJsonObject>
#include <QThreadPool>

// Every key in one JSON file. Writes go through QSaveFile (fsync + atomic rename) on
// a single worker thread, in order; the previous good file is kept as "<file>.bak"
// and read when the main file is missing, empty or unreadable.
class JsonFileStore : public PreferencesStore
{
public:
    explicit JsonFileStore(QString path);
    ~JsonFileStore() override;

    // $XDG_CONFIG_HOME/lumora/preferences.json
    static QString defaultPath();
    const QString &path() const { return m_path; }

    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<> setString(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QString keepUnloadedCopy(const QString &key, const QString &value) override;

    // Waits until every write started so far is on disk.
    QCoro::Task<> flush();

private:
    QCoro::Task<> ensureLoaded();
    QCoro::Task<> writeSnapshot();

    QString m_path;
    QJsonObject m_values;
    bool m_loaded = false;
    QFuture<QJsonObject> m_loading;
    QThreadPool m_writer;
    QFuture<void> m_lastWrite;
};
