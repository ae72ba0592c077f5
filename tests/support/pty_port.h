// A serial line as the Linux hosts of the tests drive it, with termios: the
// counterpart of win32_com_port.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <string>

namespace hdx::test {

constexpr int kReplyTimeoutMs = 300;  // first byte of a reply
constexpr int kReplyGapMs = 20;       // silence that ends a short reply

// The port: a serial device (here plcsim's pseudo-terminal) in raw mode at
// 115200 baud. A read ends when the bytes asked for have come, at kReplyGapMs
// of silence after a byte, or at kReplyTimeoutMs when nothing comes.
class PtyPort {
  public:
    ~PtyPort() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open(const std::string &path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return false;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return false;
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        return tcsetattr(fd_, TCSANOW, &t) == 0 && tcflush(fd_, TCIOFLUSH) == 0;
    }
    bool Send(const char *bytes, int length) {
        tcflush(fd_, TCIFLUSH);
        int sent = 0;
        while (sent < length) {
            const ssize_t n = write(fd_, bytes + sent, static_cast<size_t>(length - sent));
            if (n <= 0) return false;
            sent += static_cast<int>(n);
        }
        return true;
    }
    QByteArray Receive(int expected) {
        QByteArray reply(expected, '\0');
        int got = 0;
        while (got < expected) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, got == 0 ? kReplyTimeoutMs : kReplyGapMs) <= 0) break;
            const ssize_t n = read(fd_, reply.data() + got, static_cast<size_t>(expected - got));
            if (n <= 0) break;
            got += static_cast<int>(n);
        }
        reply.truncate(got);
        return reply;
    }

  private:
    int fd_ = -1;
};

}  // namespace hdx::test
