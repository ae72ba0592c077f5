// plcsim over TCP with more than one host: a host that connects takes the line and
// never gets anything meant for the one before (its bytes, its late, held or half-sent
// replies), and a host that never reads its replies is let go after a second of taking
// nothing and holds up no other host meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "line_end.h"
#include "support/plcsim_process.h"

namespace plcsim_test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> OverTcp(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--listen", "tcp://127.0.0.1:0", "--quiet"});
    return arguments;
}

// Two exchanges of the second host, each reply exactly its own: a reply meant for the
// first host would come before them and show in their place.
void ExpectServed(LineEnd &host) {
    ASSERT_TRUE(host.Send(ReadRegisters(1, 200, 2)));
    EXPECT_EQ(host.Collect(9, kReplyWaitMs), SeedRegisterReply(1, 200, 2));
    ASSERT_TRUE(host.Send(ReadRegisters(1, 300, 4)));
    EXPECT_EQ(host.Collect(13, kReplyWaitMs), SeedRegisterReply(1, 300, 4));
}

// What the first host has sent, and what is under way for it, when the second connects.
// Unread: plcsim is stopped while the first host sends and the second connects, so it
// finds the first host's bytes and the second host's connection waiting at once.
enum class Under { Unread, Counted, Held, ReplyStarted };

struct Takeover {
    const char *name;
    std::vector<std::string> arguments;
    Bytes fromFirst;
    Under under;     // waited for before the second host connects
    long abandoned;  // replies meant for the first host thrown away; -1 not counted
};

const Bytes kFirstRequest = ReadRegisters(1, 100, 3);
const Bytes kLongRequest = ReadRegisters(1, 0, 125);
constexpr size_t kLongReply = 255;

// The seeds give a first reply (or request) that is late (or stalled) for ten minutes
// and on-time ones after it, so what waits for the first host is there when the second
// connects however slow the machine, and the second host's exchanges are not delayed.
const Takeover kTakeovers[] = {
    {"ALateReply",
     {"--delay", "0.5", "--delay-ms", "600000", "--seed", "8"},
     kFirstRequest,
     Under::Counted,
     1},
    {"AStalledRequest",
     {"--stall", "0.5", "--stall-ms", "600000", "--seed", "15"},
     kFirstRequest,
     Under::Held,
     1},
    {"AnUnreadRequest", {}, kFirstRequest, Under::Unread, 0},
    // At 50 baud the line's silence is 770 ms: the half waits for its rest.
    {"HalfARequest",
     {"--baud", "50"},
     Bytes(kFirstRequest.begin(), kFirstRequest.begin() + 3),
     Under::Unread,
     0},
    // 255 bytes at 300 baud are 9 s of line: the second host comes while they go out.
    {"AReplyHalfSent", {"--pace", "--baud", "300"}, kLongRequest, Under::ReplyStarted, -1},
};

void PrintTo(const Takeover &c, std::ostream *os) {
    *os << c.name;
}

class HostTakesTheLine : public ::testing::TestWithParam<Takeover> {};

TEST_P(HostTakesTheLine, AndGetsNothingOfTheHostBefore) {
    const Takeover &c = GetParam();
    PlcsimProcess sim(OverTcp(c.arguments));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    auto first = LineEnd::Open(sim.link());
    ASSERT_TRUE(first);
    ASSERT_GT(sim.pid(), 0);
    if (c.under == Under::Unread) {
        ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(sim.pid(), &status, WUNTRACED), sim.pid());
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    const bool sent = first->Send(c.fromFirst);
    std::unique_ptr<LineEnd> second;
    if (c.under == Under::Unread) {
        second = LineEnd::Open(sim.link());  // the kernel takes the connection meanwhile
        ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
    }
    ASSERT_TRUE(sent);
    Bytes firstGot;
    switch (c.under) {
        case Under::Unread:
            break;
        case Under::Counted:
            EXPECT_EQ(
                CountsWhen(sim, [](const InjectionCounts &n) { return n.delayed >= 1; }).delayed,
                1);
            break;
        case Under::Held:
            EXPECT_EQ(
                CountsWhen(sim, [](const InjectionCounts &n) { return n.queued >= 1; }).queued, 1);
            break;
        case Under::ReplyStarted:
            firstGot = first->Collect(1, kReplyWaitMs);
            ASSERT_EQ(firstGot.size(), 1u) << "the reply began";
            break;
    }
    if (!second) second = LineEnd::Open(sim.link());
    ASSERT_TRUE(second);
    ExpectServed(*second);
    // The first host was let go with nothing more than it had, a piece of its own reply
    // at most.
    const Bytes rest = first->Collect(1 << 20, kReplyWaitMs);
    firstGot.insert(firstGot.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first->closed());
    const Bytes whole =
        c.fromFirst == kLongRequest ? SeedRegisterReply(1, 0, 125) : SeedRegisterReply(1, 100, 3);
    EXPECT_LE(firstGot.size(), whole.size());
    EXPECT_TRUE(std::equal(firstGot.begin(), firstGot.end(), whole.begin()));
    EXPECT_EQ(sim.Stop(), 0);
    const InjectionCounts counts = sim.Counts();
    if (c.abandoned >= 0) {
        EXPECT_EQ(counts.abandoned, c.abandoned);
    }
    EXPECT_EQ(counts.stuck, 0);
}

