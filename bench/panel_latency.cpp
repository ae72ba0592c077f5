// The window's own cost against plcsim at three rates, beside hdxpoll poll on
// the same kind of line (Google Benchmark, one run each):
//
//   panel_latency [--seconds S] [--rounds R] [benchmark options]
//
// - paced: plcsim answering at 115200 baud on a pseudo-terminal;
// - unpaced pty: plcsim answering at once on a pseudo-terminal;
// - unpaced TCP: plcsim over TCP (tcp://127.0.0.1), answering at once.
//
// The window (offscreen, the frame trace on show: its busiest pane) polls the
// shipped examples/panel.json for S seconds; a 50 ms timer on its thread
// measures how late the window's event loop runs it (the most and the 99th
// percentile), and the process's processor time (the window and its
// communication thread) is taken over the same stretch. hdxpoll poll then polls
// the same tag file on a fresh plcsim of the same kind for as long, its
// processor time that of its whole process. Counters: lateness in ms, CPU in
// percent of one core (the window's own thread beside the whole process) and
// per exchange, and the window's CPU over hdxpoll's.
// With R rounds the two take turns R times, each against a fresh plcsim, and
// the ratio is the median of the rounds' (with the highest beside it): on a
// paced line both cost a few percent of a core, and a machine's other work
// moves either by a third from one stretch to the next.
// No goal is asserted (the program fails only when a run saw no exchange): the goals (lateness
// under 100 ms, CPU within 1.5 times hdxpoll's) are printed beside the figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_library.h"
#include "panel_window.h"
#include "support/plcsim_process.h"
#include "trace_pane.h"

namespace {

double g_seconds = 5;
int g_rounds = 1;
bool g_failed = false;  // a run saw no exchange or no plcsim: the program fails

void Fail(benchmark::State &state, const char *why) {
    g_failed = true;
    state.SkipWithError(why);
}
constexpr int kTickMs = 50;

const QString kTags = QStringLiteral(PLCSIM_EXAMPLES_DIR "/panel.json");

double CpuSeconds(const rusage &use) {
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec +
           1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

double ProcessCpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return CpuSeconds(use);
}

// The window's own thread (this one): the rest of the process's time is its
// communication thread's.
double WindowThreadCpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return CpuSeconds(use);
}

const hdxhost::DriverExports &Driver() {
    static hdxhost::DriverLibrary library;
    static bool loaded = false;
    if (!loaded) {
        QString error;
        loaded = library.Load(QStringLiteral(NR_HDX_DRIVER), &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            std::exit(1);
        }
    }
    return library.exports();
}

// plcsim serving the plant on a pseudo-terminal or over TCP, paced or not.
std::vector<std::string> SimArguments(bool paced, bool tcp) {
    std::vector<std::string> arguments{"--memory", PLCSIM_EXAMPLES_DIR "/plant.json", "--quiet"};
    if (paced) arguments.push_back("--pace");
    if (tcp) {
        arguments.push_back("--listen");
        arguments.push_back("tcp://127.0.0.1:0");
    }
    return arguments;
}

struct PanelRun {
    double lateMaxMs = 0, lateP99Ms = 0, cpuSeconds = 0, windowCpuSeconds = 0, exchanges = 0;
    bool ok = false;
};

PanelRun RunPanel(const std::string &device) {
    PanelRun run;
    hdxpanel::PanelWindow window(Driver(), QString());
    hdxhost::TagFile file;
    QString error;
    if (!window.ReadTagFile(kTags, &file, &error)) return run;
    hdxpanel::ConnectionSettings settings = hdxpanel::FromTagFile(file, kTags);
    settings.line.device = QString::fromStdString(device);
    settings.line.baud = 115200;
    window.show();
    if (!window.Connect(settings, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return run;
    }
    window.tabs()->setCurrentWidget(window.tracePane());
    // The trace as after a minute or so of a paced line: its ring full, so
    // that what is measured is the pane's cost all day, not while it fills.
    QList<hdxpanel::TraceLine> earlier;
    for (int i = 0; i < hdxpanel::TracePane::kKeptLines; ++i) {
        earlier.append(hdxpanel::TraceLine{
            QStringLiteral("2026-12-31 08:00:00.000 -> stn 1 fn 03 len 8: 01 03 9C 40 00 0A EB 8D"),
            1});
    }
    window.tracePane()->Append(earlier);
    // Past the connection's start: the first replies in.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();

    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 due = kTickMs;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        late.push_back(static_cast<double>(std::max<qint64>(0, now - due)));
        // The next is due a tick after this one ran: lateness does not add up.
        due = now + kTickMs;
    });
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(g_seconds * 1000), &loop, &QEventLoop::quit);
    const double exchangesBefore = window.TableJson().value(QStringLiteral("exchanges")).toDouble();
    const double cpuBefore = ProcessCpuSeconds();
    const double windowBefore = WindowThreadCpuSeconds();
    tick.start();
    loop.exec();
    tick.stop();
    run.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    run.windowCpuSeconds = WindowThreadCpuSeconds() - windowBefore;
    run.exchanges =
        window.TableJson().value(QStringLiteral("exchanges")).toDouble() - exchangesBefore;
    window.Disconnect();
    if (late.empty()) return run;
    std::sort(late.begin(), late.end());
    run.lateMaxMs = late.back();
    run.lateP99Ms = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    run.ok = run.exchanges > 0;
    return run;
}

