// A host on a serial port, as a runtime drives the driver, against plcsim at
// the port's other end:
//   on Windows it loads NR_HdxSeries.dll by file name and opens COMn with the
//   Win32 serial API (tests/win32, and the Windows zip of tests/package);
//   on Linux it is linked against an installed library, as a host project
//   builds against the -dev package, and opens the device path with termios
//   (tests/package).
//
// On two stations it polls bits (area 1), registers (area 5) and 32-bit values
// (area 10) and checks every unit against plcsim's seed pattern; then it
// writes some units of each kind, waits until the writes are acknowledged and
// a whole poll cycle has run since, and checks that the poll reads the written
// values back while their neighbours keep the pattern.
//
// Usage: com_port_host COMn      on Windows
//        package_host DEVICE     on Linux
// Exit code 0 passed, 1 failed, 2 could not start.
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "NR_HdxSeries.h"
#include "framing/area_map.h"
#include "tests/support/qt_compat.h"
#include "tools/plcsim/plcsim_pattern.h"
#if defined(_WIN32)
#include "tests/support/win32_com_port.h"
#else
#include "tests/support/pty_port.h"
#endif

namespace {

#if defined(_WIN32)
using Port = hdx::test::ComPort;
using hdx::test::SystemMessage;
void Pause() {
    Sleep(1);
}
#else
using Port = hdx::test::PtyPort;
void Pause() {
    usleep(1000);
}
#endif

constexpr int kStations[] = {1, 2};
constexpr int kExchangeLimit = 300;  // a phase needs some 30

// The exports: resolved by name as a runtime does, or those linked in.
struct Driver {
    decltype(&SetComInfo) setComInfo = nullptr;
    decltype(&RegistCallBackFuncIntf) registCallBacks = nullptr;
    decltype(&ReCreatReadVarList) reCreateReadList = nullptr;
    decltype(&ComCommunication) comCommunication = nullptr;
    decltype(&DataCom) dataCom = nullptr;
    decltype(&GetRegisterData) getRegisterData = nullptr;
    decltype(&SetRegisterData) setRegisterData = nullptr;
};

#if defined(_WIN32)
template <typename F>
bool Resolve(HMODULE library, const char *name, F &function) {
    function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    if (function == nullptr) std::fprintf(stderr, "NR_HdxSeries.dll lacks %s\n", name);
    return function != nullptr;
}

bool Load(HMODULE library, Driver &d) {
    bool ok = Resolve(library, "SetComInfo", d.setComInfo);
    ok = Resolve(library, "RegistCallBackFuncIntf", d.registCallBacks) && ok;
    ok = Resolve(library, "ReCreatReadVarList", d.reCreateReadList) && ok;
    ok = Resolve(library, "ComCommunication", d.comCommunication) && ok;
    ok = Resolve(library, "DataCom", d.dataCom) && ok;
    ok = Resolve(library, "GetRegisterData", d.getRegisterData) && ok;
    ok = Resolve(library, "SetRegisterData", d.setRegisterData) && ok;
    return ok;
}
#else
Driver Linked() {
    Driver d;
    d.setComInfo = &SetComInfo;
    d.registCallBacks = &RegistCallBackFuncIntf;
    d.reCreateReadList = &ReCreatReadVarList;
    d.comCommunication = &ComCommunication;
    d.dataCom = &DataCom;
    d.getRegisterData = &GetRegisterData;
    d.setRegisterData = &SetRegisterData;
    return d;
}
#endif

// One polled run of units on each station.
struct Block {
    int area;
    int start;   // first unit: bit, register or area-10 value number
    int values;  // bits, registers or 32-bit values
};
constexpr Block kBlocks[] = {
    {1, 16, 40},
    {5, 100, 40},
    {10, 0, 12},
};

// The address text of a block's unit: octal in area 1, from 200 in area 10.
QString AddressText(const Block &block, int index) {
    const int unit = block.start + index;
    if (block.area == 1) return QString::number(unit, 8);
    return QString::number(block.area == 10 ? 200 + unit : unit);
}

int BytesPerValue(int area) {
    return hdx::BytesPerUnit(hdx::kAreaMap[area].unit);
}

// plcsim's seed for one unit, in the host byte format.
QByteArray Seed(int station, const Block &block, int index) {
    const hdx::AreaInfo &info = hdx::kAreaMap[block.area];
    const uint32_t unit = static_cast<uint32_t>(block.start + index);
    switch (info.unit) {
        case hdx::Unit::Bit:
            return QByteArray(1, plcsim::CoilSeed(station, info.base + unit) ? 1 : 0);
        case hdx::Unit::Word: {
            const uint16_t v = plcsim::RegisterSeed(station, info.base + unit);
            return QByteArray(reinterpret_cast<const char *>(&v), 2);
        }
        case hdx::Unit::DWord:
            break;
    }
    const uint32_t v = plcsim::DWordSeed(station, unit);
    return QByteArray(reinterpret_cast<const char *>(&v), 4);
}

// The writes: a few units inside each block, with values plcsim never seeds.
struct Write {
    int block;  // index into kBlocks
    int index;  // first unit within the block
    QByteArray data;
};
std::vector<Write> WritesFor(int station) {
    const char s = static_cast<char>(station);
    // Bits: the seed inverted; registers and 32-bit values: 0xA5 bytes with the station.
    QByteArray bits;
    for (int i = 0; i < 5; ++i)
        bits.append(static_cast<char>(Seed(station, kBlocks[0], 7 + i).at(0) == 0 ? 1 : 0));
    return {
        {0, 7, bits},
        {1, 3, QByteArray::fromHex("a5a5a5a5a5a5") + QByteArray(1, s) + QByteArray(1, s)},
        {2, 5, QByteArray::fromHex("a5a5a5a5") + QByteArray(3, s) + QByteArray(1, '\x7e')},
    };
}

struct Tally {
    int exchanges = 0;
    int retries = 0;
    int pollResults = 0;
    int writeResults = 0;
    int givenUp = 0;
};

int g_failureCalls = 0;
void NR_HDX_CALL OnOnceRead(int32_t, int32_t, int32_t, int32_t) {}
void NR_HDX_CALL OnFailure(QList<VarRecord> *, int32_t, int32_t) {
    ++g_failureCalls;
}

// The communication loop: ask for a frame, send it, collect the reply, hand it
// back; until `done` says so or kExchangeLimit exchanges have run.
bool RunUntil(const Driver &d, Port &port, Tally &tally, const std::function<bool()> &done) {
    for (int i = 0; i < kExchangeLimit; ++i) {
        if (done()) return true;
        FrameRecord *frame = d.comCommunication();
        if (frame == nullptr) {
            Pause();
            continue;
        }
        if (!port.Send(frame->frame.constData(), frame->frameLength)) return false;
        QByteArray reply;
        if (frame->expectedReplyLength > 0) reply = port.Receive(frame->expectedReplyLength);
        ComResult *result = d.dataCom(&reply, reply.size());
        ++tally.exchanges;
        const int code = result->var.resultCode;
        if (code == NR_HDX_RESULT_RETRY) {
            ++tally.retries;
        } else if (code != NR_HDX_RESULT_OK && code != NR_HDX_RESULT_ROUTED_OK) {
            ++tally.givenUp;
            std::fprintf(stderr, "request given up: result %d, area %d, station %d, list %d\n",
                         code, result->var.area, result->var.station, result->sourceList);
        } else if (result->sourceList == 0) {
            ++tally.pollResults;
        } else if (result->sourceList == 1) {
            ++tally.writeResults;
        }
    }
    std::fprintf(stderr, "no end after %d exchanges\n", kExchangeLimit);
    return done();
}

// Compares the local image of every block on every station with `expected`.
int CheckImage(const Driver &d, const char *phase,
               const std::function<QByteArray(int, int, int)> &expected) {
    int mismatches = 0;
    for (int station : kStations) {
        for (int b = 0; b < static_cast<int>(std::size(kBlocks)); ++b) {
            const Block &block = kBlocks[b];
            const QString text = AddressText(block, 0);
            QByteArray image;
            if (d.getRegisterData(nullptr, static_cast<uint32_t>(block.area), &text, station,
                                  &image, block.values) != 1) {
                std::fprintf(stderr, "%s: GetRegisterData refused area %d station %d\n", phase,
                             block.area, station);
                ++mismatches;
                continue;
            }
            const int width = BytesPerValue(block.area);
            for (int i = 0; i < block.values; ++i) {
                const QByteArray want = expected(station, b, i);
                const QByteArray got = image.mid(i * width, width);
                if (got != want) {
                    std::fprintf(stderr, "%s: station %d area %d unit %d: image %s, expected %s\n",
                                 phase, station, block.area, block.start + i,
                                 got.toHex().constData(), want.toHex().constData());
                    ++mismatches;
                }
            }
        }
    }
    return mismatches;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
#if defined(_WIN32)
    HMODULE library = LoadLibraryA("NR_HdxSeries.dll");
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibrary NR_HdxSeries.dll: %s\n",
                     SystemMessage(GetLastError()).c_str());
        return 2;
    }
    Driver d;
    if (!Load(library, d)) return 2;
