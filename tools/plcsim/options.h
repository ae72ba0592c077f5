// plcsim's command line: what to serve, where, and how the line misbehaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access.h"
#include "plcsim_pattern.h"

namespace plcsim {

struct Options {
    std::string link;    // --link PATH: the pty's slave side is linked here
    std::string listen;  // --listen tcp://HOST:PORT: the line over TCP instead
    std::vector<int> stations{kDefaultStation};
    int baud = kDefaultBaud;
    bool pace = false;
    double drop = 0, corrupt = 0, truncate = 0, delay = 0;
    int delayMs = kDefaultDelayMs;
    double stall = 0;                  // --stall: share of requests that begin a stall
    int stallMinMs = kDefaultStallMs;  // --stall-ms MIN[-MAX]: its length, drawn evenly
    int stallMaxMs = kDefaultStallMs;
    uint32_t seed = kDefaultSeed;
    int dwordCount = kDefaultDWordCount;
    bool watchStdin = false;
    bool quiet = false;
    StationAccess access;        // --serve, --read-only, --read-only-exception: every station
    bool stationsGiven = false;  // --stations named; else the memory file's, or station 1
    std::string memory;          // --memory FILE
    std::string state;           // --state FILE
    double clockStart = 0;       // the signals' time at start, seconds
    bool stepClock = false;      // time moves only by stdin's "time" lines
};

// The --help text.
extern const char kUsage[];

// Fills options from argv; false (with the reason on stderr) for anything it cannot use.
// Every option takes its value as the next argument or after "=": --drop 0.2, --drop=0.2.
bool ParseOptions(int argc, char **argv, Options *options);

// Seconds as the clock options and stdin's "time" lines give them, within a billion.
bool ParseSeconds(const char *text, double *seconds);

}  // namespace plcsim
