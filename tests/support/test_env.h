#pragma once
#include <QCoroTask>
#include <QString>
#include <QTemporaryDir>

// Helpers every test area shares.
namespace TestEnv {
// Folder of the built executables (lumora, vuz/, lumora-core, lumora-tool).
QString binDir();
QString sourceDir();
// Points HOME and the XDG folders at a fresh temporary folder for this process.
void isolateHome(QTemporaryDir &dir);
// Runs a task on the event loop until it finishes; rethrows what it threw.
template<typename T>
T run(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
}
