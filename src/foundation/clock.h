#pragma once
#include <QDateTime>

// The one source of "now" for time rules, so tests can move time without waiting.
namespace Clock {
QDateTime now();
// Shifts every later now() by the given seconds (tests only); 0 restores real time.
void setOffsetSeconds(qint64 seconds);
void advanceSeconds(qint64 seconds);
// Stops time at the given instant until unfreeze() (tests only).
void freezeAt(const QDateTime &instant);
void unfreeze();
}
