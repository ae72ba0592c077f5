/*
 * Turns a finished exchange into a health report and tells the tag readings what it may have
 * changed. The ReportOfTurn overloads differ only in how the tag spans are found and where they
 * are put; Report does the judging for all of them. Spans are looked up only for direction 0, so
 * other turns report no tags.
 */
#include "turn_report.h"

#include <QDateTime>

namespace hdxhost {
namespace {

// The report of `turn` with the tags `served` carried.
ExchangeReport Report(const Turn &turn, QList<TagSpan> served) {
    ExchangeReport report;
    report.station = turn.served.station;
    report.served = std::move(served);
    report.outcome = IsSuccess(turn.resultCode) ? ExchangeReport::Good
                     : turn.givenUp()           ? ExchangeReport::GivenUp
                                                : ExchangeReport::Failed;
    report.answered = turn.outcome == Outcome::Exception;  // the station is there
    if (report.outcome != ExchangeReport::Good)            // only a failure has an error to name
        report.error = turn.problem.isEmpty() ? DescribeResult(turn.resultCode) : turn.problem;
    report.atMs = QDateTime::currentMSecsSinceEpoch();
    return report;
}

}  // namespace

ExchangeReport ReportOfTurn(const Turn &turn, const TagIndex &index) {
    return Report(turn, turn.served.direction == 0 ? index.Served(turn.served) : QList<TagSpan>());
}

ExchangeReport ReportOfTurn(const Turn &turn, const TagIndex &index, std::vector<TagSpan> *served) {
    // Cleared for every direction, or a turn that looks up no tags would leave the spans of the
    // exchange before.
    served->clear();
    if (turn.served.direction == 0) index.Served(turn.served, served);
    return Report(turn, QList<TagSpan>());
}

ExchangeReport ReportOfTurn(const Turn &turn, const QList<Tag> &tags) {
    return Report(
        turn, turn.served.direction == 0 ? TagSpansServed(turn.served, tags) : QList<TagSpan>());
}

void NoteTurn(TagReadings &readings, const Turn &turn) {
    // A turn that never went out leaves the readings as they are.
    if (!turn.sent) return;
    // Only a successful, answered read from list 0 has a reply to compare; a function 16 turn, for
    // one, marks its whole block.
    const bool modbusRead = turn.function == 1 || turn.function == 3;
    if (IsSuccess(turn.resultCode) && turn.sourceList == 0 && modbusRead &&
        turn.outcome == Outcome::Answered)
        readings.NoteCyclicReply(turn.served, turn.reply);
    else
        readings.Note(turn.served);
}

}  // namespace hdxhost
