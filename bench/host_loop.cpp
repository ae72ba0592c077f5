/*
 * Times Modbus exchanges over a serial terminal and runs the simulator that can answer them as a
 * child process. PlcsimProcess::Start returns true once the child has announced itself, and its
 * Path() can then be handed to PollWithDriver, which alternates between the driver and the
 * terminal on one thread. UseOf and Requests look at the child from outside, so they need it still
 * running.
 */
#include "host_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/driver.h"

namespace bench {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ThreadCpuSeconds() {
    timespec t{};
    // Time spent blocked in poll adds nothing here, and two readings can be subtracted only when
    // the same thread took both.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void SleepUntil(double when) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(when);
    // 12.25 becomes 12 s and 250000000 ns.
    t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
    // The deadline is absolute on the clock Now() reads, so resuming after a signal does not
    // lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    // With both at zero a read returns at once, even with nothing, so the waiting is left to poll
    // in ReadReply.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

namespace {

// Reads exactly `want` bytes, or fewer when the line stays silent. A reply is
// never there the moment the request has gone, so the wait comes first.
int ReadReply(int fd, char *buffer, int want) {
    int got = 0;
    pollfd p{fd, POLLIN, 0};
    // The timeout starts afresh for each chunk: it limits silence, not the whole reply.
    while (got < want && poll(&p, 1, kReplyTimeoutMs) > 0) {
        const ssize_t n = read(fd, buffer + got, static_cast<size_t>(want - got));
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

}  // namespace

Run PollWithDriver(const std::string &path, int registers, int exchanges, double seconds) {
    Run run;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || !MakeRaw(fd)) return run;
    ComInfo info{};
    info.maxUnitsPerRequest = registers;
    info.defaultStation = kStation;
    info.retryLimit = 3;
    auto driver = std::make_unique<NR_HdxSeries>();
    driver->SetComInfo(&info);
    VarRecord block{};
    block.requestSubKey = -1;
    block.area = 5;  // holding registers from Modbus address 40000
    block.station = kStation;
    block.count = registers;
    block.addressText = QStringLiteral("0");
    driver->AddListReadVar(block);
    // ReadReply only counts bytes, so stale input would be taken for the start of the first reply.
    tcflush(fd, TCIOFLUSH);

    QByteArray reply;
    const double start = Now();
    const double cpuStart = ThreadCpuSeconds();
    run.ok = true;
    while (run.exchanges < exchanges && Now() - start < seconds) {
        const FrameRecord *frame = driver->ComCommunication();
        if (frame == nullptr) continue;  // a turn with nothing to send
        const int want = frame->expectedReplyLength;
        // The buffer only grows and may be longer than this reply, which is why DataCom is given
        // the received count as well.
        if (reply.size() < want) reply.resize(want);
        if (write(fd, frame->frame.constData(), static_cast<size_t>(frame->frameLength)) !=
            frame->frameLength) {
            run.ok = false;
            break;
        }
        const int got = ReadReply(fd, reply.data(), want);
        // A short or empty reply is handed over too; the driver's result code decides whether the
        // run goes on.
        if (driver->DataCom(&reply, got)->var.resultCode != NR_HDX_RESULT_OK) {
            run.ok = false;
            break;
        }
        ++run.exchanges;
    }
    // Both clocks are read before the close and the image check, so neither is counted.
    run.seconds = Now() - start;
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    close(fd);
    // The image must hold what the controller holds: register a is a + 0x1000.
    const int last = registers - 1;
    QByteArray values;
    driver->GetRegisterData(5, QString::number(last), kStation, &values, 1);
    // The low byte comes first, and adding 0x1000 does not alter it: for 10 registers, last is 9
    // and 40009 is 0x9C49, so 0x49 is expected.
    if (values.size() < 2 || static_cast<uint8_t>(values[0]) != ((40000 + last) & 0xFF))
        run.ok = false;
    return run;
}

bool PlcsimProcess::Start(const std::string &binary, bool paced,
                          const std::vector<std::string> &extra) {
    // The process id and the suffix keep a paced and a free simulator apart; two of the same kind
    // in one process would share both paths.
    link_ = "/tmp/bench_plcsim." + std::to_string(getpid()) + (paced ? ".paced" : ".free");
    countsPath_ = link_ + ".counts";
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        // Its counts, on SIGUSR1 and at exit, for Requests().
        const int counts = open(countsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (counts >= 0) dup2(counts, STDERR_FILENO);
        close(out[0]);
        const std::string baud = std::to_string(kBaud);
        std::vector<const char *> args = {binary.c_str(), "--link",     link_.c_str(),
                                          "--baud",       baud.c_str(), "--quiet"};
        if (paced) args.push_back("--pace");
        for (const std::string &argument : extra) args.push_back(argument.c_str());
        args.push_back(nullptr);
        execv(binary.c_str(), const_cast<char *const *>(args.data()));
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // While the parent held this end open, a child that died early would never show as end of file
    // below.
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return false;
    }
    // Wait for "plcsim ready PATH".
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    // When the ready line is missing, pid_ stays set and the destructor ends the child.
    close(out[0]);
    return line.rfind("plcsim ready ", 0) == 0;
}

PlcsimProcess::~PlcsimProcess() {
    // A pid of -1 would make kill signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!countsPath_.empty()) unlink(countsPath_.c_str());
}

long long PlcsimProcess::Requests() const {
    // Each SIGUSR1 adds one "plcsim stats requests=N ..." line; the wait is for it.
    const auto Lines = [this] {
        std::ifstream in(countsPath_);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("plcsim stats requests=", 0) == 0) lines.push_back(line);
        return lines;
    };
    // Lines from earlier calls stay in the file, so only a higher count shows that this signal was
    // answered.
    const size_t before = Lines().size();
    if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0) return -1;
    const double deadline = Now() + 5;
    while (Now() < deadline) {
        const std::vector<std::string> lines = Lines();
        // 22 is the length of "plcsim stats requests=", and atoll stops at the first character
        // after the digits.
        if (lines.size() > before) return std::atoll(lines.back().c_str() + 22);
        usleep(1000);
    }
    return -1;
}

ProcessUse UseOf(pid_t pid) {
    ProcessUse use;
    const std::string dir = "/proc/" + std::to_string(pid);
    // schedstat: nanoseconds on a processor first, to the nanosecond.
    std::ifstream schedstat(dir + "/schedstat");
    long long ns = 0;
    if (schedstat >> ns) use.cpuSeconds = 1e-9 * static_cast<double>(ns);
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches both the voluntary and the nonvoluntary line: 120 and 5 give 125 switches, 5 of
        // them involuntary. If the process is gone, the figures stay zero.
        if (line.find("ctxt_switches:") == std::string::npos) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        long long n = 0;
        if (!(fields >> n)) continue;
        use.switches += n;
        if (line.rfind("nonvoluntary", 0) == 0) use.involuntary += n;
    }
    return use;
}

}  // namespace bench
