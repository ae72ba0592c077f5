// What the tools cost per exchange, measured in one run on one machine:
//
//   tool_cost [--exchanges N] [--paced-exchanges N] [--hdxpoll PATH] [--plcsim PATH]
//
// 1. hdxpoll poll against plcsim beside the bare host loop (host_loop.h), both
//    polling the same 62 holding registers of station 1, one read an exchange,
//    unpaced and paced at 115200 baud: processor time per exchange and the
//    ratio hdxpoll / bare loop. hdxpoll's time is its process's (from /proc)
//    over a stretch of exchanges counted by plcsim once it is polling, so that
//    its start (the driver library loaded, the tag file read) is not counted;
//    the bare loop's is its thread's. The shipped examples/panel.json (two stations, bits,
//    registers and 32-bit values) is polled too, for hdxpoll's cost on a panel's
//    mixed tags.
// 2. plcsim per reply of 125 registers (255 bytes, 24 ms of line paced): its
//    context switches and processor time, from /proc, while the bare loop polls.
//
// Prints markdown tables; fails only when a reply or a run goes wrong. No timing
// is asserted: the goals are printed beside the figures.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host_loop.h"

namespace {

using bench::PlcsimProcess;
using bench::Run;

constexpr int kRegisters = 62;  // the most one hdxpoll request carries
constexpr int kRounds = 3;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The tag file of the comparison: one tag, the bare loop's block.
constexpr const char kBlockTags[] = R"({
  "line": {"baud": 115200, "timeoutMs": 1000},
  "driver": {"maxUnitsPerRequest": 62, "defaultStation": 1},
  "tags": [{"name": "block", "area": 5, "address": "0", "count": 62, "display": "u16"}]
}
)";

// hdxpoll's processor time per exchange in its steady state: its process's time
// (from /proc) over a stretch of exchanges (plcsim's count), once it is polling, so
// that its start (the driver library loaded, the tag file read) is not counted.
struct HostCost {
    double cpuPerExchange = 0;
    long long exchanges = 0;
    bool ok = false;
};

// Waits until plcsim has taken `count` requests; false after the deadline.
bool WaitForRequests(const PlcsimProcess &sim, long long count, double seconds) {
    const double deadline = bench::Now() + seconds;
    while (bench::Now() < deadline) {
        const long long taken = sim.Requests();
        if (taken < 0) return false;
        if (taken >= count) return true;
        usleep(20000);
    }
    return false;
}

HostCost HdxpollCost(const std::string &hdxpoll, const std::string &tags, const PlcsimProcess &sim,
                     int exchanges) {
    HostCost cost;
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet < 0) _exit(127);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // The end-of-reply silence of hdxpoll's own simulated line.
        const char *args[] = {hdxpoll.c_str(),    "poll",       "--tags", tags.c_str(), "--device",
                              sim.Path().c_str(), "--duration", "3600",   "--gap-ms",   "20",
                              "--plain",          nullptr};
        execv(hdxpoll.c_str(), const_cast<char *const *>(args));
        _exit(127);
    }
    if (pid <= 0) return cost;
    const long long start = sim.Requests();
    // Polling: past its start and a first few exchanges.
    bool ok = start >= 0 && WaitForRequests(sim, start + 20, 30);
    const bench::ProcessUse before = bench::UseOf(pid);
    const long long first = sim.Requests();
    ok = ok && first >= 0 && WaitForRequests(sim, first + exchanges, 600);
    const bench::ProcessUse after = bench::UseOf(pid);
    const long long last = sim.Requests();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    cost.exchanges = last - first;
    cost.ok = ok && cost.exchanges > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (cost.ok) cost.cpuPerExchange = (after.cpuSeconds - before.cpuSeconds) / cost.exchanges;
    return cost;
}

std::string WriteTagFile(const char *text) {
    const std::string path = "/tmp/tool_cost." + std::to_string(getpid()) + ".json";
    std::ofstream(path) << text;
    return path;
}

