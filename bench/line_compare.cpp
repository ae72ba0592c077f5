// Our driver and libmodbus side by side on one line: the same 125 holding
// registers of station 1 polled from the same simulated controller over a
// pseudo-terminal, first as fast as the software goes, then paced at 115200
// baud, where the line sets the rate.
//
//   line_compare [--seconds S] [--paced-exchanges N] [--plcsim PATH]
//                [--controller both|thread|plcsim]
//
// Two controllers, one after the other: a libmodbus RTU server on the master
// side of a pseudo-terminal pair, in a thread of this program, whose pacing
// models the whole line (request, reply and the silences after each); and
// plcsim, the project's simulated controller (built beside this program, or
// named with --plcsim), which paces its reply bytes only. Both clients open
// the same terminal of the same controller.
//
// Our client is the host loop the driver expects: ComCommunication, write the
// frame, read exactly expectedReplyLength bytes, DataCom. The libmodbus client
// is a plain modbus_read_registers loop.
#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/driver.h"
#include "host_loop.h"

namespace {

using bench::kBaud;
using bench::kBitsPerCharacter;
using bench::kRequestBytes;
using bench::kSilenceCharacters;
using bench::kStation;
using bench::MakeRaw;
using bench::Now;
using bench::PlcsimProcess;
using bench::Run;
using bench::SleepUntil;
using bench::ThreadCpuSeconds;

constexpr int kRegisters = 125;
constexpr int kModbusAddress = 40000;  // area 5, start 0
constexpr int kReplyBytes = 5 + 2 * kRegisters;

double CharacterSeconds(int baud) {
    return kBitsPerCharacter / baud;
}

// One exchange on the wire: request, silence, reply, silence.
double ExchangeWireSeconds(int baud) {
    return (kRequestBytes + kReplyBytes + 2 * kSilenceCharacters) * CharacterSeconds(baud);
}

// ---------------------------------------------------------------------------
// The simulated controller.

// A libmodbus RTU server on the master side of a pseudo-terminal pair. Paced,
// it hands each reply over at the moment its last byte would have arrived on
// a line of the given baud rate, and keeps the line busy for the silences.
class ServerThread {
  public:
    bool Start() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        path_ = ptsname(master_);
        // Held open so that the master never reads end-of-file between clients.
        holder_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (holder_ < 0 || !MakeRaw(holder_)) return false;
        mapping_ = modbus_mapping_new(0, 0, 65536, 0);
        if (mapping_ == nullptr) return false;
        for (int a = 0; a < 65536; ++a) {
            mapping_->tab_registers[a] = static_cast<uint16_t>(a + kStation * 0x1000);
        }
        ctx_ = modbus_new_rtu(path_.c_str(), kBaud, 'N', 8, 1);
        if (ctx_ == nullptr) return false;
        modbus_set_slave(ctx_, kStation);
        modbus_set_socket(ctx_, master_);  // served through the master, never opened by name
        modbus_set_indication_timeout(ctx_, 0, 200000);
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    void SetPaced(bool paced) { paced_ = paced; }
    const std::string &Path() const { return path_; }
    ~ServerThread() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (ctx_ != nullptr) modbus_free(ctx_);
        if (mapping_ != nullptr) modbus_mapping_free(mapping_);
        if (holder_ >= 0) close(holder_);
        if (master_ >= 0) close(master_);
    }

  private:
    void Serve() {
        prctl(PR_SET_TIMERSLACK, 1UL);  // wake at the scheduled microsecond
        std::vector<uint8_t> request(MODBUS_RTU_MAX_ADU_LENGTH);
        double lineFree = 0;  // when the line is silent long enough for a new frame
        const double ch = CharacterSeconds(kBaud);
        while (!stop_) {
            const int n = modbus_receive(ctx_, request.data());
            if (n <= 0) continue;
            if (paced_) {
                const int replyBytes =
                    request[1] == 0x03 ? 5 + 2 * ((request[4] << 8) | request[5]) : kRequestBytes;
                const double start = std::max(Now() - n * ch, lineFree);
                const double replyDone = start + (n + kSilenceCharacters + replyBytes) * ch;
                lineFree = replyDone + kSilenceCharacters * ch;
                SleepUntil(replyDone);
            }
            modbus_reply(ctx_, request.data(), n, mapping_);
        }
    }

    int master_ = -1;
    int holder_ = -1;
    std::string path_;
    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *mapping_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paced_{false};
};

// ---------------------------------------------------------------------------
// The two clients.

// The same poll through libmodbus.
Run PollWithLibmodbus(const std::string &path, int exchanges, double seconds) {
    Run run;
    modbus_t *ctx = modbus_new_rtu(path.c_str(), kBaud, 'N', 8, 1);
    if (ctx == nullptr) return run;
    modbus_set_slave(ctx, kStation);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return run;
    }
    modbus_flush(ctx);
    uint16_t registers[kRegisters] = {};
    const double start = Now();
    const double cpuStart = ThreadCpuSeconds();
    run.ok = true;
    while (run.exchanges < exchanges && Now() - start < seconds) {
        if (modbus_read_registers(ctx, kModbusAddress, kRegisters, registers) != kRegisters) {
            run.ok = false;
            break;
        }
        ++run.exchanges;
    }
    run.seconds = Now() - start;
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    if (registers[124] != static_cast<uint16_t>(kModbusAddress + 124 + kStation * 0x1000))
        run.ok = false;
    modbus_close(ctx);
    modbus_free(ctx);
    return run;
}

Run Median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run &a, const Run &b) { return a.PerSecond() < b.PerSecond(); });
    Run m = runs[runs.size() / 2];
    for (const Run &r : runs) m.ok = m.ok && r.ok;
    return m;
}

