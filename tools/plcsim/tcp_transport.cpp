// The TCP transport: the line's RTU bytes carried over a TCP connection, as a serial
// device server carries them (no Modbus TCP header). plcsim listens on an address and
// serves one host at a time; a host that connects takes the line from the one before,
// and nothing of the one before (bytes it sent, replies meant for it) reaches it.
// Replies are written without waiting: what the socket cannot take is kept, up to a
// bound past which the host's requests are no longer read, and a host that takes no
// byte for a second is let go.
//
// At "modbus-tcp://HOST:PORT" the connection carries Modbus TCP frames instead: each
// request's header (transaction id, protocol, length, unit) is taken off and the unit
// and PDU handed to the run loop as the RTU frame a serial line would carry, tagged
// with its transaction id; its reply goes back with that id and the request's unit, its
// CRC taken off. A frame of another protocol is not answered; a length that cannot be
// (outside 2 to 254) loses the frames' boundaries, and the bytes held are dropped.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "transport.h"

namespace plcsim {
namespace {

constexpr const char kScheme[] = "tcp://";
constexpr const char kModbusScheme[] = "modbus-tcp://";
// The Modbus TCP header: transaction, protocol, length (of what follows), unit.
constexpr size_t kMbapHeader = 7;
constexpr size_t kLongestMbapLength = 254;  // the unit and a PDU of 253 bytes

// The scheme `address` starts with, or null.
const char *SchemeOf(const std::string &address) {
    if (address.rfind(kScheme, 0) == 0) return kScheme;
    if (address.rfind(kModbusScheme, 0) == 0) return kModbusScheme;
    return nullptr;
}
// The kernel's send buffer for a host (the kernel doubles it for its own books).
constexpr int kSendBuffer = 64 * 1024;
// Reply bytes kept back beyond the kernel's buffer before the host's requests are left
// unread: a host that sends and does not read is held back, not served into memory.
constexpr size_t kMaxKeptBack = 64 * 1024;

// "tcp://HOST:PORT" (or modbus-tcp://) split into its host and port; false when it is
// not that form.
bool SplitAddress(const std::string &address, std::string *host, std::string *port) {
    const char *scheme = SchemeOf(address);
    if (scheme == nullptr) return false;
    const std::string rest = address.substr(strlen(scheme));
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return false;
    *host = rest.substr(0, colon);
    *port = rest.substr(colon + 1);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);  // [::1]
    for (char c : *port)
        if (c < '0' || c > '9') return false;
    return port->size() <= 5 && std::stoi(*port) <= 65535;
}

class TcpTransport : public Transport {
  public:
    explicit TcpTransport(std::string address)
        : address_(std::move(address)), modbus_(SchemeOf(address_) == kModbusScheme) {}
    ~TcpTransport() override { Close(); }

