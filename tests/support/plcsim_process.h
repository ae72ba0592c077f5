// A running plcsim for a test: started on a link in a fresh temporary directory,
// ready once it has printed its ready line, stopped with SIGTERM; and a libmodbus master
// on its link with raw exchanges beside the library's calls.
#pragma once

#include <modbus.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plcsim_test {

using Bytes = std::vector<uint8_t>;

// The summary plcsim prints on stderr at exit.
struct InjectionCounts {
    long requests = -1, replies = -1, dropped = -1, corrupted = -1, truncated = -1, delayed = -1;
    // Requests not heard, stalls begun, requests held by them, replies thrown away when
    // their host left the line, hosts let go for not reading.
    long ignored = -1, stalls = -1, queued = -1, abandoned = -1, stuck = -1;
};

class PlcsimProcess {
  public:
    // Starts plcsim --link <temporary path> with the further arguments; the test fails
    // (started() false) when no ready line comes within five seconds. `onLink` names the
    // link instead, such as one an earlier plcsim served: a controller restarted. With
    // --listen among the arguments no link is made, and link() is the address the ready
    // line names.
    explicit PlcsimProcess(const std::vector<std::string> &arguments, bool keepStdinOpen = false,
                           const std::string &onLink = std::string());
    ~PlcsimProcess();
    PlcsimProcess(const PlcsimProcess &) = delete;
    PlcsimProcess &operator=(const PlcsimProcess &) = delete;

    bool started() const { return started_; }
    const std::string &link() const { return link_; }
    const std::string &directory() const { return directory_; }
    pid_t pid() const { return pid_; }

    // Ends plcsim's stdin (for --watch-stdin).
    void CloseStdin();
    // Sends one line on stdin (kept open) and returns the next line plcsim prints on
    // stdout, without its newline; empty after two seconds without one.
    std::string Command(const std::string &line);
    // With --step-clock: moves the signals' clock to the instant; true once plcsim says so.
    bool SetTime(double seconds);
    // Waits for plcsim to end by itself; its exit status, or -1 after the timeout.
    int WaitExit(int timeoutMs);
    // SIGTERM and wait; the exit status.
    int Stop();
    // Everything plcsim wrote on stderr so far.
    std::string ErrorText() const;
    // Waits until plcsim has written `text` on stderr; false after the timeout.
    bool WaitForErrorText(const std::string &text, int timeoutMs) const;
    // The last summary line on stderr.
    InjectionCounts Counts() const;

  private:
    std::string ReadLine(int timeoutMs);

    std::string directory_;
    std::string link_;
    std::string errorPath_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string stdoutText_;  // read from stdout past the last line handed out
    bool started_ = false;
    int status_ = -1;
};

// Milliseconds left until a deadline of the steady clock, 0 once it has passed.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

// Runs plcsim with arguments of its own choosing (no link added) to completion.
int RunPlcsim(const std::vector<std::string> &arguments, std::string *errorText);

// A file in a fresh temporary directory that goes with the object; Write replaces it.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string &name, const std::string &text = "");
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    void Write(const std::string &text) const;
    std::string Read() const;
    bool Exists() const;
    const std::string &path() const { return path_; }

  private:
    std::string directory_;
    std::string path_;
};

struct ContextRelease {
    void operator()(modbus_t *context) const {
        modbus_close(context);
        modbus_free(context);
    }
};
using Master = std::unique_ptr<modbus_t, ContextRelease>;

// A libmodbus RTU master on the link, connected, answering within replyTimeoutMs.
Master OpenMaster(const std::string &link, int station, int replyTimeoutMs = 300);

// The frame with its CRC-16/MODBUS appended, low byte first.
Bytes WithCrc(Bytes frame);
bool CrcHolds(const Bytes &frame);

// Sends raw bytes on the master's line (input flushed first) and collects the reply:
// until expected bytes have come, or waitMs has passed.
Bytes Exchange(modbus_t *master, const Bytes &request, size_t expected, int waitMs = 300);
// Collects bytes already on their way: until expected bytes, or waitMs.
Bytes Collect(modbus_t *master, size_t expected, int waitMs);

// Reply to function 3 of count registers from the seed pattern.
Bytes SeedRegisterReply(int station, uint16_t address, uint16_t count);

}  // namespace plcsim_test
