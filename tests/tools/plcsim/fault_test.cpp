// Fault injection on plcsim's replies: each kind at rate 1 has its effect and is counted,
// a seed repeats its sequence, and pacing spreads a reply over its wire time.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/plcsim_process.h"

namespace {

using plcsim_test::Bytes;
using plcsim_test::Collect;
using plcsim_test::CrcHolds;
using plcsim_test::Exchange;
using plcsim_test::Master;
using plcsim_test::OpenMaster;
using plcsim_test::PlcsimProcess;
using plcsim_test::SeedRegisterReply;
using plcsim_test::WithCrc;
using Clock = std::chrono::steady_clock;

const Bytes kRequest = WithCrc({1, 3, 0x9C, 0x40, 0, 4});
const Bytes kCleanReply = SeedRegisterReply(1, 40000, 4);  // 13 bytes

enum class Effect { None, Dropped, Corrupted, Truncated, Delayed };

struct FaultCase {
    const char *name;
    std::vector<std::string> arguments;
    Effect effect;
};

const FaultCase kFaults[] = {
    {"NoFaults", {}, Effect::None},
    {"Drop", {"--drop", "1"}, Effect::Dropped},
    {"Corrupt", {"--corrupt", "1.0"}, Effect::Corrupted},
    {"Truncate", {"--truncate", "1"}, Effect::Truncated},
    {"Delay", {"--delay", "1", "--delay-ms", "400"}, Effect::Delayed},
};

// Names the case in test output.
void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

size_t DifferingBytes(const Bytes &a, const Bytes &b) {
    size_t differing = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) differing += a[i] != b[i];
    return differing;
}

