#pragma once
#include "foundation/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <exception>
#include <optional>
#include <type_traits>

// Helpers every test area shares.
namespace TestEnv {
// Folder of the built executables (lumora, vuz/, lumora-core, lumora-tool).
QString binDir();
QString sourceDir();
// Points HOME and the XDG folders at a fresh temporary folder for this process.
void isolateHome(QTemporaryDir &dir);
// One process as /proc shows it.
struct ProcessInfo
{
    qint64 pid = 0;
    qint64 parent = 0;
    QByteArray name; // the kernel's short name ("vuz", "lumora-core")
    QString exe; // the program file, "" when not readable
    QByteArray cmdline; // arguments joined by NUL bytes
};
// Every process that has not exited (zombies waiting for their parent left out).
QList<ProcessInfo> livingProcesses();

// Writes settings.json into `dir`, names it in LUMORA_SETTINGS and re-reads the build
// settings: every outside host (package indexes, service, IP lookup, connectivity probe)
// points at a closed loopback port, then `overrides` apply. Tests never reach the internet.
QString useSettings(const QTemporaryDir &dir, const OJson &overrides = OJson::object());
namespace detail {
// QCoro 0.8's waitFor drops an exception thrown after the task's first suspension and
// then waits forever, so the outcome is carried out by hand.
template<typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error)
{
    try {
        value.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr &error)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs a task on the event loop until it finishes; rethrows what it threw.
template<typename T>
T run(QCoro::Task<T> &&task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::settle(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(detail::settle(std::move(task), value, error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}
}
