// Replies from the line: random bytes and lengths against a pending frame of
// any kind (read or write, Modbus or relay, direct or routed check, single-
// or multi-station image, any area, count, station and direction).
#include <memory>

#include "core/driver.h"
#include "fuzz_draw.h"

namespace {
void NR_HDX_CALL OnOnceRead(int32_t, int32_t, int32_t, int32_t status) {
    HDX_FUZZ_CHECK(status == 1 || status == 2);
}
// The list holds what was dropped with the given-up request: at most the
// other two requests of this input.
void NR_HDX_CALL OnFailure(QList<VarRecord> *records, int32_t, int32_t one) {
    HDX_FUZZ_CHECK(records != nullptr && one == 1);
    HDX_FUZZ_CHECK(records->size() <= 2);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto driver = std::make_unique<NR_HdxSeries>();
    ComInfo info{};
    hdx_fuzz::DrawSettings(in, info);
    driver->SetComInfo(&info);
    driver->RegistCallBackFuncIntf(&OnOnceRead, &OnFailure);

    // One to three requests, each on the list that builds its kind of frame.
    const int requests = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < requests; ++i) {
        VarRecord record = hdx_fuzz::DrawRecord(in, info);
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                driver->AddListReadVar(record);
                break;
            case 1:
                driver->AddListWriteVar(record, 1);
                break;
            default:
                driver->AddListOnceReadVar(record, 1);
                break;
        }
    }

    for (int exchange = 0; exchange < 12 && in.remaining_bytes() > 0; ++exchange) {
        const FrameRecord *frame = driver->ComCommunication();
        if (frame == nullptr) continue;  // a head without a frame left its list
        HDX_FUZZ_CHECK(frame->frameLength == frame->frame.size());
        const FrameRecord sent = *frame;
        const QByteArray reply = hdx_fuzz::DrawReply(in, sent);
        const int32_t len = hdx_fuzz::DrawReplyLength(in, reply, sent);
        const bool missing = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        const ComResult *result = driver->DataCom(missing ? nullptr : &reply, len);
        HDX_FUZZ_CHECK(result != nullptr);
        HDX_FUZZ_CHECK(hdx_fuzz::IsKnownResultCode(result->var.resultCode));
        HDX_FUZZ_CHECK(result->var.data.isEmpty());
        HDX_FUZZ_CHECK(driver->pendingFrameList().size() <= 1);
    }

    // The image stays readable whatever the replies stored.
    QByteArray output;
    const int32_t area = in.ConsumeIntegralInRange<int32_t>(0, 13);
    HDX_FUZZ_CHECK(driver->GetRegisterData(static_cast<uint32_t>(area), QStringLiteral("200"),
                                           info.defaultStation, &output, 64) == 1);
    return 0;
}
