/*
 * Moves register values between three byte layouts: controller replies, host buffers and the
 * image. Replies carry each 16-bit word high byte first, while the host format is low byte first
 * throughout. The single-station image holds native integers, so values are assembled on the way
 * in and split on the way out. Station blocks hold bytes already in host order, so only replies
 * need swapping there. Each entry point looks up the area first, and its unit then selects the
 * conversion; 64-bit arithmetic keeps runs near the ends of the address range from overflowing.
 */
#include "image/register_image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "framing/area_map.h"

namespace hdx {
namespace {

// Whether this machine keeps integers least significant byte first, as the
// host byte format does (x86 and the usual ARM builds).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
// Also chosen when the compiler does not define the byte order macro. MirrorSingle then builds
// words by shifts, which gives the right value on any machine.
constexpr bool kLittleEndianHost = false;
#endif

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool FitsInt32(int64_t v) {
    return v >= kInt32Min && v <= kInt32Max;
}

// Bit n's block key: n rounded down to a multiple of 8.
int64_t BitBlockAddress(int64_t bit) {
    // The added 8 makes the remainder non-negative: bit -3 has remainder 5 and key -8, where plain
    // division would have given 0.
    return bit - (((bit % 8) + 8) % 8);
}
// Pairs with BitBlockAddress: key plus position gives the bit back, so -3 is key -8 and position
// 5.
int BitPosition(int64_t bit) {
    return static_cast<int>(((bit % 8) + 8) % 8);
}

// The k of 0 to n - 1 whose element first + k lies in an array of `size`.
struct Clip {
    // Half-open range of k. begin never exceeds end, so a run that misses the array is simply
    // empty.
    int64_t begin;
    int64_t end;
};
// With size 256, a run of 5 from -2 gives 2 to 5, which touches elements 0 to 2. A run of 5 from
// 300 would end at -44, and the final max raises that to begin, leaving nothing to do.
Clip ClipTo(int64_t first, int64_t n, int64_t size) {
    const int64_t begin = std::max<int64_t>(0, -first);
    const int64_t end = std::min<int64_t>(n, size - first);
    return {begin, std::max(begin, end)};
}

// Station-block look-ups walking a run of elements of one station and area:
// the page is looked up once per page's worth of blocks, not per element.
class BlockWalk {
  public:
    BlockWalk(StationImage &blocks, int32_t station, int32_t area)
        : blocks_(blocks), station_(station), area_(area) {}
    // The address is narrowed to 32 bits here, so callers check it with FitsInt32 first.
    StationBlock &At(int64_t address) {
        return blocks_.BlockAt(station_, area_, static_cast<int32_t>(address), page_, base_);
    }

