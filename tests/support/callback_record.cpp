/*
 * Keeps what the driver reports through its two callbacks in three process-wide lists that tests
 * read back. Registering clears the lists before the driver gets the function pointers, so a test
 * starts from an empty record. The getters return references to the live lists, so later callbacks
 * and resets show through them.
 */
#include "support/callback_record.h"

#include "core/driver.h"

namespace hdx::test {
namespace {
// Built on first use and then shared by the recording callbacks, the getters and the reset.
std::vector<OnceReadCall> &OnceReadCalls() {
    static std::vector<OnceReadCall> calls;
    return calls;
}
std::vector<FailureCall> &FailureCalls() {
    static std::vector<FailureCall> calls;
    return calls;
}
QList<VarRecord> &FailureRecords() {
    static QList<VarRecord> records;
    return records;
}
}  // namespace

void CallbackRecord::Reset() {
    OnceReadCalls().clear();
    FailureCalls().clear();
    FailureRecords().clear();
}

void CallbackRecord::Register(NR_HdxSeries &driver) {
    Reset();
    driver.RegistCallBackFuncIntf(&CallbackRecord::OnOnceRead, &CallbackRecord::OnFailure);
}

const std::vector<OnceReadCall> &CallbackRecord::OnceReads() {
    return OnceReadCalls();
}
const std::vector<FailureCall> &CallbackRecord::Failures() {
    return FailureCalls();
}
const QList<VarRecord> &CallbackRecord::FailureListRecords() {
    return FailureRecords();
}

void NR_HDX_CALL CallbackRecord::OnOnceRead(int32_t callbackTag, int32_t requestKey,
                                            int32_t requestSubKey, int32_t status) {
    OnceReadCalls().push_back({callbackTag, requestKey, requestSubKey, status});
}

void NR_HDX_CALL CallbackRecord::OnFailure(QList<VarRecord> *records, int32_t requestKey,
                                           int32_t third) {
    // A size of -1 marks a null list, while 0 means a list was given but empty.
    FailureCalls().push_back(
        {records != nullptr, records != nullptr ? records->size() : -1, requestKey, third});
    if (records != nullptr) FailureRecords().append(*records);  // the list dies after the call
}

}  // namespace hdx::test
