#include "global_state.h"

// Run by the core loop once a pass. The periodic profile refresh (updateAllProfile)
// is started from here, without waiting, once the profile operations exist.
QCoro::Task<> GlobalProvider::onLoopTask()
{
    co_return;
}
