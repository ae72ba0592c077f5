// The trend plot of a long poll log: time and peak memory of `hdxpoll plot`
// beside one plain read of the same file with the same CSV reader.
//
//   plot_bench [--rows N[,N...]] [--repeat N] [--hdxpoll PATH] [--keep DIR]
//
// For each row count the program writes a log with the poll's own CsvLog:
// the twelve tags of examples/panel.json on two stations, a cycle every 20 ms
// as an unpaced poll of that panel takes, the plant moving as plcsim's plant
// does, and station 2 stale for 2 s every 10 minutes. The log goes into a
// temporary directory that is removed afterwards (--keep DIR: into DIR, kept).
// Then it times one pass of CsvLogReader over the file, in this process, and
// `hdxpoll plot` of it in a child process, whose peak resident memory and
// processor time come from wait4; --repeat N: N rounds of both, the medians
// reported. The program fails when the reader does not
// give back every row written or the plot does not draw every tag.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csv_log.h"

namespace {

using hdxhost::LogRow;
using hdxhost::TagQuality;

constexpr qint64 kCycleMs = 20;
// 2026-12-30T06:00:00.000+01:00
constexpr qint64 kStartMs = 1798606800000LL;
constexpr int kOffsetS = 3600;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double Seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct PanelTag {
    const char *name;
    int station, area;
    const char *address;
    int count;
};

// examples/panel.json
const PanelTag kTags[] = {
    {"pump_running", 1, 1, "0", 1},   {"valve_open", 1, 1, "1", 4},
    {"alarm_bits", 1, 2, "16", 8},    {"tank_level", 1, 5, "100", 1},
    {"setpoints", 1, 5, "102", 3},    {"valve_position", 1, 5, "105", 1},
    {"flow_rate", 1, 9, "10", 1},     {"batch_counter", 1, 10, "200", 2},
    {"line2_running", 2, 11, "0", 8}, {"line2_speed", 2, 5, "100", 2},
    {"line2_recipe", 2, 12, "0", 1},  {"line2_total", 2, 10, "205", 1},
};
constexpr int kTagCount = int(sizeof kTags / sizeof kTags[0]);

// The values of tag `t` in cycle `c`: a pump running 30 s of every minute, a
// tank filling and draining with it, counters, a speed swinging about 1450.
QStringList Values(int t, qint64 c) {
    const qint64 s = c * kCycleMs / 1000;
    const bool pump = s % 60 < 30;
    auto n = [](double v) { return QString::number(v); };
    switch (t) {
        case 0:
            return {n(pump)};
        case 1:
            return {n(pump), n(1), n(0), n(s / 7 % 2)};
        case 2: {
            const double level = pump ? 20 + s % 60 * 2.0 : 80 - (s % 60 - 30) * 2.0;
            QStringList bits;
            for (int b = 0; b < 8; ++b) bits << n(b == 0 ? level > 70 : b == 1 ? level < 30 : 0);
            return bits;
        }
        case 3:
            return {n(pump ? 20 + s % 60 * 2 : 80 - (s % 60 - 30) * 2)};
        case 4:
            return {n(70), n(30), n(40)};
        case 5:
            return {n(40 + s / 300 % 2 * 10)};
        case 6:
            return {n(pump ? 12.5 : 0)};
        case 7:
            return {n(1200 + s / 5), n(125000 + s / 5 * 3)};
        case 8: {
            QStringList bits;
            for (int b = 0; b < 8; ++b) bits << n((s / (b + 3)) % 2);
            return bits;
        }
        case 9:
            return {n(1450 + int(30 * std::sin(double(c) / 500))),
                    n(1450 + int(30 * std::cos(double(c) / 700)))};
        case 10:
            return {n(3 + s / 3600 % 4)};
        default:
            return {n(50000 + s / 2)};
    }
}

// Writes a log of at least `rows` rows (whole cycles); the rows written.
qint64 WriteLog(const QString &path, qint64 rows) {
    hdxhost::CsvLog log;
    QString error;
    if (!log.Open(path, false, &error)) {
        std::fprintf(stderr, "plot_bench: %s\n", qPrintable(error));
        std::exit(1);
    }
    QList<LogRow> cycle;
    for (const PanelTag &tag : kTags) {
        LogRow row;
        row.offsetS = kOffsetS;
        row.tag = QString::fromLatin1(tag.name);
        row.station = tag.station;
        row.area = tag.area;
        row.address = QString::fromLatin1(tag.address);
        cycle.append(row);
    }
    qint64 written = 0;
    for (qint64 c = 0; written < rows; ++c) {
        const qint64 at = kStartMs + c * kCycleMs;
        // Station 2 does not answer for 2 s every 10 minutes.
        const bool lost = (at - kStartMs) % 600000 >= 300000 && (at - kStartMs) % 600000 < 302000;
        for (int t = 0; t < kTagCount; ++t) {
            LogRow &row = cycle[t];
            row.atMs = at;
            const bool stale = lost && row.station == 2;
            if (!stale) row.values = Values(t, c);
            row.quality = stale ? TagQuality::Stale : TagQuality::Good;
        }
        log.Cycle(cycle);
        written += kTagCount;
    }
    log.Close(QList<LogRow>());
    if (log.failed()) {
        std::fprintf(stderr, "plot_bench: %s: the log could not be written\n", qPrintable(path));
        std::exit(1);
    }
    return written;
}

struct Child {
    int status = -1;
    double wallS = 0, cpuS = 0;
    long peakKb = 0;
};

// Runs `argv` and waits for it; its exit status, times and peak memory.
Child Run(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    Child child;
    std::fflush(stdout);  // or the child would print what this program has buffered
    const double start = Seconds();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("plot_bench: fork");
        return child;
    }
    if (pid == 0) {
        // The plot's own report stays out of the table.
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    rusage usage{};
    if (wait4(pid, &child.status, 0, &usage) != pid) return child;
    child.wallS = Seconds() - start;
    child.cpuS = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    child.peakKb = usage.ru_maxrss;
    return child;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<qint64> RowCounts(const char *list) {
    std::vector<qint64> counts;
    for (const QString &part : QString::fromLatin1(list).split(QLatin1Char(','))) {
        bool ok = false;
        const qint64 n = part.trimmed().toLongLong(&ok);
        if (!ok || n < kTagCount) {
            std::fprintf(stderr, "plot_bench: --rows takes counts of at least %d, not \"%s\"\n",
                         kTagCount, qPrintable(part));
            std::exit(2);
        }
        counts.push_back(n);
    }
    return counts;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<qint64> counts = {100000, 1000000, 10000000};
    std::string hdxpoll = HDXPOLL_PROGRAM;
    QString keep;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--rows") && more) {
            counts = RowCounts(argv[++i]);
        } else if (!std::strcmp(argv[i], "--hdxpoll") && more) {
            hdxpoll = argv[++i];
        } else if (!std::strcmp(argv[i], "--repeat") && more) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--keep") && more) {
            keep = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: plot_bench [--rows N[,N...]] [--repeat N] [--hdxpoll PATH] "
                         "[--keep DIR]\n");
            return 2;
        }
    }
    QTemporaryDir temporary;
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    if ((keep.isEmpty() && !temporary.isValid()) || !dir.exists()) {
        std::fprintf(stderr, "plot_bench: no directory for the logs\n");
        return 1;
    }
    std::printf(
        "hdxpoll plot of a poll log of the 12 tags of examples/panel.json, a cycle every "
        "%lld ms\n",
        static_cast<long long>(kCycleMs));
    std::printf("%10s %8s %8s %8s %8s %8s %8s %10s %8s %8s\n", "rows", "log MB", "write s",
                "read s", "read cpu", "plot s", "plot cpu", "plot/read", "peak MB", "ns/row");
    bool failed = false;
    for (const qint64 want : counts) {
        const QString log = dir.filePath(QStringLiteral("poll-%1.csv").arg(want));
        const QString svg = dir.filePath(QStringLiteral("poll-%1.svg").arg(want));
        const double start = Seconds();
        const qint64 rows = WriteLog(log, want);
        const double writeS = Seconds() - start;

        // Rounds of one plain pass of the reader over the file (every row
        // parsed, nothing kept) and one plot, alternating; the medians count.
        std::vector<double> readWall, readCpu, plotWall, plotCpu, peakMb;
        for (int round = 0; round < repeat; ++round) {
            const double readStart = Seconds(), readStartCpu = CpuSeconds();
            QFile in(log);
            qint64 read = 0;
            QString readError;
            if (in.open(QIODevice::ReadOnly)) {
                hdxhost::CsvLogReader reader(&in, log);
                LogRow row;
                while (reader.Next(&row)) ++read;
                readError = reader.error();
            }
            readWall.push_back(Seconds() - readStart);
            readCpu.push_back(CpuSeconds() - readStartCpu);
            if (read != rows || !readError.isEmpty()) {
                std::fprintf(stderr, "plot_bench: read %lld of %lld rows back %s\n",
                             static_cast<long long>(read), static_cast<long long>(rows),
                             qPrintable(readError));
                failed = true;
            }

            const Child plot = Run({hdxpoll, "plot", log.toStdString(), "-o", svg.toStdString()});
            QFile picture(svg);
            const QByteArray drawn = picture.open(QIODevice::ReadOnly) ? picture.readAll() : "";
            int panels = 0;
            for (const PanelTag &tag : kTags)
                panels += drawn.contains(QByteArray("<title>") + tag.name) ? 1 : 0;
            if (!WIFEXITED(plot.status) || WEXITSTATUS(plot.status) != 0 || panels != kTagCount) {
                std::fprintf(stderr,
                             "plot_bench: hdxpoll plot of %lld rows: status %d, %d of %d tags\n",
                             static_cast<long long>(rows), plot.status, panels, kTagCount);
                failed = true;
            }
            plotWall.push_back(plot.wallS);
            plotCpu.push_back(plot.cpuS);
            peakMb.push_back(double(plot.peakKb) / 1024);
        }
        // The ratio of processor times: on a shared machine they vary less than the wall clock.
        const double ratio = Median(plotCpu) / Median(readCpu);
        std::printf("%10lld %8.1f %8.2f %8.2f %8.2f %8.2f %8.2f %10.2f %8.1f %8.0f\n",
                    static_cast<long long>(rows), double(QFile(log).size()) / 1e6, writeS,
                    Median(readWall), Median(readCpu), Median(plotWall), Median(plotCpu), ratio,
                    *std::max_element(peakMb.begin(), peakMb.end()),
                    Median(plotCpu) / double(rows) * 1e9);
        std::fflush(stdout);
        if (keep.isEmpty()) {
            QFile::remove(log);
            QFile::remove(svg);
        }
    }
    return failed ? 1 : 0;
}
