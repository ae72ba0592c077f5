// A record of the host callbacks the driver made. The callbacks are plain C
// function pointers without user data, so the record is static: call Reset()
// (or Register()) at the start of every test.
#pragma once

#include <cstdint>
#include <vector>

#include "NR_HdxSeries.h"

class NR_HdxSeries;

namespace hdx::test {

struct OnceReadCall {
    int32_t callbackTag;
    int32_t requestKey;
    int32_t requestSubKey;
    int32_t status;  // 1 complete, 2 failed
    bool operator==(const OnceReadCall &o) const {
        return callbackTag == o.callbackTag && requestKey == o.requestKey &&
               requestSubKey == o.requestSubKey && status == o.status;
    }
};

struct FailureCall {
    bool listGiven;    // the list pointer was not null
    int32_t listSize;  // entries in the list during the call
    int32_t requestKey;
    int32_t third;  // the last argument, always 1
    bool operator==(const FailureCall &o) const {
        return listGiven == o.listGiven && listSize == o.listSize && requestKey == o.requestKey &&
               third == o.third;
    }
};

class CallbackRecord {
  public:
    // Forget every call recorded so far.
    static void Reset();
    // Reset, then hand both recording callbacks to the driver.
    static void Register(NR_HdxSeries &driver);

    static const std::vector<OnceReadCall> &OnceReads();
    static const std::vector<FailureCall> &Failures();
    // Copies of the records handed over in failure callbacks' lists, in order.
    static const QList<VarRecord> &FailureListRecords();

    static void NR_HDX_CALL OnOnceRead(int32_t callbackTag, int32_t requestKey,
                                       int32_t requestSubKey, int32_t status);
    static void NR_HDX_CALL OnFailure(QList<VarRecord> *records, int32_t requestKey, int32_t third);
};

}  // namespace hdx::test
