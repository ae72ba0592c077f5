// Reply processing: check the reply to the pending frame, store read data,
// count successes and failures, retry, give up, finish the request on its
// list and tell the host.
//
// Two checks share one validation. The direct check (the frame's linkId equals
// ComInfo's localLinkId) drives the poll-cycle count and the one-shot
// callback; the routed check stores data only for records whose param1 is -1.
#include "core/driver.h"

using hdx::CheckStatus;
using hdx::Validity;

namespace {
enum OnceReadStatus : int32_t { kOnceReadDone = 1, kOnceReadFailed = 2 };
// Longest cyclic list whose served entry is shifted to the back in place.
constexpr int kShiftedCycleLength = 256;

bool SameKeys(const VarRecord &a, const VarRecord &b) {
    return a.requestKey == b.requestKey && a.requestSubKey == b.requestSubKey;
}

// Moves, from the front, every entry the predicate names onto `taken`.
template <typename Pred>
void TakeAll(QList<VarRecord> &list, Pred pred, QList<VarRecord> &taken) {
    for (int i = 0; i < list.size();) {
        if (pred(list.at(i))) {
            taken.append(list.takeAt(i));
        } else {
            ++i;
        }
    }
}
}  // namespace

void NR_HdxSeries::StoreReply(const FrameRecord &head, const uint8_t *reply, int64_t available,
                              int32_t len) {
    std::lock_guard<std::mutex> image(imageMutex_);
    // Bytes beyond len are never read.
    const auto size = static_cast<int32_t>(std::min<int64_t>(available, len));
    hdx::StoreReplyData(*image_, comInfo_->multiStation != 0, head, reply, size);
}

CheckStatus NR_HdxSeries::DirectCheck(const FrameRecord &head, const uint8_t *reply,
                                      int64_t available, int32_t len) {
    if (len == 0 && head.expectedReplyLength != 0) return hdx::kDirectNoReply;
    if (len != head.expectedReplyLength) return hdx::kDirectWrongLength;
    switch (hdx::ValidateReply(head, reply, available, len)) {
        case Validity::Invalid:
            return hdx::kDirectInvalid;
        case Validity::ValidWithoutData:
            return hdx::kDirectAccepted;
        case Validity::ValidWithData:
            StoreReply(head, reply, available, len);
            return hdx::kDirectAccepted;
    }
    return hdx::kDirectInvalid;
}

CheckStatus NR_HdxSeries::RoutedCheck(const FrameRecord &head, const uint8_t *reply,
                                      int64_t available, int32_t len) {
    if (len == 0 && head.expectedReplyLength != 0) return hdx::kRoutedNoReply;
    if (len != head.expectedReplyLength) return hdx::kRoutedWrongLength;
    if (hdx::ValidateReply(head, reply, available, len) == Validity::Invalid) {
        return hdx::kRoutedInvalid;
    }
    if (head.var.param1 != -1) return hdx::kRoutedAccepted;
    StoreReply(head, reply, available, len);
    return comInfo_->framesDone == 1 ? hdx::kRoutedAccepted : hdx::kDirectAccepted;
}

void NR_HdxSeries::FillComResult(const VarRecord &entry) {
    comResult_.var = entry;
    comResult_.var.data = QByteArray();  // ComResult never carries data
}

