// plcsim's run loop: requests cut out of the transport's bytes, answered by the
// controller, the reply put through fault injection and written back; the signals'
// clock, stdin's commands and the state file's saves in between.
#pragma once

#include <chrono>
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
                           delayed = 0;
    };

    __attribute__((format(printf, 2, 3))) void Log(const char *format, ...) const;
    void TakeCommands(const uint8_t *bytes, size_t length);
    void TakeSignal();
    bool Happens(double rate);
    void Serve(const RequestFrame &frame);
    bool Wait(Clock::time_point until);
    // `requestBytes`: the size of the request answered, whose wire time a paced
    // reply waits out first.
    void Send(const std::vector<uint8_t> &reply, size_t requestBytes);
    void Write(const uint8_t *bytes, size_t length);

    const Options &options_;
    Transport &transport_;
    Controller &controller_;
    Plant &plant_;
    const Layout layout_;
    int signals_;
    std::mt19937 random_;  // fault draws, from --seed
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
};

}  // namespace plcsim
