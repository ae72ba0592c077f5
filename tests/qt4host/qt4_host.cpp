// A Qt 4 host, as a Qt 4 runtime drives the driver: built against Qt 4 alone,
// with the records declared here from the documented layout (not taken from
// the driver's header), it loads the driver by file name, opens a serial line
// and runs the communication loop against plcsim at the line's other end. It
// shows that what crosses the interface (the records' QString and QByteArray
// members, the QList of the poll list, the reply handed to DataCom) is Qt 4's.
//
// On two stations it polls bits (area 1), registers (area 5) and 32-bit values
// (area 10) and checks them against plcsim's seed pattern; it reads registers
// of area 9 that are not polled once (AddListOnceReadVar) and checks them when
// the once-read callback reports them done; then it queues writes of each kind
// and checks that the poll reads the written values back.
//
// Usage: qt4_host LIBRARY LINE   on Linux: the library's path, the line's
//                                device path
//        qt4_host.exe COMn       on Windows: NR_HdxSeries.dll from the DLL
//                                search path
// Exit code 0 passed, 1 failed, 2 could not start.
#if defined(_WIN32)
#include <windows.h>

#include "support/win32_com_port.h"
#else
#include <dlfcn.h>
#include <unistd.h>

#include "support/pty_port.h"
#endif

#include <QtCore/qglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plcsim_pattern.h"

#if QT_VERSION >= 0x050000
#error "the Qt 4 host is built against Qt 4"
#endif

// Every export and callback uses the C calling convention.
#if defined(_WIN32)
#define HOST_CALL __cdecl
#elif defined(__i386__)
#define HOST_CALL __attribute__((cdecl))
#else
#define HOST_CALL
#endif

