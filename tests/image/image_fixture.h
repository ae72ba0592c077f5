// What the local image tests share: replies as the reply store sees them,
// writes as the write mirror takes them, and a scan of the whole LocalImage.
#pragma once

#include <QtCore/QByteArray>
#include <initializer_list>

#include "framing/area_map.h"
#include "image/register_image.h"
#include "varlists/list_fixture.h"

namespace hdx_test {

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// A read reply to (area, start, station): station, function, byte count,
// data, CRC; its frame announces all of `data`.
struct ReadReply {
    FrameRecord frame{};
    QByteArray bytes;

    ReadReply(int32_t area, int32_t start, int32_t station, const QByteArray &data) {
        frame.replyDataOffset = 3;
        frame.replyDataLength = data.size();
        frame.expectedReplyLength = data.size() + 5;
        frame.var.area = area;
        frame.var.startAddress = start;
        frame.var.station = station;
        QByteArray head = Bytes({station, hdx::IsBitArea(area) ? 1 : 3, data.size()});
        bytes = WithCrc(head + data);
    }
    void StoreInto(hdx::RegisterImage &image, bool multi, int32_t size = -1) const {
        hdx::StoreReplyData(image, multi, frame,
                            reinterpret_cast<const uint8_t *>(bytes.constData()),
                            size < 0 ? bytes.size() : size);
    }
};

inline VarRecord WriteOf(int32_t area, int32_t start, int32_t station, int32_t count,
                         const QByteArray &data) {
    VarRecord r{};
    r.direction = 1;
    r.area = area;
    r.startAddress = start;
    r.station = station;
    r.count = count;
    r.data = data;
    return r;
}

// Number of non-zero elements in the whole single-station image.
inline int NonZeroElements(const hdx::LocalImage &image) {
    int nonZero = 0;
    for (const hdx::AreaInfo &info : hdx::kAreaMap) {
        for (int64_t i = 0; i < info.imageElements; ++i) {
            switch (info.unit) {
                case hdx::Unit::Bit:
                    nonZero += image.Bit(info.area, i) ? 1 : 0;
                    break;
                case hdx::Unit::Word:
                    nonZero += image.Word(info.area, i) != 0 ? 1 : 0;
                    break;
                case hdx::Unit::DWord:
                    nonZero += image.DWord(i) != 0 ? 1 : 0;
                    break;
            }
        }
    }
    return nonZero;
}

// The bytes of a station block as the image holds them.
inline QByteArray BlockData(const hdx::StationBlock &b) {
    return QByteArray(reinterpret_cast<const char *>(b.data), b.length);
}

}  // namespace hdx_test
