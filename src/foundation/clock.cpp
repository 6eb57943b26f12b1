/*
 * Test-controllable clock: a frozen instant, when set, wins over real time plus an offset; both
 * are atomics, so any thread may read them.
 */
#include "foundation/clock.h"

#include <atomic>

namespace {
std::atomic<qint64> g_offsetMs{0};
std::atomic<qint64> g_frozenMs{-1};
}

QDateTime Clock::now()
{
    const qint64 frozen = g_frozenMs.load();
    if (frozen >= 0)
        return QDateTime::fromMSecsSinceEpoch(frozen);
    return QDateTime::currentDateTime().addMSecs(g_offsetMs.load());
}

void Clock::setOffsetSeconds(qint64 seconds)
{
    g_offsetMs = seconds * 1000;
}

void Clock::advanceSeconds(qint64 seconds)
{
    // Moves the frozen instant while frozen, otherwise the offset.
    if (g_frozenMs.load() >= 0)
        g_frozenMs += seconds * 1000;
    else
        g_offsetMs += seconds * 1000;
}

void Clock::freezeAt(const QDateTime &instant)
{
    g_frozenMs = instant.toMSecsSinceEpoch();
}

void Clock::unfreeze()
{
    g_frozenMs = -1;
}
