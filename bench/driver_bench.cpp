// The driver's hot paths on fresh driver objects: one exchange, a host read of
// the multi-station image at scale beside an unindexed list, the read list
// rebuild at scale, and a queued write against a nearly full write list.
//
// Every benchmark checks the driver's answer, so a benchmark that stops
// measuring the real path fails loudly instead of getting faster.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/driver.h"
#include "framing/checksums.h"
#include "image/station_image.h"

// Heap calls are counted so that the exchange benchmarks can show what one
// exchange allocates (Qt and operator new both end in these). A sanitizer
// brings its own allocator, and then nothing is counted.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NR_HDX_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NR_HDX_BENCH_SANITIZED 1
#endif

namespace {
std::atomic<uint64_t> heapCalls{0};
}  // namespace

#if !defined(NR_HDX_BENCH_SANITIZED)
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);

extern "C" void *malloc(size_t size) noexcept {
    heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) noexcept {
    heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size) noexcept {
    heapCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
#endif

namespace {

constexpr int32_t kMaxUnits = 125;

ComInfo MakeComInfo(bool multiStation) {
    ComInfo info{};
    info.maxUnitsPerRequest = kMaxUnits;
    info.defaultStation = 1;
    info.retryLimit = 3;
    info.multiStation = multiStation ? 1 : 0;
    info.localLinkId = 0;
    info.writeMode = 2;  // queued writes
    return info;
}

// A driver object with its settings; the settings outlive the driver's use.
struct BenchDriver {
    explicit BenchDriver(bool multiStation)
        : info(std::make_unique<ComInfo>(MakeComInfo(multiStation))),
          driver(std::make_unique<NR_HdxSeries>()) {
        driver->SetComInfo(info.get());
    }
    std::unique_ptr<ComInfo> info;
    std::unique_ptr<NR_HdxSeries> driver;
};

void AppendCrc(QByteArray &bytes) {
    const uint16_t crc = hdx::ModbusCrc16(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                          static_cast<uint16_t>(bytes.size()));
    bytes.append(static_cast<char>(crc & 0xFF));  // CRC low byte first
    bytes.append(static_cast<char>(crc >> 8));
}

// The controller's correct reply to a request frame: a read reply with a
// recognisable data pattern, or the echo of a write's header.
QByteArray ReplyTo(const FrameRecord &frame) {
    const QByteArray &request = frame.frame;
    const auto function = static_cast<uint8_t>(request.at(1));
    QByteArray reply;
    if (function == 0x01 || function == 0x03) {
        const int data = frame.replyDataLength;
        reply.append(request.at(0));
        reply.append(request.at(1));
        reply.append(static_cast<char>(data));
        for (int i = 0; i < data; ++i) reply.append(static_cast<char>(0x30 + i % 64));
    } else {
        reply = request.left(6);  // function 5, 6 and 16 echo address and value or quantity
    }
    AppendCrc(reply);
    return reply;
}

VarRecord ReadRecord(int32_t area, int32_t count, int32_t station) {
    VarRecord r{};
    r.requestSubKey = -1;
    r.area = area;
    r.station = station;
    r.count = count;  // bytes in bit areas, registers in word areas
    r.addressText = QStringLiteral("0");
    return r;
}

VarRecord WriteRecord(int32_t registers, int32_t station) {
    VarRecord r{};
    r.requestKey = 7;
    r.requestSubKey = 1;
    r.direction = 1;
    r.area = 5;
    r.startAddress = 200;
    r.station = station;
    r.count = registers;
    r.addressText = QStringLiteral("200");
    r.data = QByteArray(2 * registers, '\x5A');
    return r;
}

// One cyclic read exchange: the request frame, the correct reply handed back,
// the data stored and the entry moved to the end of the cycle.
void BM_ReadExchange(benchmark::State &state, int32_t area, int32_t count, bool multiStation) {
    BenchDriver b(multiStation);
    NR_HdxSeries &d = *b.driver;
    d.AddListReadVar(ReadRecord(area, count, 1));
    const FrameRecord *first = d.ComCommunication();
    if (first == nullptr) {
        state.SkipWithError("no read frame");
        return;
    }
    const QByteArray reply = ReplyTo(*first);
    const int32_t frameLength = first->frameLength;
    d.DataCom(&reply, reply.size());  // the first reply makes the station blocks

    const uint64_t heapBefore = heapCalls.load();
    for (auto _ : state) {
        const FrameRecord *frame = d.ComCommunication();
        benchmark::DoNotOptimize(frame);
        const ComResult *result = d.DataCom(&reply, reply.size());
        if (result->var.resultCode != NR_HDX_RESULT_OK) {
            state.SkipWithError("reply not accepted");
            break;
        }
    }
    state.counters["heap_calls"] = benchmark::Counter(
        static_cast<double>(heapCalls.load() - heapBefore), benchmark::Counter::kAvgIterations);
    state.counters["wire_bytes"] = static_cast<double>(frameLength + reply.size());
    state.SetItemsProcessed(state.iterations());
}

// One queued write: queued, framed (and mirrored into the image), the echo
// handed back, the write finished and removed.
void BM_WriteExchange(benchmark::State &state, int32_t registers, bool multiStation) {
    BenchDriver b(multiStation);
    NR_HdxSeries &d = *b.driver;
    const VarRecord write = WriteRecord(registers, 1);
    d.AddListWriteVar(write, 1);
    const FrameRecord *first = d.ComCommunication();
    if (first == nullptr) {
        state.SkipWithError("no write frame");
        return;
    }
    const QByteArray reply = ReplyTo(*first);
    const int32_t frameLength = first->frameLength;
    d.DataCom(&reply, reply.size());

    const uint64_t heapBefore = heapCalls.load();
    for (auto _ : state) {
        d.AddListWriteVar(write, 1);
        const FrameRecord *frame = d.ComCommunication();
        // After five writes in a row the cyclic list has its turn; with none
        // the call sends nothing and the host asks again.
        if (frame == nullptr) frame = d.ComCommunication();
        benchmark::DoNotOptimize(frame);
        const ComResult *result = d.DataCom(&reply, reply.size());
        if (result->var.resultCode != NR_HDX_RESULT_OK || !d.writeVarList().isEmpty()) {
            state.SkipWithError("write not finished");
            break;
        }
    }
    state.counters["heap_calls"] = benchmark::Counter(
        static_cast<double>(heapCalls.load() - heapBefore), benchmark::Counter::kAvgIterations);
    state.counters["wire_bytes"] = static_cast<double>(frameLength + reply.size());
    state.SetItemsProcessed(state.iterations());
}

// One exchange of a long cyclic list: the served entry moves to the end of the
// list, which must not cost in proportion to the list's length.
void BM_ReadExchange_LongCycle(benchmark::State &state) {
    const auto entries = static_cast<int32_t>(state.range(0));
    BenchDriver b(false);
    NR_HdxSeries &d = *b.driver;
    for (int32_t i = 0; i < entries; ++i) {
        VarRecord r = ReadRecord(5, 1, 1);
        r.startAddress = i % 10000;
        d.AddListReadVar(r);
    }
    const FrameRecord *first = d.ComCommunication();
    const QByteArray reply = ReplyTo(*first);  // every entry reads one register
    d.DataCom(&reply, reply.size());
    const uint64_t heapBefore = heapCalls.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.ComCommunication());
        if (d.DataCom(&reply, reply.size())->var.resultCode != NR_HDX_RESULT_OK) {
            state.SkipWithError("reply not accepted");
            break;
        }
    }
    state.counters["heap_calls"] = benchmark::Counter(
        static_cast<double>(heapCalls.load() - heapBefore), benchmark::Counter::kAvgIterations);
    state.SetComplexityN(entries);
}
BENCHMARK(BM_ReadExchange_LongCycle)
    ->Arg(1)
    ->Arg(256)
    ->Arg(257)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000);

