// A controller on the other end of a pseudo-terminal: libmodbus as an RTU
// server for one station, on its own thread, with the whole coil and
// holding-register spaces mapped. The driver's side is the master fd.
#pragma once

#include <modbus/modbus.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace hdx::test {

class PtyController {
  public:
    explicit PtyController(int station);
    ~PtyController();
    PtyController(const PtyController &) = delete;
    PtyController &operator=(const PtyController &) = delete;

    // The master end: request frames go in, replies come out.
    int lineFd() const { return master_; }
    // Stops the server thread; the maps may be read afterwards.
    void Stop();

    // Valid before Start-up's thread runs and after Stop().
    uint16_t &Register(int modbusAddress) { return map_->tab_registers[modbusAddress]; }
    uint8_t &Coil(int modbusAddress) { return map_->tab_bits[modbusAddress]; }
    void Start();

  private:
    void Serve();

    int master_ = -1;
    int slave_ = -1;  // kept open so the line never hangs up
    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *map_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// Writes the frame to the line and reads `expected` reply bytes, waiting at
// most `timeoutMs` for each; returns what arrived.
std::string Exchange(int fd, const char *frame, int length, int expected, int timeoutMs);

}  // namespace hdx::test
