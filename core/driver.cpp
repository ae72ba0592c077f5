// Construction, destruction and the set-up operations of the driver object.
#include "core/driver.h"

NR_HdxSeries::NR_HdxSeries() : image_(std::make_unique<hdx::RegisterImage>()) {
    comResult_.sourceList = hdx::kNoRequestServed;
}

// Members go in reverse order of construction: ComResult, the image, then the
// lists, each freeing its records. The host's ComInfo is not touched.
NR_HdxSeries::~NR_HdxSeries() = default;

void NR_HdxSeries::SetComInfo(ComInfo *info) {
    comInfo_ = info;
    if (info != nullptr) {
        info->cleared14 = 0;
        info->cleared11 = 0;
    }
}

void NR_HdxSeries::RegistCallBackFuncIntf(NR_OnceReadCallback onceRead,
                                          NR_FailureCallback failure) {
    onceReadCallback_ = onceRead;
    failureCallback_ = failure;
}

void NR_HdxSeries::FlashLocalRegister(int32_t a, int32_t b, int32_t c) {
    flashValues_[0] = a;
    flashValues_[1] = b;
    flashValues_[2] = c;
}

void NR_HdxSeries::MirrorWriteData(const VarRecord &record) {
    std::lock_guard<std::mutex> image(imageMutex_);
    hdx::MirrorWriteData(*image_, comInfo_->multiStation != 0, record);
}
