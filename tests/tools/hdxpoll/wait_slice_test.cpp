// hdxpoll's waits in slices: each sleep is at most one slice and never
// negative, also when the wait's time ran out before the sleep was worked out.
#include "wait_slice.h"

#include <gtest/gtest.h>

namespace {

TEST(WaitSlices, EachSleepIsAtMostASliceAndNeverNegative) {
    struct Case {
        const char *name;
        qint64 waitMs, elapsedMs;
        unsigned long sleepMs;
    };
    const Case cases[] = {
        {"a long wait just begun: one slice", 1000, 0, 20},
        {"the last few ms: what is left, and one more", 100, 95, 6},
        {"due now: a last short sleep", 100, 100, 1},
        {"ran out a ms ago: no sleep", 100, 101, 0},
        {"ran out long ago: no sleep", 100, 5000, 0},
        {"no wait at all, looked at late", 0, 30, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hdxpoll::NextSleepMs(c.waitMs, c.elapsedMs), c.sleepMs) << c.name;
}

}  // namespace