void UnpacedRow(const char *client, const Run &r) {
    std::printf("| %-32s | %11.0f | %11.1f | %16.1f |\n", client, r.PerSecond(),
                1e6 * r.CycleSeconds(), 1e6 * r.CpuPerExchange());
}

void PacedRow(const char *client, const Run &r, double wire) {
    std::printf("| %-32s | %11.2f | %11.3f | %12.3f | %16.1f |\n", client, r.PerSecond(),
                1e3 * r.CycleSeconds(), r.CycleSeconds() / wire, 1e6 * r.CpuPerExchange());
}

// The controller of one comparison: plcsim when `plcsim` names its binary,
// else the server thread. Returns the terminal to open, empty on failure.
std::string StartController(const std::string &plcsim, bool paced, ServerThread &server,
                            PlcsimProcess &sim) {
    if (!plcsim.empty()) return sim.Start(plcsim, paced) ? sim.Path() : std::string();
    if (!server.Start()) return std::string();
    server.SetPaced(paced);
    return server.Path();
}

// Both clients against one controller, unpaced and then paced; prints the two
// tables. False when a controller did not start or a client saw a bad reply.
bool Compare(const std::string &plcsim, double seconds, int pacedExchanges) {
    std::printf("## Controller: %s\n\n",
                plcsim.empty() ? "libmodbus RTU server thread (line model: request, reply and "
                                 "both silences)"
                               : "plcsim (paces the reply bytes only)");
    // Unpaced: three rounds, alternating, median of each.
    std::vector<Run> ours, theirs;
    {
        ServerThread server;
        PlcsimProcess sim;
        const std::string path = StartController(plcsim, false, server, sim);
        if (path.empty()) {
            std::fprintf(stderr, "the controller did not start\n");
            return false;
        }
        for (int round = 0; round < 3; ++round) {
            ours.push_back(bench::PollWithDriver(path, kRegisters, 1 << 30, seconds));
            theirs.push_back(PollWithLibmodbus(path, 1 << 30, seconds));
        }
    }
    const Run a = Median(ours), b = Median(theirs);
    std::printf("Unpaced (median of 3 rounds of %.2f s each):\n\n", seconds);
    std::printf("| %-32s | %11s | %11s | %16s |\n", "client", "exchanges/s", "us/exchange",
                "client CPU us/ex");
    std::printf("|%s|%s|%s|%s|\n", "----------------------------------",
                "------------:", "------------:", "-----------------:");
    UnpacedRow("NR_HdxSeries host loop", a);
    UnpacedRow("libmodbus modbus_read_registers", b);
    std::printf("\nratio ours / libmodbus: %.2f exchanges/s, %.2f client CPU\n\n",
                a.PerSecond() / b.PerSecond(), a.CpuPerExchange() / b.CpuPerExchange());

    // Paced at 115200 baud.
    Run pa, pb;
    {
        ServerThread server;
        PlcsimProcess sim;
        const std::string path = StartController(plcsim, true, server, sim);
        if (path.empty()) {
            std::fprintf(stderr, "the paced controller did not start\n");
            return false;
        }
        pa = bench::PollWithDriver(path, kRegisters, pacedExchanges, 1e9);
        pb = PollWithLibmodbus(path, pacedExchanges, 1e9);
    }
    const double wire = ExchangeWireSeconds(kBaud);
    std::printf("Paced at %d baud (%d exchanges each):\n\n", kBaud, pacedExchanges);
    std::printf("| %-32s | %11s | %11s | %12s | %16s |\n", "client", "exchanges/s", "ms/exchange",
                "cycle / wire", "client CPU us/ex");
    std::printf("|%s|%s|%s|%s|%s|\n", "----------------------------------",
                "------------:", "------------:", "-------------:", "-----------------:");
    std::printf("| %-32s | %11.2f | %11.3f | %12.3f | %16s |\n", "wire time", 1.0 / wire,
                1e3 * wire, 1.0, "");
    PacedRow("NR_HdxSeries host loop", pa, wire);
    PacedRow("libmodbus modbus_read_registers", pb, wire);
    std::printf("\nratio ours / libmodbus: %.3f exchanges/s, %.2f client CPU\n\n",
                pa.PerSecond() / pb.PerSecond(), pa.CpuPerExchange() / pb.CpuPerExchange());

    const bool ok = a.ok && b.ok && pa.ok && pb.ok;
    if (!ok) std::fprintf(stderr, "a client saw a wrong or missing reply\n");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 1.0;
    int pacedExchanges = 100;
    std::string plcsim = NR_HDX_PLCSIM;  // empty when the build has no plcsim
    std::string controllers = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--paced-exchanges") == 0) pacedExchanges = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--plcsim") == 0) plcsim = argv[i + 1];
        if (std::strcmp(argv[i], "--controller") == 0) controllers = argv[i + 1];
    }
    if (!plcsim.empty() && access(plcsim.c_str(), X_OK) != 0) plcsim.clear();
    std::printf("%d holding registers of station %d, one read an exchange (%d + %d bytes)\n\n",
                kRegisters, kStation, kRequestBytes, kReplyBytes);
    bool ok = true;
    if (controllers == "both" || controllers == "thread")
        ok = Compare(std::string(), seconds, pacedExchanges) && ok;
    if ((controllers == "both" || controllers == "plcsim") && !plcsim.empty()) {
        ok = Compare(plcsim, seconds, pacedExchanges) && ok;
    } else if (controllers == "plcsim") {
        std::fprintf(stderr, "no plcsim: name it with --plcsim PATH\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
