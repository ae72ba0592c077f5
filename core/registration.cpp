// Putting requests on the three lists, and the read list rebuild.
#include "core/driver.h"
#include "framing/area_map.h"
#include "varlists/address.h"
#include "varlists/pieces.h"
#include "varlists/rebuild.h"

namespace {
constexpr int32_t kUncheckedMode = 1;    // append the record as it is
constexpr int kCheckedListLimit = 1023;  // checking paths append while size <= 1023

bool SameTarget(const VarRecord &a, const VarRecord &b) {
    return a.station == b.station && a.area == b.area && a.startAddress == b.startAddress &&
           a.count == b.count;
}

bool SamePiece(const VarRecord &a, const VarRecord &b) {
    return a.requestKey == b.requestKey && a.requestSubKey == b.requestSubKey && SameTarget(a, b);
}
}  // namespace

int32_t NR_HdxSeries::AddListReadVar(const VarRecord &record) {
    // No lock: meant for set-up, and the rebuild calls it holding listMutex.
    readVarList_.append(record);
    return readVarList_.size();
}

int32_t NR_HdxSeries::AddListWriteVar(const VarRecord &record, int32_t mode) {
    std::lock_guard<std::mutex> lists(listMutex_);
    if (mode == kUncheckedMode || writeVarList_.size() < 2) {
        writeVarList_.append(record);
        return writeVarList_.size();
    }
    // A waiting write of the same registers takes the new values. Index 0 is
    // the write in flight and is never touched.
    for (int i = 1; i < writeVarList_.size(); ++i) {
        if (SameTarget(writeVarList_.at(i), record)) {
            writeVarList_[i] = record;
            return writeVarList_.size();
        }
    }
    if (writeVarList_.size() <= kCheckedListLimit) writeVarList_.append(record);
    return writeVarList_.size();
}

int32_t NR_HdxSeries::AddListOnceReadVar(VarRecord &record, int32_t mode) {
    if (mode == kUncheckedMode) {
        std::lock_guard<std::mutex> lists(listMutex_);
        onceReadVarList_.append(record);
        return onceReadVarList_.size();
    }
    if (comInfo_ == nullptr) return 0;
    const int32_t address =
        hdx::ParseAddress(static_cast<uint32_t>(record.area), record.addressText);
    if (address < 0) return 0;
    const hdx::AreaInfo *info = hdx::FindArea(record.area);
    // A count beyond a whole address space names no element: refused.
    if (record.count > hdx::MaxHostUnits(info != nullptr ? info->unit : hdx::Unit::Word)) return 0;

    record.param1 = 0;
    record.param2 = 0;
    if (comInfo_->multiStation == 0) record.station = comInfo_->defaultStation;
    // An area beyond 13 parses to 0 without its text; such a record (framed
    // only in relay mode) keeps its own start and is cut like a word area.
    const int32_t first = info != nullptr ? address : record.startAddress;
    const hdx::OnceReadCut cut =
        hdx::CutOnceRead(record.area, first, record.count, comInfo_->maxUnitsPerRequest);
    record.startAddress = static_cast<int32_t>(cut.start);
    record.count = static_cast<int32_t>(cut.count);

    std::lock_guard<std::mutex> lists(listMutex_);
    for (int64_t k = 0; k < cut.pieces; ++k) {
        record.startAddress = static_cast<int32_t>(cut.start + k * cut.step);
        record.count = static_cast<int32_t>(k + 1 == cut.pieces ? cut.lastCount : cut.perPiece);
        bool queued = false;
        for (const VarRecord &entry : qAsConst(onceReadVarList_)) {
            if (SamePiece(entry, record)) {
                queued = true;
                break;
            }
        }
        if (queued) continue;
        if (onceReadVarList_.size() > kCheckedListLimit) {
            // Full: no later piece can be queued either. The record still ends
            // up holding the last piece, as if every piece had been tried.
            record.startAddress = static_cast<int32_t>(cut.start + (cut.pieces - 1) * cut.step);
            record.count = static_cast<int32_t>(cut.lastCount);
            break;
        }
        onceReadVarList_.append(record);
    }
    return onceReadVarList_.size();
}

int32_t NR_HdxSeries::ReCreatReadVarList(const QList<VarDesc *> *descs) {
    if (comInfo_ == nullptr) return 0;
    std::lock_guard<std::mutex> lists(listMutex_);
    readVarList_.clear();
    if (descs == nullptr || descs->isEmpty()) return 0;

    cyclePosition_ = 0;
    comInfo_->cycleComplete = 0;  // polling starts over at the head of the new list
    const hdx::RebuildSettings settings{comInfo_->maxUnitsPerRequest, comInfo_->multiStation != 0,
                                        comInfo_->defaultStation, comInfo_->relayMode,
                                        comInfo_->localLinkId};
    std::vector<VarRecord> blocks = hdx::BuildReadBlocks(*descs, settings);
    readVarList_.reserve(static_cast<int>(blocks.size()));
    for (VarRecord &block : blocks) AddListReadVar(block);
    return settings.multiStation ? readVarList_.size() : 0;
}
