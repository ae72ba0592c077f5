// Where plcsim's requests come from and its replies go. The run loop waits on a
// transport's descriptors beside its own, takes the bytes that arrived and writes
// replies back; it never asks which transport it has. Each transport is one file.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plcsim {

class Transport {
  public:
    // Descriptors a transport may ask the run loop to wait on.
    static constexpr int kMaxDescriptors = 2;

    virtual ~Transport() = default;

    // Makes the line reachable; false with the reason on stderr.
    virtual bool Open() = 0;
    // Where a host reaches the line, for the ready line on stdout.
    virtual std::string Where() const = 0;
    // Fills fds with what to wait on for the host's bytes; returns how many.
    virtual int Descriptors(pollfd *fds) const = 0;
    // After the wait, with the same fds and their events: the host's bytes that
    // arrived, into buffer, and their count (0: none). newHost is set when another
    // host took the line, so bytes held from the one before belong to no request.
    virtual size_t Take(const pollfd *fds, uint8_t *buffer, size_t size, bool *newHost) = 0;
    // Writes a reply's bytes whole; false (and the bytes lost) when the host is gone.
    virtual bool Write(const uint8_t *bytes, size_t length) = 0;
    // Takes the line away again at the end of the run.
    virtual void Close() = 0;
};

// A pseudo-terminal whose slave side is linked at `link`, set to `baud`.
std::unique_ptr<Transport> MakePtyTransport(const std::string &link, int baud);

// A TCP listener at "tcp://HOST:PORT" carrying the line's bytes, one host at a time;
// port 0 takes a free port, which Where() names.
std::unique_ptr<Transport> MakeTcpTransport(const std::string &address);
bool IsTcpAddress(const std::string &address);

}  // namespace plcsim
