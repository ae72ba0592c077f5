// plcsim: a simulated controller on a pseudo-terminal. It serves Modbus RTU and relay
// frames for the listed stations on the master side of a pty pair, with PATH a symbolic
// link to the slave side for the host to open, and misbehaves on request: replies
// dropped, corrupted, truncated or delayed at given rates, bytes paced at the baud rate.
//
// The pty's master is read here, not by libmodbus: requests are cut out of the line by
// their lengths and checksums (line_frames.h), standard ones are answered by modbus_reply
// into a pipe (controller.h), and the reply goes through fault injection onto the line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "controller.h"
#include "line_frames.h"
#include "memory_file.h"
#include "plant.h"
#include "plcsim_pattern.h"
#include "state_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kUsage[] =
    "usage: plcsim --link PATH [--stations 1,2,...] [--baud N] [--pace]\n"
    "              [--drop RATE] [--corrupt RATE] [--truncate RATE] [--delay RATE]\n"
    "              [--delay-ms MS] [--seed N] [--dword-count N] [--watch-stdin] [--quiet]\n"
    "              [--serve TABLE:RANGES]... [--read-only TABLE:RANGES]...\n"
    "              [--read-only-exception CODE] [--memory FILE] [--state FILE]\n"
    "              [--clock-start SECONDS] [--step-clock]\n"
    "Serves Modbus RTU and relay frames on a pseudo-terminal; PATH links to its slave side.\n"
    "RATE is a probability per reply, 0 to 1. TABLE is coils or registers, RANGES Modbus\n"
    "addresses and FIRST-LAST ranges, comma-separated: outside --serve a request gets\n"
    "exception 02, a write touching --read-only gets CODE (default 02). Every option takes\n"
    "its value after a space or \"=\". Ends on SIGTERM, SIGINT, or end of stdin with\n"
    "--watch-stdin; SIGUSR1 prints the counts. --memory: the stations' values and signals\n"
    "(JSON); --state: written values kept across restarts; --step-clock: the signals'\n"
    "clock moves only by \"time SECONDS\" lines on stdin, each answered on stdout.\n"
    "Exit codes: 0 stopped, 1 no pseudo-terminal or link, 2 bad command line, memory file\n"
    "or state file.\n";

struct Options {
    std::string link;
    std::vector<int> stations{plcsim::kDefaultStation};
    int baud = plcsim::kDefaultBaud;
    bool pace = false;
    double drop = 0, corrupt = 0, truncate = 0, delay = 0;
    int delayMs = plcsim::kDefaultDelayMs;
    uint32_t seed = plcsim::kDefaultSeed;
    int dwordCount = plcsim::kDefaultDWordCount;
    bool watchStdin = false;
    bool quiet = false;
    plcsim::StationAccess access;  // --serve, --read-only, --read-only-exception: every station
    bool stationsGiven = false;    // --stations named; else the memory file's, or station 1
    std::string memory;            // --memory FILE
    std::string state;             // --state FILE
    double clockStart = 0;         // the signals' time at start, seconds
    bool stepClock = false;        // time moves only by stdin's "time" lines
};

constexpr auto kStateSaveInterval = std::chrono::seconds(5);
// Every signal is brought to each tick of a step in turn: a day's steps take a moment.
constexpr int kLongestStep = 86400;
constexpr auto kTick = std::chrono::milliseconds(1000 / plcsim::kTicksPerSecond);

bool ParseSeconds(const char *text, double *seconds) {
    char *end = nullptr;
    errno = 0;
    const double parsed = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(std::fabs(parsed) <= 1e9)) return false;
    *seconds = parsed;
    return true;
}

struct Counts {
    unsigned long long requests = 0, replies = 0, dropped = 0, corrupted = 0, truncated = 0,
                       delayed = 0;
};

