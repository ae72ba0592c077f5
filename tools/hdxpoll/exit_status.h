// hdxpoll's exit statuses, as --help and the docs give them, and which of two
// outcomes a run that served several lines reports.
#pragma once

namespace hdxpoll {

constexpr int kExitGivenUp = 1;      // a request given up, a tag never read, a write not whole
constexpr int kExitRefused = 2;      // input refused
constexpr int kExitLineLost = 3;     // the device went away and the run ended without it
constexpr int kExitStationLost = 4;  // poll: a station answered nothing at the end

// How much an outcome says, least first: done, given up, a station lost, the
// line lost, input refused. A single line's poll reports the first of these
// that holds, from the end of the list; several lines report the line that
// says most, so a lost line is never hidden behind another line's lost
// station, whatever the numbers.
constexpr int ExitRank(int code) {
    switch (code) {
        case 0:
            return 0;
        case kExitGivenUp:
            return 1;
        case kExitStationLost:
            return 2;
        case kExitLineLost:
            return 3;
        default:
            return 4;  // refused, or anything unknown
    }
}
constexpr int GraverExit(int a, int b) {
    return ExitRank(b) > ExitRank(a) ? b : a;
}

}  // namespace hdxpoll
