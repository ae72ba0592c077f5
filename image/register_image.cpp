#include "image/register_image.h"

#include <algorithm>
#include <limits>

#include "framing/area_map.h"

namespace hdx {
namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool FitsInt32(int64_t v) {
    return v >= kInt32Min && v <= kInt32Max;
}

// Bit n's block key: n rounded down to a multiple of 8.
int64_t BitBlockAddress(int64_t bit) {
    return bit - (((bit % 8) + 8) % 8);
}
int BitPosition(int64_t bit) {
    return static_cast<int>(((bit % 8) + 8) % 8);
}

// Station-block look-ups walking a run of consecutive elements: the block of
// the next element usually sits right after the block of this one.
class BlockWalk {
  public:
    BlockWalk(StationImage &blocks, int32_t station, int32_t area)
        : blocks_(blocks), station_(station), area_(area) {}
    StationBlock &At(int64_t address) {
        const auto a = static_cast<int32_t>(address);
        if (last_ >= 0) {
            const StationBlock &b = blocks_.At(last_);
            if (b.station == station_ && b.area == area_ && b.address == a)
                return blocks_.At(last_);
        }
        last_ = blocks_.FindOrAddStationBlock(station_, area_, a, last_ + 1);
        return blocks_.At(last_);
    }

  private:
    StationImage &blocks_;
    int32_t station_;
    int32_t area_;
    int32_t last_ = -1;
};

void StoreSingle(LocalImage &image, const AreaInfo &info, int64_t s, const uint8_t *d,
                 int64_t available, int64_t len) {
    switch (info.unit) {
        case Unit::Bit:
            // Whole bytes: the request started on a byte boundary.
            for (int64_t j = 0; j < std::min(len, available); ++j) {
                image.SetBitByte(info.area, s / 8 + j, d[j]);
            }
            break;
        case Unit::Word:
            // Each register high byte first on the wire.
            for (int64_t k = 0; k < len / 2 && 2 * k + 1 < available; ++k) {
                image.SetWord(info.area, s + k,
                              static_cast<int16_t>((d[2 * k] << 8) | d[2 * k + 1]));
            }
            break;
        case Unit::DWord:
            // Low 16-bit word first, each word high byte first.
            for (int64_t k = 0; k < len / 4 && 4 * k + 3 < available; ++k) {
                const uint8_t *v = d + 4 * k;
                const uint32_t value =
                    static_cast<uint32_t>(v[1]) | (static_cast<uint32_t>(v[0]) << 8) |
                    (static_cast<uint32_t>(v[3]) << 16) | (static_cast<uint32_t>(v[2]) << 24);
                image.SetDWord(s + k, static_cast<int32_t>(value));
            }
            break;
    }
}

void StoreMulti(StationImage &blocks, const AreaInfo &info, int32_t station, int64_t s,
                const uint8_t *d, int64_t available, int64_t len) {
    BlockWalk walk(blocks, station, info.area);
    const int64_t unitBytes = BytesPerUnit(info.unit);
    const int64_t step = info.unit == Unit::Bit ? 8 : 1;
    for (int64_t k = 0; k < len / unitBytes; ++k) {
        const int64_t address = s + step * k;
        if (!FitsInt32(address)) break;
        StationBlock &b = walk.At(address);
        b.length = static_cast<uint8_t>(unitBytes);
        // A block the reply was too short to supply holds zeros.
        std::fill(b.data, b.data + 4, uint8_t{0});
        if (unitBytes * k + unitBytes - 1 >= available) continue;
        const uint8_t *v = d + unitBytes * k;
        switch (info.unit) {
            case Unit::Bit:
                b.data[0] = v[0];
                break;
            case Unit::Word:
                b.data[0] = v[1];  // low byte first in the image
                b.data[1] = v[0];
                break;
            case Unit::DWord:
                b.data[0] = v[1];
                b.data[1] = v[0];
                b.data[2] = v[3];
                b.data[3] = v[2];
                break;
        }
    }
}

}  // namespace

void StoreReplyData(RegisterImage &image, bool multiStation, const FrameRecord &frame,
                    const uint8_t *reply, int32_t replySize) {
    const AreaInfo *info = FindArea(frame.var.area);
    const int64_t off = frame.replyDataOffset;
    // Data bytes announced, never more than the reply holds.
    const int64_t len = std::min<int64_t>(frame.replyDataLength, replySize);
    if (info == nullptr || len <= 0 || off < 0) return;
    const int64_t available = std::max<int64_t>(0, replySize - off);
    const uint8_t *data = reply + std::min<int64_t>(off, replySize);
    if (multiStation) {
        StoreMulti(image.stations, *info, frame.var.station, frame.var.startAddress, data,
                   available, len);
    } else {
        StoreSingle(image.local, *info, frame.var.startAddress, data, available, len);
    }
}

