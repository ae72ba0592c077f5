#include "turn_report.h"

#include <QDateTime>

namespace hdxhost {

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

}  // namespace hdxhost
