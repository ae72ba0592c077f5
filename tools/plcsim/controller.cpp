/*
 * Simulates the memories of a set of Modbus stations and answers request frames from them. Answer
 * passes Modbus frames on and has AnswerRelay rewrite relay frames as Modbus requests, so both
 * kinds meet in AnswerModbus, which picks the station or, for station 0, goes through all of them.
 * AnswerStation applies the access rules, gets the reply from the double-word functions or from
 * libmodbus, and notes each applied write until TakeWrites fetches it. An empty reply means that
 * nothing is to be sent.
 */
#include "controller.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "framing/area_map.h"
#include "plcsim_pattern.h"

namespace plcsim {

namespace {

constexpr uint8_t kIllegalDataAddress = 2;
constexpr uint8_t kIllegalDataValue = 3;
constexpr size_t kRequestBufferSize = 300;  // the longest function 16 request, 264 bytes, fits

uint16_t Be16(const uint8_t *bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t Be32(const uint8_t *bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void PushBe16(std::vector<uint8_t> &frame, uint32_t value) {
    frame.push_back(static_cast<uint8_t>((value >> 8) & 0xFFu));
    frame.push_back(static_cast<uint8_t>(value & 0xFFu));
}

// The function goes back with its top bit set, 3 as 0x83 and 16 as 0x90, which is how
// AnswerStation tells a refusal from an echo.
std::vector<uint8_t> ExceptionReply(uint8_t station, uint8_t function, uint8_t code) {
    std::vector<uint8_t> reply{station, static_cast<uint8_t>(function | 0x80u), code};
    AppendCrc(reply);
    return reply;
}

// Station, function, address and quantity: the head of every request the relay becomes.
std::vector<uint8_t> RequestHead(uint8_t station, uint8_t function, uint32_t address,
                                 uint32_t quantity) {
    std::vector<uint8_t> request{station, function};
    PushBe16(request, address);
    PushBe16(request, quantity);
    return request;
}

// The table and addresses a coil or register request reaches, for a plausible quantity;
// others (unknown functions, quantities libmodbus refuses) are left to their own replies.
struct Reach {
    Table table = Table::Coils;
    uint32_t first = 0;
    // In the request's own unit: coils, registers or, on area 10, four-byte values that take one
    // address each.
    uint32_t count = 0;
    bool write = false;
};

// On false, `reach` may be partly filled, so it counts only after a true.
bool Reached(const std::vector<uint8_t> &request, bool dwords, Reach *reach) {
    // Station, function, address, quantity or value, and CRC make eight bytes.
    if (request.size() < 8) return false;
    const uint8_t function = request[1];
    // Stays 0 for functions 5 and 6, which write one item and carry its value where the others
    // carry a quantity.
    uint32_t most = 0;
    switch (function) {
        case 1:
            reach->table = Table::Coils;
            most = MODBUS_MAX_READ_BITS;
            break;
        case 5:
            reach->table = Table::Coils;
            reach->write = true;
            break;
        case 15:
            reach->table = Table::Coils;
            reach->write = true;
            most = MODBUS_MAX_WRITE_BITS;
            break;
        case 3:
            reach->table = Table::Registers;
            most = dwords ? kMaxDWordsPerRequest : MODBUS_MAX_READ_REGISTERS;
            break;
        case 6:
            reach->table = Table::Registers;
            reach->write = true;
            break;
        case 16:
            reach->table = Table::Registers;
            reach->write = true;
            most = dwords ? kMaxDWordsPerRequest : MODBUS_MAX_WRITE_REGISTERS;
            break;
        default:
            return false;
    }
    reach->first = Be16(&request[2]);
    // Function 6 with the value 500 still reaches one address, not 500.
    reach->count = most == 0 ? 1 : Be16(&request[4]);
    if (reach->count < 1 || reach->count > (most == 0 ? 1 : most)) return false;
    // A span that runs past the address space is left to the reply functions to refuse.
    return reach->first + reach->count <= static_cast<uint32_t>(kAddressSpace);
}

// The coil pattern repeats every seven addresses: one period is worked out, and
// copied over the space in ever larger pieces (every station set up, every
// memory file a fuzzer tries, seeds two whole address spaces).
constexpr uint32_t kCoilPeriod = 7;
// The copying in SeedCoils relies on this period; a changed pattern that breaks it at these
// addresses stops the build.
static_assert(CoilSeed(1, 0) == CoilSeed(1, kCoilPeriod) && CoilSeed(1, 3) == CoilSeed(1, 10),
              "the coil pattern's period");

void SeedCoils(int station, uint8_t *bits) {
    const size_t space = static_cast<size_t>(kAddressSpace);
    for (uint32_t a = 0; a < kCoilPeriod; ++a) bits[a] = CoilSeed(station, a) ? 1 : 0;
    // `done` goes 7, 14, 28 and on, a multiple of the period each time, so every copy starts in
    // step with the pattern. A piece is never longer than what is already filled, so source and
    // target don't overlap, as memcpy requires.
    for (size_t done = kCoilPeriod; done < space; done *= 2)
        std::memcpy(bits + done, bits, std::min(done, space - done));
}

}  // namespace

// A step that fails returns early and leaves the object partly set up, which is why the destructor
// tests the context and each pipe end before it releases them.
Controller::Controller(const std::vector<int> &stations, int dwordCount) : dwordCount_(dwordCount) {
    for (int station : stations) {
        StationMemory memory;
        // Coils and holding registers span the whole address space; discrete inputs and input
        // registers get none, so libmodbus refuses functions 2 and 4.
        memory.mapping.reset(modbus_mapping_new(kAddressSpace, 0, kAddressSpace, 0));
        if (!memory.mapping) return;
        SeedCoils(station, memory.mapping->tab_bits);
        // Consecutive registers hold consecutive values, wrapping at 16 bits.
        std::iota(memory.mapping->tab_registers, memory.mapping->tab_registers + kAddressSpace,
                  RegisterSeed(station, 0));
        memory.dwords.resize(static_cast<size_t>(dwordCount));
        for (uint32_t n = 0; n < memory.dwords.size(); ++n)
            memory.dwords[n] = DWordSeed(station, n);
        stations_.emplace(station, std::move(memory));
    }
    // Non-blocking, so that the read loop in ServerReply ends when the pipe is empty instead of
    // waiting for more.
    if (pipe2(replyPipe_, O_NONBLOCK | O_CLOEXEC) != 0) return;
    // The context never opens its device: its socket is the reply pipe, so modbus_reply
    // builds and CRCs the reply and the line loop decides what reaches the wire.
    context_ = modbus_new_rtu("/dev/null", kDefaultBaud, 'N', 8, 1);
    if (context_ == nullptr) return;
    modbus_set_socket(context_, replyPipe_[1]);
    // Exceptions for bad quantities sleep the response timeout before they are sent.
    modbus_set_response_timeout(context_, 0, 1);
}

Controller::~Controller() {
    if (context_ != nullptr) modbus_free(context_);
    // modbus_free does not close the descriptor the context was given, so both pipe ends are
    // closed here.
    for (int fd : replyPipe_) {
        if (fd >= 0) close(fd);
    }
}

// One address holds one whole value: with a dwordCount of 100, two values at kDWordBase + 98 fit
// and three do not.
bool Controller::InDWordRange(uint32_t address, uint32_t quantity) const {
    return quantity >= 1 && address >= kDWordBase &&
           address + quantity <= kDWordBase + static_cast<uint32_t>(dwordCount_);
}

// The pointer is null for a station that is not simulated.
StationMemory *Controller::Station(int station) {
    auto found = stations_.find(station);
    return found == stations_.end() ? nullptr : &found->second;
}

// The swap empties the list, so each write is handed over once.
std::vector<WrittenRange> Controller::TakeWrites() {
    std::vector<WrittenRange> taken;
    taken.swap(writes_);
    return taken;
}

std::vector<uint8_t> Controller::Answer(const RequestFrame &request) {
    if (request.kind == FrameKind::Relay) return AnswerRelay(request.bytes);
    return AnswerModbus(request.bytes, Route::ByAddress);
}

// The request must hold at least the station and function bytes, which are read here and in
// AnswerStation without a length test.
std::vector<uint8_t> Controller::AnswerModbus(const std::vector<uint8_t> &request, Route route) {
    const int station = request[0];
    // A broadcast runs on every station for its writes, and whatever reply each one makes is
    // dropped.
    if (station == 0) {
        for (auto &entry : stations_) AnswerStation(entry.first, entry.second, request, route);
        return {};
    }
    auto found = stations_.find(station);
    // A station that is not here stays silent, as on a shared line, rather than refusing.
    if (found == stations_.end()) return {};
    return AnswerStation(station, found->second, request, route);
}

// `number` is the station whose memory is used and under which writes are noted; the station byte
// in the request is 0 for a broadcast.
std::vector<uint8_t> Controller::AnswerStation(int number, StationMemory &memory,
                                               const std::vector<uint8_t> &request, Route route) {
    const uint8_t station = request[0];
    const uint8_t function = request[1];
    // Tells whether the quantity counts four-byte values or registers. AnswerRelay fixes this
    // through the route, from the record's area; a plain Modbus request comes as ByAddress and is
    // judged by where it points.
    bool dwords = false;
    if (function == 3 && request.size() >= 8) {
        dwords = route == Route::DWords ||
                 (route == Route::ByAddress && InDWordRange(Be16(&request[2]), Be16(&request[4])));
    }
    // By address, a write must also carry four bytes a value: quantity 2 with 8 data bytes writes
    // two values, with 4 data bytes two registers.
    if (function == 16 && request.size() >= 9) {
        const uint32_t quantity = Be16(&request[4]);
        dwords =
            route == Route::DWords || (route == Route::ByAddress && request[6] == 4 * quantity &&
                                       InDWordRange(Be16(&request[2]), quantity));
    }
    Reach reach;
    const bool reached = Reached(request, dwords, &reach);
    // Access is judged before anything runs, so a refused write changes nothing. The served test
    // comes first: an address that is both unserved and read-only gets 02, not the station's
    // read-only code.
    if (reached) {
        const TableAccess &access = memory.access[reach.table];
        uint8_t refusal = 0;
        if (access.limited && !access.served.Covers(reach.first, reach.count)) {
            refusal = kIllegalDataAddress;
        } else if (reach.write && access.readOnly.Touches(reach.first, reach.count)) {
            refusal = memory.access.readOnlyException;
        }
        if (refusal != 0)
            return station == 0 ? std::vector<uint8_t>{}
                                : ExceptionReply(station, function, refusal);
    }
    std::vector<uint8_t> reply;
    if (dwords) {
        reply =
            function == 3 ? AnswerDWordRead(memory, request) : AnswerDWordWrite(memory, request);
    } else {
        reply = ServerReply(memory, request);
    }
    // A write is applied when its reply echoes the function; a broadcast, answered by
    // nobody, when its quantity and addresses were plausible.
    const bool applied =
        reached && reach.write &&
        (station == 0 ? !dwords || reply.empty() : reply.size() > 1 && reply[1] == function);
    // In a broadcast to area 10 an empty reply means success, because AnswerDWordWrite still
    // builds an exception for station 0 when it refuses.
    if (applied) {
        // Double-word writes are noted by value index from the start of area 10, the others by
        // Modbus address.
        writes_.push_back({number,
                           dwords                        ? Store::DWords
                           : reach.table == Table::Coils ? Store::Coils
                                                         : Store::Registers,
                           dwords ? reach.first - kDWordBase : reach.first, reach.count});
    }
    return reply;
}

// Function 3 on area 10: count values, four bytes each, low word first, each word high
// byte first.
std::vector<uint8_t> Controller::AnswerDWordRead(StationMemory &memory,
                                                 const std::vector<uint8_t> &request) {
    const uint8_t station = request[0];
    const uint32_t address = Be16(&request[2]);
    const uint32_t quantity = Be16(&request[4]);
    // The quantity is judged before the address, so a request wrong in both gets 03.
    if (quantity < 1 || quantity > static_cast<uint32_t>(kMaxDWordsPerRequest)) {
        return ExceptionReply(station, 3, kIllegalDataValue);
    }
    if (!InDWordRange(address, quantity)) return ExceptionReply(station, 3, kIllegalDataAddress);
    if (station == 0) return {};
    // The byte count is a single byte, so kMaxDWordsPerRequest must not go above 63 (4 * 63 =
    // 252).
    std::vector<uint8_t> reply{station, 3, static_cast<uint8_t>(4 * quantity)};
    for (uint32_t k = 0; k < quantity; ++k) {
        const uint32_t value = memory.dwords[address - kDWordBase + k];
        // 0x12345678 goes out as 56 78 12 34.
        PushBe16(reply, value & 0xFFFFu);
        PushBe16(reply, value >> 16);
    }
    AppendCrc(reply);
    return reply;
}

// Function 16 on area 10: the quantity counts values and the byte count is four a value.
std::vector<uint8_t> Controller::AnswerDWordWrite(StationMemory &memory,
                                                  const std::vector<uint8_t> &request) {
    const uint8_t station = request[0];
    const uint32_t address = Be16(&request[2]);
    const uint32_t quantity = Be16(&request[4]);
    const uint32_t byteCount = request[6];
    // Seven bytes of head and two of CRC stand around the data. With the full length proved here,
    // the loop below can't read past the request.
    if (quantity < 1 || quantity > static_cast<uint32_t>(kMaxDWordsPerRequest) ||
        byteCount != 4 * quantity || request.size() < 9 + byteCount) {
        return ExceptionReply(station, 16, kIllegalDataValue);
    }
    if (!InDWordRange(address, quantity)) return ExceptionReply(station, 16, kIllegalDataAddress);
    // Every test is behind us, so a write is stored whole or not at all.
    for (uint32_t k = 0; k < quantity; ++k) {
        const uint8_t *wire = &request[7 + 4 * k];
        memory.dwords[address - kDWordBase + k] =
            static_cast<uint32_t>(Be16(wire)) | (static_cast<uint32_t>(Be16(wire + 2)) << 16);
    }
    if (station == 0) return {};
    // The reply repeats station, function, address and quantity, the first six bytes, under a new
    // CRC.
    std::vector<uint8_t> reply(request.begin(), request.begin() + 6);
    AppendCrc(reply);
    return reply;
}

// Has libmodbus carry out the request on the station's mapping. modbus_reply writes its reply into
// the pipe, and the loop below reads it back within the same call.
std::vector<uint8_t> Controller::ServerReply(StationMemory &memory,
                                             const std::vector<uint8_t> &request) {
    if (context_ == nullptr || request.size() > kRequestBufferSize) return {};
    // libmodbus reads a request's fields by their offsets; zeros stand beyond a short one.
    uint8_t buffer[kRequestBufferSize] = {};
    std::copy(request.begin(), request.end(), buffer);
    if (modbus_reply(context_, buffer, static_cast<int>(request.size()), memory.mapping.get()) <
        0) {
        return {};
    }
    std::vector<uint8_t> reply;
    uint8_t chunk[512];
    ssize_t got;
    // Reads until the pipe is empty, since bytes left behind would head the next request's reply.
    while ((got = read(replyPipe_[0], chunk, sizeof chunk)) > 0) {
        reply.insert(reply.end(), chunk, chunk + got);
    }
    return reply;
}

// A relay frame names area, start and count as the driver holds them. It is answered
// as the Modbus request the driver would send for the same record: the area's base added,
// bit reads 8 coils a count, area 10 four bytes a value. Write data come in the host byte
// format (a bit a byte, registers low byte first, area-10 values least significant first).
std::vector<uint8_t> Controller::AnswerRelay(const std::vector<uint8_t> &frame) {
    const uint8_t direction = frame[2];
    const uint8_t station = frame[4];
    const uint16_t area = Be16(&frame[5]);
    // The start is signed on the wire. Held in 64 bits, it can take the area's base without
    // overflow before the range test.
    const int64_t start = static_cast<int32_t>(Be32(&frame[7]));
    const uint32_t count = Be16(&frame[11]);
    const uint8_t *data = frame.data() + kRelayHeaderLength;
    // One byte follows the data and is not counted. The frame must be at least kRelayHeaderLength
    // + 1 bytes long, or this subtraction wraps.
    const size_t dataLength = frame.size() - kRelayHeaderLength - 1;
    // An unknown direction or station gets silence, not an exception.
    if (direction > 1) return {};
    if (station != 0 && stations_.find(station) == stations_.end()) return {};

    const hdx::AreaInfo *info = hdx::FindArea(area);
    const bool write = direction == 1;
    // Chosen before any test can fail, because a refusal has to name the function. An unknown area
    // keeps 16 or 3.
    uint8_t function = write ? 16 : 3;
    if (info != nullptr && info->unit == hdx::Unit::Bit)
        function = write ? (count == 1 ? 5 : 15) : 1;
    if (info != nullptr && info->unit == hdx::Unit::Word && write && count == 1) function = 6;
    auto refuse = [&](uint8_t code) {
        return station == 0 ? std::vector<uint8_t>{} : ExceptionReply(station, function, code);
    };
    // Unknown areas and the areas without a Modbus write have no request to stand for.
    if (info == nullptr || (write && info->writeFunction == 0)) return refuse(kIllegalDataAddress);
    const int64_t address = start + info->base;
    // Only the first address is judged here; a span that starts inside and runs out is refused
    // further on.
    if (start < 0 || address > 0xFFFF) return refuse(kIllegalDataAddress);
    const uint32_t a = static_cast<uint32_t>(address);

    std::vector<uint8_t> request;
    // Keeps a word record from being taken for four-byte values when its address happens to lie in
    // area 10's range.
    Route route = Route::Registers;
    if (!write) {
        if (info->unit == hdx::Unit::Bit) {
            // The coil quantity has 16 bits: 8191 * 8 = 65528 fits, 8192 * 8 = 65536 does not.
            if (count > 0xFFFF / 8) return refuse(kIllegalDataValue);
            request = RequestHead(station, 1, a, 8 * count);
        } else {
            request = RequestHead(station, 3, a, count);
            if (info->unit == hdx::Unit::DWord) route = Route::DWords;
        }
        AppendCrc(request);
        return AnswerModbus(request, route);
    }
    switch (info->unit) {
        case hdx::Unit::Bit: {
            if (dataLength < count) return refuse(kIllegalDataValue);
            if (count == 1) {
                // Only a data byte of exactly 1 switches the coil on, here and in the packing
                // below.
                request = RequestHead(station, 5, a, data[0] == 1 ? 0xFF00u : 0x0000u);
                break;
            }
            // Rounded up, so 10 coils take 2 bytes. The count must fit in one byte.
            const uint32_t byteCount = (count + 7) / 8;
            if (byteCount > 0xFF) return refuse(kIllegalDataValue);
            request = RequestHead(station, 15, a, count);
            request.push_back(static_cast<uint8_t>(byteCount));
            request.resize(request.size() + byteCount, 0);
            for (uint32_t i = 0; i < count; ++i) {
                // The lowest bit comes first, after seven bytes of head: coil 10 goes to byte 8,
                // bit 2.
                if (data[i] == 1) request[7 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            }
            break;
        }
        case hdx::Unit::Word: {
            if (dataLength < 2 * count) return refuse(kIllegalDataValue);
            if (count == 1) {
                // The data bytes 34 12 make the value 0x1234.
                request = RequestHead(station, 6, a, data[0] | (data[1] << 8));
                break;
            }
            // The byte count has one byte, so 127 registers pass here and 128 do not.
            if (2 * count > 0xFF) return refuse(kIllegalDataValue);
            request = RequestHead(station, 16, a, count);
            request.push_back(static_cast<uint8_t>(2 * count));
            for (uint32_t k = 0; k < count; ++k) {
                // Modbus wants the high byte first, so each pair is swapped.
                request.push_back(data[2 * k + 1]);
                request.push_back(data[2 * k]);
            }
            break;
        }
        case hdx::Unit::DWord: {
            if (dataLength < 4 * count || count > static_cast<uint32_t>(kMaxDWordsPerRequest)) {
                return refuse(kIllegalDataValue);
            }
            request = RequestHead(station, 16, a, count);
            request.push_back(static_cast<uint8_t>(4 * count));
            for (uint32_t j = 0; j < count; ++j) {
                const uint8_t *value = data + 4 * j;
                // The data bytes 78 56 34 12 become 56 78 12 34, which AnswerDWordWrite puts
                // together again as 0x12345678.
                request.insert(request.end(), {value[1], value[0], value[3], value[2]});
            }
            route = Route::DWords;
            break;
        }
    }
    // The length tests in AnswerStation and the functions it calls count the CRC, so a request
    // without it would be taken as too short.
    AppendCrc(request);
    return AnswerModbus(request, route);
}

}  // namespace plcsim