void MirrorWriteData(RegisterImage &image, bool multiStation, const VarRecord &write) {
    const AreaInfo *info = FindArea(write.area);
    if (info == nullptr || write.count <= 0) return;
    const auto *d = reinterpret_cast<const uint8_t *>(write.data.constData());
    const int64_t size = write.data.size();
    const int64_t s = write.startAddress;
    const int64_t n = write.count;
    switch (info->unit) {
        case Unit::Bit: {
            // One data byte per bit; only the value 1 sets it.
            BlockWalk walk(image.stations, write.station, info->area);
            for (int64_t i = 0; i < std::min(n, size); ++i) {
                const bool on = d[i] == 1;
                if (!multiStation) {
                    image.local.SetBit(info->area, s + i, on);
                    continue;
                }
                const int64_t key = BitBlockAddress(s + i);
                if (!FitsInt32(key)) break;
                StationBlock &b = walk.At(key);
                const uint8_t mask = static_cast<uint8_t>(1u << BitPosition(s + i));
                b.data[0] = on ? static_cast<uint8_t>(b.data[0] | mask)
                               : static_cast<uint8_t>(b.data[0] & ~mask);
                b.length = 1;
            }
            break;
        }
        case Unit::Word: {
            BlockWalk walk(image.stations, write.station, info->area);
            for (int64_t k = 0; k < std::min(n, size / 2); ++k) {
                if (!multiStation) {
                    image.local.SetWord(info->area, s + k,
                                        static_cast<int16_t>(d[2 * k] | (d[2 * k + 1] << 8)));
                    continue;
                }
                if (!FitsInt32(s + k)) break;
                StationBlock &b = walk.At(s + k);
                b.data[0] = d[2 * k];
                b.data[1] = d[2 * k + 1];
                b.length = 2;
            }
            break;
        }
        case Unit::DWord: {
            BlockWalk walk(image.stations, write.station, info->area);
            for (int64_t k = 0; k < std::min(n, size / 4); ++k) {
                const uint8_t *v = d + 4 * k;
                if (!multiStation) {
                    const uint32_t value =
                        static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
                        (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
                    image.local.SetDWord(s + k, static_cast<int32_t>(value));
                    continue;
                }
                if (!FitsInt32(s + k)) break;
                StationBlock &b = walk.At(s + k);
                std::copy(v, v + 4, b.data);
                b.length = 4;
            }
            break;
        }
    }
}

void ReadRegisters(RegisterImage &image, bool multiStation, int32_t area, int32_t start,
                   int32_t station, int32_t count, QByteArray &output) {
    const AreaInfo *info = FindArea(area);
    if (info == nullptr || count < 1) return;
    const int64_t s = start;
    const int64_t n = count;
    int64_t bytes = 0;
    switch (info->unit) {
        case Unit::Bit:
            bytes = n;
            break;
        case Unit::Word:
            bytes = 2 * n;
            break;
        case Unit::DWord:
            bytes = multiStation ? 4 * n : (n == 1 ? 2 : 4 * (n / 2));
            break;
    }
    if (bytes > output.size()) output.resize(static_cast<int>(bytes));
    auto *out = reinterpret_cast<uint8_t *>(output.data());
    BlockWalk walk(image.stations, station, area);

    switch (info->unit) {
        case Unit::Bit:
            for (int64_t i = 0; i < n; ++i) {
                if (!multiStation) {
                    out[i] = image.local.Bit(area, s + i) ? 1 : 0;
                    continue;
                }
                const int64_t key = BitBlockAddress(s + i);
                out[i] = 0;
                if (!FitsInt32(key)) continue;
                const StationBlock &b = walk.At(key);
                if (b.length >= 1) out[i] = (b.data[0] >> BitPosition(s + i)) & 1u;
            }
            break;
        case Unit::Word:
            for (int64_t k = 0; k < n; ++k) {
                uint8_t low = 0, high = 0;
                if (!multiStation) {
                    const auto w = static_cast<uint16_t>(image.local.Word(area, s + k));
                    low = static_cast<uint8_t>(w & 0xFF);
                    high = static_cast<uint8_t>(w >> 8);
                } else if (FitsInt32(s + k)) {
                    const StationBlock &b = walk.At(s + k);
                    if (b.length >= 2) {
                        low = b.data[0];
                        high = b.data[1];
                    }
                }
                out[2 * k] = low;
                out[2 * k + 1] = high;
            }
            break;
        case Unit::DWord:
            if (!multiStation) {
                if (n == 1) {  // one register: the low half of the value
                    const auto v = static_cast<uint32_t>(image.local.DWord(s));
                    out[0] = static_cast<uint8_t>(v);
                    out[1] = static_cast<uint8_t>(v >> 8);
                    break;
                }
                for (int64_t k = 0; k < n / 2; ++k) {  // an odd count drops its last register
                    const auto v = static_cast<uint32_t>(image.local.DWord(s + k));
                    for (int b = 0; b < 4; ++b) out[4 * k + b] = static_cast<uint8_t>(v >> (8 * b));
                }
                break;
            }
            for (int64_t k = 0; k < n; ++k) {
                uint8_t *o = out + 4 * k;
                std::fill(o, o + 4, uint8_t{0});
                if (!FitsInt32(s + k)) continue;
                const StationBlock &b = walk.At(s + k);
                if (b.length >= 4) std::copy(b.data, b.data + 4, o);
            }
            break;
    }
}

}  // namespace hdx