  private:
    StationImage &blocks_;
    int32_t station_;
    int32_t area_;
    // Both values are handed to BlockAt on each call and carry the last page found from one
    // look-up to the next; -1 means no page yet.
    int32_t page_ = -1;
    int32_t base_ = 0;
};

// Elements that the reply does not supply, or that lie outside the array, keep their old values.
// StoreMulti differs: it zeroes the blocks that a short reply leaves without data.
void StoreSingle(LocalImage &image, const AreaInfo &info, int64_t s, const uint8_t *d,
                 int64_t available, int64_t len) {
    switch (info.unit) {
        case Unit::Bit: {
            // Whole bytes: the request started on a byte boundary.
            const auto a = image.BitBytes(info.area);
            // The image packs bits as the reply does, so the start bit becomes a byte index: bit
            // 16 starts at byte 2.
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
            // Halving both lengths drops an odd last byte, so 5 bytes supply 2 registers.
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
                // The wire bytes 56 78 12 34 (hex) give 0x12345678: the first pair is the low half
                // and the second pair the high half.
                const uint32_t value =
                    static_cast<uint32_t>(v[1]) | (static_cast<uint32_t>(v[0]) << 8) |
                    (static_cast<uint32_t>(v[3]) << 16) | (static_cast<uint32_t>(v[2]) << 24);
                out[k] = static_cast<int32_t>(value);
            }
            break;
        }
    }
}

// How many of the n elements from s, step addresses apart, have an address
// that fits 32 bits (the first does: it is a request's start).
int64_t FittingElements(int64_t s, int64_t n, int64_t step) {
    // With step 1, a start of 2147483646 leaves room for two addresses, so n = 5 becomes 2. The
    // subtraction needs 64 bits because s may be negative.
    return std::max<int64_t>(0, std::min(n, (kInt32Max - s) / step + 1));
}

void StoreMulti(StationImage &blocks, const AreaInfo &info, int32_t station, int64_t s,
                const uint8_t *d, int64_t available, int64_t len) {
    const int64_t unitBytes = BytesPerUnit(info.unit);
    // A bit block covers eight addresses and takes one reply byte, so consecutive blocks lie 8
    // apart.
    const int32_t step = info.unit == Unit::Bit ? 8 : 1;
    // The number of blocks follows the announced length, not the bytes present. For words, a
    // length of 10 with 7 bytes available gives n = 5 and whole = 3, so the last two blocks are
    // zeroed.
    const int64_t n = FittingElements(s, len / unitBytes, step);
    // Elements the reply holds whole; a block the reply was too short to
    // supply holds zeros.
    const int64_t whole = std::min(n, available / unitBytes);
    switch (info.unit) {
        case Unit::Bit:
            blocks.ForEachBlock(station, info.area, s, n, [&](StationBlock &b, int64_t k) {
                // The length records how many data bytes count for this unit; ReadRegisters gives
                // 0 for a block whose length is too small.
                b.length = 1;
                b.data[0] = k < whole ? d[k] : 0;
                b.data[1] = b.data[2] = b.data[3] = 0;
            });
            break;
        case Unit::Word:
            blocks.ForEachBlock(station, info.area, s, n, [&](StationBlock &b, int64_t k) {
                const uint8_t *v = d + 2 * k;
                b.length = 2;
                b.data[0] = k < whole ? v[1] : 0;  // low byte first in the image
                b.data[1] = k < whole ? v[0] : 0;
                b.data[2] = b.data[3] = 0;
            });
            break;
        case Unit::DWord:
            blocks.ForEachBlock(station, info.area, s, n, [&](StationBlock &b, int64_t k) {
                const uint8_t *v = d + 4 * k;
                const bool have = k < whole;
                b.length = 4;
                // Bytes are swapped within each 16-bit word while the words keep their order: 56
                // 78 12 34 on the wire is stored as 78 56 34 12.
                b.data[0] = have ? v[1] : 0;
                b.data[1] = have ? v[0] : 0;
                b.data[2] = have ? v[3] : 0;
                b.data[3] = have ? v[2] : 0;
            });
            break;
    }
}

// Single-station write mirror, one pass over the run of elements.
void MirrorSingle(LocalImage &image, const AreaInfo &info, int64_t s, int64_t n, const uint8_t *d,
                  int64_t size) {
    switch (info.unit) {
        case Unit::Bit: {
            // One data byte per bit; only the value 1 sets it.
            const auto a = image.BitBytes(info.area);
            // The limit is in bits, because write data spends a whole byte on each bit, unlike the
            // packed bytes of a reply.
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
            // Both paths store the same values; the copy merely avoids assembling each word.
            if (kLittleEndianHost) {
                // The host byte format is this machine's own order: one copy.
                if (c.end > c.begin) {
                    std::memcpy(w + c.begin, d + 2 * c.begin,
                                static_cast<size_t>(2 * (c.end - c.begin)));
                }
                break;
            }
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
                // Host data is plain low byte first, so 78 56 34 12 gives 0x12345678. The reply
                // order in StoreSingle is different, and the two must not be exchanged.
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
    // A negative offset must be refused here, since the clamps below only guard against running
    // past the end of the reply.
    if (info == nullptr || len <= 0 || off < 0) return;
    // An offset beyond the reply leaves available at 0 and data at the reply's end. Single-station
    // mode then changes nothing, while multi-station mode still writes zeros to the announced
    // blocks.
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
    // Past this point n is positive, and each branch below also limits it by the data bytes
    // actually present.
    if (info == nullptr || write.count <= 0) return;
    const auto *d = reinterpret_cast<const uint8_t *>(write.data.constData());
    const int64_t size = write.data.size();
    const int64_t s = write.startAddress;
    const int64_t n = write.count;
    if (!multiStation) {
        MirrorSingle(image.local, *info, s, n, d, size);
        return;
    }
    switch (info->unit) {
        case Unit::Bit: {
            // One data byte per bit; only the value 1 sets it.
            BlockWalk walk(image.stations, write.station, info->area);
            for (int64_t i = 0; i < std::min(n, size); ++i) {
                const int64_t key = BitBlockAddress(s + i);
                // Keys only rise along the run, so once one is past the 32-bit range the remaining
                // ones are too.
                if (!FitsInt32(key)) break;
                StationBlock &b = walk.At(key);
                const uint8_t mask = static_cast<uint8_t>(1u << BitPosition(s + i));
                // Only the addressed bit changes; the other seven bits in the block keep what an
                // earlier reply or write put there.
                b.data[0] = d[i] == 1 ? static_cast<uint8_t>(b.data[0] | mask)
                                      : static_cast<uint8_t>(b.data[0] & ~mask);
                b.length = 1;
            }
            break;
        }
        case Unit::Word:
            image.stations.ForEachBlock(write.station, info->area, s,
                                        FittingElements(s, std::min(n, size / 2), 1),
                                        [&](StationBlock &b, int64_t k) {
                                            // Blocks store host order, so the two bytes go in
                                            // unswapped, whereas StoreMulti has to exchange them.
                                            b.data[0] = d[2 * k];
                                            b.data[1] = d[2 * k + 1];
                                            b.length = 2;
                                        });
            break;
        case Unit::DWord:
            image.stations.ForEachBlock(write.station, info->area, s,
                                        FittingElements(s, std::min(n, size / 4), 1),
                                        [&](StationBlock &b, int64_t k) {
                                            std::copy(d + 4 * k, d + 4 * k + 4, b.data);
                                            b.length = 4;
                                        });
            break;
    }
}

void ReserveForReads(RegisterImage &image, const std::vector<VarRecord> &reads) {
    int64_t pages = 0;
    for (const VarRecord &read : reads) {
        const AreaInfo *info = FindArea(read.area);
        if (info == nullptr) continue;
        // Reads that share a page each count it, so the sum can exceed the pages really made. That
        // affects only how much room is asked for, and Reserve caps the request.
        pages += StationImage::PagesOfRun(info->area, read.startAddress, read.count);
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
            // Single-station counts are registers, two to a value: 1 register takes 2 bytes and 5
            // registers take 8. In multi-station mode a count of 5 takes 20 bytes.
            bytes = multiStation ? 4 * n : (n == 1 ? 2 : 4 * (n / 2));
            break;
    }
    // The buffer may stay longer than the result, so its size does not tell how much was filled.
    // The pointer is taken after the resize because growing can move the data.
    if (bytes > output.size()) output.resize(static_cast<int>(bytes));
    auto *out = reinterpret_cast<uint8_t *>(output.data());
    // Built in both modes, but it looks nothing up until At is called, which happens only for
    // multi-station bits.
    BlockWalk walk(image.stations, station, area);

    switch (info->unit) {
        case Unit::Bit:
            for (int64_t i = 0; i < n; ++i) {
                if (!multiStation) {
                    out[i] = image.local.Bit(area, s + i) ? 1 : 0;
                    continue;
                }
                const int64_t key = BitBlockAddress(s + i);
                // Zero is written first because the buffer may hold old bytes, and both an unfit
                // key and a block without data leave this value standing.
                out[i] = 0;
                // Unlike the write mirror, this goes on instead of stopping, since each remaining
                // output byte still has to be zeroed.
                if (!FitsInt32(key)) continue;
                const StationBlock &b = walk.At(key);
                if (b.length >= 1) out[i] = (b.data[0] >> BitPosition(s + i)) & 1u;
            }
            break;
        case Unit::Word: {
            if (multiStation) {
                const int64_t fit = FittingElements(s, n, 1);
                // Elements past the 32-bit address range have no block and read as 0. For a start
                // of 2147483646 and a count of 5, fit is 2 and output bytes 4 to 9 are cleared
                // here.
                std::fill(out + 2 * fit, out + 2 * n, uint8_t{0});
                image.stations.ForEachBlock(station, area, s, fit,
                                            [out](const StationBlock &b, int64_t k) {
                                                const bool whole = b.length >= 2;
                                                out[2 * k] = whole ? b.data[0] : 0;
                                                out[2 * k + 1] = whole ? b.data[1] : 0;
                                            });
                break;
            }
            const auto a = image.local.Words(area);
            const Clip c = ClipTo(s, n, a.size);
            // The whole result is cleared first, then the part inside the array is written over
            // it. Three words from 9999 in an array of 10000 give one stored value and two zeros.
            std::fill(out, out + 2 * n, uint8_t{0});
            for (int64_t k = c.begin; k < c.end; ++k) {
                const auto w = static_cast<uint16_t>(a.data[s + k]);
                out[2 * k] = static_cast<uint8_t>(w & 0xFF);
                out[2 * k + 1] = static_cast<uint8_t>(w >> 8);
            }
            break;
        }
        case Unit::DWord:
            if (!multiStation) {
                if (n == 1) {  // one register: the low half of the value
                    // The unsigned cast makes the shifts work on the bit pattern, so negative
                    // values split into bytes correctly.
                    const auto v = static_cast<uint32_t>(image.local.DWord(s));
                    out[0] = static_cast<uint8_t>(v);
                    out[1] = static_cast<uint8_t>(v >> 8);
                    break;
                }
                for (int64_t k = 0; k < n / 2; ++k) {  // an odd count drops its last register
                    // The address advances by one per value, not per register: 5 registers from s
                    // return the values at s and s + 1.
                    const auto v = static_cast<uint32_t>(image.local.DWord(s + k));
                    for (int b = 0; b < 4; ++b) out[4 * k + b] = static_cast<uint8_t>(v >> (8 * b));
                }
                break;
            }
            {
                const int64_t fit = FittingElements(s, n, 1);
                std::fill(out + 4 * fit, out + 4 * n, uint8_t{0});
                image.stations.ForEachBlock(station, area, s, fit,
                                            [out](const StationBlock &b, int64_t k) {
                                                uint8_t *o = out + 4 * k;
                                                // A block last stored with fewer than 4 bytes reads
                                                // as 0 as a whole, not as a partial value.
                                                if (b.length >= 4) {
                                                    std::copy(b.data, b.data + 4, o);
                                                } else {
                                                    std::fill(o, o + 4, uint8_t{0});
                                                }
                                            });
            }
            break;
    }
}

}  // namespace hdx
