#include "line_frames.h"

#include "modbus_crc.h"

namespace plcsim {

namespace {

// Longer than any request; a line that never falls silent is cut here.
constexpr size_t kMaxPending = 4096;

// The functions whose request length the scanner knows: 1 to 6 fixed, 15 and 16 by count.
bool LengthKnown(uint8_t function) {
    return (function >= 1 && function <= 6) || function == 15 || function == 16;
}

}  // namespace

uint16_t Crc16(const uint8_t *bytes, size_t length) {
    return tool_crc::Crc16(bytes, length);
}

uint8_t Sum8(const uint8_t *bytes, size_t length) {
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFFu);
}

void AppendCrc(std::vector<uint8_t> &frame) {
    const uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

void RequestScanner::Append(const uint8_t *bytes, size_t length) {
    pending_.insert(pending_.end(), bytes, bytes + length);
    if (pending_.size() > kMaxPending) pending_.clear();
}

RequestScanner::Reading RequestScanner::ModbusReading(size_t *length) const {
    if (pending_.size() < 2) return Reading::Pending;
    const uint8_t function = pending_[1];
    size_t needed = 0;
    if (!LengthKnown(function)) return Reading::Invalid;
    if (function == 15 || function == 16) {
        if (pending_.size() < 7) return Reading::Pending;
        needed = 9u + pending_[6];
    } else {
        needed = 8;
    }
    if (pending_.size() < needed) return Reading::Pending;
    const uint16_t crc = Crc16(pending_.data(), needed - 2);
    const bool good = pending_[needed - 2] == (crc & 0xFFu) && pending_[needed - 1] == (crc >> 8);
    *length = needed;
    return good ? Reading::Complete : Reading::Invalid;
}

RequestScanner::Reading RequestScanner::RelayReading(size_t *length) const {
    const size_t needed = pending_[0];
    if (needed < kRelayReadLength) return Reading::Invalid;
    if (pending_.size() >= 3) {
        const uint8_t direction = pending_[2];
        // A read frame is the bare header and its sum; a write carries data.
        if (direction > 1 || (direction == 0 && needed != kRelayReadLength)) {
            return Reading::Invalid;
        }
    }
    if (pending_.size() < needed) return Reading::Pending;
    *length = needed;
    return Sum8(pending_.data(), needed - 1) == pending_[needed - 1] ? Reading::Complete
                                                                     : Reading::Invalid;
}

RequestFrame RequestScanner::Take(FrameKind kind, size_t length) {
    RequestFrame frame{kind, std::vector<uint8_t>(pending_.begin(), pending_.begin() + length)};
    pending_.erase(pending_.begin(), pending_.begin() + length);
    return frame;
}

std::optional<RequestFrame> RequestScanner::Next() {
    if (pending_.empty()) return std::nullopt;
    size_t modbusLength = 0;
    size_t relayLength = 0;
    const Reading modbus = ModbusReading(&modbusLength);
    if (modbus == Reading::Complete) return Take(FrameKind::Modbus, modbusLength);
    const Reading relay = RelayReading(&relayLength);
    // A complete relay frame waits while the same bytes may still end a longer Modbus
    // frame; the silence after it decides.
    if (relay == Reading::Complete && modbus == Reading::Invalid) {
        return Take(FrameKind::Relay, relayLength);
    }
    return std::nullopt;
}

std::optional<RequestFrame> RequestScanner::OnSilence(size_t *discarded) {
    *discarded = 0;
    if (pending_.empty()) return std::nullopt;
    if (auto frame = Next()) return frame;
    size_t relayLength = 0;
    if (RelayReading(&relayLength) == Reading::Complete) {
        return Take(FrameKind::Relay, relayLength);
    }
    // A function this scanner has no length for: the CRC over all pending bytes says
    // whether they are one request; the server answers it (an exception, as a rule). A
    // known function cut short is garbage, whatever its last two bytes say.
    if (pending_.size() >= 4 && !LengthKnown(pending_[1])) {
        const size_t n = pending_.size();
        const uint16_t crc = Crc16(pending_.data(), n - 2);
        if (pending_[n - 2] == (crc & 0xFFu) && pending_[n - 1] == (crc >> 8)) {
            return Take(FrameKind::Modbus, n);
        }
    }
    *discarded = pending_.size();
    pending_.clear();
    return std::nullopt;
}

}  // namespace plcsim
