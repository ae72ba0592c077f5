// The host's reads and writes of register values: GetRegisterData and
// SetRegisterData. The checks and the cutting of a write into frames are
// varlists' pure functions; here they meet the image and the write list.
#include "core/driver.h"
#include "framing/area_map.h"
#include "varlists/address.h"
#include "varlists/host_checks.h"
#include "varlists/pieces.h"

namespace {
constexpr int32_t kQueuedWriteMode = 2;
}  // namespace

int32_t NR_HdxSeries::GetRegisterData(uint32_t area, const QString &addressText, int32_t station,
                                      QByteArray *output, int32_t count) {
    if (comInfo_ == nullptr || output == nullptr) return 0;
    const int32_t start = hdx::HostReadStart(area, addressText, count);
    if (start < 0) return 0;
    const hdx::AreaInfo *info = hdx::FindArea(area);

    std::lock_guard<std::mutex> image(imageMutex_);
    hdx::ReadRegisters(*image_, comInfo_->multiStation != 0, info != nullptr ? info->area : -1,
                       start, station, count, *output);
    return 1;
}

int32_t NR_HdxSeries::SetRegisterData(const QString &label, uint32_t area,
                                      const QString &addressText, int32_t station,
                                      const QByteArray &data, int32_t count, int32_t requestKey,
                                      int32_t requestSubKey) {
    if (comInfo_ == nullptr) return 0;
    const int32_t start = hdx::ParseAddress(area, addressText);
    if (start < 0) return 0;

    VarRecord record{};
    record.requestKey = requestKey;
    record.requestSubKey = requestSubKey;
    record.direction = 1;
    record.relayMode = comInfo_->relayMode;
    record.linkId = comInfo_->localLinkId;
    record.label = label;
    record.addressText = addressText;
    record.area = static_cast<int32_t>(area);
    record.startAddress = start;
    record.station = comInfo_->multiStation != 0 ? station : comInfo_->defaultStation;

    if (comInfo_->writeMode != kQueuedWriteMode) {
        // Local-only: the image takes the host's values, nothing goes on the line.
        record.count = count;
        record.data = data;
        MirrorWriteData(record);
        return 1;
    }

    if (!hdx::QueuedWriteFits(area, count)) return 0;
    const hdx::HostWriteCut cut =
        hdx::CutHostWrite(hdx::FindArea(area)->unit, count, comInfo_->maxUnitsPerRequest);
    int32_t result = 0;
    for (int64_t k = 0; k < cut.pieces; ++k) {
        const hdx::CutPiece piece = hdx::HostWritePiece(cut, k);
        record.startAddress = static_cast<int32_t>(start + piece.start);
        record.count = static_cast<int32_t>(piece.count);
        record.data =
            hdx::PieceBytes(data, piece.start * cut.bytesPerUnit, piece.count * cut.bytesPerUnit);
        // Takes listMutex and releases it before the mirror below takes imageMutex.
        result = AddListWriteVar(record, 0);
        // After a failed exchange the write frame will not mirror, so the image
        // takes the piece now.
        if (lastReplyFailed_) MirrorWriteData(record);
    }
    return result;
}
