// The word order of a 32-bit value in two registers, the one copy both tools use:
// the value's four bytes, A the most significant, in the order they cross the wire.
// The driver keeps area 10 and two-register values low word first, which is CDAB.
#pragma once

#include <cstdint>
#include <cstring>

namespace tool_words {

enum class WordOrder { ABCD, CDAB, BADC, DCBA };

// The orders' letters, indexed by WordOrder, as tag files and memory files write them.
constexpr const char *kWordOrderNames[] = {"ABCD", "CDAB", "BADC", "DCBA"};

inline const char *WordOrderLetters(WordOrder order) {
    return kWordOrderNames[static_cast<int>(order)];
}

// The order whose letters are exactly `letters`; false when none is.
inline bool WordOrderFromLetters(const char *letters, WordOrder *order) {
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(letters, kWordOrderNames[i]) == 0) {
            *order = static_cast<WordOrder>(i);
            return true;
        }
    }
    return false;
}

// The 32 bits of a value as they cross the wire in `order`, the first byte in the top
// eight. Each order only swaps words or bytes, so the same swap turns the wire bits
// back into the value.
constexpr uint32_t WireBits(uint32_t bits, WordOrder order) {
    switch (order) {
        case WordOrder::ABCD:
            return bits;
        case WordOrder::CDAB:
            return (bits << 16) | (bits >> 16);
        case WordOrder::BADC:
            return ((bits & 0x00FF00FFu) << 8) | ((bits >> 8) & 0x00FF00FFu);
        case WordOrder::DCBA:
            return WireBits(WireBits(bits, WordOrder::CDAB), WordOrder::BADC);
    }
    return bits;
}

// The value that `order` reads from the wire bits: the same swap.
constexpr uint32_t ValueBits(uint32_t wire, WordOrder order) {
    return WireBits(wire, order);
}

// A 64-bit value in four registers takes the same four orders, each read as
// its 64-bit form: ABCD is ABCDEFGH (high word first), CDAB is GHEFCDAB (low
// word first, as the driver keeps two-register values), BADC is BADCFEHG and
// DCBA is HGFEDCBA, the bytes A to H from the most significant.
constexpr const char *kWordOrderNames64[] = {"ABCDEFGH", "GHEFCDAB", "BADCFEHG", "HGFEDCBA"};

inline const char *WordOrderLetters64(WordOrder order) {
    return kWordOrderNames64[static_cast<int>(order)];
}

// The 64 bits of a value as they cross the wire in `order`, the first byte in
// the top eight; as for 32 bits, the same swap turns them back.
constexpr uint64_t WireBits64(uint64_t bits, WordOrder order) {
    switch (order) {
        case WordOrder::ABCD:
            return bits;
        case WordOrder::CDAB:  // the four words in reverse
            return (bits << 48) | ((bits & 0xFFFF0000ull) << 16) | ((bits >> 16) & 0xFFFF0000ull) |
                   (bits >> 48);
        case WordOrder::BADC:  // the two bytes of each word swapped
            return ((bits & 0x00FF00FF00FF00FFull) << 8) | ((bits >> 8) & 0x00FF00FF00FF00FFull);
        case WordOrder::DCBA:
            return WireBits64(WireBits64(bits, WordOrder::CDAB), WordOrder::BADC);
    }
    return bits;
}

static_assert(WireBits(0x11223344u, WordOrder::DCBA) == 0x44332211u, "DCBA reverses the bytes");
static_assert(WireBits64(0x1122334455667788ull, WordOrder::CDAB) == 0x7788556633441122ull,
              "CDAB reverses the words");
static_assert(WireBits64(0x1122334455667788ull, WordOrder::DCBA) == 0x8877665544332211ull,
              "DCBA reverses the bytes");
static_assert(WireBits(0x11223344u, WordOrder::BADC) == 0x22114433u, "BADC swaps within words");

}  // namespace tool_words