namespace {

// The records, member for member as documented; every member 32 bits wide on
// a 32-bit target.
struct ComInfo {
    int32_t reserved1, reserved2, reserved3, reserved4;
    int32_t maxUnitsPerRequest;  // 5
    int32_t reserved6;
    int32_t defaultStation;  // 7
    int32_t retryLimit;      // 8
    int32_t retryCount;      // 9
    int32_t multiStation;    // 10
    int32_t cleared11;
    int32_t framesNeeded, framesDone;  // 12, 13
    int32_t cleared14;
    int32_t relayMode;      // 15
    int32_t localLinkId;    // 16
    int32_t writeMode;      // 17
    int32_t cycleComplete;  // 18
    int32_t callbackTag;    // 19
};
struct VarRecord {
    int32_t requestKey, requestSubKey, direction, relayMode, linkId, resultCode;
    QString label;
    QString addressText;
    int32_t area, startAddress, station, count, param1, param2;
    QByteArray data;
};
struct FrameRecord {
    QByteArray frame;
    int32_t frameLength, expectedReplyLength, replyDataOffset, replyDataLength;
    VarRecord var;
    int32_t reserved21, reserved22, reserved23;
};
struct ComResult {
    VarRecord var;
    int32_t sourceList;  // 0 poll, 1 write, 2 one-shot read
};
struct VarDesc {
    uint8_t hostByte0, area, station, hostByte3;
    int32_t hostWord;
    QString addressText;
    QString label;
    int32_t count;
};
static_assert(sizeof(VarRecord) == 15 * sizeof(void *) || sizeof(void *) != 4, "VarRecord layout");
static_assert(sizeof(FrameRecord) == 23 * sizeof(void *) || sizeof(void *) != 4, "FrameRecord");

typedef void(HOST_CALL *OnceReadCallback)(int32_t, int32_t, int32_t, int32_t);
typedef void(HOST_CALL *FailureCallback)(QList<VarRecord> *, int32_t, int32_t);

// The exports the host uses, resolved by name.
struct Driver {
    void(HOST_CALL *setComInfo)(ComInfo *) = nullptr;
    void(HOST_CALL *registCallBacks)(OnceReadCallback, FailureCallback) = nullptr;
    int32_t(HOST_CALL *reCreateReadList)(const QList<VarDesc *> *) = nullptr;
    int32_t(HOST_CALL *addOnceRead)(VarRecord *, int32_t) = nullptr;
    FrameRecord *(HOST_CALL *comCommunication)() = nullptr;
    ComResult *(HOST_CALL *dataCom)(QByteArray *, int32_t) = nullptr;
    int32_t(HOST_CALL *getRegisterData)(const void *, uint32_t, const QString *, int32_t,
                                        QByteArray *, int32_t) = nullptr;
    int32_t(HOST_CALL *setRegisterData)(const QString *, uint32_t, const QString *, int32_t,
                                        const QByteArray *, int32_t, int32_t, int32_t) = nullptr;
};

constexpr int kExchangeLimit = 400;

#if defined(_WIN32)
void *OpenLibrary(const char *) {
    return reinterpret_cast<void *>(LoadLibraryA("NR_HdxSeries.dll"));
}
void *Symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void Pause() {
    Sleep(1);
}

using Line = hdx::test::ComPort;
#else
void *OpenLibrary(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void *Symbol(void *library, const char *name) {
    return dlsym(library, name);
}
void Pause() {
    usleep(1000);
}

using Line = hdx::test::PtyPort;
#endif

template <typename F>
bool Resolve(void *library, const char *name, F &function) {
    function = reinterpret_cast<F>(Symbol(library, name));
    if (function == nullptr) std::fprintf(stderr, "the driver lacks %s\n", name);
    return function != nullptr;
}

bool Load(void *library, Driver &d) {
    bool ok = Resolve(library, "SetComInfo", d.setComInfo);
    ok = Resolve(library, "RegistCallBackFuncIntf", d.registCallBacks) && ok;
    ok = Resolve(library, "ReCreatReadVarList", d.reCreateReadList) && ok;
    ok = Resolve(library, "AddListOnceReadVar", d.addOnceRead) && ok;
    ok = Resolve(library, "ComCommunication", d.comCommunication) && ok;
    ok = Resolve(library, "DataCom", d.dataCom) && ok;
    ok = Resolve(library, "GetRegisterData", d.getRegisterData) && ok;
    ok = Resolve(library, "SetRegisterData", d.setRegisterData) && ok;
    return ok;
}

// A run of units of one area: bits (area 1, octal texts, coils from 10000),
// registers (area 5 from 40000, area 9 from 20512) or 32-bit values (area 10,
// texts from 200).
struct Block {
    int area;
    int start;
    int values;
};
const Block kPolled[] = {{1, 16, 40}, {5, 100, 40}, {10, 0, 12}};
const Block kOnce = {9, 300, 10};
const int kStations[] = {1, 2};

QString AddressText(const Block &block, int index) {
    const int unit = block.start + index;
    if (block.area == 1) return QString::number(unit, 8);
    return QString::number(block.area == 10 ? 200 + unit : unit);
}

int Width(int area) {
    return area == 1 ? 1 : area == 10 ? 4 : 2;
}

QByteArray Seed(int station, const Block &block, int index) {
    const uint32_t unit = static_cast<uint32_t>(block.start + index);
    if (block.area == 1) return QByteArray(1, plcsim::CoilSeed(station, 10000 + unit) ? 1 : 0);
    if (block.area == 10) {
        const uint32_t v = plcsim::DWordSeed(station, unit);
        return QByteArray(reinterpret_cast<const char *>(&v), 4);
    }
    const uint16_t v = plcsim::RegisterSeed(station, (block.area == 5 ? 40000 : 20512) + unit);
    return QByteArray(reinterpret_cast<const char *>(&v), 2);
}

struct Tally {
    int exchanges = 0;
    int polls = 0;
    int writes = 0;
    int onceReads = 0;
    int givenUp = 0;
};
int g_onceDone = 0;
int g_onceFailed = 0;
int g_failures = 0;
void HOST_CALL OnOnceRead(int32_t, int32_t, int32_t, int32_t status) {
    if (status == 1) ++g_onceDone;
    if (status == 2) ++g_onceFailed;
}
void HOST_CALL OnFailure(QList<VarRecord> *, int32_t, int32_t) {
    ++g_failures;
}

template <typename Done>
bool RunUntil(const Driver &d, Line &line, Tally &tally, Done done) {
    for (int i = 0; i < kExchangeLimit; ++i) {
        if (done()) return true;
        FrameRecord *frame = d.comCommunication();
        if (frame == nullptr) {
            Pause();
            continue;
        }
        if (!line.Send(frame->frame.constData(), frame->frameLength)) {
            std::fprintf(stderr, "the line refused a request\n");
            return false;
        }
        QByteArray reply;
        if (frame->expectedReplyLength > 0) reply = line.Receive(frame->expectedReplyLength);
        const ComResult *result = d.dataCom(&reply, reply.size());
        ++tally.exchanges;
        const int code = result->var.resultCode;
        if (code == 0) continue;  // sent again
        if (code != 1 && code != 100) {
            ++tally.givenUp;
        } else if (result->sourceList == 0) {
            ++tally.polls;
        } else if (result->sourceList == 1) {
            ++tally.writes;
        } else if (result->sourceList == 2) {
            ++tally.onceReads;
        }
    }
    std::fprintf(stderr, "no end after %d exchanges\n", kExchangeLimit);
    return done();
}

// The image of one block on one station against what `expected` says.
template <typename Expected>
int Check(const Driver &d, const char *phase, int station, const Block &block, Expected expected) {
    const QString text = AddressText(block, 0);
    QByteArray image;
    if (d.getRegisterData(nullptr, static_cast<uint32_t>(block.area), &text, station, &image,
                          block.values) != 1) {
        std::fprintf(stderr, "%s: GetRegisterData refused area %d\n", phase, block.area);
        return 1;
    }
    int wrong = 0;
    const int width = Width(block.area);
    for (int i = 0; i < block.values; ++i) {
        const QByteArray want = expected(i);
        const QByteArray got = image.mid(i * width, width);
        if (got != want) {
            std::fprintf(stderr, "%s: station %d area %d unit %d: %s, expected %s\n", phase,
                         station, block.area, block.start + i, got.toHex().constData(),
                         want.toHex().constData());
            ++wrong;
        }
    }
    return wrong;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32)
    if (argc != 2) {
        std::fprintf(stderr, "usage: qt4_host COMn\n");
        return 2;
    }
    const char *libraryPath = "NR_HdxSeries.dll";
    const char *linePath = argv[1];
#else
    if (argc != 3) {
        std::fprintf(stderr, "usage: qt4_host LIBRARY LINE\n");
        return 2;
    }
    const char *libraryPath = argv[1];
    const char *linePath = argv[2];
#endif
    void *library = OpenLibrary(libraryPath);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", libraryPath);
        return 2;
    }
    Driver d;
    Line line;
    if (!Load(library, d)) return 2;
    if (!line.Open(linePath)) {
        std::fprintf(stderr, "cannot open %s\n", linePath);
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
        for (const Block &block : kPolled) {
            VarDesc desc{};
            desc.area = static_cast<uint8_t>(block.area);
            desc.station = static_cast<uint8_t>(station);
            desc.addressText = AddressText(block, 0);
            desc.label = QString::fromLatin1("qt4 host");
            desc.count = block.area == 10 ? 2 * block.values : block.values;
            descs.push_back(desc);
        }
    }
    QList<VarDesc *> list;
    for (VarDesc &desc : descs) list.append(&desc);
    d.reCreateReadList(&list);

