// Where plcsim's requests come from and its replies go. The run loop waits on a
// transport's descriptors beside its own, takes the bytes that arrived and hands
// replies over; it never asks which transport it has, and a transport never makes it
// wait. Each transport is one file.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "line_frames.h"

namespace plcsim {

// What happened to the host's side of the line during a Take. Any change means the
// bytes held from before belong to no request and the replies still to go to nobody.
enum class HostChange {
    None,
    Arrived,  // another host took the line (the one before, if any, was let go)
    Left,     // the host closed the connection, or it broke
    Stuck,    // the host took no reply byte for kStuckHostTimeout and was let go
};

// How a reply goes out: the request it answers (its tag), and for a transport that
// frames replies itself, which part of its own header a --corrupt fault damages.
struct ReplyLabel {
    uint32_t tag = 0;
    uint32_t damagedField = 0;  // 0 none; Modbus TCP: 1 transaction, 2 protocol, 3 unit
    uint8_t damage = 0;         // the bits flipped in it, never 0 when a field is named
};

class Transport {
  public:
    using Clock = std::chrono::steady_clock;

    // Descriptors a transport may ask the run loop to wait on.
    static constexpr int kMaxDescriptors = 2;
    // A host that takes none of its replies' bytes for this long is let go, so a host
    // that never reads holds up nobody for longer.
    static constexpr std::chrono::milliseconds kStuckHostTimeout{1000};

    virtual ~Transport() = default;

    // Makes the line reachable; false with the reason on stderr.
    virtual bool Open() = 0;
    // Where a host reaches the line, for the ready line on stdout.
    virtual std::string Where() const = 0;
    // Fills fds with what to wait on for the host's bytes and for room for replies;
    // returns how many.
    virtual int Descriptors(pollfd *fds) const = 0;
    // When the transport must be asked again even if no descriptor is ready (a stuck
    // host's deadline); Clock::time_point::max() for never.
    virtual Clock::time_point WakeBy() const { return Clock::time_point::max(); }
    // After the wait, with the same fds and their events: the host's bytes that
    // arrived, into buffer, and their count (0: none); replies kept back are written on
    // as the host makes room. `change` says whether the host changed; the bytes of a
    // host let go are never returned.
    virtual size_t Take(const pollfd *fds, uint8_t *buffer, size_t size, HostChange *change) = 0;
    // A transport that carries whole requests in frames of its own (Modbus TCP) hands
    // them out here after Take, each as the RTU frame a serial line would carry, tagged;
    // others hand out nothing and leave the cutting of frames to the run loop.
    virtual std::optional<RequestFrame> NextRequest() { return std::nullopt; }
    virtual bool FramesItsOwn() const { return false; }
    // Puts a reply's bytes on the line without waiting: what the line cannot take now is
    // kept and written as room comes. False (and the bytes lost) when no host has it.
    // `label` names the request a framing transport answers; the others ignore it.
    virtual bool Write(const uint8_t *bytes, size_t length, const ReplyLabel &label) = 0;
    // Takes the line away again at the end of the run.
    virtual void Close() = 0;
};

// A pseudo-terminal whose slave side is linked at `link`, set to `baud`.
std::unique_ptr<Transport> MakePtyTransport(const std::string &link, int baud);

// A TCP listener at "tcp://HOST:PORT" carrying the line's bytes, or at
// "modbus-tcp://HOST:PORT" carrying Modbus TCP frames, one host at a time; port 0
// takes a free port, which Where() names.
std::unique_ptr<Transport> MakeTcpTransport(const std::string &address);
bool IsTcpAddress(const std::string &address);
bool IsModbusTcpAddress(const std::string &address);

}  // namespace plcsim
