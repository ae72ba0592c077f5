// Single-station local image: one fixed array per area, indexed directly by
// the parsed address. Elements outside an array read as 0 and take no writes.
#pragma once

#include <array>
#include <cstdint>

namespace hdx {

class LocalImage {
  public:
    LocalImage();  // every element zero
    LocalImage(const LocalImage &) = delete;
    LocalImage &operator=(const LocalImage &) = delete;

    // Bit areas: byte index counts eight bits, bit n lies in byte n / 8 at
    // position n % 8 (Modbus coil order).
    uint8_t BitByte(int32_t area, int64_t byteIndex) const;
    void SetBitByte(int32_t area, int64_t byteIndex, uint8_t value);
    bool Bit(int32_t area, int64_t bit) const;
    void SetBit(int32_t area, int64_t bit, bool on);

    // Word areas: signed 16-bit registers.
    int16_t Word(int32_t area, int64_t index) const;
    void SetWord(int32_t area, int64_t index, int16_t value);

    // Area 10: signed 32-bit values.
    int32_t DWord(int64_t index) const;
    void SetDWord(int64_t index, int32_t value);

    // An area's whole array, for a pass over a run of elements: empty for an
    // area of another unit or a number outside 0 to 13.
    template <typename T>
    struct Span {
        T *data;
        int64_t size;
    };
    Span<uint8_t> BitBytes(int32_t area);
    Span<int16_t> Words(int32_t area);
    Span<int32_t> DWords() { return {area10_.data(), static_cast<int64_t>(area10_.size())}; }

  private:
    // The area's array, const or not as the image is; empty for other areas.
    template <typename Self>
    static auto BitArray(Self &self, int32_t area);
    template <typename Self>
    static auto WordArray(Self &self, int32_t area);

    std::array<uint8_t, 2500> area0_{};
    std::array<uint8_t, 2500> area1_{};
    std::array<uint8_t, 1500> area2_{};
    std::array<uint8_t, 256> area3_{};
    std::array<uint8_t, 256> area4_{};
    std::array<int16_t, 10000> area5_{};
    std::array<int16_t, 256> area6_{};
    std::array<int16_t, 256> area7_{};
    std::array<int16_t, 1000> area8_{};
    std::array<int16_t, 1000> area9_{};
    std::array<int32_t, 261> area10_{};
    std::array<uint8_t, 140> area11_{};
    std::array<int16_t, 8> area12_{};
    std::array<int16_t, 8> area13_{};
};

}  // namespace hdx
