// hdxpoll's reply collection on a line that misbehaves in time: a reply handed over in
// pieces, as a USB adapter's latency timer does, is not cut short by pauses inside its
// own wire time; the tail of a reply cut short, and a stray reply from another station,
// that come while the host waits for the line to fall quiet are dropped, not taken as
// the answer to the repeat. No controller of ours answers that way on purpose, so the
// peer here is a pseudo-terminal that answers each request as a script says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonArray>
#include <atomic>
#include <functional>
#include <thread>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using plcsim_test::Bytes;

// What the peer writes for a request: bytes, each after a pause.
struct Step {
    int pauseMs;
    Bytes bytes;
};
// The steps for request n (0 the first).
using Script = std::function<std::vector<Step>(int request)>;

// A pty whose master side answers every 8-byte request as the script says; the slave
// side is the device hdxpoll opens.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) return;
        device_ = name;
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    const std::string &device() const { return device_; }
    int requests() const { return requests_; }

  private:
    void Serve() {
        Bytes pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t chunk[256];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) continue;
            pending.insert(pending.end(), chunk, chunk + n);
            if (pending.size() < 8) continue;
            pending.clear();
            for (const Step &step : script_(requests_++)) {
                if (step.pauseMs > 0) usleep(static_cast<useconds_t>(step.pauseMs) * 1000);
                if (write(master_, step.bytes.data(), step.bytes.size()) !=
                    static_cast<ssize_t>(step.bytes.size()))
                    return;
            }
        }
    }

    Script script_;
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// `reply` in `pieces` writes `pauseMs` apart, for every request.
Script InPieces(const Bytes &reply, size_t pieces, int pauseMs) {
    return [=](int) {
        std::vector<Step> steps;
        const size_t each = (reply.size() + pieces - 1) / pieces;
        for (size_t at = 0; at < reply.size(); at += each)
            steps.push_back(
                {at > 0 ? pauseMs : 0, Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at),
                                             reply.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 at + each, reply.size())))});
        return steps;
    };
}

// 62 registers are a 129-byte reply, 148 ms of line at 9600 baud. Three pieces 30 ms
// apart: each pause is six times the 5 ms end-of-frame silence given, and well inside
// the wire time of the bytes still missing.
TEST(ReplyInPieces, IsReadWholeWithinItsWireTime) {
    const Bytes reply = plcsim_test::SeedRegisterReply(1, 40000, 62);
    ScriptedPeer peer(InPieces(reply, 3, 30));
    ASSERT_FALSE(peer.device().empty());
    const HostRun run = RunHost(
        {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("62"),
         QStringLiteral("--device"), QString::fromStdString(peer.device()),
         QStringLiteral("--baud"), QStringLiteral("9600"), QStringLiteral("--gap-ms"),
         QStringLiteral("5"), QStringLiteral("--max-units"), QStringLiteral("62"),
         QStringLiteral("--timeout"), QStringLiteral("1000"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    ASSERT_EQ(run.lines.size(), 1);
    const QJsonObject line = run.lines.first();
    EXPECT_TRUE(line.value(QStringLiteral("ok")).toBool());
    const QJsonObject status = line.value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("exchanges")).toInt(), 1) << "no retry was needed";
    EXPECT_EQ(status.value(QStringLiteral("failures")).toInt(), 0);
    const QJsonArray values = line.value(QStringLiteral("value")).toArray();
    ASSERT_EQ(values.size(), 62);
    for (int i = 0; i < 62; ++i) {
        const int expected = (reply[3 + 2 * i] << 8) | reply[4 + 2 * i];
        EXPECT_EQ(values.at(i).toInt(), expected) << "register " << i;
    }
    EXPECT_EQ(peer.requests(), 1);
}

// A read of two registers whose first exchange goes wrong as the script says, and whose
// repeat is answered whole: the host drops what came in between and takes the repeat's
// reply, as its trace shows.
HostRun ReadAfter(ScriptedPeer &peer) {
    return RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                    QStringLiteral("2"), QStringLiteral("--device"),
                    QString::fromStdString(peer.device()), QStringLiteral("--timeout"),
                    QStringLiteral("100"), QStringLiteral("--guard-ms"), QStringLiteral("2000"),
                    QStringLiteral("--retry-limit"), QStringLiteral("1"), QStringLiteral("--trace"),
                    QStringLiteral("--json")});
}

struct GuardCase {
    const char *name;
    std::vector<Step> first;  // the first exchange's bytes; the repeat gets the reply
    const char *dropped;      // the trace's line for what the guard dropped
};

void PrintTo(const GuardCase &c, std::ostream *os) {
    *os << c.name;
}

const Bytes kReply = plcsim_test::SeedRegisterReply(1, 40010, 2);

const GuardCase kGuardCases[] = {
    // The head of the reply, then its tail a second later: long after the end-of-frame
    // silence, inside the guard time.
    {"TailOfACutShortReply",
     {{0, Bytes(kReply.begin(), kReply.begin() + 4)},
      {1000, Bytes(kReply.begin() + 4, kReply.end())}},
     "<- late, dropped before the next request, len 5"},
    // No answer within the timeout, then a whole reply from station 2 (another master's
    // exchange, or a controller set to the wrong station) inside the guard time.
    {"StrayReplyFromAnotherStation",
     {{300, plcsim_test::SeedRegisterReply(2, 40010, 2)}},
     "<- late, dropped before the next request, len 9"},
};

class GuardTime : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTime, WhatComesMeanwhileIsDroppedAndTheRepeatAnswered) {
    const GuardCase &c = GetParam();
    ScriptedPeer peer([&c](int request) {
        return request == 0 ? c.first : std::vector<Step>{{0, kReply}};
    });
    ASSERT_FALSE(peer.device().empty());
    const HostRun run = ReadAfter(peer);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    ASSERT_EQ(run.lines.size(), 1);
    const QJsonArray values = run.lines.first().value(QStringLiteral("value")).toArray();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0).toInt(), (kReply[3] << 8) | kReply[4]);
    EXPECT_EQ(values.at(1).toInt(), (kReply[5] << 8) | kReply[6]);
    const QJsonObject status = run.lines.first().value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("exchanges")).toInt(), 2);
    EXPECT_TRUE(run.err.contains(QLatin1String(c.dropped))) << run.err.toStdString();
    EXPECT_EQ(peer.requests(), 2);
}

INSTANTIATE_TEST_SUITE_P(Lines, GuardTime, ::testing::ValuesIn(kGuardCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
