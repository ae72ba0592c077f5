// A turn of the communication loop as the health tables take it. Both hosts
// (hdxpoll, hdxpanel) judge exchanges by it, and count their poll cycles with
// health.h's PollCycles, so that they show the same quality for the same line.
#pragma once

#include <QList>

#include "communication_loop.h"
#include "health.h"
#include "tag_values.h"

namespace hdxhost {

// What an exchange did, for the health tables: the tags it carried, whether
// it succeeded, failed and will be repeated, or failed for the last time.
// The tags are found in `index`, made once from the poll's tags.
ExchangeReport ReportOfTurn(const Turn &turn, const TagIndex &index);
// The same with the tags put into `served` (kept by the caller from exchange
// to exchange), not into the report: for LineHealth::Record(report, served).
ExchangeReport ReportOfTurn(const Turn &turn, const TagIndex &index, std::vector<TagSpan> *served);
// The same with the tags found by a walk over every one of `tags`.
ExchangeReport ReportOfTurn(const Turn &turn, const QList<Tag> &tags);

// Tells `readings` which tags the turn may have changed in the image: those
// under the bytes of a cyclic read's reply that differ from its last one, or
// every tag the block covers.
void NoteTurn(TagReadings &readings, const Turn &turn);

}  // namespace hdxhost
