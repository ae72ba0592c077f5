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
// Requests held by a stall and replies waiting for the line, together, at most: a request
// beyond them is not heard, as a device's full buffer loses what comes.
constexpr size_t kMaxWaiting = 1024;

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
      random_(options.seed),
      stallRandom_() {
    // The stalls draw from a sequence of their own, so a seed's faults stay as they were
    // with stalls added or not.
    std::seed_seq stallSeed{options.seed, 0x5354414Cu};
    stallRandom_.seed(stallSeed);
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
        if (stalled_) wake = std::min(wake, stallEnd_);
        wake = std::min({wake, NextSend(), transport_.WakeBy()});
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
        HostChange change = HostChange::None;
        const size_t n = transport_.Take(fds + line, chunk, sizeof chunk, &change);
        if (change != HostChange::None) ForgetHost(change);
        if (n > 0) {
            lastByte = Clock::now();
            lastArrival_ = lastByte;
            scanner_.Append(chunk, n);
            while (auto frame = scanner_.Next()) Recognise(*frame);
        }
        while (auto frame = transport_.NextRequest()) Recognise(*frame);
        if (!scanner_.Empty() && Clock::now() - lastByte >= silence_) {
            while (!scanner_.Empty() && !stopping_) {
                size_t discarded = 0;
                auto frame = scanner_.OnSilence(&discarded);
                if (!frame) {
                    Log("discarded %zu bytes that form no request", discarded);
                    break;
                }
                Recognise(*frame);
            }
        }
        // Requests are judged as they are cut, before any reply due goes out: one that
        // came while a late reply still waited was not heard, however late this loop is.
        if (stalled_ && Clock::now() >= stallEnd_) EndStall();
        SendDue();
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
            "delayed=%llu ignored=%llu stalls=%llu queued=%llu abandoned=%llu stuck=%llu\n",
            kStatsPrefix, counts_.requests, counts_.replies, counts_.dropped, counts_.corrupted,
            counts_.truncated, counts_.delayed, counts_.ignored, counts_.stalls, counts_.queued,
            counts_.abandoned, counts_.stuck);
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

// A draw in [0, 1) from a seeded sequence, the same on every platform.
bool RunLoop::Happens(std::mt19937 &random, double rate) {
    return static_cast<double>(random() >> 8) / 16777216.0 < rate;
}

void RunLoop::Recognise(const RequestFrame &frame) {
    ++counts_.requests;
    Log("rx %s %s", frame.kind == FrameKind::Relay ? "relay" : "modbus", Hex(frame.bytes).c_str());
    // On a serial line the reply starts only once the request has crossed the wire and
    // the end-of-frame silence has passed; a host writes the request whole into the
    // pseudo-terminal, so that time is counted from when its bytes came.
    const Clock::time_point earliest =
        options_.pace
            ? lastArrival_ + characterTime_ * static_cast<long>(frame.bytes.size()) + silence_
            : Clock::time_point::min();
    // A controller working on a late reply hears nothing of the line, as an RS-485
    // station busy with a request does not listen; a host that repeats meanwhile gets
    // the one late reply.
    if (lateWaiting_ > 0) {
        ++counts_.ignored;
        Log("ignored the request: the controller is busy with a late reply");
        return;
    }
    if (held_.size() + outgoing_.size() >= kMaxWaiting) {
        ++counts_.ignored;
        Log("ignored the request: %zu wait already", kMaxWaiting);
        return;
    }
    if (!stalled_ && options_.stall > 0 && Happens(stallRandom_, options_.stall)) {
        const uint32_t span = static_cast<uint32_t>(options_.stallMaxMs - options_.stallMinMs);
        const int ms = options_.stallMinMs + static_cast<int>(stallRandom_() % (span + 1u));
        stalled_ = true;
        stallEnd_ = Clock::now() + std::chrono::milliseconds(ms);
        ++counts_.stalls;
        Log("stalling %d ms", ms);
    }
    // A stall hears everything and answers nothing until it ends, as a device server or
    // a controller that queues what it receives.
    if (stalled_) {
        held_.push_back({frame, earliest});
        ++counts_.queued;
        Log("held until the stall ends");
        return;
    }
    Answer(frame, earliest);
}

