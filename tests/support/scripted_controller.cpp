/*
 * Plays the controller's side of the line in tests: a request frame goes in, in-memory address
 * spaces are read or changed, and reply bytes come out. Answer picks the relay or the Modbus path
 * by the frame's shape; both work on 16-bit Modbus addresses and share ReadReply for reads. Writes
 * change the same memory the setters and getters reach, so a test can seed values beforehand and
 * inspect them afterwards.
 */
#include "support/scripted_controller.h"

#include "framing/area_map.h"

namespace hdx::test {
namespace {
// One entry for each value a uint16_t can hold, so an address of that type indexes the vectors
// without a range check.
constexpr size_t kSpace = 65536;

uint8_t At(const QByteArray &b, int i) {
    return static_cast<uint8_t>(b.at(i));
}
uint16_t Word(const QByteArray &b, int i) {
    return static_cast<uint16_t>((At(b, i) << 8) | At(b, i + 1));
}
void Put8(QByteArray &b, uint32_t v) {
    b.append(static_cast<char>(v & 0xFFu));
}
void Put16(QByteArray &b, uint32_t v) {
    Put8(b, v >> 8);
    Put8(b, v);
}
uint16_t Wrap(int64_t address) {
    // Runs past the end go round: 65535 + 1 gives 0, and -1 gives 65535.
    return static_cast<uint16_t>(address & 0xFFFF);
}
}  // namespace

ScriptedController::ScriptedController()
    : coils_(kSpace, 0), registers_(kSpace, 0), doubleWords_(kSpace, 0) {}

uint16_t ScriptedController::AddressOf(int32_t area, int32_t start) {
    const AreaInfo *info = FindArea(area);
    // The sum is made in 64 bits so that a start near the int32_t limit cannot overflow before it
    // is cut to 16 bits. An unknown area adds no base.
    return Wrap(static_cast<int64_t>(start) + (info != nullptr ? info->base : 0));
}

void ScriptedController::SetCoil(uint16_t address, bool on) {
    coils_[address] = on ? 1 : 0;
}
bool ScriptedController::Coil(uint16_t address) const {
    return coils_[address] != 0;
}
void ScriptedController::SetRegister(uint16_t address, uint16_t value) {
    registers_[address] = value;
}
uint16_t ScriptedController::Register(uint16_t address) const {
    return registers_[address];
}
void ScriptedController::SetDoubleWord(uint16_t address, uint32_t value) {
    doubleWords_[address] = value;
}
uint32_t ScriptedController::DoubleWord(uint16_t address) const {
    return doubleWords_[address];
}

uint16_t ScriptedController::Crc(const QByteArray &bytes, int length) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= At(bytes, i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void ScriptedController::AppendCrc(QByteArray &bytes) {
    const uint16_t crc = Crc(bytes, bytes.size());
    Put8(bytes, crc);  // low byte first
    Put8(bytes, crc >> 8);
}

QByteArray ScriptedController::ReadReply(uint8_t station, uint8_t function, uint16_t address,
                                         int64_t count, int unitBytes) const {
    QByteArray reply;
    Put8(reply, station);
    Put8(reply, function);
    Put8(reply, 0);  // byte count, set below
    if (function == 0x01) {
        // `count` coils, eight to a byte, the first coil in bit 0.
        for (int64_t byte = 0; byte < (count + 7) / 8; ++byte) {
            uint8_t bits = 0;
            // With count 10 the second byte takes coils 8 and 9, and its upper six bits stay 0.
            for (int bit = 0; bit < 8 && byte * 8 + bit < count; ++bit) {
                if (coils_[Wrap(address + byte * 8 + bit)] != 0) bits |= 1u << bit;
            }
            Put8(reply, bits);
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            const uint16_t a = Wrap(address + i);
            if (unitBytes == 4) {
                const uint32_t v = doubleWords_[a];
                Put16(reply, v & 0xFFFFu);  // low word first
                Put16(reply, v >> 16);
            } else {
                Put16(reply, registers_[a]);
            }
        }
    }
    // Counts the data bytes only, without station, function and this byte; it must be in place
    // before the CRC is computed.
    reply[2] = static_cast<char>((reply.size() - 3) & 0xFF);
    AppendCrc(reply);
    return reply;
}

// A relay frame starts with its own length and ends with the sum of the bytes
// before it; a Modbus frame ends with its CRC. The shape tells them apart.
static bool LooksLikeRelayFrame(const QByteArray &f) {
    // 22 bytes are the 21-byte header and the sum, with no data. Byte 0 holds the length's low
    // eight bits, so a 300-byte frame carries 44.
    if (f.size() < 22 || At(f, 0) != (f.size() & 0xFF)) return false;
    uint32_t sum = 0;
    for (int i = 0; i + 1 < f.size(); ++i) sum += At(f, i);
    return At(f, f.size() - 1) == (sum & 0xFFu);
}

QByteArray ScriptedController::Answer(const FrameRecord &frame) {
    // Counted before the frame is examined, so broadcasts and frames with a bad CRC count too.
    ++requests_;
    if (LooksLikeRelayFrame(frame.frame)) return AnswerRelay(frame.frame);
    return AnswerModbus(frame.frame, frame.var.area == 10);
}

QByteArray ScriptedController::AnswerModbus(const QByteArray &request, bool doubleWords) {
    // Run over a frame that ends in its own CRC, low byte first, the CRC comes to 0. The length
    // check comes first and keeps the fixed reads of bytes 0 to 5 in range.
    if (request.size() < 8 || Crc(request, request.size()) != 0) return {};  // not for us
    const uint8_t station = At(request, 0);
    const uint8_t function = At(request, 1);
    const uint16_t address = Word(request, 2);
    QByteArray reply;
    switch (function) {
        case 0x01:
            reply = ReadReply(station, function, address, Word(request, 4), 1);
            break;
        case 0x03:
            reply = ReadReply(station, function, address, Word(request, 4), doubleWords ? 4 : 2);
            break;
        case 0x05:
            coils_[address] = At(request, 4) == 0xFF ? 1 : 0;
            reply = request.left(8);  // the request echoed
            break;
        case 0x06:
            registers_[address] = Word(request, 4);
            reply = request.left(8);
            break;
        case 0x10: {
            const uint16_t quantity = Word(request, 4);
            for (int i = 0; i < quantity; ++i) {
                const uint16_t a = Wrap(address + i);
                if (doubleWords) {
                    const int at = 7 + 4 * i;
                    // Data starts at byte 7 and ends before the two CRC bytes. Two double words
                    // make a 17-byte frame: i = 1 gives at = 11, and 14 is below 15, so it is
                    // stored. The break leaves the loop, not the switch.
                    if (at + 3 >= request.size() - 2) break;
                    doubleWords_[a] =
                        Word(request, at) | (static_cast<uint32_t>(Word(request, at + 2)) << 16);
                } else {
                    const int at = 7 + 2 * i;
                    if (at + 1 >= request.size() - 2) break;
                    registers_[a] = Word(request, at);
                }
            }
            Put8(reply, station);
            Put8(reply, function);
            Put16(reply, address);
            Put16(reply, quantity);
            AppendCrc(reply);
            break;
        }
        default:  // exception 1, illegal function
            Put8(reply, station);
            Put8(reply, function | 0x80u);
            Put8(reply, 0x01);
            AppendCrc(reply);
            break;
    }
    // Checked after the switch so that a broadcast write still changes memory.
    return station == 0 ? QByteArray() : reply;
}

QByteArray ScriptedController::AnswerRelay(const QByteArray &request) {
    // Header: 0 length | 1 key | 2 direction | 3 link | 4 station | 5-6 area |
    // 7-10 start | 11-12 count | 13-16 param1 | 17-20 param2 | data | sum
    const uint8_t station = At(request, 4);
    const bool write = At(request, 2) == 1;
    const auto area = static_cast<int16_t>(Word(request, 5));
    const auto start =
        static_cast<int32_t>((static_cast<uint32_t>(Word(request, 7)) << 16) | Word(request, 9));
    const uint16_t count = Word(request, 11);
    // The 21 header bytes and the closing sum are left out: a 26-byte frame has 4 data bytes.
    // LooksLikeRelayFrame guarantees at least 22, so the length is never negative.
    const QByteArray data = request.mid(21, request.size() - 22);
    const AreaInfo *info = FindArea(area);
    const Unit unit = info != nullptr ? info->unit : Unit::Word;
    const uint16_t address = AddressOf(area, start);

    QByteArray reply;
    if (!write) {
        if (unit == Unit::Bit) {
            // For bit areas a read counts bytes, not bits: a count of 2 fetches 16 coils.
            reply = ReadReply(station, 0x01, address, 8 * static_cast<int64_t>(count), 1);
        } else {
            reply = ReadReply(station, 0x03, address, count, unit == Unit::DWord ? 4 : 2);
        }
        return station == 0 ? QByteArray() : reply;
    }
    // Writes carry host byte format: least significant byte first.
    auto byte = [&](int i) { return i < data.size() ? At(data, i) : uint8_t{0}; };
    Put8(reply, station);
    if (unit == Unit::Bit) {
        // One coil is written whatever the count; a first byte other than 1, or no data, switches
        // it off.
        const bool on = !data.isEmpty() && byte(0) == 1;
        coils_[address] = on ? 1 : 0;
        Put8(reply, 0x05);
        Put16(reply, address);
        Put16(reply, on ? 0xFF00u : 0x0000u);
    } else if (unit == Unit::DWord) {
        for (int j = 0; j < count && 4 * j + 3 < data.size(); ++j) {
            // Bytes 78 56 34 12 store 0x12345678. The top byte is widened first, since shifting it
            // by 24 as an int could reach the sign bit.
            doubleWords_[Wrap(address + j)] = byte(4 * j) | (byte(4 * j + 1) << 8) |
                                              (byte(4 * j + 2) << 16) |
                                              (static_cast<uint32_t>(byte(4 * j + 3)) << 24);
        }
        Put8(reply, 0x10);
        Put16(reply, address);
        Put16(reply, count);
    } else {
        for (int i = 0; i < count && 2 * i + 1 < data.size(); ++i) {
            registers_[Wrap(address + i)] =
                static_cast<uint16_t>(byte(2 * i) | (byte(2 * i + 1) << 8));
        }
        // A single register is answered as function 6, with the value read back from memory, while
        // other counts, 0 included, get the function 16 form.
        if (count == 1) {
            Put8(reply, 0x06);
            Put16(reply, address);
            Put16(reply, registers_[address]);
        } else {
            Put8(reply, 0x10);
            Put16(reply, address);
            Put16(reply, count);
        }
    }
    AppendCrc(reply);
    return station == 0 ? QByteArray() : reply;
}

}  // namespace hdx::test