    Tally tally;
    int wrong = 0;

    // 1. A whole poll cycle: the image holds plcsim's pattern.
    if (!RunUntil(d, line, tally, [&] { return info.cycleComplete == 1; })) return 1;
    const int cyclePolls = tally.polls;
    for (int station : kStations)
        for (const Block &block : kPolled)
            wrong +=
                Check(d, "poll", station, block, [&](int i) { return Seed(station, block, i); });

    // 2. A one-shot read of registers nobody polls, on each station.
    for (int station : kStations) {
        VarRecord once{};
        once.requestKey = 7;
        once.requestSubKey = station;
        once.area = kOnce.area;
        once.addressText = AddressText(kOnce, 0);
        once.startAddress = kOnce.start;
        once.station = station;
        once.count = kOnce.values;
        once.label = QString::fromLatin1("qt4 once");
        if (d.addOnceRead(&once, 0) <= 0) {
            std::fprintf(stderr, "AddListOnceReadVar refused station %d\n", station);
            ++wrong;
        }
    }
    if (!RunUntil(d, line, tally, [&] { return g_onceDone + g_onceFailed >= 2; })) return 1;
    for (int station : kStations)
        wrong += Check(d, "one-shot read", station, kOnce,
                       [&](int i) { return Seed(station, kOnce, i); });