bool ParseInt(const char *text, long long min, long long max, long long *value) {
    char *end = nullptr;
    errno = 0;
    const long long parsed = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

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

bool ParseStations(const std::string &text, std::vector<int> *stations) {
    stations->clear();
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long long station = 0;
        if (!ParseInt(item.c_str(), 1, 247, &station)) return false;
        stations->push_back(static_cast<int>(station));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return !stations->empty();
}

// Fills options from argv; false (with the reason on stderr) for anything it cannot use.
// Every option takes its value as the next argument or after "=": --drop 0.2, --drop=0.2.
bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string joined;  // the value after "=", when the option carries one
        bool hasJoined = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            joined = name.substr(equals + 1);
            name.resize(equals);
            hasJoined = true;
        }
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
            "--link",    "--stations",    "--baud",        "--drop",
            "--corrupt", "--truncate",    "--delay",       "--delay-ms",
            "--seed",    "--dword-count", "--serve",       "--read-only",
            "--memory",  "--state",       "--clock-start", "--read-only-exception"};
        bool known = flag;
        for (const char *valued : kValued) known = known || name == valued;
        if (!known) {
            fprintf(stderr, "plcsim: unknown option %s\n%s", name.c_str(), kUsage);
            return false;
        }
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
            fprintf(stderr, "plcsim: %s needs a value\n", name.c_str());
            return false;
        } else if (name == "--link") {
            options->link = text;
            good = !options->link.empty();
        } else if (name == "--stations") {
            good = ParseStations(text, &options->stations);
            options->stationsGiven = true;
        } else if (name == "--baud") {
            good = ParseInt(text, 50, 10000000, &number);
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
            good = ParseInt(text, 0, 600000, &number);
            options->delayMs = static_cast<int>(number);
        } else if (name == "--seed") {
            good = ParseInt(text, 0, 0xFFFFFFFFLL, &number);
            options->seed = static_cast<uint32_t>(number);
        } else if (name == "--dword-count") {
            good = ParseInt(text, 1, 65536 - plcsim::kDWordBase, &number);
            options->dwordCount = static_cast<int>(number);
        } else if (name == "--serve" || name == "--read-only") {
            plcsim::Table table = plcsim::Table::Coils;
            std::vector<std::pair<uint32_t, uint32_t>> ranges;
            good = plcsim::ParseTableRanges(text, &table, &ranges, &what);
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
            fprintf(stderr, "plcsim: unknown option %s\n%s", name.c_str(), kUsage);
            return false;
        }
        if (!good) {
            fprintf(stderr, "plcsim: bad value for %s: %s\n", name.c_str(),
                    what.empty() ? text : what.c_str());
            return false;
        }
    }
    if (options->link.empty()) {
        fprintf(stderr, "plcsim: --link PATH is required\n%s", kUsage);
        return false;
    }
    return true;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char two[4];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02X ", b);
        text += two;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The pseudo-terminal pair. The slave side stays open here as well, so the master never
// sees a hang-up while no host has the link open, and it starts in raw mode.
class Pty {
  public:
    ~Pty() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool Open(int baud) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char *name = ptsname(master_);
        if (name == nullptr) return false;
        slaveName_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return false;
        termios tios{};
        if (tcgetattr(slave_, &tios) != 0) return false;
        cfmakeraw(&tios);
        const speed_t speed = baud >= 115200 ? B115200 : baud >= 57600 ? B57600 : B9600;
        cfsetispeed(&tios, speed);
        cfsetospeed(&tios, speed);
        if (tcsetattr(slave_, TCSANOW, &tios) != 0) return false;
        // Writes never block: with no host reading, stale replies are flushed instead.
        return fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) == 0;
    }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string &slaveName() const { return slaveName_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
};

// PATH as a symbolic link to the slave; an existing link is replaced, any other file kept.
bool PlaceLink(const std::string &link, const std::string &target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        fprintf(stderr, "plcsim: %s exists and is not a symbolic link\n", link.c_str());
        return false;
    }
    const std::string temporary = link + ".plcsim-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "plcsim: cannot link %s to %s: %s\n", link.c_str(), target.c_str(),
                strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Removes PATH only while it still points at this run's slave.
void RemoveLink(const std::string &link, const std::string &target) {
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    buffer[n] = '\0';
    if (target == buffer) unlink(link.c_str());
}

class Line {
  public:
    Line(const Options &options, Pty &pty, plcsim::Controller &controller, plcsim::Plant &plant,
         plcsim::Layout layout, int signals)
        : options_(options),
          pty_(pty),
          controller_(controller),
          plant_(plant),
          layout_(std::move(layout)),
          signals_(signals),
          random_(options.seed) {
        const double characterSeconds =
            static_cast<double>(plcsim::kBitsPerCharacter) / options.baud;
        characterTime_ = std::chrono::nanoseconds(static_cast<long long>(characterSeconds * 1e9));
        // 3.5 characters, but a pty's scheduling jitter needs at least 2 ms; a paced line's
        // host hands over its bytes one by one from user space too, where a pause can
        // outlast far more, so a request is only taken as broken off after 20 ms.
        silence_ = std::max<Clock::duration>(
            std::chrono::milliseconds(options.pace ? 20 : 2),
            std::chrono::nanoseconds(static_cast<long long>(3.5 * characterSeconds * 1e9)));
    }

