// A turn of the communication loop as the health tables take it, and the
// first block of the read list by which a host counts its poll cycles. Both
// hosts (hdxpoll, hdxpanel) judge exchanges by these, so that they show the
// same quality for the same line.
#pragma once

#include <QList>

#include "communication_loop.h"
#include "health.h"

namespace hdxpoll {

// What an exchange did, for the health tables: the tags it carried, whether
// it succeeded, failed and will be repeated, or failed for the last time.
ExchangeReport ReportOfTurn(const Turn &turn, const QList<Tag> &tags);

// Whether two requests ask for the same block: area, start, station, count.
bool SameBlock(const VarRecord &a, const VarRecord &b);

// A poll tag's stale age for a poll cycle of `cycleMs` (pause included):
// three cycles, and at least a second, so that a tag refreshed less often
// than that is stale even with no failure reported.
qint64 PollStaleAgeMs(qint64 cycleMs);

}  // namespace hdxpoll