INSTANTIATE_TEST_SUITE_P(Tcp, HostTakesTheLine, ::testing::ValuesIn(kTakeovers),
                         [](const auto &info) { return std::string(info.param.name); });

// A host that sends requests of 255-byte replies and reads none: it writes until it
// can write no more, plcsim having stopped reading it once its replies piled up.
// Returns the bytes sent.
size_t FillWithoutReading(int fd) {
    Bytes requests;
    for (int i = 0; i < 64; ++i)
        requests.insert(requests.end(), kLongRequest.begin(), kLongRequest.end());
    constexpr size_t kMost = 64u << 20;  // plcsim reading on without bound would stop here
    size_t sent = 0;
    size_t at = 0;  // within requests, so the stream stays whole requests
    while (sent < kMost) {
        const ssize_t n =
            send(fd, requests.data() + at, requests.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            at = (at + static_cast<size_t>(n)) % requests.size();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 500) == 0) break;  // nobody takes its bytes any more
            continue;
        }
        break;  // let go already
    }
    return sent;
}

struct NeverReads {
    const char *name;
    bool otherComesAtOnce;  // or only once plcsim has let the stuck host go
};

const NeverReads kNeverReads[] = {
    {"IsLetGoAfterASecond", false},
    {"HoldsUpNoOtherHost", true},
};

void PrintTo(const NeverReads &c, std::ostream *os) {
    *os << c.name;
}

class AHostThatNeverReads : public ::testing::TestWithParam<NeverReads> {};

TEST_P(AHostThatNeverReads, KeepsNobodyWaiting) {
    const NeverReads &c = GetParam();
    PlcsimProcess sim(OverTcp({}));
    ASSERT_TRUE(sim.started()) << sim.ErrorText();
    auto stuck = LineEnd::Open(sim.link());
    ASSERT_TRUE(stuck);
    const auto began = Clock::now();
    int receiveBuffer = 0;
    socklen_t length = sizeof receiveBuffer;
    ASSERT_EQ(getsockopt(stuck->fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &length), 0);
    const size_t sent = FillWithoutReading(stuck->fd());
    ASSERT_GT(sent, 0u);
    if (!c.otherComesAtOnce) {
        // plcsim's own deadline: a second without taking a byte of the replies.
        const InjectionCounts counts =
            CountsWhen(sim, [](const InjectionCounts &n) { return n.stuck >= 1; });
        EXPECT_EQ(counts.stuck, 1);
        EXPECT_GE(MsSince(began), 1000);
    }
    auto other = LineEnd::Open(sim.link());
    ASSERT_TRUE(other);
    ExpectServed(*other);
    EXPECT_TRUE(stuck->Closing(kReplyWaitMs)) << "the host that never read was let go";
    EXPECT_EQ(sim.Stop(), 0);
    const InjectionCounts counts = sim.Counts();
    // The replies made for it fit in the connection's buffers and plcsim's bounded keep,
    // far from the replies to all it sent.
    EXPECT_LT(static_cast<size_t>(counts.requests) * kLongReply,
              static_cast<size_t>(receiveBuffer) + (1u << 20))
        << "of " << sent / kLongRequest.size() << " requests sent";
    if (!c.otherComesAtOnce) {
        EXPECT_EQ(counts.stuck, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, AHostThatNeverReads, ::testing::ValuesIn(kNeverReads),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plcsim_test