BENCHMARK_CAPTURE(BM_ReadExchange, read_1_register_single, 5, 1, false);
BENCHMARK_CAPTURE(BM_ReadExchange, read_16_registers_single, 5, 16, false);
BENCHMARK_CAPTURE(BM_ReadExchange, read_125_registers_single, 5, 125, false);
BENCHMARK_CAPTURE(BM_ReadExchange, read_250_coil_bytes_single, 1, 250, false);
BENCHMARK_CAPTURE(BM_ReadExchange, read_1_register_multi, 5, 1, true);
BENCHMARK_CAPTURE(BM_ReadExchange, read_16_registers_multi, 5, 16, true);
BENCHMARK_CAPTURE(BM_ReadExchange, read_125_registers_multi, 5, 125, true);
BENCHMARK_CAPTURE(BM_ReadExchange, read_250_coil_bytes_multi, 1, 250, true);
BENCHMARK_CAPTURE(BM_WriteExchange, write_123_registers_single, 123, false);
BENCHMARK_CAPTURE(BM_WriteExchange, write_123_registers_multi, 123, true);

// ---------------------------------------------------------------------------
// Host read of 125 registers from a multi-station image of n blocks.

constexpr int32_t kStations = 4;
constexpr int32_t kReadRegisters = 125;

// n word blocks of area 5, stations interleaved (as a panel's four controllers
// answer in turn), so that consecutive registers of one station are never
// neighbours in the list and every look-up goes through the index.
void FillStationImage(hdx::StationImage &image, int32_t blocks) {
    for (int32_t i = 0; i < blocks; ++i) {
        const int32_t station = 1 + i % kStations;
        const int32_t address = i / kStations;
        hdx::StationBlock &b = image.At(image.FindOrAddStationBlock(station, 5, address));
        b.length = 2;
        b.data[0] = static_cast<uint8_t>(address);
        b.data[1] = static_cast<uint8_t>(station);
    }
}