    // Serves until a stop signal, or end of stdin when it is watched. Returns the exit code.
    int Run() {
        uint8_t chunk[512];
        Clock::time_point lastByte = Clock::now();
        started_ = Clock::now();
        nextSave_ = started_ + kStateSaveInterval;
        const bool watchStdin = options_.watchStdin || options_.stepClock;
        const bool realClock = plant_.Moving() && !options_.stepClock;
        while (!stopping_) {
            pollfd fds[3] = {{pty_.master(), POLLIN, 0}, {signals_, POLLIN, 0}, {0, POLLIN, 0}};
            const nfds_t count = watchStdin ? 3 : 2;
            Clock::time_point wake = Clock::time_point::max();
            if (!scanner_.Empty()) wake = lastByte + silence_;
            if (realClock) wake = std::min(wake, started_ + (plant_.tick() + 1) * kTick);
            if (!options_.state.empty()) wake = std::min(wake, nextSave_);
            int timeoutMs = -1;
            if (wake != Clock::time_point::max()) {
                timeoutMs = static_cast<int>(std::max<long long>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count()));
            }
            const int ready = poll(fds, count, timeoutMs);
            if (ready < 0 && errno != EINTR) {
                perror("plcsim: poll");
                return 1;
            }
            if (fds[1].revents & POLLIN) TakeSignal();
            if (watchStdin && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(0, chunk, sizeof chunk);
                if (n <= 0) stopping_ = true;
                if (n > 0 && options_.stepClock) TakeCommands(chunk, static_cast<size_t>(n));
            }
            if (realClock) plant_.AdvanceTo((Clock::now() - started_) / kTick);
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(pty_.master(), chunk, sizeof chunk);
                if (n > 0) {
                    lastByte = Clock::now();
                    scanner_.Append(chunk, static_cast<size_t>(n));
                    while (auto frame = scanner_.Next()) Serve(*frame);
                }
            }
            if (!scanner_.Empty() && Clock::now() - lastByte >= silence_) {
                while (!scanner_.Empty() && !stopping_) {
                    size_t discarded = 0;
                    auto frame = scanner_.OnSilence(&discarded);
                    if (!frame) {
                        Log("discarded %zu bytes that form no request", discarded);
                        break;
                    }
                    Serve(*frame);
                }
            }
            if (!options_.state.empty() && Clock::now() >= nextSave_) {
                if (plant_.TakeChanged()) SaveState();
                nextSave_ = Clock::now() + kStateSaveInterval;
            }
        }
        return 0;
    }

    // Writes the state file; a failure is reported and the run goes on.
    bool SaveState() {
        if (options_.state.empty()) return true;
        std::string error;
        if (plcsim::SaveState(options_.state, layout_, plant_.written(), &error)) return true;
        fprintf(stderr, "plcsim: %s\n", error.c_str());
        return false;
    }

    void PrintCounts() const {
        fprintf(stderr,
                "%srequests=%llu replies=%llu dropped=%llu corrupted=%llu truncated=%llu "
                "delayed=%llu\n",
                plcsim::kStatsPrefix, counts_.requests, counts_.replies, counts_.dropped,
                counts_.corrupted, counts_.truncated, counts_.delayed);
        fflush(stderr);
    }

  private:
    __attribute__((format(printf, 2, 3))) void Log(const char *format, ...) const {
        if (options_.quiet) return;
        va_list arguments;
        va_start(arguments, format);
        fputs("plcsim ", stderr);
        vfprintf(stderr, format, arguments);
        fputc('\n', stderr);
        va_end(arguments);
    }

    // Lines on stdin with --step-clock: "time SECONDS" moves the signals' clock on to the
    // last tick at or before SECONDS and answers "plcsim time SECONDS" on stdout once the
    // memory shows that instant.
    void TakeCommands(const uint8_t *bytes, size_t length) {
        commands_.append(reinterpret_cast<const char *>(bytes), length);
        size_t end;
        while ((end = commands_.find('\n')) != std::string::npos) {
            const std::string line = commands_.substr(0, end);
            commands_.erase(0, end + 1);
            double seconds = 0;
            const bool timeLine = line.rfind("time ", 0) == 0;
            if (!timeLine || !ParseSeconds(line.c_str() + 5, &seconds)) {
                printf("plcsim refused \"%s\": the clock takes \"time SECONDS\"\n", line.c_str());
            } else {
                const int64_t tick = static_cast<int64_t>(
                    std::floor((seconds - options_.clockStart) * plcsim::kTicksPerSecond + 1e-6));
                if (tick - plant_.tick() > kLongestStep * plcsim::kTicksPerSecond) {
                    printf("plcsim refused \"%s\": the clock moves at most %d s a step\n",
                           line.c_str(), kLongestStep);
                } else if (tick < plant_.tick()) {
                    printf("plcsim refused \"%s\": the clock stands at %.1f and does not go back\n",
                           line.c_str(), plant_.Seconds(plant_.tick()));
                } else {
                    plant_.AdvanceTo(tick);
                    printf("plcsim time %.1f\n", plant_.Seconds(plant_.tick()));
                }
            }
            fflush(stdout);
        }
    }

    void TakeSignal() {
        signalfd_siginfo info{};
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGUSR1) {
                PrintCounts();
            } else {
                stopping_ = true;
            }
        }
    }

    // A draw in [0, 1) from the seeded sequence, the same on every platform.
    bool Happens(double rate) { return static_cast<double>(random_() >> 8) / 16777216.0 < rate; }

    void Serve(const plcsim::RequestFrame &frame) {
        ++counts_.requests;
        Log("rx %s %s", frame.kind == plcsim::FrameKind::Relay ? "relay" : "modbus",
            Hex(frame.bytes).c_str());
        std::vector<uint8_t> reply = controller_.Answer(frame);
        plant_.TakeWrites();
        if (reply.empty()) return;
        // Four draws a reply, whatever they decide, so one seed gives one sequence.
        const bool drop = Happens(options_.drop);
        const bool corrupt = Happens(options_.corrupt);
        const bool truncate = Happens(options_.truncate);
        const bool delay = Happens(options_.delay);
        if (drop) {
            ++counts_.dropped;
            Log("dropped the reply");
            return;
        }
        if (corrupt) {
            const size_t at = random_() % reply.size();
            reply[at] ^= static_cast<uint8_t>(1u + random_() % 255u);
            ++counts_.corrupted;
            Log("corrupted byte %zu", at);
        }
        if (truncate && reply.size() > 1) {
            reply.resize(1 + random_() % (reply.size() - 1));
            ++counts_.truncated;
            Log("truncated the reply to %zu bytes", reply.size());
        }
        if (delay) {
            ++counts_.delayed;
            Log("delaying the reply %d ms", options_.delayMs);
            if (!Wait(Clock::now() + std::chrono::milliseconds(options_.delayMs))) return;
        }
        ++counts_.replies;
        Log("tx %s", Hex(reply).c_str());
        Send(reply);
    }

    // Sleeps until the given time while still taking signals; false once told to stop.
    bool Wait(Clock::time_point until) {
        while (!stopping_) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) return true;
            pollfd fd{signals_, POLLIN, 0};
            const int ms =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            if (poll(&fd, 1, ms) > 0) TakeSignal();
        }
        return false;
    }

    void Send(const std::vector<uint8_t> &reply) {
        if (!options_.pace) {
            Write(reply.data(), reply.size());
            return;
        }
        // Each byte leaves when the line would have carried it whole: byte k
        // after k + 1 character times.
        const Clock::time_point start = Clock::now();
        size_t sent = 0;
        while (sent < reply.size()) {
            const size_t due = std::min(
                reply.size(), static_cast<size_t>((Clock::now() - start) / characterTime_));
            if (due > sent) {
                Write(reply.data() + sent, due - sent);
                sent = due;
            }
            if (sent < reply.size()) {
                const timespec pause{0, static_cast<long>(characterTime_.count())};
                nanosleep(&pause, nullptr);
            }
        }
    }

    void Write(const uint8_t *bytes, size_t length) {
        bool flushed = false;
        while (length > 0) {
            const ssize_t n = write(pty_.master(), bytes, length);
            if (n > 0) {
                bytes += n;
                length -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN && !flushed) {
                // Nobody reads the link: its queue holds only stale replies.
                tcflush(pty_.slave(), TCIFLUSH);
                flushed = true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                Log("could not write %zu reply bytes", length);
                return;
            }
        }
    }

    const Options &options_;
    Pty &pty_;
    plcsim::Controller &controller_;
    plcsim::Plant &plant_;
    const plcsim::Layout layout_;
    int signals_;
    std::mt19937 random_;
    plcsim::RequestScanner scanner_;
    Counts counts_;
    Clock::duration characterTime_{};
    Clock::duration silence_{};
    bool stopping_ = false;
    Clock::time_point started_{};
    Clock::time_point nextSave_{};
    std::string commands_;  // stdin's unfinished line
};

}  // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
    }
    if (!ParseOptions(argc, argv, &options)) return 2;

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
    Pty pty;
    if (!pty.Open(options.baud)) {
        fprintf(stderr, "plcsim: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    if (!PlaceLink(options.link, pty.slaveName())) return 1;

    Line line(options, pty, controller, plant, layout, signals);
    printf("%s%s\n", plcsim::kReadyPrefix, options.link.c_str());
    fflush(stdout);
    const int code = line.Run();
    line.SaveState();
    RemoveLink(options.link, pty.slaveName());
    line.PrintCounts();
    close(signals);
    return code;
}
