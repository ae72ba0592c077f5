// An in-test controller of the HDX family. It answers whatever request frame
// the driver built, Modbus RTU or relay, from a memory map laid out in Modbus
// addresses (area bases included):
//   - a coil space (functions 1 and 5),
//   - a holding-register space of 16-bit words (functions 3, 6 and 16),
//   - the double-word space of area 10: one Modbus address per 32-bit value,
//     four bytes each on the wire, low 16-bit word first, each word high byte
//     first (functions 3 and 16).
// A function 3 or 16 request does not say on the wire whether it names words
// or double words; the real controller knows its own layout. This one takes
// the unit from the area of the request the frame serves.
//
// A relay frame is answered like the matching Modbus request: the reply a
// Modbus read or write of the same area, start and count would get. Relay
// writes to areas 0 and 8 are taken as well, and an area number outside 0 to
// 13 reads and writes the word space at its start address with no base.
//
// Broadcasts (station 0) are carried out and get no reply. A Modbus request
// with a bad CRC gets no reply; an unknown function gets exception 1.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <vector>

#include "NR_HdxSeries.h"

namespace hdx::test {

class ScriptedController {
  public:
    ScriptedController();

    // Modbus address of an area's start address: the area's base added, 16 bits.
    static uint16_t AddressOf(int32_t area, int32_t start);

    void SetCoil(uint16_t address, bool on);
    bool Coil(uint16_t address) const;
    void SetRegister(uint16_t address, uint16_t value);
    uint16_t Register(uint16_t address) const;
    void SetDoubleWord(uint16_t address, uint32_t value);
    uint32_t DoubleWord(uint16_t address) const;

    // The reply to the frame, after carrying out a write. Empty when no reply
    // is sent (broadcast, bad request CRC).
    QByteArray Answer(const FrameRecord &frame);

    // Frames answered so far.
    int Requests() const { return requests_; }

    // CRC-16/MODBUS of the bytes appended low byte first: kept independent of
    // the driver so that its frames are checked against a second opinion.
    static void AppendCrc(QByteArray &bytes);
    static uint16_t Crc(const QByteArray &bytes, int length);

  private:
    QByteArray AnswerModbus(const QByteArray &request, bool doubleWords);
    QByteArray AnswerRelay(const QByteArray &request);
    QByteArray ReadReply(uint8_t station, uint8_t function, uint16_t address, int64_t count,
                         int unitBytes) const;

    std::vector<uint8_t> coils_;         // one entry per coil, 0 or 1
    std::vector<uint16_t> registers_;    // 16-bit holding registers
    std::vector<uint32_t> doubleWords_;  // area 10 values, by Modbus address
    int requests_ = 0;
};

}  // namespace hdx::test
