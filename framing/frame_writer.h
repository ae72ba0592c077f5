// Writes the bytes of a request frame under construction into a buffer sized
// once for the whole frame, checksum included. Multi-byte fields go on the
// wire high byte first, in Modbus and relay frames alike.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <cstring>

namespace hdx {

class FrameWriter {
  public:
    // `capacity`: every byte the frame will hold; writing more is a fault of
    // the builder (the buffer is never grown).
    explicit FrameWriter(int capacity) {
        bytes_.resize(capacity);
        out_ = reinterpret_cast<uint8_t *>(bytes_.data());
    }
    FrameWriter(FrameWriter &&other) noexcept : out_(other.out_), size_(other.size_) {
        bytes_.swap(other.bytes_);
    }
    FrameWriter(const FrameWriter &) = delete;
    FrameWriter &operator=(const FrameWriter &) = delete;

    void Byte(uint32_t value) { out_[size_++] = static_cast<uint8_t>(value); }
    void Word(uint32_t value) {  // 16 bits
        out_[size_] = static_cast<uint8_t>(value >> 8);
        out_[size_ + 1] = static_cast<uint8_t>(value);
        size_ += 2;
    }
    void Long(uint32_t value) {  // 32 bits
        Word(value >> 16);
        Word(value);
    }
    // Placeholder for a value whose data bytes are missing: the position stays.
    void Zeros(int n) {
        if (n <= 0) return;
        std::memset(out_ + size_, 0, static_cast<size_t>(n));
        size_ += n;
    }
    void Bytes(const QByteArray &bytes) {
        if (bytes.isEmpty()) return;
        std::memcpy(out_ + size_, bytes.constData(), static_cast<size_t>(bytes.size()));
        size_ += bytes.size();
    }
    // The next `n` bytes, for a builder that fills a run of them itself.
    uint8_t *Reserve(int n) {
        uint8_t *at = out_ + size_;
        size_ += n;
        return at;
    }
    void SetByte(int index, uint32_t value) { out_[index] = static_cast<uint8_t>(value); }

    int size() const { return size_; }
    const uint8_t *data() const { return out_; }
    // The frame, cut to what was written. Swapped out rather than moved: a
    // Qt 4 QByteArray has no move constructor, and a copy costs two atomic
    // reference counts.
    QByteArray Take() {
        if (size_ != bytes_.size()) bytes_.resize(size_);
        out_ = nullptr;
        QByteArray frame;
        frame.swap(bytes_);
        return frame;
    }

  private:
    QByteArray bytes_;
    uint8_t *out_ = nullptr;
    int size_ = 0;
};

}  // namespace hdx