TEST_P(FaultInjection, EveryReplyAtRateOne) {
    const FaultCase &c = GetParam();
    std::vector<std::string> arguments{"--quiet"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    PlcsimProcess sim(arguments);
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    constexpr int kRequests = 3;
    for (int i = 0; i < kRequests; ++i) {
        const Bytes reply = Exchange(master.get(), kRequest, kCleanReply.size(), 200);
        switch (c.effect) {
            case Effect::None:
                EXPECT_EQ(reply, kCleanReply);
                break;
            case Effect::Dropped:
                EXPECT_TRUE(Collect(master.get(), 1, 100).empty());
                EXPECT_TRUE(reply.empty());
                break;
            case Effect::Corrupted:
                ASSERT_EQ(reply.size(), kCleanReply.size());
                EXPECT_EQ(DifferingBytes(reply, kCleanReply), 1u);
                EXPECT_FALSE(CrcHolds(reply));
                break;
            case Effect::Truncated: {
                EXPECT_TRUE(Collect(master.get(), 1, 100).empty()) << "nothing follows the cut";
                ASSERT_GE(reply.size(), 1u);
                ASSERT_LT(reply.size(), kCleanReply.size());
                EXPECT_EQ(reply, Bytes(kCleanReply.begin(), kCleanReply.begin() + reply.size()));
                break;
            }
            case Effect::Delayed: {
                EXPECT_TRUE(reply.empty()) << "nothing within 200 ms";
                EXPECT_EQ(Collect(master.get(), kCleanReply.size(), 1000), kCleanReply);
                break;
            }
        }
    }
    EXPECT_EQ(sim.Stop(), 0);
    const auto counts = sim.Counts();
    EXPECT_EQ(counts.requests, kRequests);
    EXPECT_EQ(counts.replies, c.effect == Effect::Dropped ? 0 : kRequests);
    EXPECT_EQ(counts.dropped, c.effect == Effect::Dropped ? kRequests : 0);
    EXPECT_EQ(counts.corrupted, c.effect == Effect::Corrupted ? kRequests : 0);
    EXPECT_EQ(counts.truncated, c.effect == Effect::Truncated ? kRequests : 0);
    EXPECT_EQ(counts.delayed, c.effect == Effect::Delayed ? kRequests : 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, FaultInjection, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The replies of sixteen requests, as the master saw them; a wait long enough for a
// loaded machine, since a late reply would read as a dropped one.
std::vector<Bytes> RunWithSeed(const std::string &seed) {
    PlcsimProcess sim({"--quiet", "--corrupt", "0.5", "--drop", "0.2", "--seed", seed});
    std::vector<Bytes> replies;
    if (!sim.started()) return replies;
    Master master = OpenMaster(sim.link(), 1);
    if (!master) return replies;
    for (int i = 0; i < 16; ++i) {
        replies.push_back(Exchange(master.get(), kRequest, kCleanReply.size(), 250));
    }
    return replies;
}

TEST(FaultSequence, ASeedRepeatsItsSequence) {
    const std::vector<Bytes> first = RunWithSeed("7");
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(RunWithSeed("7"), first);
    size_t clean = 0, dropped = 0;
    for (const Bytes &reply : first) {
        clean += reply == kCleanReply;
        dropped += reply.empty();
    }
    EXPECT_GT(clean, 0u);
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(clean + dropped, first.size()) << "some replies corrupted";
    EXPECT_NE(RunWithSeed("8"), first);
}

// 125 registers are a 255-byte reply: 292 ms of line at 9600 baud, 11 bits a character.
TEST(Pacing, SpreadsAReplyOverItsWireTime) {
    PlcsimProcess sim({"--quiet", "--pace", "--baud", "9600"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    const Bytes request = WithCrc({1, 3, 0, 0, 0, 125});
    const auto sent = Clock::now();
    const Bytes reply = Exchange(master.get(), request, 255, 3000);
    const auto took = Clock::now() - sent;
    EXPECT_EQ(reply, SeedRegisterReply(1, 0, 125));
    EXPECT_GE(took, std::chrono::milliseconds(250));
}

// Both 125 registers paced at 115200 baud: 24 ms of line, handed over in slices of time.
// A reader may take two slices at once, never see a slice split into many pieces.
TEST(Pacing, AReplyComesInSlicesNotAByteAtATime) {
    PlcsimProcess sim({"--quiet", "--pace"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    const int fd = modbus_get_socket(master.get());
    const Bytes request = WithCrc({1, 3, 0, 0, 0, 125});
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const auto sent = Clock::now();
    Bytes reply;
    int pieces = 0;
    while (reply.size() < 255) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 3000), 0) << "the reply stopped after " << reply.size() << " bytes";
        uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        reply.insert(reply.end(), chunk, chunk + n);
        ++pieces;
    }
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(20));
    EXPECT_EQ(reply, SeedRegisterReply(1, 0, 125));
    EXPECT_LE(pieces, 12) << "a byte or a few a write";
}

// One character of 11 bits at `baud`.
std::chrono::nanoseconds Characters(double characters, int baud) {
    return std::chrono::nanoseconds(static_cast<long long>(characters * 11e9 / baud));
}

// Paced, the first reply byte comes once the request has crossed the wire and the
// end-of-frame silence after it has passed: no sooner than the request's 8 characters
// and 3.5 more after it was written whole into the pseudo-terminal.
TEST(Pacing, TheReplyWaitsForTheRequestsWireTimeAndTheSilence) {
    for (int baud : {9600, 1200}) {
        SCOPED_TRACE(baud);
        PlcsimProcess sim({"--quiet", "--pace", "--baud", std::to_string(baud)});
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        const int fd = modbus_get_socket(master.get());
        const auto written = Clock::now();
        ASSERT_EQ(write(fd, kRequest.data(), kRequest.size()),
                  static_cast<ssize_t>(kRequest.size()));
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0) << "no reply";
        EXPECT_GE(Clock::now() - written, Characters(kRequest.size() + 3.5, baud));
        EXPECT_EQ(Collect(master.get(), kCleanReply.size(), 5000), kCleanReply);
    }
}

// A 125-register reply paced at 9600 baud (255 bytes, 292 ms of line) comes in pieces
// closer together than the 3.5 characters (4 ms) that end a frame on a real line, so a
// host with a real line's end of frame (5 ms) reads it whole. plcsim and this reader
// are programs on a machine that may be busy, where a pause of either stretches a gap
// now and then: the typical gap, the median of them all, is what is held, not every one.
TEST(Pacing, ALongReplyAt9600ComesInPiecesCloserThanAFramesEnd) {
    PlcsimProcess sim({"--quiet", "--pace", "--baud", "9600"});
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    Master master = OpenMaster(sim.link(), 1);
    ASSERT_TRUE(master);
    const int fd = modbus_get_socket(master.get());
    const Bytes request = WithCrc({1, 3, 0, 0, 0, 125});
    const Bytes whole = SeedRegisterReply(1, 0, 125);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Bytes reply;
    std::vector<Clock::duration> gaps;
    Clock::time_point last{};
    while (reply.size() < whole.size()) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0) << "the reply stopped after " << reply.size() << " bytes";
        uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        const Clock::time_point now = Clock::now();
        if (!reply.empty()) gaps.push_back(now - last);
        last = now;
        reply.insert(reply.end(), chunk, chunk + n);
    }
    EXPECT_EQ(reply, whole);
    ASSERT_GE(gaps.size(), 10u) << "a reply of 292 ms in a few pieces";
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], Characters(3.5, 9600)) << "the median gap of " << gaps.size();
}

