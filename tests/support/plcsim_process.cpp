/*
 * Forks plcsim as a child process and talks to it through two pipes and a stderr file, then speaks
 * Modbus to it over its link. The constructor spawns the child and blocks for the ready line, so
 * started() has to be checked before the link is used. Stdout is consumed line by line through one
 * buffer, while stderr is re-read from its file whenever a test asks for text or counts. The exit
 * status is kept once the child is reaped, and both the destructor and later waits depend on it.
 * The free functions below build, send and check raw frames on a libmodbus context.
 */
#include "support/plcsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plcsim_pattern.h"

namespace plcsim_test {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait forever". The cast drops
// fractions, so a deadline 0.9 ms away already counts as 0.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

namespace {

// Forks and execs plcsim with stdout on a pipe, stderr in a file and stdin on a pipe.
pid_t Spawn(const std::vector<std::string> &arguments, const std::string &errorPath, int *stdoutFd,
            int *stdinFd) {
    // Close-on-exec keeps these descriptors out of other children. A second plcsim holding a copy
    // of in[1] would keep the first from seeing end of file on stdin. The dup2 copies made below
    // don't carry the flag and survive the exec.
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return -1;
    std::vector<char *> argv;
    std::string program = PLCSIM_PROGRAM;
    argv.push_back(program.data());
    // execv wants writable char pointers, so argv points into these copies; the vector must not
    // change once the pointers are taken.
    std::vector<std::string> copies = arguments;
    for (auto &argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // plcsim ends with the test however the test ends (a crash, a sanitizer's
        // halt, a timeout's SIGKILL): killed when the process that forked it dies.
        // A test that died between the fork and this call has gone already.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        // If the file can't be opened, plcsim keeps the test's own stderr and ErrorText() has
        // nothing to show.
        const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (err >= 0) dup2(err, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test, which exit() would run and flush a second time.
        _exit(127);
    }
    // The parent drops the child's ends; while it held out[1], a read of stdout would not report
    // end of file after plcsim has gone.
    close(out[1]);
    close(in[0]);
    *stdoutFd = out[0];
    *stdinFd = in[1];
    return pid;
}

// Polls every 2 ms and reaps the child when it has ended. Death by a signal is reported as 128
// plus its number, so SIGTERM (15) gives 143; -1 means it was still running at the deadline or
// could not be waited for.
int WaitFor(pid_t pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= deadline) return -1;
        usleep(2000);
    }
}

}  // namespace

PlcsimProcess::PlcsimProcess(const std::vector<std::string> &arguments, bool keepStdinOpen,
                             const std::string &onLink) {
    // mkdtemp writes the chosen name over the X's, hence an array and not a literal.
    char pattern[] = "/tmp/plcsim_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    link_ = onLink.empty() ? directory_ + "/line" : onLink;
    errorPath_ = directory_ + "/stderr";
    std::vector<std::string> all{"--link", link_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Served over TCP instead: the ready line names the address, its port chosen then.
    const bool listens =
        std::find(arguments.begin(), arguments.end(), "--listen") != arguments.end();
    if (listens) all = arguments;
    int stdoutFd = -1;
    pid_ = Spawn(all, errorPath_, &stdoutFd, &stdinFd_);
    if (pid_ < 0) return;
    if (!keepStdinOpen) CloseStdin();
    stdoutFd_ = stdoutFd;
    const std::string ready = ReadLine(5000);
    // The address is whatever follows the prefix, so it has to be taken before the comparison
    // below, which then holds. Without the prefix link_ stays as it was and started_ becomes
    // false.
    if (listens && ready.rfind(plcsim::kReadyPrefix, 0) == 0)
        link_ = ready.substr(std::strlen(plcsim::kReadyPrefix));
    started_ = ready == std::string(plcsim::kReadyPrefix) + link_;
}

// Bytes past the newline wait for the next call: "a\nb\n" read at once returns "a" now and "b"
// next. A partial line is kept too. Timeout, end of file and a blank line all return an empty
// string.
std::string PlcsimProcess::ReadLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stdoutText_.find('\n') == std::string::npos && RemainingMs(deadline) > 0) {
        pollfd fd{stdoutFd_, POLLIN, 0};
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0) break;
        char chunk[256];
        const ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
        if (n <= 0) break;
        stdoutText_.append(chunk, static_cast<size_t>(n));
    }
    const size_t end = stdoutText_.find('\n');
    if (end == std::string::npos) return std::string();
    const std::string line = stdoutText_.substr(0, end);
    stdoutText_.erase(0, end + 1);
    return line;
}

