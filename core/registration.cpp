// Putting requests on the three lists, and the read list rebuild. The rules of
// each list are varlists' pure functions; here they are applied under
// listMutex.
#include "core/driver.h"
#include "framing/area_map.h"
#include "varlists/address.h"
#include "varlists/host_checks.h"
#include "varlists/list_rules.h"
#include "varlists/pieces.h"
#include "varlists/rebuild.h"

namespace {
constexpr int32_t kUncheckedMode = 1;  // append the record as it is
}  // namespace

int32_t NR_HdxSeries::AddListReadVar(const VarRecord &record) {
    // No lock: meant for set-up, and the rebuild calls it holding listMutex.
    readVarList_.append(record);
    return readVarList_.size();
}

int32_t NR_HdxSeries::AddListWriteVar(const VarRecord &record, int32_t mode) {
    std::lock_guard<std::mutex> lists(listMutex_);
    const hdx::ListPlace place = mode == kUncheckedMode
                                     ? hdx::ListPlace{hdx::ListAction::Append, -1}
                                     : hdx::PlaceCheckedWrite(writeVarList_, record);
    if (place.action == hdx::ListAction::Append) writeVarList_.append(record);
    if (place.action == hdx::ListAction::Replace) writeVarList_[place.index] = record;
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
    if (!hdx::OnceReadCountFits(record.area, record.count)) return 0;

    record.param1 = 0;
    record.param2 = 0;
    if (comInfo_->multiStation == 0) record.station = comInfo_->defaultStation;
    // An area beyond 13 parses to 0 without its text; such a record (framed
    // only in relay mode) keeps its own start and is cut like a word area.
    const int32_t first = hdx::FindArea(record.area) != nullptr ? address : record.startAddress;
    const hdx::OnceReadCut cut =
        hdx::CutOnceRead(record.area, first, record.count, comInfo_->maxUnitsPerRequest);
    record.startAddress = static_cast<int32_t>(cut.start);
    record.count = static_cast<int32_t>(cut.count);

    std::lock_guard<std::mutex> lists(listMutex_);
    for (int64_t k = 0; k < cut.pieces; ++k) {
        hdx::CutPiece piece = hdx::OnceReadPiece(cut, k);
        record.startAddress = static_cast<int32_t>(piece.start);
        record.count = static_cast<int32_t>(piece.count);
        const hdx::ListPlace place = hdx::PlaceOnceReadPiece(onceReadVarList_, record);
        if (place.action == hdx::ListAction::Full) {
            // No later piece can be queued either. The record still ends up
            // holding the last piece, as if every piece had been tried.
            piece = hdx::OnceReadPiece(cut, cut.pieces - 1);
            record.startAddress = static_cast<int32_t>(piece.start);
            record.count = static_cast<int32_t>(piece.count);
            break;
        }
        if (place.action == hdx::ListAction::Append) onceReadVarList_.append(record);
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
    if (settings.multiStation) {
        // The first cycle makes the blocks' station image: its room is made
        // once now (listMutex, then imageMutex, the one order).
        std::lock_guard<std::mutex> image(imageMutex_);
        hdx::ReserveForReads(*image_, blocks);
    }
    readVarList_.reserve(static_cast<int>(blocks.size()));
    for (VarRecord &block : blocks) AddListReadVar(block);
    return settings.multiStation ? readVarList_.size() : 0;
}
