// What the line benchmarks share: the bare host loop over our driver (the loop
// the driver expects, with nothing around it), plcsim as a child process, and
// the clocks they are timed by.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

constexpr int kBaud = 115200;
constexpr int kStation = 1;
constexpr double kBitsPerCharacter = 11.0;
constexpr double kSilenceCharacters = 3.5;
constexpr int kRequestBytes = 8;
constexpr int kReplyTimeoutMs = 1000;

// Monotonic seconds, and the calling thread's processor time (kernel calls included).
double Now();
double ThreadCpuSeconds();
void SleepUntil(double when);

// Raw mode at 115200 baud, reads that return what is there.
bool MakeRaw(int fd);

// One poll loop's result.
struct Run {
    int exchanges = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // the client's own processor time, kernel calls included
    bool ok = false;
    double CpuPerExchange() const { return cpuSeconds / exchanges; }
    double PerSecond() const { return exchanges / seconds; }
    double CycleSeconds() const { return seconds / exchanges; }
};

// The bare host loop: ComCommunication, write the frame, read exactly
// expectedReplyLength bytes, DataCom, over `registers` holding registers of station 1
// from area 5 address 0 (Modbus 40000), one read an exchange. Stops after `exchanges`
// or `seconds`; ok when every reply was taken and the image holds the seed pattern.
Run PollWithDriver(const std::string &path, int registers, int exchanges, double seconds);

// plcsim in a child process; its link is the terminal the clients open.
class PlcsimProcess {
  public:
    // Starts `binary` serving station 1 (and `extra` arguments) at kBaud and waits for
    // its ready line.
    bool Start(const std::string &binary, bool paced, const std::vector<std::string> &extra = {});
    const std::string &Path() const { return link_; }
    pid_t pid() const { return pid_; }
    // The requests it has taken so far, from its counts line; -1 when none came.
    long long Requests() const;
    ~PlcsimProcess();

  private:
    std::string link_;
    std::string countsPath_;  // its standard error: the counts lines
    pid_t pid_ = -1;
};

// A process's processor time in seconds and its context switches so far, from /proc.
struct ProcessUse {
    double cpuSeconds = 0;
    long long switches = 0;     // voluntary and involuntary
    long long involuntary = 0;  // of those, taken from it by the scheduler
};
ProcessUse UseOf(pid_t pid);

}  // namespace bench
