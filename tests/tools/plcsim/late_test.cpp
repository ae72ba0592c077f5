// Late replies and stalls on each kind of line plcsim serves (a pty and TCP, paced or
// not): a delayed reply leaves no sooner than its delay and the controller hears nothing
// meanwhile; a stall holds what it receives and answers all of it afterwards, in order,
// each request its own right reply. Times are bounded from below only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "line_end.h"
#include "plcsim_pattern.h"
#include "support/plcsim_process.h"

namespace plcsim_test {
namespace {

using Clock = std::chrono::steady_clock;

Bytes Joined(const std::vector<Bytes> &frames) {
    Bytes all;
    for (const Bytes &frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

struct Line {
    const char *name;
    std::vector<std::string> arguments;
};

const Line kLines[] = {
    {"Pty", {}},
    {"PacedPty", {"--pace"}},
    {"Tcp", {"--listen", "tcp://127.0.0.1:0"}},
    {"PacedTcp", {"--listen", "tcp://127.0.0.1:0", "--pace"}},
};

void PrintTo(const Line &line, std::ostream *os) {
    *os << line.name;
}

class OnEachLine : public ::testing::TestWithParam<Line> {
  protected:
    // plcsim on this test's line with the faults given, and a host's end of it.
    void Start(std::vector<std::string> faults) {
        faults.insert(faults.end(), GetParam().arguments.begin(), GetParam().arguments.end());
        sim_ = std::make_unique<PlcsimProcess>(faults);
        ASSERT_TRUE(sim_->started()) << sim_->ErrorText();
        line_ = LineEnd::Open(sim_->link());
        ASSERT_TRUE(line_) << sim_->link();
    }
    InjectionCounts Stop() {
        EXPECT_EQ(sim_->Stop(), 0);
        return sim_->Counts();
    }

    std::unique_ptr<PlcsimProcess> sim_;
    std::unique_ptr<LineEnd> line_;
};

TEST_P(OnEachLine, ADelayedReplyLeavesNoSoonerThanItsDelay) {
    constexpr int kDelayMs = 500;
    ASSERT_NO_FATAL_FAILURE(
        Start({"--quiet", "--delay", "1", "--delay-ms", std::to_string(kDelayMs)}));
    const uint16_t addresses[] = {40000, 20100, 7};
    for (uint16_t address : addresses) {
        SCOPED_TRACE(address);
        const Bytes expected = SeedRegisterReply(1, address, 3);
        const auto sent = Clock::now();
        ASSERT_TRUE(line_->Send(ReadRegisters(1, address, 3)));
        long long firstByteMs = 0;
        EXPECT_EQ(line_->Reply(expected.size(), sent, &firstByteMs), expected);
        EXPECT_GE(firstByteMs, kDelayMs);
    }
    const InjectionCounts counts = Stop();
    EXPECT_EQ(counts.requests, 3);
    EXPECT_EQ(counts.delayed, 3);
    EXPECT_EQ(counts.replies, 3);
    EXPECT_EQ(counts.ignored, 0);
}

// Two requests in one write: the second reaches the controller while the first one's
// reply is late, and is not heard. The next request after the late reply is answered,
// and its reply is the next thing on the line: nothing was kept for the second.
TEST_P(OnEachLine, TheControllerHearsNothingWhileALateReplyWaits) {
    constexpr int kDelayMs = 400;
    ASSERT_NO_FATAL_FAILURE(
        Start({"--quiet", "--delay", "1", "--delay-ms", std::to_string(kDelayMs)}));
    const auto sent = Clock::now();
    ASSERT_TRUE(line_->Send(Joined({ReadRegisters(1, 100, 2), ReadRegisters(1, 200, 4)})));
    EXPECT_EQ(line_->Collect(9, kReplyWaitMs), SeedRegisterReply(1, 100, 2));
    EXPECT_GE(MsSince(sent), kDelayMs);
    ASSERT_TRUE(line_->Send(ReadRegisters(1, 300, 4)));
    EXPECT_EQ(line_->Collect(13, kReplyWaitMs), SeedRegisterReply(1, 300, 4))
        << "the reply to the third request, not one to the second";
    const InjectionCounts counts = Stop();
    EXPECT_EQ(counts.requests, 3);
    EXPECT_EQ(counts.ignored, 1);
    EXPECT_EQ(counts.delayed, 2);
    EXPECT_EQ(counts.replies, 2);
}

// What a stall holds, in the order sent: reads, a write and a read that sees it, both
// stations, coils and area 10. Each reply is the one its request gets on a quiet line.
struct Held {
    Bytes request;
    Bytes reply;
};

std::vector<Held> HeldRequests() {
    const Bytes write = WithCrc({1, 6, 0x9C, 0x40, 0x12, 0x34});  // 40000 := 0x1234
    Bytes afterWrite = SeedRegisterReply(1, 40000, 2);
    afterWrite = WithCrc({1, 3, 4, 0x12, 0x34, afterWrite[5], afterWrite[6]});
    Bytes coils{2, 1, 2, 0, 0};
    for (int bit = 0; bit < 16; ++bit)
        if (plcsim::CoilSeed(2, bit)) coils[3 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    const uint32_t dword = plcsim::DWordSeed(2, 0);
    return {
        {ReadRegisters(1, 40000, 2), SeedRegisterReply(1, 40000, 2)},
        {write, write},
        {ReadRegisters(1, 40000, 2), afterWrite},
        {WithCrc({2, 1, 0, 0, 0, 16}), WithCrc(coils)},
        {ReadRegisters(2, plcsim::kDWordBase, 1),
         WithCrc({2, 3, 4, static_cast<uint8_t>((dword >> 8) & 0xFF),
                  static_cast<uint8_t>(dword & 0xFF), static_cast<uint8_t>(dword >> 24),
                  static_cast<uint8_t>((dword >> 16) & 0xFF)})},
    };
}

// Every request the stall receives, in one write or one at a time while it holds them,
// is answered after it: the first reply no sooner than the stall's length, then all of
// them in order. Every request begins a stall when none is under way (rate 1), so one
// that came after the stall ended would begin another and still be answered in order.
TEST_P(OnEachLine, AStallAnswersWhatItHeldInOrder) {
    constexpr int kStallMs = 600;
    const std::vector<Held> held = HeldRequests();
    Bytes replies;
    for (const Held &h : held) replies.insert(replies.end(), h.reply.begin(), h.reply.end());
    for (bool oneWrite : {true, false}) {
        SCOPED_TRACE(oneWrite ? "in one write" : "one request a write");
        ASSERT_NO_FATAL_FAILURE(Start({"--quiet", "--stations", "1,2", "--stall", "1", "--stall-ms",
                                       std::to_string(kStallMs)}));
        const auto sent = Clock::now();
        if (oneWrite) {
            Bytes all;
            for (const Held &h : held) all.insert(all.end(), h.request.begin(), h.request.end());
            ASSERT_TRUE(line_->Send(all));
        } else {
            long count = 0;
            for (const Held &h : held) {
                ASSERT_TRUE(line_->Send(h.request));
                ++count;
                CountsWhen(*sim_, [&](const InjectionCounts &c) { return c.queued >= count; });
            }
        }
        long long firstByteMs = 0;
        EXPECT_EQ(line_->Reply(replies.size(), sent, &firstByteMs), replies);
        EXPECT_GE(firstByteMs, kStallMs) << "the first reply's first byte";
        const InjectionCounts counts = Stop();
        EXPECT_EQ(counts.requests, 5);
        EXPECT_EQ(counts.queued, 5);
        EXPECT_GE(counts.stalls, 1);
        EXPECT_EQ(counts.replies, 5);
        EXPECT_EQ(counts.ignored, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, OnEachLine, ::testing::ValuesIn(kLines),
                         [](const auto &info) { return std::string(info.param.name); });

// Exchanges one after the other on a line that stalls at random: every reply right,
// the stalls' lengths (from the log) within MIN-MAX and the same for the same seed, and
// the run no shorter than they add up to.
struct StallRun {
    std::vector<int> stalls;
    long long ms = 0;
};

StallRun RunStalls(const std::string &seed) {
    constexpr int kExchanges = 12;
    StallRun run;
    PlcsimProcess sim({"--stall", "0.5", "--stall-ms", "100-300", "--seed", seed});
    EXPECT_TRUE(sim.started()) << sim.ErrorText();
    auto line = LineEnd::Open(sim.link());
    EXPECT_TRUE(line);
    if (!sim.started() || !line) return run;
    const auto began = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
        const uint16_t address = static_cast<uint16_t>(1000 + 10 * i);
        EXPECT_TRUE(line->Send(ReadRegisters(1, address, 2)));
        EXPECT_EQ(line->Collect(9, kReplyWaitMs), SeedRegisterReply(1, address, 2)) << i;
    }
    run.ms = MsSince(began);
    EXPECT_EQ(sim.Stop(), 0);
    const std::string text = sim.ErrorText();
    const std::regex stalling("plcsim stalling (\\d+) ms");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), stalling);
         m != std::sregex_iterator(); ++m)
        run.stalls.push_back(std::stoi((*m)[1]));
    EXPECT_EQ(sim.Counts().stalls, static_cast<long>(run.stalls.size()));
    EXPECT_EQ(sim.Counts().queued, static_cast<long>(run.stalls.size()))
        << "each stall held the one request sent";
    return run;
}

TEST(StallSequence, ASeedRepeatsItsStalls) {
    const StallRun first = RunStalls("5");
    ASSERT_FALSE(first.stalls.empty());
    EXPECT_LT(first.stalls.size(), 12u) << "some exchanges were not stalled";
    int total = 0;
    for (int ms : first.stalls) {
        EXPECT_GE(ms, 100);
        EXPECT_LE(ms, 300);
        total += ms;
    }
    EXPECT_GE(first.ms, total);
    EXPECT_EQ(RunStalls("5").stalls, first.stalls);
    EXPECT_NE(RunStalls("6").stalls, first.stalls);
}

}  // namespace
}  // namespace plcsim_test
