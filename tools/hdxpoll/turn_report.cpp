#include "turn_report.h"

#include <QDateTime>
#include <algorithm>

namespace hdxpoll {

ExchangeReport ReportOfTurn(const Turn &turn, const QList<Tag> &tags) {
    ExchangeReport report;
    report.station = turn.served.station;
    if (turn.served.direction == 0) report.served = TagSpansServed(turn.served, tags);
    report.outcome = IsSuccess(turn.resultCode) ? ExchangeReport::Good
                     : turn.givenUp()           ? ExchangeReport::GivenUp
                                                : ExchangeReport::Failed;
    report.answered = turn.outcome == Outcome::Exception;  // the station is there
    if (report.outcome != ExchangeReport::Good)            // only a failure has an error to name
        report.error = turn.problem.isEmpty() ? DescribeResult(turn.resultCode) : turn.problem;
    report.atMs = QDateTime::currentMSecsSinceEpoch();
    return report;
}

bool SameBlock(const VarRecord &a, const VarRecord &b) {
    return a.area == b.area && a.startAddress == b.startAddress && a.station == b.station &&
           a.count == b.count;
}

qint64 PollStaleAgeMs(qint64 cycleMs) {
    constexpr int kStaleCycles = 3;
    constexpr qint64 kLeastStaleAgeMs = 1000;
    return std::max(kLeastStaleAgeMs, kStaleCycles * cycleMs);
}

}  // namespace hdxpoll
