// Appends the bytes of a request frame under construction. Multi-byte fields
// go on the wire high byte first, in Modbus and relay frames alike.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <cstring>

namespace hdx {

class FrameWriter {
  public:
    explicit FrameWriter(int reserve) { bytes_.reserve(reserve); }

    void Byte(uint32_t value) { bytes_.append(static_cast<char>(value & 0xFFu)); }
    void Word(uint32_t value) {  // 16 bits
        Byte(value >> 8);
        Byte(value);
    }
    void Long(uint32_t value) {  // 32 bits
        Word(value >> 16);
        Word(value);
    }
    // Placeholder for a value whose data bytes are missing: the position stays.
    void Zeros(int n) {
        if (n <= 0) return;
        const int at = bytes_.size();
        bytes_.resize(at + n);
        std::memset(bytes_.data() + at, 0, static_cast<size_t>(n));
    }
    void Bytes(const QByteArray &bytes) { bytes_.append(bytes); }
    void SetByte(int index, uint32_t value) { bytes_[index] = static_cast<char>(value & 0xFFu); }

    int size() const { return bytes_.size(); }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(bytes_.constData()); }
    QByteArray Take() { return std::move(bytes_); }

  private:
    QByteArray bytes_;
};

}  // namespace hdx
