#include "support/controller_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace hdx::test {

namespace {
constexpr int kFirstByteTimeoutMs = 1000;  // longer than libmodbus's delay before a refusal
constexpr int kIdleTimeoutMs = 50;         // a shorter reply (an exception) has ended by then
// Waited for the controller to carry a broadcast out, which it says at once: ample
// for a loaded machine.
constexpr auto kBroadcastTimeout = std::chrono::seconds(10);
constexpr uint8_t kExceptionFlag = 0x80;  // set in the function byte of an exception reply

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN) != 0;
}
}  // namespace

ControllerLine::ControllerLine(std::vector<const ModbusController *> controllers)
    : controllers_(std::move(controllers)) {}

void ControllerLine::Send(const ModbusController &controller, const QByteArray &frame) {
    const char *bytes = frame.constData();
    ssize_t left = frame.size();
    while (left > 0) {
        const ssize_t n = write(controller.masterFd(), bytes, static_cast<size_t>(left));
        if (n <= 0) return;
        bytes += n;
        left -= n;
    }
}

QByteArray ControllerLine::ReadReply(const ModbusController &controller, int expectedLength) {
    QByteArray reply;
    char buffer[512];
    while (reply.size() < expectedLength) {
        const int timeout = reply.isEmpty() ? kFirstByteTimeoutMs : kIdleTimeoutMs;
        if (!Readable(controller.masterFd(), timeout)) break;
        const size_t wanted =
            std::min(sizeof buffer, static_cast<size_t>(expectedLength - reply.size()));
        const ssize_t n = read(controller.masterFd(), buffer, wanted);
        if (n <= 0) break;
        reply.append(buffer, static_cast<int>(n));
    }
    return reply;
}

void ControllerLine::DrainStrayBytes(const ModbusController &controller) {
    char buffer[512];
    while (Readable(controller.masterFd(), 0)) {
        const ssize_t n = read(controller.masterFd(), buffer, sizeof buffer);
        if (n <= 0) break;
        strayBytes_ += static_cast<int>(n);
    }
}

std::optional<Exchange> ControllerLine::Turn(NR_HdxSeries &driver) {
    const FrameRecord *pending = driver.ComCommunication();
    if (pending == nullptr) return std::nullopt;

    Exchange exchange;
    exchange.frame = pending->frame;
    const int expected = pending->expectedReplyLength;
    const int station = static_cast<uint8_t>(exchange.frame.at(0));
    for (const ModbusController *c : controllers_) DrainStrayBytes(*c);

    if (station == 0) {
        // A broadcast has no reply: wait only until every controller took it.
        for (const ModbusController *c : controllers_) {
            const int before = c->served();
            Send(*c, exchange.frame);
            const auto deadline = std::chrono::steady_clock::now() + kBroadcastTimeout;
            while (c->served() == before && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (c->served() == before) ++unansweredBroadcasts_;
        }
    } else {
        const auto c =
            std::find_if(controllers_.begin(), controllers_.end(),
                         [&](const ModbusController *m) { return m->station() == station; });
        // A station nobody answers to stays silent, as on a real line.
        if (c != controllers_.end()) {
            Send(**c, exchange.frame);
            exchange.reply = ReadReply(**c, expected);
            // libmodbus writes a reply at once, so anything left is surplus.
            DrainStrayBytes(**c);
        }
        if (exchange.reply.size() >= 2 &&
            (static_cast<uint8_t>(exchange.reply.at(1)) & kExceptionFlag)) {
            ++exceptionReplies_;
        }
    }

    const ComResult *result = driver.DataCom(&exchange.reply, exchange.reply.size());
    exchange.resultCode = result->var.resultCode;
    exchange.sourceList = result->sourceList;
    return exchange;
}

std::vector<Exchange> ControllerLine::RunUntil(NR_HdxSeries &driver,
                                               const std::function<bool()> &done, int maxTurns) {
    std::vector<Exchange> exchanges;
    for (int turn = 0; turn < maxTurns && !done(); ++turn) {
        if (auto exchange = Turn(driver)) exchanges.push_back(std::move(*exchange));
    }
    return exchanges;
}

}  // namespace hdx::test