// The read starts in the middle of station 1's registers, so the unindexed
// reference scans half the list on average per register.
int32_t MiddleStart(int32_t blocks) {
    return blocks / (2 * kStations) - kReadRegisters / 2;
}

// What an unindexed StationImageList costs: every register one scan from the
// front of the list.
void LinearRead(const std::vector<hdx::StationBlock> &blocks, int32_t station, int32_t area,
                int32_t start, int32_t count, QByteArray &output) {
    if (output.size() < 2 * count) output.resize(2 * count);
    char *out = output.data();
    for (int32_t k = 0; k < count; ++k) {
        const hdx::StationBlock *found = nullptr;
        for (const hdx::StationBlock &b : blocks) {
            if (b.station == station && b.area == area && b.address == start + k) {
                found = &b;
                break;
            }
        }
        const bool whole = found != nullptr && found->length >= 2;
        out[2 * k] = whole ? static_cast<char>(found->data[0]) : '\0';
        out[2 * k + 1] = whole ? static_cast<char>(found->data[1]) : '\0';
    }
}

void BM_GetRegisterData_Indexed(benchmark::State &state) {
    const auto blocks = static_cast<int32_t>(state.range(0));
    BenchDriver b(true);
    NR_HdxSeries &d = *b.driver;
    FillStationImage(d.image().stations, blocks);
    const QString address = QString::number(MiddleStart(blocks));
    QByteArray output;
    for (auto _ : state) {
        if (d.GetRegisterData(5, address, 1, &output, kReadRegisters) != 1) {
            state.SkipWithError("read refused");
            break;
        }
        benchmark::DoNotOptimize(output.constData());
    }
    if (d.image().stations.Size() != blocks) state.SkipWithError("the read added blocks");
    state.counters["blocks"] = blocks;
    state.SetItemsProcessed(state.iterations() * kReadRegisters);
}

void BM_GetRegisterData_LinearReference(benchmark::State &state) {
    const auto blocks = static_cast<int32_t>(state.range(0));
    BenchDriver b(true);
    NR_HdxSeries &d = *b.driver;
    FillStationImage(d.image().stations, blocks);
    std::vector<hdx::StationBlock> list;
    for (int32_t i = 0; i < d.image().stations.Size(); ++i)
        list.push_back(d.image().stations.At(i));
    const int32_t start = MiddleStart(blocks);

    // The reference must give the driver's answer, or the comparison means nothing.
    QByteArray expected, output;
    d.GetRegisterData(5, QString::number(start), 1, &expected, kReadRegisters);
    LinearRead(list, 1, 5, start, kReadRegisters, output);
    if (output != expected) {
        state.SkipWithError("reference differs from the driver");
        return;
    }
    for (auto _ : state) {
        LinearRead(list, 1, 5, start, kReadRegisters, output);
        benchmark::DoNotOptimize(output.constData());
    }
    state.counters["blocks"] = blocks;
    state.SetItemsProcessed(state.iterations() * kReadRegisters);
}

BENCHMARK(BM_GetRegisterData_Indexed)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_GetRegisterData_LinearReference)->Arg(1000)->Arg(10000)->Arg(100000);

// ---------------------------------------------------------------------------
// Read list rebuild of n VarDescs.

// A deterministic generator, so that every run rebuilds the same tag list.
class TagRandom {
  public:
    uint32_t Next(uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33) % bound;
    }

  private:
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

struct AreaRange {
    uint8_t area;
    int32_t elements;  // addresses drawn below this
    int32_t maxCount;  // counts drawn from 1 to this
};