// The answer is the oldest line not yet read, so output from before the command has to be consumed
// first.
std::string PlcsimProcess::Command(const std::string &line) {
    const std::string text = line + "\n";
    if (stdinFd_ < 0 ||
        write(stdinFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::string();
    return ReadLine(2000);
}

// The same rounded text is sent and expected back: 1.5 sends "time 1.5" and must get "plcsim time
// 1.5". Steps finer than a tenth of a second are lost.
bool PlcsimProcess::SetTime(double seconds) {
    char text[64];
    snprintf(text, sizeof text, "%.1f", seconds);
    return Command(std::string("time ") + text) == std::string("plcsim time ") + text;
}

// plcsim is stopped before its files are unlinked, and rmdir comes last because it needs an empty
// directory.
PlcsimProcess::~PlcsimProcess() {
    if (pid_ > 0 && status_ < 0) Stop();
    CloseStdin();
    if (stdoutFd_ >= 0) close(stdoutFd_);
    if (!directory_.empty()) {
        unlink(errorPath_.c_str());
        if (link_ == directory_ + "/line") unlink(link_.c_str());  // another's link is left
        rmdir(directory_.c_str());
    }
}

void PlcsimProcess::CloseStdin() {
    if (stdinFd_ >= 0) close(stdinFd_);
    stdinFd_ = -1;
}

// A child can be reaped once only, so its status is stored and returned to later callers. A
// timeout leaves -1, and the wait may be repeated.
int PlcsimProcess::WaitExit(int timeoutMs) {
    if (status_ < 0 && pid_ > 0) status_ = WaitFor(pid_, timeoutMs);
    return status_;
}

int PlcsimProcess::Stop() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = WaitFor(pid_, 5000);
    if (status_ < 0) {
        // The second wait just reaps the killed child. Its result is dropped, so the returned -1
        // tells the test that SIGTERM was not enough.
        kill(pid_, SIGKILL);
        WaitFor(pid_, 5000);
    }
    return status_;
}

std::string PlcsimProcess::ErrorText() const {
    std::ifstream file(errorPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text is looked for before the clock, so text already written succeeds even with a timeout of
// 0.
bool PlcsimProcess::WaitForErrorText(const std::string &text, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ErrorText().find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        usleep(2000);
    }
    return true;
}

// Fields stay -1 when no summary has been written. sscanf stops at the first mismatch, so the
// names and their order in the format must match plcsim's line.
InjectionCounts PlcsimProcess::Counts() const {
    InjectionCounts counts;
    const std::string text = ErrorText();
    const size_t at = text.rfind(plcsim::kStatsPrefix);
    if (at == std::string::npos) return counts;
    sscanf(text.c_str() + at,
           "plcsim stats requests=%ld replies=%ld dropped=%ld corrupted=%ld truncated=%ld "
           "delayed=%ld ignored=%ld stalls=%ld queued=%ld abandoned=%ld stuck=%ld",
           &counts.requests, &counts.replies, &counts.dropped, &counts.corrupted, &counts.truncated,
           &counts.delayed, &counts.ignored, &counts.stalls, &counts.queued, &counts.abandoned,
           &counts.stuck);
    return counts;
}

// Returns -1 if plcsim could not be started or had to be killed after five seconds. Its stdout is
// not read, so what it prints there must fit in the pipe.
int RunPlcsim(const std::vector<std::string> &arguments, std::string *errorText) {
    char pattern[] = "/tmp/plcsim_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return -1;
    const std::string errorPath = std::string(pattern) + "/stderr";
    int stdoutFd = -1, stdinFd = -1;
    const pid_t pid = Spawn(arguments, errorPath, &stdoutFd, &stdinFd);
    if (pid < 0) return -1;
    close(stdinFd);
    int status = WaitFor(pid, 5000);
    if (status < 0) {
        kill(pid, SIGKILL);
        WaitFor(pid, 5000);
    }
    close(stdoutFd);
    std::ifstream file(errorPath);
    std::stringstream text;
    text << file.rdbuf();
    *errorText = text.str();
    unlink(errorPath.c_str());
    rmdir(pattern);
    return status;
}

// With empty text no file is created, so Exists() is false until the first Write.
TemporaryFile::TemporaryFile(const std::string &name, const std::string &text) {
    char pattern[] = "/tmp/plcsim_test_XXXXXX";
    if (mkdtemp(pattern) != nullptr) directory_ = pattern;
    path_ = directory_ + "/" + name;
    if (!text.empty()) Write(text);
}

TemporaryFile::~TemporaryFile() {
    if (directory_.empty()) return;
    unlink(path_.c_str());
    rmdir(directory_.c_str());
}

void TemporaryFile::Write(const std::string &text) const {
    // The temporary stream closes at the end of the statement, so the content is in the file when
    // Write returns.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
}

std::string TemporaryFile::Read() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool TemporaryFile::Exists() const {
    return access(path_.c_str(), F_OK) == 0;
}

Master OpenMaster(const std::string &link, int station, int replyTimeoutMs) {
    Master master(modbus_new_rtu(link.c_str(), plcsim::kDefaultBaud, 'N', 8, 1));
    if (!master) return master;
    modbus_set_slave(master.get(), station);
    // libmodbus takes the microsecond part only up to 999999, so replyTimeoutMs must lie between 1
    // and 999; 300 becomes 300000.
    modbus_set_response_timeout(master.get(), 0, static_cast<uint32_t>(replyTimeoutMs) * 1000u);
    if (modbus_connect(master.get()) != 0) {
        // Released first so that the deleter doesn't also close a context that never connected;
        // the caller gets a null Master.
        modbus_free(master.release());
    }
    return master;
}

// Works bit by bit with the reflected polynomial. 01 03 00 00 00 0A yields 0xCDC5, so C5 CD is
// appended.
Bytes WithCrc(Bytes frame) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : frame) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<uint16_t>(crc >> 1);
        }
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFFu));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

