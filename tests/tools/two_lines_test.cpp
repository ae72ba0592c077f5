// Two serial lines served at once by one host, as an HMI runtime with two
// ports does: a plcsim controller on each of two pseudo-terminals, a copy of
// the library per line under a name of its own, and each line polled by its
// own thread. Each line's image must hold its own controller's seed pattern,
// and a write queued on one line must reach that line's controller only.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plcsim_pattern.h"
#include "support/driver_copy.h"
#include "support/plcsim_process.h"

namespace {

using hdx_copies::CopyFolder;
using hdx_copies::DriverCopy;
using hdx_copies::DriverExports;
using plcsim_test::Bytes;
using plcsim_test::PlcsimProcess;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 20;         // whole poll cycles each line completes
constexpr int kReplyWaitMs = 5000;  // a reply on a pseudo-terminal comes at once, unless busy
constexpr auto kDeadline = std::chrono::seconds(120);

// What each line polls: the same areas and addresses on both lines, so that a
// value that strayed onto the other line shows as the other station's value.
constexpr uint16_t kWordBase = 40000;  // area 5
constexpr int kWordStart = 100;
constexpr int kWordCount = 60;
constexpr uint16_t kBitBase = 10000;  // area 1
constexpr int kBitCount = 16;
constexpr int kDWordCount = 4;  // area 10 from its first value
// The write queued on line 2 only, inside its polled registers.
constexpr int kWrittenAddress = 150;
constexpr uint16_t kWrittenValue = 0xBEEF;

struct Line {
    Line(int station_, DriverCopy *copy_, const PlcsimProcess *controller_, bool writes_)
        : station(station_), copy(copy_), controller(controller_), writes(writes_) {}
    int station;
    DriverCopy *copy;
    const PlcsimProcess *controller;
    bool writes;  // queues the write before polling
    ComInfo info{};
    int goodReads = 0;
    int failedExchanges = 0;
    bool writeAcknowledged = false;
    std::string problem;  // set when the line could not be polled at all
};

VarDesc Desc(int area, const char *address, int count) {
    VarDesc desc{};
    desc.area = static_cast<uint8_t>(area);
    desc.addressText = QString::fromLatin1(address);
    desc.count = count;
    return desc;
}

QByteArray Image(const DriverExports &x, int area, int address, int station, int count) {
    const QString text = QString::number(address);
    QByteArray out;
    if (x.GetRegisterData(nullptr, static_cast<uint32_t>(area), &text, station, &out, count) != 1) {
        return {};
    }
    return out;
}

// One line's communication loop: the host side of its serial line, until
// both lines have completed their cycles, so that the two loops run at once.
void Serve(Line &line, std::atomic<int> &linesDone, Clock::time_point deadline) {
    const DriverExports &x = line.copy->exports();
    plcsim_test::Master master = plcsim_test::OpenMaster(line.controller->link(), line.station);
    if (!master) {
        line.problem = "no master on " + line.controller->link();
        ++linesDone;
        return;
    }
    line.info.maxUnitsPerRequest = 32;
    line.info.defaultStation = line.station;
    line.info.retryLimit = 3;
    line.info.writeMode = 2;
    x.SetComInfo(&line.info);
    VarDesc descs[] = {Desc(5, "100", kWordCount), Desc(1, "0", kBitCount),
                       Desc(10, "200", 2 * kDWordCount)};
    QList<VarDesc *> list;
    for (VarDesc &desc : descs) list.append(&desc);
    x.ReCreatReadVarList(&list);
    const int blocks = x.AddListReadVar(nullptr);
    if (line.writes) {
        const QString label = QString::fromLatin1("written");
        const QString address = QString::number(kWrittenAddress);
        QByteArray value;  // host byte format: low byte first
        value.append(static_cast<char>(kWrittenValue & 0xFF));
        value.append(static_cast<char>(kWrittenValue >> 8));
        if (x.SetRegisterData(&label, 5, &address, line.station, &value, 1, 1, 0) != 1) {
            line.problem = "the write was refused";
        }
    }

    bool counted = false;
    while (Clock::now() < deadline) {
        if (!counted && line.goodReads >= kCycles * blocks) {
            counted = true;
            ++linesDone;
        }
        if (counted && linesDone.load() == 2) break;
        const FrameRecord *frame = x.ComCommunication();
        if (frame == nullptr) {
            line.problem = "nothing to send";
            break;
        }
        const auto *bytes = reinterpret_cast<const uint8_t *>(frame->frame.constData());
        const Bytes reply =
            plcsim_test::Exchange(master.get(), Bytes(bytes, bytes + frame->frameLength),
                                  static_cast<size_t>(frame->expectedReplyLength), kReplyWaitMs);
        QByteArray replyBytes(reinterpret_cast<const char *>(reply.data()),
                              static_cast<int>(reply.size()));
        const ComResult *result = x.DataCom(&replyBytes, replyBytes.size());
        if (result->var.resultCode != 1) {
            ++line.failedExchanges;
        } else if (result->sourceList == 0) {
            ++line.goodReads;
        } else if (result->sourceList == 1) {
            line.writeAcknowledged = true;
        }
    }
    if (!counted) ++linesDone;
}

// The controller's register as libmodbus reads it on the line.
int ControllerRegister(const PlcsimProcess &controller, int station, int address) {
    plcsim_test::Master master = plcsim_test::OpenMaster(controller.link(), station, 2000);
    uint16_t value = 0;
    if (!master || modbus_read_registers(master.get(), address, 1, &value) != 1) return -1;
    return value;
}

TEST(TwoLines, EachCopyPollsItsOwnControllerOnItsOwnThread) {
    PlcsimProcess controllerOne({"--stations", "1", "--quiet"});
    PlcsimProcess controllerTwo({"--stations", "2", "--quiet"});
    ASSERT_TRUE(controllerOne.started()) << controllerOne.ErrorText();
    ASSERT_TRUE(controllerTwo.started()) << controllerTwo.ErrorText();

    CopyFolder folder;
    DriverCopy copyOne(NR_HDX_LIBRARY_PATH, folder, "libNR_HdxSeries_line1.so");
    DriverCopy copyTwo(NR_HDX_LIBRARY_PATH, folder, "libNR_HdxSeries_line2.so");
    const hdx_copies::LoadWay way = hdx_copies::LoadWays().front();
    std::string error;
    ASSERT_TRUE(copyOne.Load(way, &error)) << error;
    ASSERT_TRUE(copyTwo.Load(way, &error)) << error;

    Line lines[2] = {{1, &copyOne, &controllerOne, false}, {2, &copyTwo, &controllerTwo, true}};
    std::atomic<int> linesDone{0};
    const Clock::time_point deadline = Clock::now() + kDeadline;
    std::thread one(Serve, std::ref(lines[0]), std::ref(linesDone), deadline);
    std::thread two(Serve, std::ref(lines[1]), std::ref(linesDone), deadline);
    one.join();
    two.join();

    for (const Line &line : lines) {
        SCOPED_TRACE("line " + std::to_string(line.station));
        const DriverExports &x = line.copy->exports();
        ASSERT_TRUE(line.problem.empty()) << line.problem;
        const int blocks = x.AddListReadVar(nullptr);
        EXPECT_GE(line.goodReads, kCycles * blocks)
            << "cycles not completed in time; failed exchanges: " << line.failedExchanges;

        const QByteArray words = Image(x, 5, kWordStart, line.station, kWordCount);
        ASSERT_EQ(words.size(), 2 * kWordCount);
        for (int k = 0; k < kWordCount; ++k) {
            const int address = kWordStart + k;
            const uint16_t expected = line.writes && address == kWrittenAddress
                                          ? kWrittenValue
                                          : plcsim::RegisterSeed(line.station, kWordBase + address);
            const auto got = static_cast<uint16_t>(static_cast<uint8_t>(words.at(2 * k)) |
                                                   static_cast<uint8_t>(words.at(2 * k + 1)) << 8);
            EXPECT_EQ(got, expected) << "area 5 address " << address;
        }

        const QByteArray bits = Image(x, 1, 0, line.station, kBitCount);
        ASSERT_EQ(bits.size(), kBitCount);
        for (int k = 0; k < kBitCount; ++k) {
            EXPECT_EQ(bits.at(k), plcsim::CoilSeed(line.station, kBitBase + k) ? 1 : 0)
                << "area 1 bit " << k;
        }

        // Area 10 in the per-area image: two 16-bit units a value, least significant byte first.
        const QByteArray dwords = Image(x, 10, 200, line.station, 2 * kDWordCount);
        ASSERT_EQ(dwords.size(), 4 * kDWordCount);
        for (int n = 0; n < kDWordCount; ++n) {
            uint32_t got = 0;
            for (int b = 3; b >= 0; --b)
                got = got << 8 | static_cast<uint8_t>(dwords.at(4 * n + b));
            EXPECT_EQ(got, plcsim::DWordSeed(line.station, static_cast<uint32_t>(n)))
                << "area 10 value " << n;
        }
        x.SetComInfo(nullptr);
    }

    EXPECT_TRUE(lines[1].writeAcknowledged);
    EXPECT_EQ(ControllerRegister(controllerTwo, 2, kWordBase + kWrittenAddress), kWrittenValue);
    EXPECT_EQ(ControllerRegister(controllerOne, 1, kWordBase + kWrittenAddress),
              plcsim::RegisterSeed(1, kWordBase + kWrittenAddress))
        << "line 2's write reached line 1's controller";
}

}  // namespace