    bool Open() override {
        std::string host, port;
        if (!SplitAddress(address_, &host, &port)) {
            fprintf(stderr,
                    "plcsim: --listen %s is not tcp://HOST:PORT or modbus-tcp://HOST:PORT\n",
                    address_.c_str());
            return false;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const int looked = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        if (looked != 0) {
            fprintf(stderr, "plcsim: cannot listen on %s: %s\n", address_.c_str(),
                    gai_strerror(looked));
            return false;
        }
        int error = 0;
        for (addrinfo *a = found; a != nullptr && listener_ < 0; a = a->ai_next) {
            const int fd =
                socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            const int on = 1;
            if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) {
                listener_ = fd;
                break;
            }
            error = errno;
            if (fd >= 0) close(fd);
        }
        freeaddrinfo(found);
        if (listener_ < 0) {
            fprintf(stderr, "plcsim: cannot listen on %s: %s\n", address_.c_str(), strerror(error));
            return false;
        }
        // Port 0 takes any free port; the ready line names the one taken.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        char name[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
        if (getsockname(listener_, reinterpret_cast<sockaddr *>(&bound), &length) == 0 &&
            getnameinfo(reinterpret_cast<sockaddr *>(&bound), length, name, sizeof name, service,
                        sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            const bool six = bound.ss_family == AF_INET6;
            where_ = std::string(modbus_ ? kModbusScheme : kScheme) + (six ? "[" : "") + name +
                     (six ? "]" : "") + ":" + service;
        } else {
            where_ = address_;
        }
        return true;
    }

    std::string Where() const override { return where_; }

    int Descriptors(pollfd *fds) const override {
        fds[0] = {listener_, POLLIN, 0};
        if (host_ < 0) return 1;
        short events = 0;
        if (KeptBack() < kMaxKeptBack) events |= POLLIN;
        if (KeptBack() > 0) events |= POLLOUT;
        fds[1] = {host_, events, 0};
        return 2;
    }

    Clock::time_point WakeBy() const override {
        return host_ >= 0 && KeptBack() > 0 ? lastTaken_ + kStuckHostTimeout
                                            : Clock::time_point::max();
    }

    size_t Take(const pollfd *fds, uint8_t *buffer, size_t size, HostChange *change) override {
        *change = broken_ ? HostChange::Left : HostChange::None;
        broken_ = false;
        // A host waiting to connect comes first: whatever the one before sent meanwhile
        // is its own and goes with it, so none of it is answered to the newcomer.
        if (fds[0].revents & POLLIN) {
            const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0) {
                DropHost();
                host_ = accepted;
                // Replies go out as they are written, not gathered by Nagle's rule, and
                // the kernel keeps a bounded amount of them for a host that is slow.
                const int on = 1;
                setsockopt(host_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                setsockopt(host_, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
                *change = HostChange::Arrived;
                return 0;
            }
        }
        if (host_ < 0) return 0;
        const short events = fds[1].revents;
        if (events & POLLOUT) Flush();
        size_t taken = 0;
        if (host_ >= 0 && (events & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = read(host_, buffer, size);
            if (n > 0 && modbus_) {
                CutRequests(buffer, static_cast<size_t>(n));
            } else if (n > 0) {
                taken = static_cast<size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                broken_ = true;  // the host closed the connection, or it broke
                DropHost();
            }
        }
        if (host_ >= 0 && KeptBack() > 0 && Clock::now() - lastTaken_ >= kStuckHostTimeout) {
            DropHost();
            *change = HostChange::Stuck;
            return 0;
        }
        if (broken_) {
            broken_ = false;
            *change = HostChange::Left;
        }
        return taken;
    }

    std::optional<RequestFrame> NextRequest() override {
        if (requests_.empty()) return std::nullopt;
        RequestFrame frame = std::move(requests_.front());
        requests_.pop_front();
        return frame;
    }

    bool FramesItsOwn() const override { return modbus_; }

    bool Write(const uint8_t *bytes, size_t length, const ReplyLabel &label) override {
        if (host_ < 0) return false;
        if (modbus_) {
            // The RTU reply (unit, PDU, CRC) as a Modbus TCP frame.
            if (length < 4) return true;  // no PDU to carry
            const size_t unitAndPdu = length - 2;
            uint32_t id = label.tag;
            uint16_t protocol = 0;
            uint8_t unit = bytes[0];
            if (label.damagedField == 1) id ^= label.damage;
            if (label.damagedField == 2) protocol = label.damage;
            if (label.damagedField == 3) unit ^= label.damage;
            const uint8_t header[kMbapHeader] = {static_cast<uint8_t>(id >> 8),
                                                 static_cast<uint8_t>(id),
                                                 static_cast<uint8_t>(protocol >> 8),
                                                 static_cast<uint8_t>(protocol),
                                                 static_cast<uint8_t>(unitAndPdu >> 8),
                                                 static_cast<uint8_t>(unitAndPdu),
                                                 unit};
            Keep(header, kMbapHeader);
            Keep(bytes + 1, unitAndPdu - 1);
        } else {
            Keep(bytes, length);
        }
        Flush();
        return host_ >= 0;
    }

    void Close() override {
        DropHost();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

  private:
    // Puts bytes behind those kept back for the host.
    void Keep(const uint8_t *bytes, size_t length) {
        if (KeptBack() == 0) {
            // The stuck host's clock runs from when bytes start waiting for it.
            keptBack_.clear();
            sentFrom_ = 0;
            lastTaken_ = Clock::now();
        }
        keptBack_.insert(keptBack_.end(), bytes, bytes + length);
    }

    // The Modbus TCP frames among the host's bytes, each handed on as an RTU request.
    void CutRequests(const uint8_t *bytes, size_t length) {
        frames_.insert(frames_.end(), bytes, bytes + length);
        size_t at = 0;
        while (frames_.size() - at >= kMbapHeader) {
            const uint8_t *head = frames_.data() + at;
            const uint32_t id = static_cast<uint32_t>(head[0] << 8 | head[1]);
            const unsigned protocol = static_cast<unsigned>(head[2] << 8 | head[3]);
            const size_t follows = static_cast<size_t>(head[4] << 8 | head[5]);
            if (follows < 2 || follows > kLongestMbapLength) {
                at = frames_.size();  // no telling where the next frame starts
                break;
            }
            if (frames_.size() - at < kMbapHeader - 1 + follows) break;  // the rest to come
            if (protocol == 0) {
                RequestFrame frame{
                    FrameKind::Modbus,
                    std::vector<uint8_t>(head + kMbapHeader - 1, head + kMbapHeader - 1 + follows),
                    id};
                AppendCrc(frame.bytes);
                requests_.push_back(std::move(frame));
            }
            at += kMbapHeader - 1 + follows;
        }
        frames_.erase(frames_.begin(), frames_.begin() + static_cast<long>(at));
    }

    size_t KeptBack() const { return keptBack_.size() - sentFrom_; }

    // Writes what the socket takes now of the bytes kept back.
    void Flush() {
        while (host_ >= 0 && KeptBack() > 0) {
            const ssize_t n = send(host_, keptBack_.data() + sentFrom_, KeptBack(), MSG_NOSIGNAL);
            if (n > 0) {
                sentFrom_ += static_cast<size_t>(n);
                lastTaken_ = Clock::now();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;  // the rest when the host makes room
            } else {
                broken_ = true;
                DropHost();
            }
        }
        if (KeptBack() == 0) {
            keptBack_.clear();
            sentFrom_ = 0;
        } else if (sentFrom_ > kMaxKeptBack) {
            keptBack_.erase(keptBack_.begin(), keptBack_.begin() + static_cast<long>(sentFrom_));
            sentFrom_ = 0;
        }
    }

    // Lets the host go with everything kept back for it.
    void DropHost() {
        if (host_ >= 0) close(host_);
        host_ = -1;
        frames_.clear();
        requests_.clear();
        keptBack_.clear();
        sentFrom_ = 0;
    }

    const std::string address_;
    const bool modbus_;  // Modbus TCP frames, not the line's RTU bytes
    std::string where_;
    int listener_ = -1;
    int host_ = -1;                  // the connected host, -1 while none
    std::vector<uint8_t> keptBack_;  // reply bytes the socket has not taken yet, from sentFrom_
    size_t sentFrom_ = 0;
    Clock::time_point lastTaken_{};  // when the host last made room, or bytes began to wait
    bool broken_ = false;            // the host went while writing: said at the next Take
    std::vector<uint8_t> frames_;    // Modbus TCP: the host's bytes that make no whole frame yet
    std::deque<RequestFrame> requests_;  // Modbus TCP: requests cut, for NextRequest
};

}  // namespace

bool IsTcpAddress(const std::string &address) {
    return SchemeOf(address) != nullptr;
}

bool IsModbusTcpAddress(const std::string &address) {
    return SchemeOf(address) == kModbusScheme;
}

std::unique_ptr<Transport> MakeTcpTransport(const std::string &address) {
    return std::make_unique<TcpTransport>(address);
}

}  // namespace plcsim