// At 9600 baud 3.5 characters are 4.0 ms: a request written in two pieces, with a
// pause of 2.5 characters (2.9 ms) between them, is one request. The pause is kept by the clock,
// not a sleep; a try whose two writes took more than 3 characters from the first's start to the
// second's end tells nothing and is made again with a fresh plcsim. Five tries must be answered:
// plcsim may take the first part late, which hides a silence judged too short in one try but hardly
// in five. The pseudo-terminal hands bytes over through a kernel worker, which a busy machine may
// hold back past the writes' own times: one try of the five may break that way, and is said; a
// second one fails the test.
TEST(RequestFraming, APauseOfTwoAndAHalfCharactersAt9600KeepsTheRequestWhole) {
    const auto pause = Characters(2.5, 9600);
    constexpr int kTries = 5;
    int whole = 0, broken = 0;
    for (int attempt = 0; attempt < 60 && whole < kTries && broken < 2; ++attempt) {
        PlcsimProcess sim({"--baud", "9600", "--quiet"});
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        const int fd = modbus_get_socket(master.get());
        const auto firstWrite = Clock::now();
        ASSERT_EQ(write(fd, kRequest.data(), 3), 3);
        const auto firstPart = Clock::now();
        while (Clock::now() - firstPart < pause) {
        }
        ASSERT_EQ(write(fd, kRequest.data() + 3, kRequest.size() - 3),
                  static_cast<ssize_t>(kRequest.size() - 3));
        if (Clock::now() - firstWrite > Characters(3, 9600)) continue;
        if (Collect(master.get(), kCleanReply.size(), 5000) == kCleanReply) {
            ++whole;
            EXPECT_EQ(sim.Stop(), 0);
            EXPECT_EQ(sim.Counts().requests, 1);
        } else {
            ++broken;
            std::printf("try %d: the request was broken; its parts came apart on the way\n",
                        whole + broken);
        }
    }
    EXPECT_EQ(whole, kTries) << broken << " tries broken";
}

// A request ends at 3.5 characters of silence (1.75 ms above 19200 baud), paced or not:
// a pause inside the silence keeps the request whole, a longer one breaks it off and its
// bytes are thrown away, as on a real line. At 50 baud 3.5 characters are 770 ms, at 300
// baud 128 ms: far more than the short pause, however loaded the machine. After a long
// pause the rest is sent once plcsim has said it threw the first bytes away: on a busy
// machine plcsim may not run during the pause at all, and then it finds the whole
// request waiting, with no silence to see.
struct RequestPause {
    const char *name;
    int baud;
    int pauseMs;
    bool paced;
    bool answered;
};

const RequestPause kPauses[] = {
    {"ShortPauseAt50Baud", 50, 10, false, true},
    {"ShortPauseAt300BaudPaced", 300, 10, true, true},
    {"LongPauseAt115200", 115200, 50, false, false},
    {"LongPauseAt115200Paced", 115200, 50, true, false},
    {"LongPauseAt9600", 9600, 50, false, false},
};

TEST(RequestFraming, APauseInsideARequest) {
    for (const RequestPause &c : kPauses) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--baud", std::to_string(c.baud)};
        if (c.answered) arguments.push_back("--quiet");
        if (c.paced) arguments.push_back("--pace");
        PlcsimProcess sim(arguments);
        ASSERT_TRUE(sim.started()) << sim.ErrorText();
        Master master = OpenMaster(sim.link(), 1);
        ASSERT_TRUE(master);
        const int fd = modbus_get_socket(master.get());
        ASSERT_EQ(write(fd, kRequest.data(), 3), 3);
        usleep(static_cast<useconds_t>(c.pauseMs) * 1000);
        if (!c.answered) {
            ASSERT_TRUE(sim.WaitForErrorText("discarded 3 bytes that form no request", 10000))
                << sim.ErrorText();
        }
        ASSERT_EQ(write(fd, kRequest.data() + 3, kRequest.size() - 3),
                  static_cast<ssize_t>(kRequest.size() - 3));
        // A paced 13-byte reply at 300 baud takes 0.5 s of line; a request wrongly taken
        // whole is answered within a few milliseconds.
        const Bytes reply = Collect(master.get(), kCleanReply.size(), c.answered ? 5000 : 300);
        EXPECT_EQ(reply, c.answered ? kCleanReply : Bytes{});
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_EQ(sim.Counts().requests, c.answered ? 1 : 0);
    }
}

}  // namespace