// The areas a panel polls, weighted by how often tags sit in them.
constexpr AreaRange kTagAreas[] = {
    {5, 10000, 4}, {5, 10000, 1}, {5, 10000, 2}, {1, 20000, 1}, {0, 20000, 1}, {2, 12000, 8},
    {9, 1000, 2},  {8, 1000, 1},  {10, 261, 2},  {6, 256, 1},   {7, 256, 1},   {3, 2048, 1},
    {4, 2048, 1},  {11, 1120, 1}, {12, 8, 1},    {13, 8, 1},
};

QString AddressText(uint8_t area, int32_t element) {
    if (area == 0 || area == 1) return QString::number(element, 8);  // octal bit addresses
    if (area == 10) return QString::number(element + 200);           // area 10 starts at 200
    return QString::number(element);
}

struct TagList {
    std::vector<VarDesc> storage;
    QList<VarDesc *> descs;
};

std::unique_ptr<TagList> MakeTagList(int32_t n) {
    auto list = std::make_unique<TagList>();
    TagRandom random;
    list->storage.resize(static_cast<size_t>(n));
    for (VarDesc &desc : list->storage) {
        const AreaRange &range = kTagAreas[random.Next(std::size(kTagAreas))];
        desc.area = range.area;
        desc.station = static_cast<uint8_t>(1 + random.Next(kStations));
        desc.count = static_cast<int32_t>(1 + random.Next(static_cast<uint32_t>(range.maxCount)));
        desc.addressText = AddressText(
            range.area, static_cast<int32_t>(
                            random.Next(static_cast<uint32_t>(range.elements - desc.count + 1))));
        desc.label = QStringLiteral("tag");
        list->descs.append(&desc);
    }
    return list;
}

void BM_ReCreatReadVarList(benchmark::State &state, bool multiStation) {
    const auto n = static_cast<int32_t>(state.range(0));
    const std::unique_ptr<TagList> tags = MakeTagList(n);
    BenchDriver b(multiStation);
    NR_HdxSeries &d = *b.driver;
    for (auto _ : state) {
        const int32_t result = d.ReCreatReadVarList(&tags->descs);
        benchmark::DoNotOptimize(result);
        if (d.readVarList().isEmpty()) {
            state.SkipWithError("no blocks");
            break;
        }
    }
    state.counters["blocks"] = d.readVarList().size();
    state.SetComplexityN(n);
}

BENCHMARK_CAPTURE(BM_ReCreatReadVarList, single, false)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReCreatReadVarList, multi, true)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Queued write against a write list near its 1024-entry limit.

constexpr int32_t kFullWriteList = 1024;

// Fills the write list with one-register writes to distinct registers.
void FillWriteList(NR_HdxSeries &d, int32_t entries) {
    const QByteArray value("\x01\x00", 2);
    for (int32_t i = 0; i < entries; ++i) {
        d.SetRegisterData(QStringLiteral("fill"), 5, QString::number(i), 1, value, 1, 1, i);
    }
}

// A new value for the registers of the last waiting write: the duplicate check
// walks the whole list and replaces that entry.
void BM_SetRegisterData_ReplaceLast(benchmark::State &state) {
    const auto registers = static_cast<int32_t>(state.range(0));
    BenchDriver b(true);
    NR_HdxSeries &d = *b.driver;
    const int32_t entries = kFullWriteList - 1;
    FillWriteList(d, entries - 1);
    const QString last = QString::number(5000);
    const QByteArray data(2 * registers, '\x33');
    d.SetRegisterData(QStringLiteral("last"), 5, last, 1, data, registers, 2, 0);
    for (auto _ : state) {
        const int32_t size =
            d.SetRegisterData(QStringLiteral("last"), 5, last, 1, data, registers, 2, 0);
        if (size != entries) {
            state.SkipWithError("the write list changed size");
            break;
        }
    }
    state.counters["queued"] = d.writeVarList().size();
}

// A write of new registers to a full list: checked against every entry, then
// dropped.
void BM_SetRegisterData_FullList(benchmark::State &state) {
    BenchDriver b(true);
    NR_HdxSeries &d = *b.driver;
    FillWriteList(d, kFullWriteList);
    const QByteArray value("\x02\x00", 2);
    const QString address = QString::number(6000);
    for (auto _ : state) {
        const int32_t size =
            d.SetRegisterData(QStringLiteral("late"), 5, address, 1, value, 1, 3, 0);
        if (size != kFullWriteList) {
            state.SkipWithError("the full write list grew");
            break;
        }
    }
    state.counters["queued"] = d.writeVarList().size();
}

BENCHMARK(BM_SetRegisterData_ReplaceLast)->Arg(1)->Arg(123);
BENCHMARK(BM_SetRegisterData_FullList);

}  // namespace

BENCHMARK_MAIN();