bool CrcHolds(const Bytes &frame) {
    // One byte plus the CRC is the least accepted; the check also keeps end() - 2 inside the
    // frame.
    if (frame.size() < 3) return false;
    return WithCrc(Bytes(frame.begin(), frame.end() - 2)) == frame;
}

// A read takes up to 512 bytes, so the result can be longer than expected, and it is shorter when
// time runs out.
Bytes Collect(modbus_t *master, size_t expected, int waitMs) {
    const int fd = modbus_get_socket(master);
    Bytes reply;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (reply.size() < expected && RemainingMs(deadline) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) break;
        uint8_t chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) reply.insert(reply.end(), chunk, chunk + n);
    }
    return reply;
}

Bytes Exchange(modbus_t *master, const Bytes &request, size_t expected, int waitMs) {
    const int fd = modbus_get_socket(master);
    // Drops a late reply to an earlier request, which would otherwise be taken for the answer to
    // this one.
    tcflush(fd, TCIFLUSH);
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return {};
    }
    return Collect(master, expected, waitMs);
}

// Registers go high byte first. Two registers give 3 + 4 + 2 = 9 bytes; the byte count is a single
// byte, so count must stay at 127 or below.
Bytes SeedRegisterReply(int station, uint16_t address, uint16_t count) {
    Bytes reply{static_cast<uint8_t>(station), 3, static_cast<uint8_t>(2 * count)};
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t value = plcsim::RegisterSeed(station, address + k);
        reply.push_back(static_cast<uint8_t>(value >> 8));
        reply.push_back(static_cast<uint8_t>(value & 0xFFu));
    }
    return WithCrc(reply);
}

}  // namespace plcsim_test
