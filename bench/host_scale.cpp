// The host's processor time per poll cycle beside the driver's own, at 1 000,
// 10 000 and 100 000 tags over up to 247 stations (Google Benchmark):
//
//   host_scale [--benchmark_min_time=S] [other Google Benchmark options]
//
// The driver is the library the hosts load (NR_HdxSeries, by file name), its
// poll list made from the tags as hdxpoll makes it, in multi-station mode.
// One benchmark iteration is one whole poll cycle: every block of the read
// list once, each answered at once with a correct reply made beforehand (the
// controller costs nothing here), so that only the driver and the host are
// timed. Two replies per block take turns cycle by cycle, so each cycle
// changes a register or a byte of bits in every block.
//
//   driver  the bare driver: ComCommunication, DataCom, nothing else;
//   host    the same cycle with what hdxpoll poll does around each exchange
//           and at each cycle's end, short of its output: the turn, the tags
//           the exchange carried (TagIndex), the health of their elements and
//           of the station, the lost-station check, the cycle count, and at
//           the end of each cycle the values read again from the image where
//           they changed and a log of changes (to /dev/null);
//   walk    the host as it was before the index: the tags found by a walk
//           over all of them at every exchange, every tag read from the image
//           and its log row made at every cycle (1 000 and 10 000 tags only:
//           at 100 000 one cycle takes seconds: --walk-at-100000 adds it).
//
// host and walk time each of their cycles beside a bare driver cycle with the
// same replies just before it (processor time of the thread), so that the
// load of a shared machine falls on both alike; the table at the end gives
// those pairs. The goal, the host within 3 times the driver's cycle at
// 100 000 tags, is printed beside the figures; no timing is asserted. The program fails when a
// reply is not taken or a tag is not read good.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "communication_loop.h"
#include "csv_log.h"
#include "driver_library.h"
#include "health.h"
#include "modbus_crc.h"
#include "tag_values.h"
#include "turn_report.h"

