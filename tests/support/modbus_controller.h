// A controller for tests that need a real peer: libmodbus as a Modbus RTU server on
// the slave end of a pseudo-terminal pair, serving the whole coil space and
// the whole holding-register space from one mapping seeded with a pattern.
//
// The test plays the host: it writes request frames to masterFd() and reads
// the replies from it. The server thread answers every request with
// modbus_reply and counts what it served and what libmodbus rejected.
#pragma once

#include <modbus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace hdx::test {

// The seeded value of coil `address` (0 or 1) and of holding register
// `address` on the controller of `station`. Neighbouring elements differ, both
// bytes of a register vary, and two stations never share a pattern.
uint8_t SeedCoil(int station, int address);
uint16_t SeedRegister(int station, int address);

constexpr int kModbusAddressSpace = 65536;  // coils and registers, 0 to 65535

class ModbusController {
  public:
    // Opens the pty pair, connects libmodbus to its slave end at 115200 8N1 as
    // `station` and starts serving. Throws std::runtime_error when it cannot.
    explicit ModbusController(int station);
    ~ModbusController();
    ModbusController(const ModbusController &) = delete;
    ModbusController &operator=(const ModbusController &) = delete;

    int station() const { return station_; }
    int masterFd() const { return master_; }

    // The server's mapping, read under the lock the server replies under.
    uint8_t Coil(int address) const;
    uint16_t Register(int address) const;

    int served() const { return served_.load(); }      // requests answered (or applied, broadcast)
    int rejected() const { return rejected_.load(); }  // frames libmodbus refused: CRC, length

  private:
    struct ContextFree {
        void operator()(modbus_t *ctx) const;
    };
    struct MappingFree {
        void operator()(modbus_mapping_t *mapping) const { modbus_mapping_free(mapping); }
    };

    void Serve();

    int station_;
    int master_ = -1;                                         // the host's end of the line
    std::unique_ptr<modbus_t, ContextFree> ctx_;              // RTU server on the slave end
    std::unique_ptr<modbus_mapping_t, MappingFree> mapping_;  // coils and holding registers
    mutable std::mutex mappingMutex_;                         // held while a request is applied
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::atomic<int> rejected_{0};
    std::thread server_;
};

}  // namespace hdx::test
