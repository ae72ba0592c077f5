// The host's reads and writes of register values: GetRegisterData and
// SetRegisterData.
#include "core/driver.h"
#include "framing/area_map.h"
#include "varlists/address.h"
#include "varlists/pieces.h"

namespace {
constexpr int32_t kQueuedWriteMode = 2;

// `length` bytes of `data` from `offset`; bytes beyond its end are 0.
QByteArray PieceData(const QByteArray &data, int64_t offset, int64_t length) {
    QByteArray piece = offset < data.size()
                           ? data.mid(static_cast<int>(offset), static_cast<int>(length))
                           : QByteArray();
    if (piece.size() < length)
        piece.append(QByteArray(static_cast<int>(length) - piece.size(), '\0'));
    return piece;
}
}  // namespace

int32_t NR_HdxSeries::GetRegisterData(uint32_t area, const QString &addressText, int32_t station,
                                      QByteArray *output, int32_t count) {
    if (comInfo_ == nullptr || output == nullptr) return 0;
    const int32_t start = hdx::ParseAddress(area, addressText);
    if (start < 0) return 0;
    const hdx::AreaInfo *info = hdx::FindArea(area);
    if (info != nullptr && count > hdx::MaxHostUnits(info->unit)) return 0;  // names no element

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

    const hdx::AreaInfo *info = hdx::FindArea(area);
    if (info == nullptr || info->writeFunction == 0 || count < 1) return 0;  // no frame writes it
    if (count > hdx::MaxHostUnits(info->unit)) return 0;  // names no real element

    const int64_t m = hdx::UnitsPerRequest(comInfo_->maxUnitsPerRequest);
    const int64_t bytesPerUnit = hdx::BytesPerUnit(info->unit);
    int64_t units = count;
    int64_t perPiece = m;
    if (info->unit == hdx::Unit::Bit) perPiece = 1;  // one piece per bit
    if (info->unit == hdx::Unit::DWord)
        units = (units + 1) / 2;  // registers to values, rounding up
    int32_t result = 0;
    for (int64_t first = 0; first < units; first += perPiece) {
        const int64_t size = std::min(perPiece, units - first);
        record.startAddress = static_cast<int32_t>(start + first);
        record.count = static_cast<int32_t>(size);
        record.data = PieceData(data, first * bytesPerUnit, size * bytesPerUnit);
        result = AddListWriteVar(record, 0);
        // After a failed exchange the write frame will not mirror, so the image
        // takes the piece now.
        if (lastReplyFailed_) MirrorWriteData(record);
    }
    return result;
}
