/*
 * Backs the fixed per-area arrays with bounds-checked access to bits, bytes, words and 32-bit
 * values. The byte and word accessors first turn an area number into a span through BitArray or
 * WordArray, then test the index against the span's size. An area of the wrong unit gives an empty
 * span, so that one test also covers bad area numbers. Area 10 has a single array and is reached
 * directly.
 */
#include "image/local_image.h"

#include <type_traits>

namespace hdx {

// The zeros come from the {} initialisers on the array members; an array added without one would
// start with indeterminate values.
LocalImage::LocalImage() = default;

// The return type is deduced, so the definition must stay above its callers, and every branch must
// return the same Span<T>. A const image yields a span of const bytes, which lets the const
// readers and the writers share one switch.
template <typename Self>
auto LocalImage::BitArray(Self &self, int32_t area) {
    using T = std::conditional_t<std::is_const_v<Self>, const uint8_t, uint8_t>;
    switch (area) {
        case 0:
            return Span<T>{self.area0_.data(), static_cast<int64_t>(self.area0_.size())};
        case 1:
            return Span<T>{self.area1_.data(), static_cast<int64_t>(self.area1_.size())};
        case 2:
            return Span<T>{self.area2_.data(), static_cast<int64_t>(self.area2_.size())};
        case 3:
            return Span<T>{self.area3_.data(), static_cast<int64_t>(self.area3_.size())};
        case 4:
            return Span<T>{self.area4_.data(), static_cast<int64_t>(self.area4_.size())};
        case 11:
            return Span<T>{self.area11_.data(), static_cast<int64_t>(self.area11_.size())};
        default:
            return Span<T>{nullptr, 0};
    }
}

// The word counterpart of BitArray, under the same rules. Area 10 is absent because its elements
// are 32 bits wide, so asking for it here gives the empty span.
template <typename Self>
auto LocalImage::WordArray(Self &self, int32_t area) {
    using T = std::conditional_t<std::is_const_v<Self>, const int16_t, int16_t>;
    switch (area) {
        case 5:
            return Span<T>{self.area5_.data(), static_cast<int64_t>(self.area5_.size())};
        case 6:
            return Span<T>{self.area6_.data(), static_cast<int64_t>(self.area6_.size())};
        case 7:
            return Span<T>{self.area7_.data(), static_cast<int64_t>(self.area7_.size())};
        case 8:
            return Span<T>{self.area8_.data(), static_cast<int64_t>(self.area8_.size())};
        case 9:
            return Span<T>{self.area9_.data(), static_cast<int64_t>(self.area9_.size())};
        case 12:
            return Span<T>{self.area12_.data(), static_cast<int64_t>(self.area12_.size())};
        case 13:
            return Span<T>{self.area13_.data(), static_cast<int64_t>(self.area13_.size())};
        default:
            return Span<T>{nullptr, 0};
    }
}

LocalImage::Span<uint8_t> LocalImage::BitBytes(int32_t area) {
    return BitArray(*this, area);
}

LocalImage::Span<int16_t> LocalImage::Words(int32_t area) {
    return WordArray(*this, area);
}

uint8_t LocalImage::BitByte(int32_t area, int64_t byteIndex) const {
    const auto a = BitArray(*this, area);
    return (byteIndex >= 0 && byteIndex < a.size) ? a.data[byteIndex] : 0;
}

void LocalImage::SetBitByte(int32_t area, int64_t byteIndex, uint8_t value) {
    const auto a = BitArray(*this, area);
    if (byteIndex >= 0 && byteIndex < a.size) a.data[byteIndex] = value;
}

bool LocalImage::Bit(int32_t area, int64_t bit) const {
    // Division truncates towards zero, so bit -3 would otherwise land in byte 0 with a negative
    // shift. The upper end is left to BitByte, which gives 0.
    if (bit < 0) return false;
    return (BitByte(area, bit / 8) >> (bit % 8)) & 1u;
}

void LocalImage::SetBit(int32_t area, int64_t bit, bool on) {
    if (bit < 0) return;
    const auto a = BitArray(*this, area);
    const int64_t byte = bit / 8;
    if (byte >= a.size) return;
    // Bit 13 lies in byte 1 at position 5, giving the mask 0x20; the other seven bits of the byte
    // keep their values.
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    a.data[byte] =
        on ? static_cast<uint8_t>(a.data[byte] | mask) : static_cast<uint8_t>(a.data[byte] & ~mask);
}

int16_t LocalImage::Word(int32_t area, int64_t index) const {
    const auto a = WordArray(*this, area);
    return (index >= 0 && index < a.size) ? a.data[index] : 0;
}

void LocalImage::SetWord(int32_t area, int64_t index, int16_t value) {
    const auto a = WordArray(*this, area);
    if (index >= 0 && index < a.size) a.data[index] = value;
}

int32_t LocalImage::DWord(int64_t index) const {
    // The size is cast to signed so that a negative index is compared as a negative number.
    return (index >= 0 && index < static_cast<int64_t>(area10_.size())) ? area10_[index] : 0;
}

void LocalImage::SetDWord(int64_t index, int32_t value) {
    if (index >= 0 && index < static_cast<int64_t>(area10_.size())) area10_[index] = value;
}

}  // namespace hdx
