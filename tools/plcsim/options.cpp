// plcsim's command line: each option, its value's checks, and the usage text.

#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "transport.h"

namespace plcsim {

// Printed on stderr for an unknown option and for a missing or doubled link. A new option has to
// be added in three places: this text, the flag test or kValued in ParseOptions, and the chain of
// branches there.
const char kUsage[] =
    "usage: plcsim (--link PATH | --listen tcp://HOST:PORT | --listen modbus-tcp://HOST:PORT)\n"
    "              [--stations 1,2,...] [--baud N]\n"
    "              [--pace]\n"
    "              [--drop RATE] [--corrupt RATE] [--truncate RATE] [--delay RATE]\n"
    "              [--delay-ms MS] [--stall RATE] [--stall-ms MIN[-MAX]] [--seed N]\n"
    "              [--dword-count N] [--watch-stdin] [--quiet]\n"
    "              [--serve TABLE:RANGES]... [--read-only TABLE:RANGES]...\n"
    "              [--read-only-exception CODE] [--memory FILE] [--state FILE]\n"
    "              [--clock-start SECONDS] [--step-clock]\n"
    "Serves Modbus RTU and relay frames on a pseudo-terminal, PATH a link to its slave side,\n"
    "or with --listen the same bytes over TCP, as a serial device server carries them, to\n"
    "one host at a time (port 0: any free port, named on the ready line), or with\n"
    "--listen modbus-tcp:// as Modbus TCP frames, the unit id naming the station; there a\n"
    "corrupted reply has its header's transaction id, protocol id or unit id damaged, and\n"
    "--pace and --truncate do not apply (TCP carries a frame whole).\n"
    "RATE is a probability per reply (per request for --stall), 0 to 1. A delayed reply\n"
    "leaves after --delay-ms, and the controller hears nothing until it has gone; a stall\n"
    "holds every request that comes for --stall-ms (MIN-MAX: drawn from the seed) and\n"
    "answers them in order after it. TABLE is coils or registers, RANGES Modbus addresses\n"
    "and FIRST-LAST ranges, comma-separated: outside --serve a request gets\n"
    "exception 02, a write touching --read-only gets CODE (default 02). Every option takes\n"
    "its value after a space or \"=\". Ends on SIGTERM, SIGINT, or end of stdin with\n"
    "--watch-stdin; SIGUSR1 prints the counts. --memory: the stations' values and signals\n"
    "(JSON); --state: written values kept across restarts; --step-clock: the signals'\n"
    "clock moves only by \"time SECONDS\" lines on stdin, each answered on stdout.\n"
    "Exit codes: 0 stopped, 1 no pseudo-terminal, link or listener, 2 bad command line, memory "
    "file\n"
    "or state file.\n";

// Takes negative and fractional seconds, up to 1e9 either way. The result is written on success
// alone, so a refused text leaves the caller's number as it was.
bool ParseSeconds(const char *text, double *seconds) {
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old error would otherwise
    // make a good number fail.
    errno = 0;
    const double parsed = strtod(text, &end);
    // Refuses empty text (nothing consumed), trailing characters as in "5s", and numbers out of
    // range. The comparison is negated so that "nan", which strtod accepts, fails too.
    if (errno != 0 || end == text || *end != '\0' || !(std::fabs(parsed) <= 1e9)) return false;
    *seconds = parsed;
    return true;
}

namespace {

// The longest delay or stall, ten minutes.
constexpr long long kLongestWaitMs = 600000;

// Both bounds are allowed values. The base is fixed at 10, so "010" is ten, and "0x10" fails at
// the x.
bool ParseInt(const char *text, long long min, long long max, long long *value) {
    char *end = nullptr;
    errno = 0;
    const long long parsed = strtoll(text, &end, 10);
    // A number too large for long long sets errno and is refused, instead of passing as the
    // clamped value that strtoll returns.
    if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

// Like ParseSeconds, but for 0 to 1 with both ends allowed; the negated range test refuses "nan"
// here as well.
bool ParseRate(const char *text, double *rate) {
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
        return false;
    }
    *rate = parsed;
    return true;
}

// "MS" or "MIN-MAX", milliseconds from 0 to 600000, MIN not above MAX.
bool ParseSpan(const std::string &text, int *min, int *max) {
    // The search starts at the second character, so a leading minus is not taken for the
    // separator: "-5" goes to ParseInt whole and fails as below 0.
    const size_t dash = text.find('-', 1);
    long long first = 0, last = 0;
    if (!ParseInt(text.substr(0, dash).c_str(), 0, kLongestWaitMs, &first)) return false;
    // Without a dash both ends are the same, which makes the span a fixed length.
    last = first;
    // Using first as the lower bound is what keeps MIN from exceeding MAX: "500-100" fails because
    // 100 is below 500. "100-" fails on its empty second half.
    if (dash != std::string::npos &&
        !ParseInt(text.substr(dash + 1).c_str(), first, kLongestWaitMs, &last)) {
        return false;
    }
    *min = static_cast<int>(first);
    *max = static_cast<int>(last);
    return true;
}

// Starts from an empty list, so a repeated --stations replaces the earlier one. Order and
// duplicates are kept as given.
bool ParseStations(const std::string &text, std::vector<int> *stations) {
    stations->clear();
    size_t from = 0;
    // The equal sign matters: after "1," from equals the size, and one more pass sees the empty
    // item and refuses it. Empty text is refused the same way.
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long long station = 0;
        // 1 to 247 are the addresses Modbus gives to single stations; 0 is its broadcast address.
        if (!ParseInt(item.c_str(), 1, 247, &station)) return false;
        stations->push_back(static_cast<int>(station));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return !stations->empty();
}

}  // namespace

// Works from left to right and stops at the first fault, with a message on stderr. Options read
// before it have already been stored, so the result is fit for use only after true. A repeated
// option overrides the earlier one, except --serve and --read-only, which add up.
bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string joined;  // the value after "=", when the option carries one
        bool hasJoined = false;
        // The first "=" splits the argument, so a value may contain more of them: --memory=a=b
        // names the file a=b.
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            joined = name.substr(equals + 1);
            name.resize(equals);
            hasJoined = true;
        }
        // Taking the next argument also advances i, so this may be called once per option at most.
        // The argument is taken as it stands, which lets --clock-start -5 work.
        auto value = [&]() -> const char * {
            if (hasJoined) return joined.c_str();
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        const char *text = nullptr;
        long long number = 0;
        bool good = true;
        std::string what;
        const bool flag = name == "--pace" || name == "--watch-stdin" || name == "--quiet" ||
                          name == "--step-clock";
        // A name that is no option is refused as such, wherever it stands: as the
        // last argument it must not read as an option short of its value.
        static const char *const kValued[] = {
            "--link",        "--listen",      "--stations",           "--baud",
            "--drop",        "--corrupt",     "--truncate",           "--delay",
            "--delay-ms",    "--stall",       "--stall-ms",           "--seed",
            "--dword-count", "--serve",       "--read-only",          "--memory",
            "--state",       "--clock-start", "--read-only-exception"};
        bool known = flag;
        for (const char *valued : kValued) known = known || name == valued;
        if (!known) {
            fprintf(stderr, "plcsim: unknown option %s\n%s", name.c_str(), kUsage);
            return false;
        }
        // Any "=" on a flag is refused, even with nothing after it, so --pace=0 cannot be mistaken
        // for turning it off.
        if (flag && hasJoined) {
            fprintf(stderr, "plcsim: %s takes no value\n", name.c_str());
            return false;
        }
        if (name == "--pace") {
            options->pace = true;
        } else if (name == "--watch-stdin") {
            options->watchStdin = true;
        } else if (name == "--quiet") {
            options->quiet = true;
        } else if (name == "--step-clock") {
            options->stepClock = true;
        } else if ((text = value()) == nullptr) {
            // The condition above has fetched the value, so each branch below finds text set. It
            // is null when the name was the last argument and had no "=".
            fprintf(stderr, "plcsim: %s needs a value\n", name.c_str());
            return false;
        } else if (name == "--link") {
            options->link = text;
            // An empty path, as in --link=, is refused here; the check after the loop would take
            // it for an option not given.
            good = !options->link.empty();
        } else if (name == "--listen") {
            options->listen = text;
            good = IsTcpAddress(options->listen);
            if (!good) what = options->listen + " is not tcp://HOST:PORT or modbus-tcp://HOST:PORT";
        } else if (name == "--stations") {
            good = ParseStations(text, &options->stations);
            // Lets the caller tell a list given on the command line from the default one.
            options->stationsGiven = true;
        } else if (name == "--baud") {
            good = ParseInt(text, 50, 10000000, &number);
            // On a refused text number is still 0 and is stored here, but the check of good below
            // then ends the parse.
            options->baud = static_cast<int>(number);
        } else if (name == "--drop") {
            good = ParseRate(text, &options->drop);
        } else if (name == "--corrupt") {
            good = ParseRate(text, &options->corrupt);
        } else if (name == "--truncate") {
            good = ParseRate(text, &options->truncate);
        } else if (name == "--delay") {
            good = ParseRate(text, &options->delay);
        } else if (name == "--delay-ms") {
            good = ParseInt(text, 0, kLongestWaitMs, &number);
            options->delayMs = static_cast<int>(number);
        } else if (name == "--stall") {
            good = ParseRate(text, &options->stall);
        } else if (name == "--stall-ms") {
            // One number sets both ends, so --stall-ms 200 means a fixed stall of 200 ms.
            good = ParseSpan(text, &options->stallMinMs, &options->stallMaxMs);
        } else if (name == "--seed") {
            good = ParseInt(text, 0, 0xFFFFFFFFLL, &number);
            options->seed = static_cast<uint32_t>(number);
        } else if (name == "--dword-count") {
            // Area-10 values begin at kDWordBase, so this bound keeps the last of them at address
            // 65535 or below.
            good = ParseInt(text, 1, 65536 - kDWordBase, &number);
            options->dwordCount = static_cast<int>(number);
        } else if (name == "--serve" || name == "--read-only") {
            Table table = Table::Coils;
            std::vector<std::pair<uint32_t, uint32_t>> ranges;
            // Fills what with its own account of a bad range, which the message below prefers to
            // the bare text.
            good = ParseTableRanges(text, &table, &ranges, &what);
            // A refused text names no table to index, and adds nothing.
            if (good) options->access[table].Add(ranges, name == "--serve");
        } else if (name == "--memory") {
            options->memory = text;
            good = !options->memory.empty();
        } else if (name == "--state") {
            options->state = text;
            good = !options->state.empty();
        } else if (name == "--clock-start") {
            good = ParseSeconds(text, &options->clockStart);
        } else if (name == "--read-only-exception") {
            good = ParseInt(text, 1, 11, &number);
            options->access.readOnlyException = static_cast<uint8_t>(number);
        } else {
            // Reached when a name stands in kValued but has no branch above.
            fprintf(stderr, "plcsim: unknown option %s\n%s", name.c_str(), kUsage);
            return false;
        }
        if (!good) {
            // A branch that set what gives the more exact reason; otherwise the text itself is
            // shown.
            fprintf(stderr, "plcsim: bad value for %s: %s\n", name.c_str(),
                    what.empty() ? text : what.c_str());
            return false;
        }
    }
    // Equal emptiness means neither or both were given. This has to wait until the loop ends, as
    // the options may come in any order.
    if (options->link.empty() == options->listen.empty()) {
        fprintf(stderr, "plcsim: %s\n%s",
                options->link.empty() ? "--link PATH or --listen tcp://HOST:PORT is required"
                                      : "--link and --listen are one or the other, not both",
                kUsage);
        return false;
    }
    // Also a check across options, so it too comes last. --truncate 0 is accepted, since it asks
    // for nothing; when both options are set, the message names --pace.
    if (IsModbusTcpAddress(options->listen) && (options->pace || options->truncate > 0)) {
        fprintf(stderr, "plcsim: %s does not apply to Modbus TCP, which TCP carries whole\n",
                options->pace ? "--pace" : "--truncate");
        return false;
    }
    return true;
}

}  // namespace plcsim