namespace {

using hdxhost::Tag;

constexpr int kMostStations = 247;
constexpr int kMaxUnits = 32;  // the tag file's default

hdxhost::DriverLibrary &Library() {
    static hdxhost::DriverLibrary library;
    static bool loaded = [] {
        QString error;
        if (!library.Load(QStringLiteral(NR_HDX_DRIVER), &error)) {
            std::fprintf(stderr, "host_scale: %s\n", qPrintable(error));
            std::exit(1);
        }
        return true;
    }();
    (void)loaded;
    return library;
}

const hdxhost::DriverExports &Driver() {
    return Library().exports();
}

ComInfo &Info() {
    static ComInfo info = [] {
        ComInfo i{};
        i.maxUnitsPerRequest = kMaxUnits;
        i.defaultStation = 1;
        i.retryLimit = 3;
        i.multiStation = 1;
        i.writeMode = 2;
        return i;
    }();
    return info;
}

Tag MakeTag(int n, int station, int area, int start, int count, hdxhost::Display display) {
    Tag tag;
    tag.name = QStringLiteral("t%1").arg(n);
    tag.area = area;
    tag.start = start;
    tag.count = count;
    tag.station = station;
    tag.display = display;
    if (area == 1)
        tag.address = QString::number(start, 8);  // area 1 is written in octal
    else if (area == 10)
        tag.address = QString::number(start + 200);  // area 10 is numbered from 200
    else
        tag.address = QString::number(start);
    return tag;
}

// `n` tags over up to 247 stations, as a tag file holds them: station by
// station, in the runs a panel's pages have: registers with gaps, 32-bit
// values, lamps, area 10 counters.
QList<Tag> MakeTags(int n) {
    const int stations = std::min(kMostStations, std::max(1, n / 40));
    std::vector<int> kth(stations + 1, 0), next5(stations + 1, 0), next1(stations + 1, 0),
        next9(stations + 1, 0), next10(stations + 1, 0);
    QList<Tag> tags;
    for (int i = 0; i < n; ++i) {
        const int s = 1 + static_cast<int>(static_cast<long long>(i) * stations / n);
        const int k = kth[s]++;
        switch (k % 10) {
            case 6:
            case 7: {
                const int bits = 1 + k % 8;
                tags.append(MakeTag(i, s, 1, next1[s], bits, hdxhost::Display::Bit));
                next1[s] += bits + (k % 5 == 0 ? 8 : 0);
                break;
            }
            case 8:
                tags.append(MakeTag(i, s, 9, next9[s], 2, hdxhost::Display::U16));
                next9[s] += 2 + (k % 3 == 0 ? 1 : 0);
                break;
            case 9:
                tags.append(MakeTag(i, s, 10, next10[s], 1, hdxhost::Display::S32));
                next10[s] += 1;
                break;
            default: {
                const bool wide = k % 4 == 3;
                const int count = wide ? 1 : 1 + k % 3;
                tags.append(MakeTag(i, s, 5, next5[s], count,
                                    wide ? hdxhost::Display::Float : hdxhost::Display::U16));
                next5[s] += (wide ? 2 : count) + (k % 7 == 0 ? 3 : 0);
                break;
            }
        }
    }
    return tags;
}

// A correct reply to `frame`, its data from `seed`.
QByteArray ReplyTo(const FrameRecord &frame, int seed) {
    const QByteArray &request = frame.frame;
    QByteArray reply;
    reply.append(request.at(0));
    reply.append(request.at(1));
    reply.append(static_cast<char>(frame.replyDataLength));
    for (int i = 0; i < frame.replyDataLength; ++i)
        reply.append(static_cast<char>(i == 1 ? seed : 0x30 + i % 64));
    const uint16_t crc = tool_crc::Crc16(reinterpret_cast<const uint8_t *>(reply.constData()),
                                         static_cast<size_t>(reply.size()));
    reply.append(static_cast<char>(crc & 0xFF));
    reply.append(static_cast<char>(crc >> 8));
    return reply;
}

// The poll list of `n` tags handed to the driver, and one cycle's blocks with
// two replies each, in the order the driver sends them.
struct Poll {
    QList<Tag> tags;
    int stations = 0;
    std::vector<VarRecord> blocks;
    std::vector<QByteArray> replies[2];
};

Poll &PollOf(int n, int changeEvery) {
    static Poll poll;
    poll.tags = MakeTags(n);
    QList<int> stations;
    for (const Tag &t : poll.tags)
        if (!stations.contains(t.station)) stations.append(t.station);
    poll.stations = stations.size();
    Driver().SetComInfo(&Info());
    hdxhost::RegisterPollList(Driver(), poll.tags);
    poll.blocks.clear();
    poll.replies[0].clear();
    poll.replies[1].clear();
    // The blocks of one cycle: until the first comes round again.
    for (;;) {
        FrameRecord *frame = Driver().ComCommunication();
        if (frame == nullptr) {
            std::fprintf(stderr, "host_scale: the driver has nothing to send\n");
            std::exit(1);
        }
        if (!poll.blocks.empty() && hdxhost::SameBlock(frame->var, poll.blocks.front())) {
            // Answered: the next cycle starts with the second block.
            QByteArray reply = poll.replies[0].front();
            Driver().DataCom(&reply, reply.size());
            std::rotate(poll.blocks.begin(), poll.blocks.begin() + 1, poll.blocks.end());
            for (std::vector<QByteArray> &r : poll.replies)
                std::rotate(r.begin(), r.begin() + 1, r.end());
            break;
        }
        poll.blocks.push_back(frame->var);
        poll.replies[0].push_back(ReplyTo(*frame, 0x11));
        // One block in `changeEvery` brings another value every other cycle.
        const bool changes =
            poll.blocks.size() % static_cast<size_t>(changeEvery) == 1 % changeEvery;
        poll.replies[1].push_back(ReplyTo(*frame, changes ? 0x22 : 0x11));
        QByteArray reply = poll.replies[0].back();
        ComResult *result = Driver().DataCom(&reply, reply.size());
        if (!hdxhost::IsSuccess(result->var.resultCode)) {
            std::fprintf(stderr, "host_scale: a reply was refused (result %d)\n",
                         result->var.resultCode);
            std::exit(1);
        }
    }
    return poll;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One exchange of the cycle: the next block sent and answered with its reply
// of `turn` (0 or 1). Checks that it is the block expected.
template <typename Around>
void Exchange(const Poll &poll, size_t at, int turn, Around around, benchmark::State &state) {
    FrameRecord *frame = Driver().ComCommunication();
    if (frame == nullptr || !hdxhost::SameBlock(frame->var, poll.blocks[at])) {
        state.SkipWithError("the driver sent another block than the cycle before");
        return;
    }
    QByteArray reply = poll.replies[turn][at];
    around(*frame, reply, [&] { return Driver().DataCom(&reply, reply.size()); });
}

void Check(const ComResult *result, benchmark::State &state) {
    if (!hdxhost::IsSuccess(result->var.resultCode)) state.SkipWithError("a reply was refused");
}

void Counters(benchmark::State &state, const Poll &poll) {
    state.counters["tags"] = poll.tags.size();
    state.counters["stations"] = poll.stations;
    state.counters["exchanges"] = static_cast<double>(poll.blocks.size());
    state.counters["changeEvery"] = static_cast<double>(state.range(1));
}

void BM_DriverCycle(benchmark::State &state) {
    const Poll &poll = PollOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int cycle = 0;
    for (auto _ : state) {
        const int turn = ++cycle % 2;
        for (size_t at = 0; at < poll.blocks.size(); ++at) {
            Exchange(
                poll, at, turn,
                [&](const FrameRecord &, QByteArray &, auto dataCom) { Check(dataCom(), state); },
                state);
        }
    }
    Counters(state, poll);
}

// The host's bookkeeping as hdxpoll poll does it; `walk` for the walks over
// every tag it did before the index.
void HostCycle(benchmark::State &state, bool walk) {
    const Poll &poll = PollOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const QList<Tag> &tags = poll.tags;
    const hdxhost::DriverExports &driver = Driver();
    const hdxhost::TagIndex index(tags);
    std::vector<hdxhost::TagSpan> served;
    hdxhost::LineHealth health(tags);
    hdxhost::PollCycles cycles;
    hdxhost::TagReadings readings;
    if (!walk) readings.Track(index, true);
    hdxhost::LogRowSource rows;
    hdxhost::CsvLog log;
    QString error;
    if (!log.Open(QStringLiteral("/dev/null"), true, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QList<int> lost;
    const auto cycleEnd = [&] {
        const QList<hdxhost::TagReading> &values = readings.Read(driver, tags, true);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        log.Cycle(walk ? hdxhost::LogRows(tags, values, health, now)
                       : rows.Changed(tags, readings, values, health, now));
    };
    // One whole cycle with replies `turn` (0 or 1).
    const auto runCycle = [&](int turn) {
        for (size_t at = 0; at < poll.blocks.size(); ++at) {
            Exchange(
                poll, at, turn,
                [&](const FrameRecord &frame, QByteArray &reply, auto dataCom) {
                    if (cycles.Ends(frame.var, false, clock.elapsed(), health)) cycleEnd();
                    // The turn as the communication loop fills it.
                    hdxhost::Turn t;
                    t.sent = true;
                    t.frame = frame.frame.left(frame.frameLength);
                    t.station = static_cast<quint8>(t.frame.at(0));
                    t.function = static_cast<quint8>(t.frame.at(1));
                    t.served = frame.var;
                    t.reply = reply;
                    const ComResult *result = dataCom();
                    Check(result, state);
                    t.resultCode = result->var.resultCode;
                    t.sourceList = result->sourceList;
                    t.request = result->var;
                    t.finished = t.resultCode != 0;
                    t.outcome = hdxhost::Outcome::Answered;
                    if (!walk) hdxhost::NoteTurn(readings, t);
                    if (walk)
                        health.Record(hdxhost::ReportOfTurn(t, tags));
                    else
                        health.Record(hdxhost::ReportOfTurn(t, index, &served), served);
                    const hdxhost::StationHealth *own = health.Station(t.served.station);
                    if (own != nullptr && own->lost() != lost.contains(own->station))
                        lost = health.LostStations();
                },
                state);
        }
    };
    // The first cycles read every tag and log every row: not the steady state.
    // The bare driver's cycle with the same replies, just before the host's:
    // the two are timed in turn, so that a shared machine's load falls on both.
    const auto bareCycle = [&](int turn) {
        for (size_t at = 0; at < poll.blocks.size(); ++at) {
            Exchange(
                poll, at, turn,
                [&](const FrameRecord &, QByteArray &, auto dataCom) { Check(dataCom(), state); },
                state);
        }
    };
    runCycle(1);
    runCycle(0);
    int cycle = 0;
    double driverS = 0, hostS = 0;
    for (auto _ : state) {
        const int turn = ++cycle % 2;
        const double start = ThreadCpuSeconds();
        bareCycle(turn);
        const double between = ThreadCpuSeconds();
        runCycle(turn);
        driverS += between - start;
        hostS += ThreadCpuSeconds() - between;
    }
    state.counters["driver_us"] = 1e6 * driverS / std::max(1, cycle);
    state.counters["host_us"] = 1e6 * hostS / std::max(1, cycle);
    // Every tag came in a good reply, and the values are the replies'.
    if (!health.NeverRead().isEmpty()) state.SkipWithError("a tag was never read");
    cycleEnd();
    Counters(state, poll);
}

void BM_HostCycle(benchmark::State &state) {
    HostCycle(state, false);
}

void BM_WalkCycle(benchmark::State &state) {
    HostCycle(state, true);
}

// Tags, and one block in how many changes a value each cycle: a panel whose
// values mostly stand still, and the worst case, every block.
void Sizes(benchmark::internal::Benchmark *b, bool large) {
    for (int tags : {1000, 10000, 100000}) {
        if (tags > 10000 && !large) continue;
        b->Args({tags, 8});
        b->Args({tags, 1});
    }
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_DriverCycle)->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, true); });
BENCHMARK(BM_HostCycle)->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, true); });
BENCHMARK(BM_WalkCycle)->Apply([](benchmark::internal::Benchmark *b) { Sizes(b, false); });

