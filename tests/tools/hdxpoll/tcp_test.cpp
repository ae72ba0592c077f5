// hdxpoll over TCP, as through a serial device server: `--device tcp://HOST:PORT`
// against `plcsim --listen` on the loopback carries the same RTU frames as a pty, so a
// poll reads, traces and logs the same, and a write reads back; a refused connection
// and one dropped by the other side during a poll are named and end the run as a lost
// line does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <chrono>
#include <memory>
#include <thread>

#include "hdxpoll_process.h"
#include "support/plcsim_process.h"

namespace {

using hdxpoll_test::HostRun;
using hdxpoll_test::RunHost;
using plcsim_test::PlcsimProcess;

using hdxpoll_test::Text;

QString Device(const PlcsimProcess &sim) {
    return QString::fromStdString(sim.link());
}

// A file's lines with the leading time taken off each: what two runs share.
QStringList Untimed(const QString &path, const QRegularExpression &time) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) lines << QString(line).remove(time);
    }
    return lines;
}

struct PollOutput {
    HostRun run;
    QStringList trace;  // frame lines, time taken off
    QStringList log;    // CSV rows, time taken off
};

PollOutput PollOver(const QString &device, const QString &name) {
    const QString trace = hdxpoll_test::TempFile(name + QStringLiteral(".trace"), {});
    const QString log = hdxpoll_test::TempFile(name + QStringLiteral(".csv"), {});
    PollOutput out;
    out.run = RunHost({QStringLiteral("poll"), QStringLiteral("--tags"),
                       hdxpoll_test::ExampleFile(QStringLiteral("panel.json")),
                       QStringLiteral("--device"), device, QStringLiteral("--cycles"),
                       QStringLiteral("3"), QStringLiteral("--json"),
                       QStringLiteral("--trace-file"), trace, QStringLiteral("--log"), log});
    out.trace = Untimed(trace, QRegularExpression(QStringLiteral("^\\S+ \\S+ ")));
    out.log = Untimed(log, QRegularExpression(QStringLiteral("^[^,]*T[^,]*,")));
    return out;
}

TEST(TcpLine, PollsTracesAndLogsAsOverAPty) {
    PlcsimProcess pty({"--stations", "1,2", "--quiet"});
    PlcsimProcess tcp({"--listen", "tcp://127.0.0.1:0", "--stations", "1,2", "--quiet"});
    ASSERT_TRUE(pty.started()) << pty.ErrorText();
    ASSERT_TRUE(tcp.started()) << tcp.ErrorText();
    ASSERT_EQ(tcp.link().rfind("tcp://127.0.0.1:", 0), 0u) << tcp.link();
    const PollOutput overPty = PollOver(Device(pty), QStringLiteral("pty"));
    const PollOutput overTcp = PollOver(Device(tcp), QStringLiteral("tcp"));
    ASSERT_EQ(overTcp.run.exitCode, 0) << Text(overTcp.run.err);
    ASSERT_EQ(overPty.run.exitCode, 0) << Text(overPty.run.err);
    ASSERT_FALSE(overTcp.run.lines.isEmpty());
    const QJsonObject final = overTcp.run.lines.last();
    EXPECT_TRUE(final.contains(QStringLiteral("final")));
    EXPECT_TRUE(final.value(QStringLiteral("neverRead")).toArray().isEmpty());
    const QJsonObject status = final.value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("failures")).toInt(), 0);
    for (const hdxpoll_test::FileTag &tag :
         hdxpoll_test::ReadFileTags(hdxpoll_test::ExampleFile(QStringLiteral("panel.json")))) {
        EXPECT_TRUE(hdxpoll_test::SameValue(
            hdxpoll_test::TagIn(final, tag.name).value(QStringLiteral("value")),
            hdxpoll_test::SeedValue(tag), tag.display))
            << Text(tag.name);
    }
    // The same frames, verdicts and rows, byte for byte, but for the times.
    ASSERT_FALSE(overTcp.trace.isEmpty());
    EXPECT_TRUE(overTcp.trace.first().startsWith(QStringLiteral("-> stn 1 fn")))
        << Text(overTcp.trace.first());
    EXPECT_EQ(overTcp.trace, overPty.trace);
    ASSERT_GT(overTcp.log.size(), 1);
    EXPECT_EQ(overTcp.log, overPty.log);
}

TEST(TcpLine, AWriteReadsBack) {
    PlcsimProcess tcp({"--listen", "tcp://127.0.0.1:0", "--quiet"});
    ASSERT_TRUE(tcp.started()) << tcp.ErrorText();
    const HostRun write = RunHost(
        {QStringLiteral("write"), QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("1234"),
         QStringLiteral("-5"), QStringLiteral("--device"), Device(tcp), QStringLiteral("--display"),
         QStringLiteral("s16"), QStringLiteral("--json")});
    ASSERT_EQ(write.exitCode, 0) << Text(write.err) << Text(write.out);
    const HostRun read =
        RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("10"),
                 QStringLiteral("2"), QStringLiteral("--device"), Device(tcp),
                 QStringLiteral("--display"), QStringLiteral("s16"), QStringLiteral("--json")});
    ASSERT_EQ(read.exitCode, 0) << Text(read.err);
    ASSERT_EQ(read.lines.size(), 1);
    EXPECT_EQ(read.lines.first().value(QStringLiteral("value")).toArray(), (QJsonArray{1234, -5}));
}

