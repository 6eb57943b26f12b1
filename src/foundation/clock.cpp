#include "foundation/clock.h"

#include <atomic>

namespace {
std::atomic<qint64> g_offsetMs{0};
}

QDateTime Clock::now()
{
    return QDateTime::currentDateTime().addMSecs(g_offsetMs.load());
}

void Clock::setOffsetSeconds(qint64 seconds)
{
    g_offsetMs = seconds * 1000;
}

void Clock::advanceSeconds(qint64 seconds)
{
    g_offsetMs += seconds * 1000;
}
