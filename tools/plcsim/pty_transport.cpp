// The pseudo-terminal transport: plcsim holds the master side of a pty pair and links
// PATH to the slave side for the host to open.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport.h"

namespace plcsim {
namespace {

// PATH as a symbolic link to the slave; an existing link is replaced, any other file kept.
bool PlaceLink(const std::string &link, const std::string &target) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        fprintf(stderr, "plcsim: %s exists and is not a symbolic link\n", link.c_str());
        return false;
    }
    const std::string temporary = link + ".plcsim-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 ||
        rename(temporary.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "plcsim: cannot link %s to %s: %s\n", link.c_str(), target.c_str(),
                strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Removes PATH only while it still points at this run's slave.
void RemoveLink(const std::string &link, const std::string &target) {
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    buffer[n] = '\0';
    if (target == buffer) unlink(link.c_str());
}

// The pseudo-terminal pair. The slave side stays open here as well, so the master never
// sees a hang-up while no host has the link open, and it starts in raw mode.
class PtyTransport : public Transport {
  public:
    PtyTransport(std::string link, int baud) : link_(std::move(link)), baud_(baud) {}
    ~PtyTransport() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    bool Open() override {
        if (!OpenPair()) {
            fprintf(stderr, "plcsim: cannot open a pseudo-terminal: %s\n", strerror(errno));
            return false;
        }
        linked_ = PlaceLink(link_, slaveName_);
        return linked_;
    }

    std::string Where() const override { return link_; }

    int Descriptors(pollfd *fds) const override {
        fds[0] = {master_, POLLIN, 0};
        return 1;
    }

    size_t Take(const pollfd *fds, uint8_t *buffer, size_t size, HostChange *change) override {
        *change = HostChange::None;  // whoever opens the link, it is the same line
        if (!(fds[0].revents & POLLIN)) return 0;
        const ssize_t n = read(master_, buffer, size);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    bool Write(const uint8_t *bytes, size_t length, const ReplyLabel & /*label*/) override {
        bool flushed = false;
        while (length > 0) {
            const ssize_t n = write(master_, bytes, length);
            if (n > 0) {
                bytes += n;
                length -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN && !flushed) {
                // Nobody reads the link: its queue holds only stale replies.
                tcflush(slave_, TCIFLUSH);
                flushed = true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    void Close() override {
        if (linked_) RemoveLink(link_, slaveName_);
        linked_ = false;
    }

  private:
    bool OpenPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char *name = ptsname(master_);
        if (name == nullptr) return false;
        slaveName_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return false;
        termios tios{};
        if (tcgetattr(slave_, &tios) != 0) return false;
        cfmakeraw(&tios);
        const speed_t speed = baud_ >= 115200 ? B115200 : baud_ >= 57600 ? B57600 : B9600;
        cfsetispeed(&tios, speed);
        cfsetospeed(&tios, speed);
        if (tcsetattr(slave_, TCSANOW, &tios) != 0) return false;
        // Writes never block: with no host reading, stale replies are flushed instead.
        return fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) == 0;
    }

    const std::string link_;
    const int baud_;
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    bool linked_ = false;  // PATH points at this run's slave
};

}  // namespace

std::unique_ptr<Transport> MakePtyTransport(const std::string &link, int baud) {
    return std::make_unique<PtyTransport>(link, baud);
}

}  // namespace plcsim