void RunLoop::Answer(const RequestFrame &frame, Clock::time_point earliest) {
    std::vector<uint8_t> reply = controller_.Answer(frame);
    plant_.TakeWrites();
    if (reply.empty()) return;
    // Four draws a reply, whatever they decide, so one seed gives one sequence.
    const bool drop = Happens(random_, options_.drop);
    const bool corrupt = Happens(random_, options_.corrupt);
    const bool truncate = Happens(random_, options_.truncate);
    const bool delay = Happens(random_, options_.delay);
    if (drop) {
        ++counts_.dropped;
        Log("dropped the reply");
        return;
    }
    Outgoing out;
    out.label.tag = frame.tag;
    if (corrupt && transport_.FramesItsOwn()) {
        // Modbus TCP carries the reply whole and checked by TCP: what can go wrong is
        // its header, which names the transaction, the protocol and the unit.
        static const char *const kFields[] = {"transaction id", "protocol id", "unit id"};
        const uint32_t field = random_() % 3u;
        out.label.damagedField = field + 1;
        out.label.damage = static_cast<uint8_t>(1u + random_() % 255u);
        ++counts_.corrupted;
        Log("corrupted the reply's %s", kFields[field]);
    } else if (corrupt) {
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
    out.bytes = std::move(reply);
    out.notBefore = std::max(Clock::now(), earliest);
    if (delay) {
        ++counts_.delayed;
        Log("delaying the reply %d ms", options_.delayMs);
        out.notBefore =
            std::max(Clock::now() + std::chrono::milliseconds(options_.delayMs), earliest);
        out.late = true;
        ++lateWaiting_;
    }
    outgoing_.push_back(std::move(out));
}

void RunLoop::EndStall() {
    stalled_ = false;
    Log("the stall is over: answering %zu held requests", held_.size());
    std::deque<Held> held;
    held.swap(held_);
    for (const Held &request : held) Answer(request.frame, request.earliest);
}

void RunLoop::ForgetHost(HostChange change) {
    switch (change) {
        case HostChange::Arrived:
            Log("a new host took the line");
            break;
        case HostChange::Left:
            Log("the host left the line");
            break;
        case HostChange::Stuck:
            ++counts_.stuck;
            Log("let the host go: it took no reply byte for %lld ms",
                static_cast<long long>(Transport::kStuckHostTimeout.count()));
            break;
        case HostChange::None:
            return;
    }
    if (!scanner_.Empty()) {
        Log("discarded the previous host's unfinished request");
        scanner_ = RequestScanner();
    }
    // The new host finds a fresh line: nothing held, no reply waiting, no stall and no
    // late reply under way. A reply cut off half sent was counted as sent.
    const auto unsent = std::count_if(outgoing_.begin(), outgoing_.end(),
                                      [](const Outgoing &reply) { return !reply.started; });
    const size_t abandoned = held_.size() + static_cast<size_t>(unsent);
    if (abandoned > 0) Log("abandoned %zu replies meant for the host before", abandoned);
    counts_.abandoned += abandoned;
    held_.clear();
    outgoing_.clear();
    lateWaiting_ = 0;
    stalled_ = false;
}

RunLoop::Clock::time_point RunLoop::StartOf(const Outgoing &reply) const {
    // Replies on a paced line keep the end-of-frame silence between them.
    return options_.pace ? std::max(reply.notBefore, lineFree_ + silence_) : reply.notBefore;
}

RunLoop::Clock::time_point RunLoop::NextSend() const {
    if (outgoing_.empty()) return Clock::time_point::max();
    const Outgoing &reply = outgoing_.front();
    return reply.started ? reply.nextSlice : StartOf(reply);
}

// A paced reply leaves in slices of time: each write holds the bytes the line would have
// carried whole by then, the writes a slice apart and the last at the reply's end. A
// 255-byte reply at 115200 baud is 7 writes, not 255.
void RunLoop::SendDue() {
    const Clock::time_point now = Clock::now();
    while (!outgoing_.empty()) {
        Outgoing &reply = outgoing_.front();
        const size_t size = reply.bytes.size();
        if (!reply.started) {
            if (now < StartOf(reply)) return;
            reply.started = true;
            reply.start = now;
            reply.nextSlice =
                std::min(now + characterTime_ * static_cast<long>(size), now + replySlice_);
            ++counts_.replies;
            Log("tx %s", Hex(reply.bytes).c_str());
        }
        if (options_.pace) {
            const Clock::time_point end = reply.start + characterTime_ * static_cast<long>(size);
            if (now < reply.nextSlice) return;
            const size_t due =
                now >= end
                    ? size
                    : std::min(size, static_cast<size_t>((now - reply.start) / characterTime_));
            if (due > reply.sent) {
                Write(reply.bytes.data() + reply.sent, due - reply.sent, reply.label);
                reply.sent = due;
            }
            if (reply.sent < size) {
                reply.nextSlice = std::min(end, reply.nextSlice + replySlice_);
                return;
            }
            lineFree_ = end;
        } else {
            Write(reply.bytes.data(), size, reply.label);
        }
        if (reply.late) --lateWaiting_;
        outgoing_.pop_front();
    }
}

void RunLoop::Write(const uint8_t *bytes, size_t length, const ReplyLabel &label) {
    if (!transport_.Write(bytes, length, label)) Log("could not write %zu reply bytes", length);
}

}  // namespace plcsim
