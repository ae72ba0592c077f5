// The simulated controller's stations and how they answer a request. Coil and
// holding-register requests go to libmodbus's own server logic (modbus_reply over a
// modbus_mapping_t per station); area-10 requests are answered here, four bytes a
// value; relay frames are turned into the Modbus request they stand for.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "access.h"
#include "line_frames.h"

namespace plcsim {

struct MappingRelease {
    void operator()(modbus_mapping_t *mapping) const { modbus_mapping_free(mapping); }
};

struct StationMemory {
    std::unique_ptr<modbus_mapping_t, MappingRelease> mapping;  // coils and registers
    std::vector<uint32_t> dwords;                               // area 10, value n at n
    StationAccess access;                                       // served and read-only addresses
};

// Where a host's write landed: coils and registers by Modbus address, area-10 values by
// their number.
enum class Store : uint8_t { Coils, Registers, DWords };
struct WrittenRange {
    int station;
    Store store;
    uint32_t first;
    uint32_t count;
};

class Controller {
  public:
    // Seeds every listed station; stations outside the list never answer.
    Controller(const std::vector<int> &stations, int dwordCount);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // False when libmodbus could not be set up; the reason is in errno.
    bool Ready() const { return context_ != nullptr; }

    // The reply to one request, empty when none goes back: a broadcast (applied to
    // every station), a station that is not listed, a relay frame of no known direction.
    std::vector<uint8_t> Answer(const RequestFrame &request);

    // The station's memory, null for a station that is not listed.
    StationMemory *Station(int station);
    const std::map<int, StationMemory> &Stations() const { return stations_; }
    int DWordCount() const { return dwordCount_; }

    // The writes applied since the last call, in the order they came.
    std::vector<WrittenRange> TakeWrites();

  private:
    // How a function 3 or 16 request finds its store: a Modbus request by its address
    // range, a relay frame by the area it names.
    enum class Route { ByAddress, Registers, DWords };

    std::vector<uint8_t> AnswerModbus(const std::vector<uint8_t> &request, Route route);
    // One listed station's answer; `number` is the station's own, also for a broadcast.
    std::vector<uint8_t> AnswerStation(int number, StationMemory &memory,
                                       const std::vector<uint8_t> &request, Route route);
    std::vector<uint8_t> AnswerDWordRead(StationMemory &memory,
                                         const std::vector<uint8_t> &request);
    std::vector<uint8_t> AnswerDWordWrite(StationMemory &memory,
                                          const std::vector<uint8_t> &request);
    std::vector<uint8_t> ServerReply(StationMemory &memory, const std::vector<uint8_t> &request);
    std::vector<uint8_t> AnswerRelay(const std::vector<uint8_t> &frame);
    bool InDWordRange(uint32_t address, uint32_t quantity) const;

    std::map<int, StationMemory> stations_;
    std::vector<WrittenRange> writes_;
    int dwordCount_;
    modbus_t *context_ = nullptr;
    int replyPipe_[2] = {-1, -1};  // modbus_reply writes here; the line gets it after faults
};

}  // namespace plcsim