    // 3. Queued writes of each kind on each station; once the write list is
    // empty (two poll results in a row) and a cycle more has run, the poll
    // reads the written values back and their neighbours keep the pattern.
    struct Write {
        int block;
        int index;
        QByteArray data;
    };
    std::vector<std::vector<Write>> writes;
    for (int station : kStations) {
        const char s = static_cast<char>(station);
        QByteArray bits;
        for (int i = 0; i < 5; ++i)
            bits.append(static_cast<char>(Seed(station, kPolled[0], 7 + i).at(0) == 0 ? 1 : 0));
        writes.push_back({{0, 7, bits},
                          {1, 3, QByteArray::fromHex("a5a5a5a5a5a5") + QByteArray(2, s)},
                          {2, 5, QByteArray::fromHex("a5a5a5a5") + QByteArray(4, s)}});
        for (const Write &w : writes.back()) {
            const Block &block = kPolled[w.block];
            const int values = w.data.size() / Width(block.area);
            const int count = block.area == 10 ? 2 * values : values;
            const QString label = QString::fromLatin1("qt4 write");
            const QString text = AddressText(block, w.index);
            if (d.setRegisterData(&label, static_cast<uint32_t>(block.area), &text, station,
                                  &w.data, count, 1, w.block) == 0) {
                std::fprintf(stderr, "SetRegisterData refused area %d\n", block.area);
                ++wrong;
            }
        }
    }
    int pollsInARow = 0;
    int lastPolls = tally.polls;
    int lastWrites = tally.writes;
    if (!RunUntil(d, line, tally, [&] {
            if (tally.writes != lastWrites) pollsInARow = 0;
            pollsInARow += tally.polls - lastPolls;
            lastPolls = tally.polls;
            lastWrites = tally.writes;
            return pollsInARow >= 2;
        })) {
        return 1;
    }
    const int pollsAfterWrites = tally.polls;
    if (!RunUntil(d, line, tally, [&] { return tally.polls >= pollsAfterWrites + cyclePolls; }))
        return 1;
    for (int station : kStations) {
        for (int b = 0; b < 3; ++b) {
            const Block &block = kPolled[b];
            wrong += Check(d, "after writes", station, block, [&](int i) {
                const int width = Width(block.area);
                for (const Write &w : writes[station - 1]) {
                    if (w.block == b && i >= w.index && i < w.index + w.data.size() / width)
                        return w.data.mid((i - w.index) * width, width);
                }
                return Seed(station, block, i);
            });
        }
    }

    if (tally.writes == 0 || tally.onceReads == 0 || g_onceDone != 2) {
        std::fprintf(stderr, "%d write results, %d one-shot results, %d one-shot reads done\n",
                     tally.writes, tally.onceReads, g_onceDone);
        ++wrong;
    }
    if (tally.givenUp != 0 || g_failures != 0 || g_onceFailed != 0) {
        std::fprintf(stderr, "%d requests given up, %d failure callbacks, %d one-shot failed\n",
                     tally.givenUp, g_failures, g_onceFailed);
        ++wrong;
    }
    std::printf("Qt %s host: %d exchanges: %d poll results (%d a cycle), %d one-shot, %d write\n",
                qVersion(), tally.exchanges, tally.polls, cyclePolls, tally.onceReads,
                tally.writes);
    d.setComInfo(nullptr);
    if (wrong != 0) {
        std::fprintf(stderr, "FAILED: %d mismatches\n", wrong);
        return 1;
    }
    std::printf("passed\n");
    return 0;
}
