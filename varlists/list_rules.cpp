/*
 * Each rule scans for a matching record first and asks about room when none is found, so a full
 * list can still answer Replace or Skip.
 */
#include "varlists/list_rules.h"

namespace hdx {

namespace {
bool SameTarget(const VarRecord &a, const VarRecord &b) {
    return a.station == b.station && a.area == b.area && a.startAddress == b.startAddress &&
           a.count == b.count;
}

bool SamePiece(const VarRecord &a, const VarRecord &b) {
    return a.requestKey == b.requestKey && a.requestSubKey == b.requestSubKey && SameTarget(a, b);
}

ListPlace AppendIfRoom(const QList<VarRecord> &list) {
    // The size is taken before the append: a list of 1023 takes one more and ends at 1024.
    return {list.size() <= kCheckedListLimit ? ListAction::Append : ListAction::Full, -1};
}
}  // namespace

ListPlace PlaceCheckedWrite(const QList<VarRecord> &writes, const VarRecord &record) {
    if (writes.size() < 2) return {ListAction::Append, -1};
    for (int i = 1; i < writes.size(); ++i) {
        if (SameTarget(writes.at(i), record)) return {ListAction::Replace, i};
    }
    return AppendIfRoom(writes);
}

ListPlace PlaceOnceReadPiece(const QList<VarRecord> &onceReads, const VarRecord &piece) {
    // Entry 0 is compared too, unlike in the checked write, since nothing is overwritten here.
    for (const VarRecord &entry : onceReads) {
        if (SamePiece(entry, piece)) return {ListAction::Skip, -1};
    }
    return AppendIfRoom(onceReads);
}

}  // namespace hdx
