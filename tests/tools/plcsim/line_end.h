// A host's end of plcsim's line for the tests of late replies and of hosts taking the
// line over TCP: the pty's link opened raw, or a TCP connection to the address plcsim's
// ready line names, with raw bytes sent and collected; and plcsim's counts while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/plcsim_process.h"

namespace plcsim_test {

// Generous: a reply late by design, paced at the wire rate, on a loaded machine.
constexpr int kReplyWaitMs = 15000;

class LineEnd {
  public:
    // `where`: a link path, or "tcp://HOST:PORT" (or modbus-tcp://, the bytes then
    // Modbus TCP frames). Null when it cannot be reached.
    static std::unique_ptr<LineEnd> Open(const std::string &where);
    ~LineEnd();
    LineEnd(const LineEnd &) = delete;
    LineEnd &operator=(const LineEnd &) = delete;

    int fd() const { return fd_; }
    // All the bytes in one write; false when the line did not take them whole.
    bool Send(const Bytes &bytes);
    // Bytes until `expected` have come, waitMs has passed, or the other side closed.
    Bytes Collect(size_t expected, int waitMs);
    // A reply of `expected` bytes to a request sent at `sent`, each part within
    // kReplyWaitMs; firstByteMs: from `sent` to its first byte.
    Bytes Reply(size_t expected, std::chrono::steady_clock::time_point sent,
                long long *firstByteMs);
    // True once the other side has closed the connection (seen by Collect or Closing).
    bool closed() const { return closed_; }
    // Waits up to waitMs for the other side to close the connection without reading what
    // it sent: a hang-up, a reset or the end of its bytes.
    bool Closing(int waitMs);

  private:
    explicit LineEnd(int fd) : fd_(fd) {}
    int fd_;
    bool closed_ = false;
};

// Asks plcsim for its counts (SIGUSR1) until `holds` says yes of them, for up to waitMs;
// the last counts seen.
InjectionCounts CountsWhen(const PlcsimProcess &sim,
                           const std::function<bool(const InjectionCounts &)> &holds,
                           int waitMs = 20000);

// Function 3: count registers of a station from a Modbus address.
Bytes ReadRegisters(uint8_t station, uint16_t address, uint8_t count);

// Milliseconds since `from`.
inline long long MsSince(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 from)
        .count();
}

}  // namespace plcsim_test
