/*
 * Opens a pseudo-terminal pair, runs a libmodbus RTU server on the slave end and answers requests
 * there from in-memory tables. The constructor readies line, context and tables, Start() launches
 * the thread that loops in Serve(), and Stop() raises the flag the loop tests and then joins it.
 * Exchange() is the other party: it sends one frame on a given descriptor and gathers the reply.
 */
#include "pty_controller.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hdx::test {

PtyController::PtyController(int station) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Raw mode keeps the terminal layer from echoing or interpreting frame bytes: 0x03, a Modbus
    // function code, could otherwise be taken as an interrupt character.
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    const std::string path = ptsname(master_);
    ctx_ = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
    if (ctx_ == nullptr || modbus_set_slave(ctx_, station) != 0 || modbus_connect(ctx_) != 0) {
        throw std::runtime_error("libmodbus could not open " + path);
    }
    // A short wait for a request, so the server sees Stop() promptly.
    modbus_set_indication_timeout(ctx_, 0, 50000);
    map_ = modbus_mapping_new(65536, 0, 65536, 0);
    if (map_ == nullptr) throw std::runtime_error("modbus_mapping_new failed");
}

PtyController::~PtyController() {
    // The thread uses ctx_ and map_ until it is joined, so this must come before they are freed.
    Stop();
    if (map_ != nullptr) modbus_mapping_free(map_);
    if (ctx_ != nullptr) {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void PtyController::Start() {
    server_ = std::thread([this] { Serve(); });
}

void PtyController::Stop() {
    stop_ = true;
    if (server_.joinable()) server_.join();
}

void PtyController::Serve() {
    uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop_) {
        const int n = modbus_receive(ctx_, request);
        if (n > 0) modbus_reply(ctx_, request, n, map_);
        // n == 0: another station's request; n < 0: a timeout or a broken
        // frame, after which libmodbus has flushed the line.
    }
}

std::string Exchange(int fd, const char *frame, int length, int expected, int timeoutMs) {
    for (int sent = 0; sent < length;) {
        // write() may take only part of the frame; an interrupted call leaves sent unchanged and
        // is tried again.
        const ssize_t n = write(fd, frame + sent, static_cast<size_t>(length - sent));
        if (n < 0 && errno != EINTR) return std::string();
        if (n > 0) sent += static_cast<int>(n);
    }
    std::string reply;
    char buffer[512];
    while (static_cast<int>(reply.size()) < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;  // the controller said nothing more
        const size_t want = std::min(sizeof buffer, static_cast<size_t>(expected) - reply.size());
        const ssize_t n = read(fd, buffer, want);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
}

}  // namespace hdx::test
