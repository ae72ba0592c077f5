// The request scheduler: which request goes on the line next.
//
// While a frame is pending it is offered again; that is how a failed exchange
// is repeated. Otherwise writes come first, then one-shot reads, then the
// cyclic list, with at most five writes and five one-shot reads in a row
// before the cyclic list gets a turn.
#include "core/driver.h"
#include "framing/frame_format.h"

namespace {
constexpr int32_t kTurnLimit = 4;  // a queue is served while its turn count is 4 or less

}  // namespace

void NR_HdxSeries::AppendFrame(const FrameRecord &frame) {
    pendingFrameList_.append(frame);  // the list's one copy: QList keeps its own record
    comInfo_->framesDone = 0;
    comInfo_->framesNeeded = 1;
}

void NR_HdxSeries::MakeReadFrame(const VarRecord &record) {
    const hdx::FrameFormat &format = hdx::FormatFor(comInfo_->relayMode);
    if (auto frame = format.buildRead(record)) AppendFrame(*frame);
}

void NR_HdxSeries::MakeWriteFrame(const VarRecord &record) {
    const hdx::FrameFormat &format = hdx::FormatFor(comInfo_->relayMode);
    if (auto frame = format.buildWrite(record)) AppendFrame(*frame);
    // The image takes written values before the controller answers; a Modbus
    // write only while the last reply was good, a relay write always. Areas
    // without a frame are mirrored too.
    if (format.mirrorsAfterFailure || !lastReplyFailed_) MirrorWriteData(record);
}

FrameRecord *NR_HdxSeries::ComCommunication() {
    if (!pendingFrameList_.isEmpty()) return &pendingFrameList_.first();
    if (comInfo_ == nullptr) return nullptr;

    std::lock_guard<std::mutex> lists(listMutex_);
    QList<VarRecord> *served = nullptr;
    if (!writeVarList_.isEmpty() && writeTurns_ <= kTurnLimit) {
        comResult_.sourceList = hdx::kWriteVarList;
        MakeWriteFrame(writeVarList_.first());
        ++writeTurns_;
        served = &writeVarList_;
    } else if (!onceReadVarList_.isEmpty() && onceTurns_ <= kTurnLimit) {
        comResult_.sourceList = hdx::kOnceReadVarList;
        MakeReadFrame(onceReadVarList_.first());
        ++onceTurns_;
        served = &onceReadVarList_;
    } else if (!readVarList_.isEmpty()) {
        comResult_.sourceList = hdx::kReadVarList;
        MakeReadFrame(readVarList_.first());
        writeTurns_ = 0;
        onceTurns_ = 0;
        served = &readVarList_;
    } else {
        writeTurns_ = 0;
        onceTurns_ = 0;
        comInfo_->cycleComplete = 1;
    }
    if (pendingFrameList_.isEmpty()) {
        // A head for which no frame exists (a Modbus write to area 0 or 8, an
        // area outside 0 to 13) would block its list for ever: it leaves now,
        // after the write mirror, so the records behind it are served.
        if (served != nullptr) served->removeFirst();
        return nullptr;
    }
    return &pendingFrameList_.first();
}
