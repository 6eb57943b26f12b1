#include "foundation/task.h"
#include "global_state.h"

// Run by the core loop once a pass. The refresh pass guards itself against overlap
// and may take long (downloads), so the loop never waits for it.
QCoro::Task<> GlobalProvider::onLoopTask()
{
    startDetached(updateAllProfile(), "refreshing profiles");
    co_return;
}
