// The rules of the two lists the host queues onto with checking, WriteVarList
// and OnceReadVarList: which records count as the same, what replaces what,
// and when a list is full. Each rule reads a list and says what to do with a
// record; the driver applies it under its list lock.
#pragma once

#include <QtCore/QList>

#include "NR_HdxSeries.h"

namespace hdx {

// A checked add appends only while the list holds at most this many records.
constexpr int kCheckedListLimit = 1023;

enum class ListAction {
    Append,   // the record goes at the end
    Replace,  // the record takes the place of the one at `index`
    Skip,     // the record is queued already
    Full,     // no room: the record is dropped
};

struct ListPlace {
    ListAction action;
    int index;  // the record replaced; -1 for every other action
};

// A checked write: a waiting write of the same registers (station, area,
// start and count) takes the new values. Index 0 is the write in flight and is
// never replaced; a list of fewer than two records takes the write at its end.
ListPlace PlaceCheckedWrite(const QList<VarRecord> &writes, const VarRecord &record);

// One piece of a checked one-shot read: skipped when a piece with the same
// request keys, station, area, start and count is queued.
ListPlace PlaceOnceReadPiece(const QList<VarRecord> &onceReads, const VarRecord &piece);

}  // namespace hdx
