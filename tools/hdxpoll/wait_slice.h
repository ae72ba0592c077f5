// The slices in which hdxpoll waits (between cycles, before reopening a line),
// so that the live view is drawn and a stop is seen while it waits.
#pragma once

#include <QtGlobal>
#include <algorithm>

namespace hdxpoll {

constexpr qint64 kWaitSliceMs = 20;

// The next sleep of a wait of `waitMs` of which `elapsedMs` have passed: at
// most one slice, and never below zero. The time may have run out since the
// wait last looked (a busy machine, a slow view); a negative count handed to
// QThread::msleep would be read as a sleep of weeks.
inline unsigned long NextSleepMs(qint64 waitMs, qint64 elapsedMs) {
    return static_cast<unsigned long>(std::clamp<qint64>(waitMs - elapsedMs + 1, 0, kWaitSliceMs));
}

}  // namespace hdxpoll
