// Reply validation and the result-code table, as pure functions of the reply
// and the FrameRecord it answers.
#pragma once

#include <cstdint>

#include "NR_HdxSeries.h"

namespace hdx {

enum class Validity { Invalid, ValidWithData, ValidWithoutData };

// Checks, in this order: a broadcast with no reply is valid; fewer bytes than
// `len`, or `len` below 2, is invalid; the CRC-16/MODBUS of the first len - 2
// bytes must sit low byte first in the last two; then the record's direction
// decides (0 read with data, 1 write without, anything else invalid).
Validity ValidateReply(const FrameRecord &frame, const uint8_t *reply, int64_t available,
                       int32_t len);

// Check status: 0-3 from the direct check, 4-7 from the routed check.
enum CheckStatus : int32_t {
    kDirectAccepted = 0,
    kDirectInvalid = 1,
    kDirectNoReply = 2,
    kDirectWrongLength = 3,
    kRoutedAccepted = 4,
    kRoutedInvalid = 5,
    kRoutedNoReply = 6,
    kRoutedWrongLength = 7,
};

// Status -> result code. Failures add the offset k: requestKey + 1 for keys 1
// to 11, otherwise 1.
//   0 -> 1      1 -> 10 + k    2 -> 40 + k    3 -> 70 + k
//   4 -> 100    5 -> 110 + k   6 -> 140 + k   7 -> 170 + k
int32_t ResultCodeFor(CheckStatus status, int32_t requestKey);

constexpr bool IsSuccessCode(int32_t code) {
    return code == 1 || code == 100;
}

}  // namespace hdx
