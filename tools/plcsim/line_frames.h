// Cutting request frames out of the bytes that arrive on the line, and the two
// checksums the line uses. Modbus requests are recognised by their function's
// known length and CRC, relay frames by their length byte and 8-bit sum; bytes
// that form neither are thrown away once the line falls silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace plcsim {

// CRC-16/MODBUS of a byte range; it goes on the wire low byte first.
uint16_t Crc16(const uint8_t *bytes, size_t length);

// Low 8 bits of the sum of a byte range, the closing byte of a relay frame.
uint8_t Sum8(const uint8_t *bytes, size_t length);

// Appends the CRC of everything in frame so far, low byte first.
void AppendCrc(std::vector<uint8_t> &frame);

enum class FrameKind { Modbus, Relay };

struct RequestFrame {
    FrameKind kind;
    std::vector<uint8_t> bytes;  // the whole frame, checksum included
    uint32_t tag = 0;            // the transport's own name for it: Modbus TCP's transaction id
};

constexpr size_t kRelayHeaderLength = 21;  // length byte to param2, before data and sum
constexpr size_t kRelayReadLength = 22;

// Collects line bytes in arrival order and hands out each request once it is complete.
class RequestScanner {
  public:
    void Append(const uint8_t *bytes, size_t length);

    // The complete request at the head of the bytes, taken off them; nothing while the
    // head may still grow into a request.
    std::optional<RequestFrame> Next();

    // The line has been silent for 3.5 characters: the head is a request (a relay frame
    // that waited for a longer Modbus reading, or a Modbus frame of a function whose
    // length is not known here but whose CRC covers all pending bytes), or garbage, which
    // is thrown away and counted in discarded.
    std::optional<RequestFrame> OnSilence(size_t *discarded);

    bool Empty() const { return pending_.empty(); }

  private:
    enum class Reading { Pending, Complete, Invalid };
    Reading ModbusReading(size_t *length) const;
    Reading RelayReading(size_t *length) const;
    RequestFrame Take(FrameKind kind, size_t length);

    std::vector<uint8_t> pending_;
};

}  // namespace plcsim
