// hdxpoll's exit statuses: which outcome a run of several lines reports.
#include "exit_status.h"

#include <gtest/gtest.h>

namespace {

// A run that serves several lines reports the outcome that says most, by
// meaning and not by number: a lost line (3) outranks a lost station (4) on
// another line, as it does within one line's poll.
TEST(ExitStatus, SeveralLinesReportTheGravestOutcome) {
    using hdxpoll::GraverExit;
    struct Row {
        int a, b, expected;
    } rows[] = {
        {0, 0, 0},
        {0, hdxpoll::kExitGivenUp, hdxpoll::kExitGivenUp},
        {hdxpoll::kExitGivenUp, hdxpoll::kExitStationLost, hdxpoll::kExitStationLost},
        {hdxpoll::kExitStationLost, hdxpoll::kExitLineLost, hdxpoll::kExitLineLost},
        {hdxpoll::kExitLineLost, hdxpoll::kExitStationLost, hdxpoll::kExitLineLost},
        {hdxpoll::kExitLineLost, hdxpoll::kExitRefused, hdxpoll::kExitRefused},
        {hdxpoll::kExitRefused, hdxpoll::kExitStationLost, hdxpoll::kExitRefused},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(GraverExit(row.a, row.b), row.expected) << row.a << " with " << row.b;
        EXPECT_EQ(GraverExit(row.b, row.a), row.expected) << row.b << " with " << row.a;
    }
}

}  // namespace
