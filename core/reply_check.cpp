/*
 * Accepts or rejects a reply by length, checksum and direction, and separately maps a check status
 * and request key to a result code.
 */
#include "core/reply_check.h"

#include "framing/checksums.h"

namespace hdx {

Validity ValidateReply(const FrameRecord &frame, const uint8_t *reply, int64_t available,
                       int32_t len) {
    // Must come before the length test, which rejects a len of 0.
    if (frame.var.station == 0 && len == 0) return Validity::ValidWithoutData;
    // Also stops a null reply, whose available is 0, before any byte is read.
    if (available < len || len < 2) return Validity::Invalid;
    const auto body = static_cast<uint16_t>(len - 2);
    const uint16_t crc = ModbusCrc16(reply, body);
    if (reply[len - 2] != (crc & 0xFFu) || reply[len - 1] != (crc >> 8)) return Validity::Invalid;
    switch (frame.var.direction) {
        case 0:
            return Validity::ValidWithData;
        case 1:
            return Validity::ValidWithoutData;
        default:
            return Validity::Invalid;
    }
}

int32_t ResultCodeFor(CheckStatus status, int32_t requestKey) {
    // Indexed by CheckStatus, so the order must match that enum.
    static constexpr int32_t kBase[8] = {1, 10, 40, 70, 100, 110, 140, 170};
    if (status == kDirectAccepted || status == kRoutedAccepted) return kBase[status];
    // Key 3 with kDirectNoReply gives 40 + 4 = 44; key 12 gives 41.
    const int32_t k = (requestKey >= 1 && requestKey <= 11) ? requestKey + 1 : 1;
    return kBase[status] + k;
}

}  // namespace hdx
