// hdxpoll's reply collection on a line that hands a reply over in pieces, as a USB
// adapter's latency timer does: pauses longer than the end-of-frame silence inside the
// reply's own wire time do not cut it short. No controller of ours answers that way on
// purpose, so the peer here is a pseudo-terminal that sends a register reply in parts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonArray>
#include <atomic>
#include <thread>

#include "hdxpoll_host.h"
#include "plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using plcsim_test::Bytes;

// A pty whose master side answers every 8-byte read request with `reply`, in `pieces`
// writes `pauseMs` apart; the slave side is the device hdxpoll opens.
class PiecewisePeer {
  public:
    PiecewisePeer(Bytes reply, int pieces, int pauseMs)
        : reply_(std::move(reply)), pieces_(pieces), pauseMs_(pauseMs) {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) return;
        device_ = name;
        thread_ = std::thread([this] { Serve(); });
    }
    ~PiecewisePeer() {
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
            ++requests_;
            const size_t each = (reply_.size() + pieces_ - 1) / pieces_;
            for (size_t at = 0; at < reply_.size(); at += each) {
                if (at > 0) usleep(static_cast<useconds_t>(pauseMs_) * 1000);
                const size_t length = std::min(each, reply_.size() - at);
                if (write(master_, reply_.data() + at, length) != static_cast<ssize_t>(length))
                    return;
            }
        }
    }

    Bytes reply_;
    int pieces_;
    int pauseMs_;
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// 62 registers are a 129-byte reply, 148 ms of line at 9600 baud. Three pieces 30 ms
// apart: each pause is six times the 5 ms end-of-frame silence given, and well inside
// the wire time of the bytes still missing.
TEST(ReplyInPieces, IsReadWholeWithinItsWireTime) {
    const Bytes reply = plcsim_test::SeedRegisterReply(1, 40000, 62);
    PiecewisePeer peer(reply, 3, 30);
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

}  // namespace
