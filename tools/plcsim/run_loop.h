// plcsim's run loop: requests cut out of the transport's bytes, answered by the
// controller, the reply put through fault injection and written back; the signals'
// clock, stdin's commands and the state file's saves in between. The loop never
// sleeps: late replies, a stall's held requests and paced replies wait in queues
// whose next instant is part of the loop's wait, so the line is read all the while.
#pragma once

#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "controller.h"
#include "line_frames.h"
#include "options.h"
#include "plant.h"
#include "state_file.h"
#include "transport.h"

namespace plcsim {

class RunLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // signals: a signalfd for the stop and report signals.
    RunLoop(const Options &options, Transport &transport, Controller &controller, Plant &plant,
            Layout layout, int signals);

    // Serves until a stop signal, or end of stdin when it is watched. Returns the exit code.
    int Run();

    // Writes the state file; a failure is reported and the run goes on.
    bool SaveState();

    // The counts line on stderr.
    void PrintCounts() const;

  private:
    struct Counts {
        unsigned long long requests = 0, replies = 0, dropped = 0, corrupted = 0, truncated = 0,
                           delayed = 0, ignored = 0, stalls = 0, queued = 0, abandoned = 0,
                           stuck = 0;
    };
    // A request held by a stall, answered when the stall ends.
    struct Held {
        RequestFrame frame;
        Clock::time_point earliest;  // its reply's earliest start on a paced line
    };
    // A reply waiting for the line, or going out on it.
    struct Outgoing {
        std::vector<uint8_t> bytes;
        Clock::time_point notBefore;  // when it may start
        bool late = false;            // --delay's: the controller hears nothing until it has gone
        bool started = false;
        Clock::time_point start{};      // its first character on a paced line
        Clock::time_point nextSlice{};  // its next write on a paced line
        size_t sent = 0;
        ReplyLabel label;  // the request it answers, and a damaged header's field
    };

    __attribute__((format(printf, 2, 3))) void Log(const char *format, ...) const;
    void TakeCommands(const uint8_t *bytes, size_t length);
    void TakeSignal();
    bool Happens(std::mt19937 &random, double rate);
    // A request cut out of the line: answered, held by a stall, or not heard.
    void Recognise(const RequestFrame &frame);
    void Answer(const RequestFrame &frame, Clock::time_point earliest);
    // The stall is over: its held requests are answered in the order they came.
    void EndStall();
    // The host changed: what was held or waiting for the one before is thrown away.
    void ForgetHost(HostChange change);
    // Puts what is due of the waiting replies on the line.
    void SendDue();
    // The next instant SendDue has something to do, or max.
    Clock::time_point NextSend() const;
    Clock::time_point StartOf(const Outgoing &reply) const;
    void Write(const uint8_t *bytes, size_t length, const ReplyLabel &label);

    const Options &options_;
    Transport &transport_;
    Controller &controller_;
    Plant &plant_;
    const Layout layout_;
    int signals_;
    std::mt19937 random_;       // fault draws, from --seed
    std::mt19937 stallRandom_;  // stall draws, from --seed as well, apart from the faults'
    RequestScanner scanner_;
    Counts counts_;
    Clock::duration characterTime_{};  // one character at the line's baud rate
    Clock::duration silence_{};        // the gap that ends a request
    Clock::duration replySlice_{};     // a paced reply's pieces go out this far apart
    bool stopping_ = false;
    Clock::time_point started_{};
    Clock::time_point nextSave_{};
    // When the last bytes of the line reached us: a request taken from them
    // started on the wire then.
    Clock::time_point lastArrival_{};
    std::string commands_;  // stdin's unfinished line

    std::deque<Held> held_;  // requests held by the stall under way
    bool stalled_ = false;
    Clock::time_point stallEnd_{};
    std::deque<Outgoing> outgoing_;  // replies in the order they go out
    size_t lateWaiting_ = 0;         // delayed replies in outgoing_: the controller is deaf
    Clock::time_point lineFree_{};   // a paced line's last reply has crossed the wire
};

}  // namespace plcsim