#else
    const Driver d = Linked();
#endif
    Port port;
    if (!port.Open(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }

    ComInfo info{};
    info.maxUnitsPerRequest = 32;
    info.defaultStation = 1;
    info.retryLimit = 3;
    info.multiStation = 1;
    info.writeMode = 2;
    d.setComInfo(&info);
    d.registCallBacks(OnOnceRead, OnFailure);

    std::vector<VarDesc> descs;
    for (int station : kStations) {
        for (const Block &block : kBlocks) {
            VarDesc desc{};
            desc.area = static_cast<uint8_t>(block.area);
            desc.station = static_cast<uint8_t>(station);
            desc.addressText = AddressText(block, 0);
            desc.label = QStringLiteral("serial host");
            desc.count = block.area == 10 ? 2 * block.values : block.values;
            descs.push_back(desc);
        }
    }
    QList<VarDesc *> list;
    for (VarDesc &desc : descs) list.append(&desc);
    d.reCreateReadList(&list);

    Tally tally;
    const auto seed = [](int station, int b, int i) { return Seed(station, kBlocks[b], i); };
    int failures = 0;

    // 1. One whole poll cycle: the image holds plcsim's pattern.
    if (!RunUntil(d, port, tally, [&] { return info.cycleComplete == 1; })) return 1;
    const int cyclePolls = tally.pollResults;
    failures += CheckImage(d, "poll", seed);

    // 2. Writes of each kind on both stations, queued, sent ahead of the polls.
    std::vector<std::vector<Write>> writes;
    for (int station : kStations) {
        writes.push_back(WritesFor(station));
        for (const Write &w : writes.back()) {
            const Block &block = kBlocks[w.block];
            const int width = BytesPerValue(block.area);
            const int values = w.data.size() / width;
            // Area 10 counts 16-bit registers here, two a value. Queued, the
            // call answers the write list's length, 0 when it refused.
            const int count = block.area == 10 ? 2 * values : values;
            const QString label = QStringLiteral("serial host write");
            const QString text = AddressText(block, w.index);
            if (d.setRegisterData(&label, static_cast<uint32_t>(block.area), &text, station,
                                  &w.data, count, 1, w.block) == 0) {
                std::fprintf(stderr, "SetRegisterData refused area %d station %d\n", block.area,
                             station);
                ++failures;
            }
        }
    }
    // Writes go first whenever one is queued, so two poll results in a row
    // mean the write list is empty; then a whole cycle more reads it all back.
    int pollsInARow = 0;
    int lastPolls = tally.pollResults;
    int lastWrites = tally.writeResults;
    if (!RunUntil(d, port, tally, [&] {
            if (tally.writeResults != lastWrites) pollsInARow = 0;
            pollsInARow += tally.pollResults - lastPolls;
            lastPolls = tally.pollResults;
            lastWrites = tally.writeResults;
            return pollsInARow >= 2;
        })) {
        return 1;
    }
    const int pollsAfterWrites = tally.pollResults;
    if (!RunUntil(d, port, tally,
                  [&] { return tally.pollResults >= pollsAfterWrites + cyclePolls; })) {
        return 1;
    }
    failures += CheckImage(d, "after writes", [&](int station, int b, int i) {
        for (const Write &w : writes[station - 1]) {
            const int width = BytesPerValue(kBlocks[b].area);
            if (w.block == b && i >= w.index && i < w.index + w.data.size() / width) {
                return w.data.mid((i - w.index) * width, width);
            }
        }
        return Seed(station, kBlocks[b], i);
    });

    if (tally.writeResults == 0) {
        std::fprintf(stderr, "no write was acknowledged\n");
        ++failures;
    }
    if (tally.givenUp != 0 || g_failureCalls != 0) {
        std::fprintf(stderr, "%d requests given up, %d failure callbacks\n", tally.givenUp,
                     g_failureCalls);
        ++failures;
    }
    std::printf("%d exchanges: %d poll results (%d a cycle), %d write results, %d retries\n",
                tally.exchanges, tally.pollResults, cyclePolls, tally.writeResults, tally.retries);
    d.setComInfo(nullptr);
#if defined(_WIN32)
    FreeLibrary(library);
#endif
    if (failures != 0) {
        std::fprintf(stderr, "FAILED: %d mismatches\n", failures);
        return 1;
    }
    std::printf("passed\n");
    return 0;
}