// Keeps each run's processor time per cycle, for the table at the end.
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Each run, or with repetitions their median, which comes after them.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            // BM_HostCycle/10000/8: what, tags, one block in how many changes.
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const auto second = name.find('/', slash + 1);
            const std::string kind = name.substr(0, slash);
            const Key key{std::stoi(name.substr(slash + 1)), std::stoi(name.substr(second + 1))};
            const auto driver = run.counters.find("driver_us");
            const auto host = run.counters.find("host_us");
            if (driver == run.counters.end() || host == run.counters.end()) continue;
            figures_[key][kind] = {driver->second.value, host->second.value};
            const auto e = run.counters.find("exchanges");
            if (e != run.counters.end()) exchanges_[key] = e->second.value;
            const auto s = run.counters.find("stations");
            if (s != run.counters.end()) stations_[key] = s->second.value;
        }
    }
    // Each host cycle beside the bare driver's cycle just before it.
    void Table() const {
        std::printf(
            "\n| tags | stations | exchanges a cycle | blocks changing | driver, us a cycle | "
            "host, us a cycle | host / driver | walk / driver |\n"
            "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
        for (const auto &row : figures_) {
            const auto ratio = [&](const char *kind) {
                const auto k = row.second.find(kind);
                if (k == row.second.end() || k->second.first <= 0) return std::string("-");
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", k->second.second / k->second.first);
                return std::string(text);
            };
            const auto host = row.second.find("BM_HostCycle");
            if (host == row.second.end()) continue;
            const std::string changing =
                row.first.second == 1 ? "all" : "1 in " + std::to_string(row.first.second);
            std::printf("| %d | %.0f | %.0f | %s | %.0f | %.0f | %s | %s |\n", row.first.first,
                        stations_.at(row.first), exchanges_.at(row.first), changing.c_str(),
                        host->second.first, host->second.second, ratio("BM_HostCycle").c_str(),
                        ratio("BM_WalkCycle").c_str());
        }
        std::printf("\ngoal: host / driver at most 3 at 100 000 tags\n");
    }

  private:
    using Key = std::pair<int, int>;  // tags, one block in how many changes
    // Per size and kind: the driver's and the host's processor time a cycle, in us.
    std::map<Key, std::map<std::string, std::pair<double, double>>> figures_;
    std::map<Key, double> exchanges_;
    std::map<Key, double> stations_;
};

}  // namespace

int main(int argc, char **argv) {
    // --walk-at-100000: the walk at 100 000 tags too (seconds a cycle).
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--walk-at-100000") continue;
        benchmark::RegisterBenchmark("BM_WalkCycle", BM_WalkCycle)
            ->Args({100000, 8})
            ->Iterations(1)
            ->Unit(benchmark::kMicrosecond);
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Table();
    benchmark::Shutdown();
    return 0;
}