struct PollRun {
    double cpuSeconds = 0, exchanges = 0;
    bool ok = false;
};

PollRun RunHdxpoll(const std::string &device) {
    PollRun run;
    char out[] = "/tmp/panel_latency_XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0) return run;
    const std::string seconds = std::to_string(static_cast<int>(g_seconds));
    const std::string tags = kTags.toStdString();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        const char *args[] = {HDXPOLL_PROGRAM, "poll",          "--tags", tags.c_str(),
                              "--device",      device.c_str(),  "--baud", "115200",
                              "--duration",    seconds.c_str(), "--json", nullptr};
        execv(args[0], const_cast<char *const *>(args));
        _exit(127);
    }
    close(fd);
    if (pid <= 0) return run;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    run.cpuSeconds = CpuSeconds(use);
    // The last line: the run's final status, its exchanges counted.
    QFile file(QString::fromLatin1(out));
    QByteArray last;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) last = line;
        }
    }
    unlink(out);
    const QJsonObject final = QJsonDocument::fromJson(last).object();
    run.exchanges = final.value(QStringLiteral("status"))
                        .toObject()
                        .value(QStringLiteral("exchanges"))
                        .toDouble();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.exchanges > 0;
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PanelBesideHdxpoll(benchmark::State &state, bool paced, bool tcp) {
    for (auto _ : state) {
        std::vector<PanelRun> panels;
        std::vector<PollRun> polls;
        std::vector<double> ratios;
        for (int round = 0; round < g_rounds; ++round) {
            // Each against a fresh plcsim of the same kind.
            bool started = true;
            const auto onSim = [&](const auto &run) {
                plcsim_test::PlcsimProcess sim(SimArguments(paced, tcp));
                started = started && sim.started();
                return sim.started() ? run(sim.link()) : decltype(run(std::string()))();
            };
            const PanelRun panel = onSim(RunPanel);
            const PollRun poll = onSim(RunHdxpoll);
            if (!started) {
                Fail(state, "plcsim did not start");
                return;
            }
            if (!panel.ok || !poll.ok) {
                Fail(state, "the window or hdxpoll saw no exchange");
                return;
            }
            panels.push_back(panel);
            polls.push_back(poll);
            // Per exchange: an unpaced line runs as fast as its host, so the
            // share of a core says less than what each exchange costs.
            ratios.push_back((panel.cpuSeconds / panel.exchanges) /
                             (poll.cpuSeconds / poll.exchanges));
        }
        const auto median = [](const auto &runs, auto field) {
            std::vector<double> values;
            for (const auto &run : runs) values.push_back(field(run));
            return Median(values);
        };
        double lateMax = 0;
        for (const PanelRun &panel : panels) lateMax = std::max(lateMax, panel.lateMaxMs);
        state.counters["late_max_ms"] = lateMax;
        state.counters["late_p99_ms"] =
            median(panels, [](const PanelRun &r) { return r.lateP99Ms; });
        state.counters["exch_per_s"] =
            median(panels, [](const PanelRun &r) { return r.exchanges / g_seconds; });
        state.counters["cpu_pct"] =
            median(panels, [](const PanelRun &r) { return 100 * r.cpuSeconds / g_seconds; });
        state.counters["window_thread_pct"] =
            median(panels, [](const PanelRun &r) { return 100 * r.windowCpuSeconds / g_seconds; });
        state.counters["cpu_us_per_exch"] =
            median(panels, [](const PanelRun &r) { return 1e6 * r.cpuSeconds / r.exchanges; });
        state.counters["poll_exch_per_s"] =
            median(polls, [](const PollRun &r) { return r.exchanges / g_seconds; });
        state.counters["poll_cpu_pct"] =
            median(polls, [](const PollRun &r) { return 100 * r.cpuSeconds / g_seconds; });
        state.counters["poll_us_per_exch"] =
            median(polls, [](const PollRun &r) { return 1e6 * r.cpuSeconds / r.exchanges; });
        state.counters["cpu_vs_poll"] = Median(ratios);
        state.counters["cpu_vs_poll_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["rounds"] = static_cast<double>(ratios.size());
    }
}

}  // namespace

BENCHMARK_CAPTURE(PanelBesideHdxpoll, paced_pty, true, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PanelBesideHdxpoll, unpaced_pty, false, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PanelBesideHdxpoll, unpaced_tcp, false, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char **argv) {
    // Our own option first; the rest is Google Benchmark's.
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            g_seconds = std::max(1.0, std::atof(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            g_rounds = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(restCount, rest.data());
    benchmark::Initialize(&restCount, rest.data());
    std::printf(
        "goal: late_max_ms under 100 at every rate; cpu_vs_poll (the median of %d "
        "round%s) at most 1.5\n",
        g_rounds, g_rounds == 1 ? "" : "s");
    benchmark::RunSpecifiedBenchmarks();
    return g_failed ? 1 : 0;
}
