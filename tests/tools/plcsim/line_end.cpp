/*
 * Opens a host's end of plcsim's line, as a TCP socket or a terminal in raw mode, and moves bytes
 * over it against deadlines. Open picks the transport by the address prefix; after that both kinds
 * are one descriptor to the poll loops. Collect and Closing share closed_, which stays set once an
 * end or error is seen and makes both return at once. Reply is two Collect calls with a time stamp
 * between them. CountsWhen works on the process instead of the line, signalling it and reading its
 * counts again until a condition holds.
 */
#include "line_end.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace plcsim_test {

namespace {

using Clock = std::chrono::steady_clock;

int Connect(const std::string &address) {
    // The address must contain "://", which Open checks by its prefix before calling.
    const std::string rest = address.substr(address.find("://") + 3);  // past the scheme
    // The last colon is the port's, so "[::1]:502" splits into host "[::1]" and port "502".
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::string host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')  // an IPv6 address
        host = host.substr(1, host.size() - 2);
    if (getaddrinfo(host.c_str(), rest.substr(colon + 1).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

int OpenLink(const std::string &link) {
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tios{};
    if (tcgetattr(fd, &tios) == 0) {
        // Raw mode keeps the terminal from echoing or translating binary bytes, such as 0x0D into
        // 0x0A.
        cfmakeraw(&tios);
        tcsetattr(fd, TCSANOW, &tios);
    }
    return fd;
}

}  // namespace

std::unique_ptr<LineEnd> LineEnd::Open(const std::string &where) {
    const bool tcp = where.rfind("tcp://", 0) == 0 || where.rfind("modbus-tcp://", 0) == 0;
    const int fd = tcp ? Connect(where) : OpenLink(where);
    if (fd < 0) return nullptr;
    return std::unique_ptr<LineEnd>(new LineEnd(fd));
}

LineEnd::~LineEnd() {
    if (fd_ >= 0) close(fd_);
}

bool LineEnd::Send(const Bytes &bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

Bytes LineEnd::Collect(size_t expected, int waitMs) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (got.size() < expected && !closed_ && RemainingMs(deadline) > 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
        uint8_t chunk[512];
        // Asks for no more than is still missing, so bytes after the expected ones stay in the
        // line for the next call.
        const ssize_t n = read(fd_, chunk, std::min(sizeof chunk, expected - got.size()));
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            closed_ = true;
        }
    }
    return got;
}

Bytes LineEnd::Reply(size_t expected, Clock::time_point sent, long long *firstByteMs) {
    Bytes reply = Collect(1, kReplyWaitMs);
    *firstByteMs = MsSince(sent);
    if (reply.empty()) return reply;
    const Bytes rest = Collect(expected - 1, kReplyWaitMs);
    reply.insert(reply.end(), rest.begin(), rest.end());
    return reply;
}

Bytes ReadRegisters(uint8_t station, uint16_t address, uint8_t count) {
    return WithCrc({station, 3, static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address & 0xFF), 0, count});
}

bool LineEnd::Closing(int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!closed_ && RemainingMs(deadline) > 0) {
        // POLLIN is left out: unread bytes would otherwise end each poll at once.
        pollfd p{fd_, POLLRDHUP, 0};
        if (poll(&p, 1, std::min(RemainingMs(deadline), 100)) > 0 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            closed_ = true;
    }
    return closed_;
}

InjectionCounts CountsWhen(const PlcsimProcess &sim,
                           const std::function<bool(const InjectionCounts &)> &holds, int waitMs) {
    InjectionCounts counts;
    // A pid of 0 or below would make kill signal a whole group of processes.
    if (sim.pid() <= 0) return counts;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    do {
        // Each round signals first, so even a zero wait gets one reading.
        kill(sim.pid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        counts = sim.Counts();
    } while (!holds(counts) && Clock::now() < deadline);
    return counts;
}

}  // namespace plcsim_test
