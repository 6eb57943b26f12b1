/*
 * Keeps every preference in one in-memory JSON object backed by a file. The first accessor call
 * loads the file, or its .bak copy, on the one-thread pool m_writer through ensureLoaded; each
 * change updates m_values, queues a compact snapshot write on the same pool and waits for it.
 * Before each rename writeFile hard-links the current file to .bak, so the previous good copy
 * survives a bad write.
 */
#include "platform/json_file_store.h"
#include "foundation/log.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>
#include <stdexcept>
#include <unistd.h>

namespace {

// Unopenable, empty, malformed or non-object files all give none, so the caller moves on to the
// backup.
std::optional<QJsonObject> readObject(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QJsonObject loadWithFallback(const QString &path)
{
    if (auto main = readObject(path))
        return *main;
    const QString bak = path + QStringLiteral(".bak");
    if (auto previous = readObject(bak)) {
        // The warning appears only when the main file exists yet failed; a missing main file falls
        // back silently.
        if (QFileInfo::exists(path))
            qCCritical(lcPrefs).noquote() << "preferences file unreadable, using the previous good copy" << bak;
        return *previous;
    }
    return {};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write preferences: " + out.errorString().toStdString());
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write preferences: " + out.errorString().toStdString());
    // The current file becomes the previous good copy; a crash between here and the
    // rename leaves both names pointing at complete documents.
    if (QFileInfo::exists(path)) {
        const QByteArray bak = QFile::encodeName(path + QStringLiteral(".bak"));
        const QByteArray tmp = bak + ".tmp";
        ::unlink(tmp.constData());
        // The stale temporary name goes first because link fails when its target exists; a hard
        // link gives the backup the current bytes without copying, and rename replaces the old
        // backup in one step. If link fails the old backup stays.
        if (::link(QFile::encodeName(path).constData(), tmp.constData()) == 0)
            ::rename(tmp.constData(), bak.constData());
    }
    if (!out.commit())
        throw std::runtime_error("cannot write preferences: " + out.errorString().toStdString());
}

} // namespace

JsonFileStore::JsonFileStore(QString path) : m_path(std::move(path))
{
    // One thread runs the load and every write one at a time, in the order they were queued.
    m_writer.setMaxThreadCount(1);
}

JsonFileStore::~JsonFileStore()
{
    m_writer.waitForDone();
}

QString JsonFileStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/lumora/preferences.json");
}

QCoro::Task<> JsonFileStore::ensureLoaded()
{
    if (m_loaded)
        co_return;
    // Callers arriving during the first load share one future instead of reading the file twice.
    if (!m_loading.isValid())
        m_loading = QtConcurrent::run(&m_writer, loadWithFallback, m_path);
    const QJsonObject values = co_await m_loading;
    // Only the first caller to resume stores the result: if getString and setString both awaited
    // the load and setString had already inserted its key, a second assignment would erase that
    // key.
    if (!m_loaded) {
        m_values = values;
        m_loaded = true;
    }
}

QCoro::Task<std::optional<QString>> JsonFileStore::getString(QString key)
{
    co_await ensureLoaded();
    const auto v = m_values.value(key);
    if (!v.isString())
        co_return std::nullopt;
    co_return v.toString();
}

QCoro::Task<> JsonFileStore::setString(QString key, QString value)
{
    co_await ensureLoaded();
    m_values.insert(key, value);
    co_await writeSnapshot();
}

QCoro::Task<> JsonFileStore::remove(QString key)
{
    co_await ensureLoaded();
    m_values.remove(key);
    co_await writeSnapshot();
}

QCoro::Task<> JsonFileStore::writeSnapshot()
{
    // The snapshot is an implicitly shared copy: the worker only reads it.
    const QJsonObject snapshot = m_values;
    const QString path = m_path;
    // m_lastWrite holds only the newest write; on one thread that write finishes after all earlier
    // ones, which flush relies on.
    m_lastWrite = QtConcurrent::run(&m_writer, [snapshot, path] {
        try {
            writeFile(path, QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
        } catch (const std::exception &e) {
            // The values stay in memory; the next save tries again.
            qCCritical(lcPrefs) << e.what();
        }
    });
    co_await m_lastWrite;
}

QCoro::Task<> JsonFileStore::flush()
{
    if (m_lastWrite.isValid())
        co_await m_lastWrite;
}

QString JsonFileStore::keepUnloadedCopy(const QString &key, const QString &value)
{
    const QFileInfo info(m_path);
    // For preferences.json and key theme the name is
    // preferences.theme.unloaded-<yyyyMMdd-HHmmss-zzz>.json, next to the main file; the
    // millisecond stamp keeps repeated copies apart.
    const QString name = QStringLiteral("%1.%2.unloaded-%3.json")
                             .arg(info.completeBaseName(), key,
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
    const QString target = info.absoluteDir().filePath(name);
    QDir().mkpath(info.absolutePath());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(value.toUtf8());
    return out.commit() ? target : QString();
}