void NR_HdxSeries::FinishRequest(bool directCheck) {
    switch (comResult_.sourceList) {
        case hdx::kWriteVarList:
            if (writeVarList_.isEmpty()) break;
            FillComResult(writeVarList_.first());
            writeVarList_.removeFirst();
            break;
        case hdx::kOnceReadVarList: {
            if (onceReadVarList_.isEmpty()) break;
            const VarRecord &head = onceReadVarList_.first();
            if (directCheck && onceReadCallback_ != nullptr) {
                if (lastReplyFailed_) {
                    onceReadCallback_(comInfo_->callbackTag, head.requestKey, head.requestSubKey,
                                      kOnceReadFailed);
                } else {
                    // The read is complete once no other piece of it is queued.
                    bool morePieces = false;
                    for (int i = 1; i < onceReadVarList_.size() && !morePieces; ++i) {
                        morePieces = SameKeys(onceReadVarList_.at(i), head);
                    }
                    if (!morePieces) {
                        onceReadCallback_(comInfo_->callbackTag, head.requestKey,
                                          head.requestSubKey, kOnceReadDone);
                    }
                }
            }
            FillComResult(onceReadVarList_.first());
            onceReadVarList_.removeFirst();
            break;
        }
        case hdx::kReadVarList:
            if (readVarList_.isEmpty()) break;
            FillComResult(readVarList_.first());
            // Back of the cycle. QList::move shifts every entry once the list's
            // array is used to its end: cheap for a short list, but a long one
            // would make each cycle quadratic, so its entry's node is made anew.
            if (readVarList_.size() <= kShiftedCycleLength) {
                readVarList_.move(0, readVarList_.size() - 1);
            } else {
                readVarList_.append(readVarList_.takeFirst());
            }
            break;
        default:
            break;
    }
}

void NR_HdxSeries::CleanUpAfterGivingUp() {
    // The requests that go with the given-up one are handed to the host in the
    // failure callback's list, so that no queued write is lost unreported.
    QList<VarRecord> dropped;
    const VarRecord &given = comResult_.var;
    if (comInfo_->multiStation == 0) {
        // One controller: the other pieces of the read and every queued write go.
        TakeAll(
            onceReadVarList_, [&](const VarRecord &r) { return SameKeys(r, given); }, dropped);
        dropped.append(writeVarList_);
        writeVarList_.clear();
    } else {
        // Only the given-up station's pieces and writes go.
        TakeAll(
            onceReadVarList_,
            [&](const VarRecord &r) { return r.station == given.station && SameKeys(r, given); },
            dropped);
        TakeAll(
            writeVarList_, [&](const VarRecord &r) { return r.station == given.station; }, dropped);
    }
    // The list lives for the call only.
    if (failureCallback_ != nullptr) failureCallback_(&dropped, given.requestKey, 1);
}

ComResult *NR_HdxSeries::DataCom(const QByteArray *reply, int32_t len) {
    comResult_.var.resultCode = 1;
    if (pendingFrameList_.isEmpty()) return &comResult_;
    if (comInfo_ == nullptr) {
        comResult_.var.resultCode = 0;  // no settings: the frame stays, nothing changes
        return &comResult_;
    }

    // A missing reply reads as no bytes.
    const auto *bytes =
        reply != nullptr ? reinterpret_cast<const uint8_t *>(reply->constData()) : nullptr;
    const int64_t available = reply != nullptr ? reply->size() : 0;
    const FrameRecord &head = pendingFrameList_.first();
    const bool direct = head.var.linkId == comInfo_->localLinkId;
    const CheckStatus status = direct ? DirectCheck(head, bytes, available, len)
                                      : RoutedCheck(head, bytes, available, len);
    const int32_t code = hdx::ResultCodeFor(status, head.var.requestKey);

    std::lock_guard<std::mutex> lists(listMutex_);
    if (hdx::IsSuccessCode(code)) {
        lastReplyFailed_ = false;
        pendingFrameList_.removeFirst();
        ++comInfo_->framesDone;
        if (comInfo_->framesDone < comInfo_->framesNeeded) {
            comResult_.var.resultCode = code;  // more frames to go for this request
            return &comResult_;
        }
        if (comInfo_->cycleComplete == 0 && direct) {
            if (++cyclePosition_ > readVarList_.size()) {
                cyclePosition_ = 0;
                comInfo_->cycleComplete = 1;
            }
        }
    } else {
        lastReplyFailed_ = true;
        cyclePosition_ = 0;
        comInfo_->cycleComplete = 0;
        ++comInfo_->retryCount;
        if (comInfo_->retryCount <= comInfo_->retryLimit) {
            comResult_.var.resultCode = 0;  // the frame stays and is sent again
            return &comResult_;
        }
        comInfo_->retryCount = 0;
        pendingFrameList_.clear();  // given up
    }

    FinishRequest(direct);
    if (lastReplyFailed_) CleanUpAfterGivingUp();
    comResult_.var.resultCode = code;
    return &comResult_;
}
