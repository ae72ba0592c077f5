// The TCP transport: the line's RTU bytes carried over a TCP connection, as a serial
// device server carries them (no Modbus TCP header). plcsim listens on an address and
// serves one host at a time; a host that connects takes the line from the one before.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport.h"

namespace plcsim {
namespace {

constexpr const char kScheme[] = "tcp://";

// "tcp://HOST:PORT" split into its host and port; false when it is not that form.
bool SplitAddress(const std::string &address, std::string *host, std::string *port) {
    if (address.rfind(kScheme, 0) != 0) return false;
    const std::string rest = address.substr(sizeof kScheme - 1);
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
    explicit TcpTransport(std::string address) : address_(std::move(address)) {}
    ~TcpTransport() override { Close(); }

    bool Open() override {
        std::string host, port;
        if (!SplitAddress(address_, &host, &port)) {
            fprintf(stderr, "plcsim: --listen %s is not tcp://HOST:PORT\n", address_.c_str());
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
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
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
            where_ =
                std::string(kScheme) + (six ? "[" : "") + name + (six ? "]" : "") + ":" + service;
        } else {
            where_ = address_;
        }
        return true;
    }

    std::string Where() const override { return where_; }

    int Descriptors(pollfd *fds) const override {
        fds[0] = {listener_, POLLIN, 0};
        if (host_ < 0) return 1;
        fds[1] = {host_, POLLIN, 0};
        return 2;
    }

    size_t Take(const pollfd *fds, uint8_t *buffer, size_t size, bool *newHost) override {
        *newHost = false;
        size_t taken = 0;
        if (host_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = read(host_, buffer, size);
            if (n > 0) {
                taken = static_cast<size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                DropHost();  // the host closed the connection, or it broke
            }
        }
        if (fds[0].revents & POLLIN) {
            const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0) {
                DropHost();
                host_ = accepted;
                // Replies go out as they are written, not gathered by Nagle's rule.
                const int on = 1;
                setsockopt(host_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                *newHost = true;
            }
        }
        return taken;
    }

    bool Write(const uint8_t *bytes, size_t length) override {
        while (length > 0 && host_ >= 0) {
            const ssize_t n = send(host_, bytes, length, MSG_NOSIGNAL);
            if (n > 0) {
                bytes += n;
                length -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                // A host that does not read: wait a little for room, then give up on it.
                pollfd p{host_, POLLOUT, 0};
                if (poll(&p, 1, 1000) <= 0) return false;
            } else {
                DropHost();
                return false;
            }
        }
        return length == 0;
    }

    void Close() override {
        DropHost();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

  private:
    void DropHost() {
        if (host_ >= 0) close(host_);
        host_ = -1;
    }

    const std::string address_;
    std::string where_;
    int listener_ = -1;
    int host_ = -1;  // the connected host, -1 while none
};

}  // namespace

bool IsTcpAddress(const std::string &address) {
    return address.rfind(kScheme, 0) == 0;
}

std::unique_ptr<Transport> MakeTcpTransport(const std::string &address) {
    return std::make_unique<TcpTransport>(address);
}

}  // namespace plcsim
