// plcsim: a simulated controller on a pseudo-terminal. It serves Modbus RTU and relay
// frames for the listed stations on the master side of a pty pair, with PATH a symbolic
// link to the slave side for the host to open (or over TCP, as a serial device server
// carries the line's bytes), and misbehaves on request: replies
// dropped, corrupted, truncated or delayed at given rates, bytes paced at the baud rate.
//
// The pty's master is read here, not by libmodbus: requests are cut out of the line by
// their lengths and checksums (line_frames.h), standard ones are answered by modbus_reply
// into a pipe (controller.h), and the reply goes through fault injection onto the line.
//
// This file sets the run up: the options (options.h), the stations and their memory,
// the transport (transport.h, one file each) and the run loop (run_loop.h).

#include <signal.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controller.h"
#include "memory_file.h"
#include "options.h"
#include "plant.h"
#include "plcsim_pattern.h"
#include "run_loop.h"
#include "state_file.h"
#include "transport.h"

int main(int argc, char **argv) {
    plcsim::Options options;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(plcsim::kUsage, stdout);
            return 0;
        }
    }
    if (!plcsim::ParseOptions(argc, argv, &options)) return 2;

    // Stop and report signals arrive through a descriptor, so sleeps and polls see them.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    sigaddset(&mask, SIGUSR1);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0) {
        perror("plcsim: signalfd");
        return 1;
    }

    plcsim::MemoryFile memory;
    std::string error;
    if (!options.memory.empty() &&
        !plcsim::LoadMemoryFile(options.memory, options.dwordCount, &memory, &error)) {
        fprintf(stderr, "plcsim: %s\n", error.c_str());
        return 2;
    }
    // With a memory file its stations are served, with any that --stations adds.
    std::vector<int> stations = options.stations;
    if (!options.memory.empty()) {
        if (!options.stationsGiven) stations.clear();
        for (plcsim::FileStation &station : memory.stations) {
            stations.push_back(station.station);
            station.access.Add(options.access);
        }
        std::sort(stations.begin(), stations.end());
        stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
    }
    const plcsim::MemoryFile *file = options.memory.empty() ? nullptr : &memory;
    const plcsim::Layout layout = plcsim::RunLayout(stations, options.dwordCount, file);
    plcsim::WrittenCells saved;
    bool stateExists = false;

    plcsim::Controller controller(stations, options.dwordCount);
    if (!controller.Ready()) {
        fprintf(stderr, "plcsim: cannot set up the stations: %s\n", strerror(errno));
        return 1;
    }
    if (!options.state.empty() &&
        !plcsim::LoadState(options.state, layout, controller, &saved, &stateExists, &error)) {
        fprintf(stderr, "plcsim: state file %s\n", error.c_str());
        return 2;
    }
    for (int station : stations) controller.Station(station)->access = options.access;
    plcsim::Plant plant(controller, file, options.clockStart);
    plant.Start();
    plant.Restore(saved);
    // A state file that cannot be written is found now, not at the first save.
    if (!options.state.empty() && !stateExists &&
        !plcsim::SaveState(options.state, layout, plant.written(), &error)) {
        fprintf(stderr, "plcsim: state file %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<plcsim::Transport> transport =
        options.listen.empty() ? plcsim::MakePtyTransport(options.link, options.baud)
                               : plcsim::MakeTcpTransport(options.listen);
    if (!transport->Open()) return 1;

    plcsim::RunLoop loop(options, *transport, controller, plant, layout, signals);
    printf("%s%s\n", plcsim::kReadyPrefix, transport->Where().c_str());
    fflush(stdout);
    const int code = loop.Run();
    loop.SaveState();
    transport->Close();
    loop.PrintCounts();
    close(signals);
    return code;
}
