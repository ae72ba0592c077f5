// The driver object: every piece of the driver's state, and the operations the
// exports forward to. The library holds one static instance; tests build their
// own.
//
// Theory of operation. A request lives on one of three lists: WriteVarList
// (queued writes), OnceReadVarList (one-shot reads) and ReadVarList (the
// cyclic poll). The scheduler (ComCommunication) picks the head of one list,
// writes first within their turn limits, and has a frame built onto
// PendingFrameList; the head stays on its list while its frame is in flight.
// Reply processing (DataCom) checks the reply against the pending frame,
// stores read data in the local image, and then either finishes the request
// (a write or one-shot piece leaves its list, a cyclic entry moves to the
// end), keeps the frame for another try, or gives the request up after
// retryLimit failures and tells the host.
//
// Locks, in the order they are taken: listMutex, then imageMutex.
// - listMutex guards the three request lists, the building of frames,
//   ComResult, the turn counters and the cycle position. ComCommunication,
//   DataCom (after the reply store), AddListWriteVar, AddListOnceReadVar and
//   ReCreatReadVarList take it.
// - imageMutex guards the local image. GetRegisterData, the reply store and
//   the write mirror (MirrorWriteData) take it.
// The one nesting: a write frame built under listMutex mirrors its values
// under imageMutex. Nothing takes listMutex while it holds imageMutex, and
// SetRegisterData queues each piece and mirrors it one lock after the other.
// Neither lock is recursive: the host's callbacks run under listMutex, so a
// callback must not queue, rebuild or write. AddListReadVar and the set-up
// calls take no lock. Code below core/ takes no lock at all: it works on the
// lists and the image it is handed. PendingFrameList is touched only by
// ComCommunication and DataCom, which the host calls from one thread.
#pragma once

#include <QtCore/QList>
#include <atomic>
#include <memory>
#include <mutex>

#include "NR_HdxSeries.h"
#include "core/reply_check.h"
#include "image/register_image.h"

namespace hdx {
// ComResult's sourceList: the list the request being served came from.
enum SourceList : int32_t {
    kReadVarList = 0,
    kWriteVarList = 1,
    kOnceReadVarList = 2,
    kNoRequestServed = 100,  // before the scheduler's first request
};
}  // namespace hdx

class NR_HdxSeries {
  public:
    NR_HDX_API NR_HdxSeries();
    ~NR_HdxSeries();
    NR_HdxSeries(const NR_HdxSeries &) = delete;
    NR_HdxSeries &operator=(const NR_HdxSeries &) = delete;

    // Set-up. These take no lock; the host calls them before polling.
    void SetComInfo(ComInfo *info);
    void RegistCallBackFuncIntf(NR_OnceReadCallback onceRead, NR_FailureCallback failure);
    void FlashLocalRegister(int32_t a, int32_t b, int32_t c);
    int32_t QueryFinishFlag() const { return 1; }

    // Polling, from the host's one communication thread.
    FrameRecord *ComCommunication();
    ComResult *DataCom(const QByteArray *reply, int32_t len);

    // Variable registration and the read list rebuild.
    int32_t AddListReadVar(const VarRecord &record);
    int32_t AddListWriteVar(const VarRecord &record, int32_t mode);
    int32_t AddListOnceReadVar(VarRecord &record, int32_t mode);
    int32_t ReCreatReadVarList(const QList<VarDesc *> *descs);

    // Host access to the local image.
    int32_t GetRegisterData(uint32_t area, const QString &addressText, int32_t station,
                            QByteArray *output, int32_t count);
    int32_t SetRegisterData(const QString &label, uint32_t area, const QString &addressText,
                            int32_t station, const QByteArray &data, int32_t count,
                            int32_t requestKey, int32_t requestSubKey);

    // Read-only views for tests and tools; unlocked, so only while no other
    // thread uses the driver.
    const ComInfo *comInfo() const { return comInfo_; }
    const QList<VarRecord> &readVarList() const { return readVarList_; }
    const QList<VarRecord> &writeVarList() const { return writeVarList_; }
    const QList<VarRecord> &onceReadVarList() const { return onceReadVarList_; }
    const QList<FrameRecord> &pendingFrameList() const { return pendingFrameList_; }
    const ComResult &comResult() const { return comResult_; }
    int32_t writeTurns() const { return writeTurns_; }
    int32_t onceTurns() const { return onceTurns_; }
    int32_t cyclePosition() const { return cyclePosition_; }
    bool lastReplyFailed() const { return lastReplyFailed_.load(); }
    const hdx::RegisterImage &image() const { return *image_; }
    hdx::RegisterImage &image() { return *image_; }

  private:
    // Frame building onto PendingFrameList, under listMutex.
    void MakeReadFrame(const VarRecord &record);
    void MakeWriteFrame(const VarRecord &record);
    void AppendFrame(const FrameRecord &frame);
    // Takes imageMutex; never called with imageMutex held.
    void MirrorWriteData(const VarRecord &record);

    hdx::CheckStatus DirectCheck(const FrameRecord &head, const uint8_t *reply, int64_t available,
                                 int32_t len);
    hdx::CheckStatus RoutedCheck(const FrameRecord &head, const uint8_t *reply, int64_t available,
                                 int32_t len);
    void StoreReply(const FrameRecord &head, const uint8_t *reply, int64_t available, int32_t len);
    // Under listMutex: finish the served request on its list, and clean up
    // after a given-up one.
    void FinishRequest(bool directCheck);
    void CleanUpAfterGivingUp();
    void FillComResult(const VarRecord &entry);

    ComInfo *comInfo_ = nullptr;                      // the host's settings, set by SetComInfo
    QList<VarRecord> readVarList_;                    // ReadVarList: polled cyclically
    QList<VarRecord> writeVarList_;                   // WriteVarList: queued writes
    QList<VarRecord> onceReadVarList_;                // OnceReadVarList: queued one-shot reads
    QList<FrameRecord> pendingFrameList_;             // PendingFrameList: frames awaiting replies
    std::unique_ptr<hdx::RegisterImage> image_;       // LocalImage and StationImageList
    NR_OnceReadCallback onceReadCallback_ = nullptr;  // one-shot read done or failed
    NR_FailureCallback failureCallback_ = nullptr;    // a request was given up
    std::mutex listMutex_;                            // lists, frame building, ComResult, counters
    std::mutex imageMutex_;                           // the local image
    ComResult comResult_{};                           // returned by DataCom
    int32_t writeTurns_ = 0;                          // writes served since the last cyclic turn
    int32_t onceTurns_ = 0;                     // one-shot reads served since the last cyclic turn
    int32_t cyclePosition_ = 0;                 // direct successes counted toward a full cycle
    std::atomic<bool> lastReplyFailed_{false};  // the last exchange's reply check failed
    int32_t flashValues_[3] = {0, 0, 0};        // arguments of the last FlashLocalRegister
};
