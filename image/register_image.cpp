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

// The k of 0 to n - 1 whose element first + k lies in an array of `size`.
struct Clip {
    int64_t begin;
    int64_t end;
};
Clip ClipTo(int64_t first, int64_t n, int64_t size) {
    const int64_t begin = std::max<int64_t>(0, -first);
    const int64_t end = std::min<int64_t>(n, size - first);
    return {begin, std::max(begin, end)};
}

// Station-block look-ups walking a run of elements of one station and area:
// the page is looked up once per page's worth of addresses, not per element.
class BlockWalk {
  public:
    BlockWalk(StationImage &blocks, int32_t station, int32_t area)
        : blocks_(blocks), station_(station), area_(area) {}
    StationBlock &At(int64_t address) {
        const auto a = static_cast<int32_t>(address);
        const int32_t base = StationImage::PageBase(a);
        if (page_ < 0 || base != base_) {
            page_ = blocks_.FindOrAddPage(station_, area_, base);
            base_ = base;
        }
        return blocks_.BlockOf(page_, a - base);
    }

  private:
    StationImage &blocks_;
    int32_t station_;
    int32_t area_;
    int32_t page_ = -1;
    int32_t base_ = 0;
};

void StoreSingle(LocalImage &image, const AreaInfo &info, int64_t s, const uint8_t *d,
                 int64_t available, int64_t len) {
    switch (info.unit) {
        case Unit::Bit: {
            // Whole bytes: the request started on a byte boundary.
            const auto a = image.BitBytes(info.area);
            const int64_t first = s / 8;
            const Clip c = ClipTo(first, std::min(len, available), a.size);
            if (c.end > c.begin) {
                std::copy(d + c.begin, d + c.end, a.data + first + c.begin);
            }
            break;
        }
        case Unit::Word: {
            // Each register high byte first on the wire.
            const auto a = image.Words(info.area);
            const Clip c = ClipTo(s, std::min(len / 2, available / 2), a.size);
            int16_t *w = a.data + s;
            for (int64_t k = c.begin; k < c.end; ++k) {
                w[k] = static_cast<int16_t>((d[2 * k] << 8) | d[2 * k + 1]);
            }
            break;
        }
        case Unit::DWord: {
            // Low 16-bit word first, each word high byte first.
            const auto a = image.DWords();
            const Clip c = ClipTo(s, std::min(len / 4, available / 4), a.size);
            int32_t *out = a.data + s;
            for (int64_t k = c.begin; k < c.end; ++k) {
                const uint8_t *v = d + 4 * k;
                const uint32_t value =
                    static_cast<uint32_t>(v[1]) | (static_cast<uint32_t>(v[0]) << 8) |
                    (static_cast<uint32_t>(v[3]) << 16) | (static_cast<uint32_t>(v[2]) << 24);
                out[k] = static_cast<int32_t>(value);
            }
            break;
        }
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

// Single-station write mirror, one pass over the run of elements.
void MirrorSingle(LocalImage &image, const AreaInfo &info, int64_t s, int64_t n, const uint8_t *d,
                  int64_t size) {
    switch (info.unit) {
        case Unit::Bit: {
            // One data byte per bit; only the value 1 sets it.
            const auto a = image.BitBytes(info.area);
            const Clip c = ClipTo(s, std::min(n, size), 8 * a.size);
            for (int64_t i = c.begin; i < c.end; ++i) {
                const int64_t bit = s + i;
                const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
                uint8_t &byte = a.data[bit / 8];
                byte = d[i] == 1 ? static_cast<uint8_t>(byte | mask)
                                 : static_cast<uint8_t>(byte & ~mask);
            }
            break;
        }
        case Unit::Word: {
            const auto a = image.Words(info.area);
            const Clip c = ClipTo(s, std::min(n, size / 2), a.size);
            int16_t *w = a.data + s;
            for (int64_t k = c.begin; k < c.end; ++k) {
                w[k] = static_cast<int16_t>(d[2 * k] | (d[2 * k + 1] << 8));
            }
            break;
        }
        case Unit::DWord: {
            const auto a = image.DWords();
            const Clip c = ClipTo(s, std::min(n, size / 4), a.size);
            int32_t *out = a.data + s;
            for (int64_t k = c.begin; k < c.end; ++k) {
                const uint8_t *v = d + 4 * k;
                const uint32_t value =
                    static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
                    (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24);
                out[k] = static_cast<int32_t>(value);
            }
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
    if (!multiStation) {
        MirrorSingle(image.local, *info, s, n, d, size);
        return;
    }
    BlockWalk walk(image.stations, write.station, info->area);
    switch (info->unit) {
        case Unit::Bit:
            // One data byte per bit; only the value 1 sets it.
            for (int64_t i = 0; i < std::min(n, size); ++i) {
                const int64_t key = BitBlockAddress(s + i);
                if (!FitsInt32(key)) break;
                StationBlock &b = walk.At(key);
                const uint8_t mask = static_cast<uint8_t>(1u << BitPosition(s + i));
                b.data[0] = d[i] == 1 ? static_cast<uint8_t>(b.data[0] | mask)
                                      : static_cast<uint8_t>(b.data[0] & ~mask);
                b.length = 1;
            }
            break;
        case Unit::Word:
            for (int64_t k = 0; k < std::min(n, size / 2); ++k) {
                if (!FitsInt32(s + k)) break;
                StationBlock &b = walk.At(s + k);
                b.data[0] = d[2 * k];
                b.data[1] = d[2 * k + 1];
                b.length = 2;
            }
            break;
        case Unit::DWord:
            for (int64_t k = 0; k < std::min(n, size / 4); ++k) {
                if (!FitsInt32(s + k)) break;
                StationBlock &b = walk.At(s + k);
                std::copy(d + 4 * k, d + 4 * k + 4, b.data);
                b.length = 4;
            }
            break;
    }
}

void ReserveForReads(RegisterImage &image, const std::vector<VarRecord> &reads) {
    int64_t pages = 0;
    for (const VarRecord &read : reads) {
        const AreaInfo *info = FindArea(read.area);
        if (info == nullptr) continue;
        pages += StationImage::PagesOfRun(read.startAddress, read.count,
                                          info->unit == Unit::Bit ? 8 : 1);
    }
    image.stations.Reserve(pages);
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
