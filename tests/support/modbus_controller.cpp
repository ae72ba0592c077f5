#include "support/modbus_controller.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace hdx::test {

namespace {
constexpr int kBaudRate = 115200;
// How long modbus_receive waits for a request before the server looks at its
// stop flag again.
constexpr uint32_t kIndicationTimeoutUs = 50000;
// libmodbus waits one response timeout before it answers a request it refuses
// for its quantity; kept short so an over-limit exchange stays quick.
constexpr uint32_t kResponseTimeoutUs = 100000;

std::runtime_error LinkError(const std::string &what) {
    return std::runtime_error(what + ": " + modbus_strerror(errno));
}
}  // namespace

uint8_t SeedCoil(int station, int address) {
    const uint32_t mixed =
        static_cast<uint32_t>(address) * 2654435761u + static_cast<uint32_t>(station) * 40503u;
    return static_cast<uint8_t>((mixed >> 15) & 1u);
}

uint16_t SeedRegister(int station, int address) {
    const uint32_t mixed = static_cast<uint32_t>(address) * 40503u +
                           static_cast<uint32_t>(station) * 0x1111u + 0x5A5Au;
    return static_cast<uint16_t>(mixed ^ (static_cast<uint32_t>(address) >> 3));
}

void ModbusController::ContextFree::operator()(modbus_t *ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
}

ModbusController::ModbusController(int station) : station_(station) {
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master_, &slave, slaveName, nullptr, nullptr) != 0) {
        throw LinkError("openpty");
    }
    // The host's end passes bytes through untouched.
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);

    ctx_.reset(modbus_new_rtu(slaveName, kBaudRate, 'N', 8, 1));
    if (!ctx_) {
        close(slave);
        close(master_);
        throw LinkError("modbus_new_rtu");
    }
    modbus_set_slave(ctx_.get(), station);
    modbus_set_indication_timeout(ctx_.get(), 0, kIndicationTimeoutUs);
    modbus_set_response_timeout(ctx_.get(), 0, kResponseTimeoutUs);
    const int connected = modbus_connect(ctx_.get());
    // libmodbus holds the slave end open itself from here on.
    close(slave);
    if (connected != 0) {
        close(master_);
        throw LinkError("modbus_connect");
    }

    mapping_.reset(modbus_mapping_new(kModbusAddressSpace, 0, kModbusAddressSpace, 0));
    if (!mapping_) {
        close(master_);
        throw LinkError("modbus_mapping_new");
    }
    for (int a = 0; a < kModbusAddressSpace; ++a) {
        mapping_->tab_bits[a] = SeedCoil(station, a);
        mapping_->tab_registers[a] = SeedRegister(station, a);
    }
    server_ = std::thread([this] { Serve(); });
}

ModbusController::~ModbusController() {
    stopping_ = true;
    if (server_.joinable()) server_.join();
    ctx_.reset();
    close(master_);
}

uint8_t ModbusController::Coil(int address) const {
    std::lock_guard<std::mutex> lock(mappingMutex_);
    return mapping_->tab_bits[address];
}

uint16_t ModbusController::Register(int address) const {
    std::lock_guard<std::mutex> lock(mappingMutex_);
    return mapping_->tab_registers[address];
}

void ModbusController::Serve() {
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stopping_) {
        const int length = modbus_receive(ctx_.get(), request);
        if (length > 0) {
            // Counted before the reply goes out, so a host that has the reply also
            // sees the count; the lock is held until the write is applied, so a host
            // that reads the mapping after the reply sees the write.
            std::lock_guard<std::mutex> lock(mappingMutex_);
            ++served_;
            modbus_reply(ctx_.get(), request, length, mapping_.get());
        } else if (length < 0 && errno != ETIMEDOUT && !stopping_) {
            ++rejected_;  // bad CRC, impossible length, or a broken line
        }
        // 0: a frame for another station, which libmodbus passes over.
    }
}

}  // namespace hdx::test
