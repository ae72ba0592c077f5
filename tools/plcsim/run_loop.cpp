#include "run_loop.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "plcsim_pattern.h"

namespace plcsim {
namespace {

constexpr auto kStateSaveInterval = std::chrono::seconds(5);
// Every signal is brought to each tick of a step in turn: a day's steps take a moment.
constexpr int kLongestStep = 86400;
constexpr auto kTick = std::chrono::milliseconds(1000 / kTicksPerSecond);
// A paced reply's bytes go out this far apart at most above 19200 baud: a host waits
// that long between pieces of a reply on this line, and a reply of 125 registers costs
// a handful of writes. At 19200 baud and below the pieces go two characters apart, so
// that a scheduling pause on top still keeps the gap under the 3.5 characters that end
// a frame on a real line (4 ms at 9600 baud).
constexpr auto kReplySlice = std::chrono::milliseconds(4);
constexpr int kReplySliceCharacters = 2;

// Sleeps to an instant of the steady clock, CLOCK_MONOTONIC on this system.
void SleepUntil(RunLoop::Clock::time_point when) {
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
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

}  // namespace

RunLoop::RunLoop(const Options &options, Transport &transport, Controller &controller, Plant &plant,
                 Layout layout, int signals)
    : options_(options),
      transport_(transport),
      controller_(controller),
      plant_(plant),
      layout_(std::move(layout)),
      signals_(signals),
      random_(options.seed) {
    const double characterSeconds = static_cast<double>(kBitsPerCharacter) / options.baud;
    characterTime_ = std::chrono::nanoseconds(static_cast<long long>(characterSeconds * 1e9));
    // A request ends at 3.5 characters of silence, and at 1.75 ms above 19200 baud, as
    // Modbus RTU fixes it: bytes that pause longer inside a request are thrown away.
    silence_ = options.baud > 19200 ? Clock::duration(std::chrono::microseconds(1750))
                                    : Clock::duration(std::chrono::nanoseconds(
                                          static_cast<long long>(3.5 * characterSeconds * 1e9)));
    replySlice_ = options.baud > 19200 ? Clock::duration(kReplySlice)
                                       : Clock::duration(characterTime_ * kReplySliceCharacters);
}

// Serves until a stop signal, or end of stdin when it is watched. Returns the exit code.
int RunLoop::Run() {
    uint8_t chunk[512];
    Clock::time_point lastByte = Clock::now();
    started_ = Clock::now();
    nextSave_ = started_ + kStateSaveInterval;
    const bool watchStdin = options_.watchStdin || options_.stepClock;
    const bool realClock = plant_.Moving() && !options_.stepClock;
    while (!stopping_) {
        // The signals, stdin when watched, then the transport's own.
        pollfd fds[2 + Transport::kMaxDescriptors] = {{signals_, POLLIN, 0}, {0, POLLIN, 0}};
        const int line = watchStdin ? 2 : 1;
        const nfds_t count = static_cast<nfds_t>(line + transport_.Descriptors(fds + line));
        Clock::time_point wake = Clock::time_point::max();
        if (!scanner_.Empty()) wake = lastByte + silence_;
        if (realClock) wake = std::min(wake, started_ + (plant_.tick() + 1) * kTick);
        if (!options_.state.empty()) wake = std::min(wake, nextSave_);
        // To the nanosecond: a request's silence is shorter than a millisecond's rounding.
        timespec timeout{};
        if (wake != Clock::time_point::max()) {
            const long long ns = std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now()).count());
            timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        const int ready =
            ppoll(fds, count, wake == Clock::time_point::max() ? nullptr : &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            perror("plcsim: poll");
            return 1;
        }
        if (fds[0].revents & POLLIN) TakeSignal();
        if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = read(0, chunk, sizeof chunk);
            if (n <= 0) stopping_ = true;
            if (n > 0 && options_.stepClock) TakeCommands(chunk, static_cast<size_t>(n));
        }
        if (realClock) plant_.AdvanceTo((Clock::now() - started_) / kTick);
        bool newHost = false;
        const size_t n = transport_.Take(fds + line, chunk, sizeof chunk, &newHost);
        if (newHost && !scanner_.Empty()) {
            Log("discarded the previous host's unfinished request");
            scanner_ = RequestScanner();
        }
        if (n > 0) {
            lastByte = Clock::now();
            lastArrival_ = lastByte;
            scanner_.Append(chunk, n);
            while (auto frame = scanner_.Next()) Serve(*frame);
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
bool RunLoop::SaveState() {
    if (options_.state.empty()) return true;
    std::string error;
    if (plcsim::SaveState(options_.state, layout_, plant_.written(), &error)) return true;
    fprintf(stderr, "plcsim: %s\n", error.c_str());
    return false;
}

void RunLoop::PrintCounts() const {
    fprintf(stderr,
            "%srequests=%llu replies=%llu dropped=%llu corrupted=%llu truncated=%llu "
            "delayed=%llu\n",
            kStatsPrefix, counts_.requests, counts_.replies, counts_.dropped, counts_.corrupted,
            counts_.truncated, counts_.delayed);
    fflush(stderr);
}

void RunLoop::Log(const char *format, ...) const {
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
void RunLoop::TakeCommands(const uint8_t *bytes, size_t length) {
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
                std::floor((seconds - options_.clockStart) * kTicksPerSecond + 1e-6));
            if (tick - plant_.tick() > kLongestStep * kTicksPerSecond) {
                printf("plcsim refused \"%s\": the clock moves at most %d s a step\n", line.c_str(),
                       kLongestStep);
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

void RunLoop::TakeSignal() {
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
bool RunLoop::Happens(double rate) {
    return static_cast<double>(random_() >> 8) / 16777216.0 < rate;
}

void RunLoop::Serve(const RequestFrame &frame) {
    ++counts_.requests;
    Log("rx %s %s", frame.kind == FrameKind::Relay ? "relay" : "modbus", Hex(frame.bytes).c_str());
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
    Send(reply, frame.bytes.size());
}

// Sleeps until the given time while still taking signals; false once told to stop.
bool RunLoop::Wait(Clock::time_point until) {
    while (!stopping_) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        pollfd fd{signals_, POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (poll(&fd, 1, ms) > 0) TakeSignal();
    }
    return false;
}

void RunLoop::Send(const std::vector<uint8_t> &reply, size_t requestBytes) {
    if (!options_.pace) {
        Write(reply.data(), reply.size());
        return;
    }
    // On a serial line the reply starts only once the request has crossed the wire
    // and the end-of-frame silence has passed; a host writes the request whole into
    // the pseudo-terminal, so that time is waited out here, from when its bytes came.
    // The reply then leaves in slices of time: each write holds the bytes the line
    // would have carried whole by then, the writes a slice apart and the last at the
    // reply's end. A 255-byte reply at 115200 baud is 7 writes, not 255.
    const Clock::time_point start = std::max(
        Clock::now(), lastArrival_ + characterTime_ * static_cast<long>(requestBytes) + silence_);
    const Clock::time_point end = start + characterTime_ * static_cast<long>(reply.size());
    Clock::time_point next = start;
    size_t sent = 0;
    while (sent < reply.size()) {
        next = std::min(end, next + replySlice_);
        SleepUntil(next);
        const Clock::time_point now = Clock::now();
        const size_t due =
            now >= end
                ? reply.size()
                : std::min(reply.size(), static_cast<size_t>((now - start) / characterTime_));
        if (due > sent) {
            Write(reply.data() + sent, due - sent);
            sent = due;
        }
    }
}

void RunLoop::Write(const uint8_t *bytes, size_t length) {
    if (!transport_.Write(bytes, length)) Log("could not write %zu reply bytes", length);
}

}  // namespace plcsim