// hdxpoll and the bare loop against one plcsim; prints a table, false on a bad run.
bool CompareHost(const std::string &plcsim, const std::string &hdxpoll, const std::string &panel,
                 bool paced, int exchanges) {
    PlcsimProcess sim;
    if (!sim.Start(plcsim, paced, {"--stations", "1,2"})) {
        std::fprintf(stderr, "plcsim did not start\n");
        return false;
    }
    const std::string tags = WriteTagFile(kBlockTags);
    // Three rounds, the clients alternating, the median of each: a shared machine's
    // load moves between rounds.
    std::vector<double> bares, blocks, mixeds;
    bool ok = true;
    for (int round = 0; round < kRounds; ++round) {
        const Run bare = bench::PollWithDriver(sim.Path(), kRegisters, exchanges, 1e9);
        const HostCost block = HdxpollCost(hdxpoll, tags, sim, exchanges);
        const HostCost mixed = HdxpollCost(hdxpoll, panel, sim, exchanges);
        ok = ok && bare.ok && block.ok && mixed.ok;
        bares.push_back(bare.CpuPerExchange());
        blocks.push_back(block.cpuPerExchange);
        mixeds.push_back(mixed.cpuPerExchange);
    }
    unlink(tags.c_str());

    std::printf("%s (median of %d rounds of %d exchanges each):\n\n",
                paced ? "Paced at 115200 baud" : "Unpaced", kRounds, exchanges);
    std::printf("| %-44s | %14s | %12s |\n", "client", "CPU us/exchange", "/ bare loop");
    std::printf("|%s|%s|%s|\n", "----------------------------------------------",
                "----------------:", "-------------:");
    const double b = Median(bares), block = Median(blocks), mixed = Median(mixeds);
    std::printf("| %-44s | %15.1f | %12.2f |\n", "bare host loop, 62 registers", 1e6 * b, 1.0);
    std::printf("| %-44s | %15.1f | %12.2f |\n", "hdxpoll poll, the same 62 registers", 1e6 * block,
                block / b);
    std::printf("| %-44s | %15.1f | %12.2f |\n", "hdxpoll poll, examples/panel.json", 1e6 * mixed,
                mixed / b);
    std::printf(
        "\ngoal: hdxpoll at most 2 times the bare loop; here %.2f (one block), %.2f (the "
        "panel)\n\n",
        block / b, mixed / b);
    if (!ok) std::fprintf(stderr, "a client saw a wrong or missing reply\n");
    return ok;
}

// plcsim's own cost per 125-register reply while the bare loop polls.
bool SimulatorCost(const std::string &plcsim, int pacedExchanges, int exchanges) {
    std::printf("plcsim per reply of 125 registers (255 bytes; paced: 24.4 ms of line):\n\n");
    std::printf("| %-10s | %9s | %18s | %14s | %15s |\n", "plcsim", "replies", "context switches",
                "of them forced", "CPU us/reply");
    std::printf("|%s|%s|%s|%s|%s|\n", "------------",
                "----------:", "-------------------:", "---------------:", "----------------:");
    bool ok = true;
    for (const bool paced : {false, true}) {
        PlcsimProcess sim;
        if (!sim.Start(plcsim, paced)) {
            std::fprintf(stderr, "plcsim did not start\n");
            return false;
        }
        const int count = paced ? pacedExchanges : exchanges;
        const bench::ProcessUse before = bench::UseOf(sim.pid());
        const Run run = bench::PollWithDriver(sim.Path(), 125, count, 1e9);
        const bench::ProcessUse after = bench::UseOf(sim.pid());
        ok = ok && run.ok && run.exchanges == count;
        const double switches =
            static_cast<double>(after.switches - before.switches) / run.exchanges;
        const double forced =
            static_cast<double>(after.involuntary - before.involuntary) / run.exchanges;
        std::printf("| %-10s | %9d | %18.1f | %14.1f | %15.1f |\n", paced ? "paced" : "unpaced",
                    run.exchanges, switches, forced,
                    1e6 * (after.cpuSeconds - before.cpuSeconds) / run.exchanges);
    }
    std::printf(
        "\ngoal: at most 10 context switches for a paced 125-register reply (the forced ones "
        "are the machine's load: the scheduler took the processor away)\n");
    if (!ok) std::fprintf(stderr, "the bare loop saw a wrong or missing reply\n");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    int exchanges = 2000;
    int pacedExchanges = 200;
    std::string hdxpoll = NR_HDX_HDXPOLL;
    std::string plcsim = NR_HDX_PLCSIM;
    std::string panel = NR_HDX_PANEL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exchanges") == 0) exchanges = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--paced-exchanges") == 0) pacedExchanges = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--hdxpoll") == 0) hdxpoll = argv[i + 1];
        if (std::strcmp(argv[i], "--plcsim") == 0) plcsim = argv[i + 1];
    }
    if (exchanges < 5 || pacedExchanges < 5) {
        std::fprintf(stderr, "tool_cost: at least 5 exchanges each\n");
        return 2;
    }
    std::printf("# The tools' own cost per exchange\n\n");
    bool ok = CompareHost(plcsim, hdxpoll, panel, false, exchanges);
    ok = CompareHost(plcsim, hdxpoll, panel, true, pacedExchanges) && ok;
    ok = SimulatorCost(plcsim, pacedExchanges, exchanges) && ok;
    return ok ? 0 : 1;
}