// A station that never answers over the connection: timeouts, repeats and the give-up,
// as on a serial line.
TEST(TcpLine, ASilentStationIsGivenUp) {
    PlcsimProcess tcp({"--listen", "tcp://127.0.0.1:0", "--quiet"});
    ASSERT_TRUE(tcp.started()) << tcp.ErrorText();
    const HostRun read = RunHost(
        {QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
         QStringLiteral("--station"), QStringLiteral("9"), QStringLiteral("--timeout"),
         QStringLiteral("50"), QStringLiteral("--device"), Device(tcp), QStringLiteral("--json")});
    EXPECT_EQ(read.exitCode, 1) << Text(read.err) << Text(read.out);
    ASSERT_EQ(read.lines.size(), 1);
    const QJsonObject status = read.lines.first().value(QStringLiteral("status")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("exchanges")).toInt(), 4);  // the default 3 repeats
    EXPECT_EQ(status.value(QStringLiteral("givenUp")).toInt(), 1);
}

TEST(TcpLine, ARefusedConnectionIsNamed) {
    std::string address;
    {
        PlcsimProcess tcp({"--listen", "tcp://127.0.0.1:0", "--quiet"});
        ASSERT_TRUE(tcp.started()) << tcp.ErrorText();
        address = tcp.link();
    }  // stopped: nothing listens on its port now
    const HostRun read = RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
                                  QStringLiteral("--device"), QString::fromStdString(address)});
    EXPECT_EQ(read.exitCode, 2);
    EXPECT_TRUE(read.err.contains(
        QStringLiteral("cannot connect to %1").arg(QString::fromStdString(address))))
        << Text(read.err);
    EXPECT_TRUE(read.err.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << Text(read.err);
    // An address that is not HOST:PORT alone: no port, or a path after it.
    for (const char *device : {"tcp://127.0.0.1", "tcp://127.0.0.1:5020/x"}) {
        SCOPED_TRACE(device);
        const HostRun bad =
            RunHost({QStringLiteral("read"), QStringLiteral("5"), QStringLiteral("0"),
                     QStringLiteral("--device"), QLatin1String(device)});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_TRUE(bad.err.contains(QStringLiteral("is not tcp://HOST:PORT"))) << Text(bad.err);
    }
}

// hdxpoll as a child of its own, so that the controller can go away while it polls.
class HostProcess {
  public:
    explicit HostProcess(const std::vector<std::string> &arguments) {
        char pattern[] = "/tmp/hdxpoll_tcp_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        std::vector<std::string> all{HDXPOLL_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = directory_ + "/out";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // It ends with the test however the test ends.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~HostProcess() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink((directory_ + "/out").c_str());
        rmdir(directory_.c_str());
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Its exit status once it ends within timeoutMs; -1 otherwise.
    int Wait(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    QString Output() const {
        QFile file(QString::fromStdString(directory_ + "/out"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

  private:
    std::string directory_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits until plcsim has answered at least `count` requests: the host is polling.
bool AnsweredAtLeast(const PlcsimProcess &sim, long count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        kill(sim.pid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (sim.Counts().requests >= count) return true;
    }
    return false;
}

TEST(TcpLine, AConnectionDroppedEndsThePollAsALostLine) {
    PlcsimProcess tcp({"--listen", "tcp://127.0.0.1:0", "--stations", "1,2", "--quiet"});
    ASSERT_TRUE(tcp.started()) << tcp.ErrorText();
    const std::string panel = Text(hdxpoll_test::ExampleFile(QStringLiteral("panel.json")));
    HostProcess host({"poll", "--tags", panel, "--device", tcp.link(), "--duration", "30",
                      "--interval", "20", "--plain", "--stop-on-lost-line"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(AnsweredAtLeast(tcp, 20)) << Text(host.Output());
    EXPECT_EQ(tcp.Stop(), 0);  // the connection goes with it
    const int status = host.Wait(15000);
    const QString output = host.Output();
    EXPECT_EQ(status, 3) << "the line-lost status; " << Text(output);
    EXPECT_TRUE(output.contains(QStringLiteral("serial line %1 lost: the connection was closed "
                                               "by the other side")
                                    .arg(QString::fromStdString(tcp.link()))))
        << Text(output);
}

// Without --stop-on-lost-line the connection is made again once the server is back,
// as a serial device put back is reopened, and the poll goes on.
TEST(TcpLine, ADroppedConnectionIsMadeAgainWhenTheServerIsBack) {
    auto first = std::make_unique<PlcsimProcess>(
        std::vector<std::string>{"--listen", "tcp://127.0.0.1:0", "--stations", "1,2", "--quiet"});
    ASSERT_TRUE(first->started()) << first->ErrorText();
    const std::string address = first->link();
    const std::string panel = Text(hdxpoll_test::ExampleFile(QStringLiteral("panel.json")));
    HostProcess host({"poll", "--tags", panel, "--device", address, "--duration", "60",
                      "--interval", "20", "--plain", "--reopen-ms", "100"});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(AnsweredAtLeast(*first, 20)) << Text(host.Output());
    EXPECT_EQ(first->Stop(), 0);
    first.reset();
    // The same address again: a server restarted.
    PlcsimProcess second({"--listen", address, "--stations", "1,2", "--quiet"});
    ASSERT_TRUE(second.started()) << second.ErrorText();
    EXPECT_TRUE(AnsweredAtLeast(second, 20)) << Text(host.Output());
    kill(host.pid(), SIGTERM);
    host.Wait(15000);
    const QString output = host.Output();
    EXPECT_TRUE(output.contains(QStringLiteral("closed by the other side"))) << Text(output);
    EXPECT_TRUE(output.contains(
        QStringLiteral("serial line %1 back after").arg(QString::fromStdString(address))))
        << Text(output);
}

}  // namespace
