// The locking rules under load: the communication loop runs on its own thread
// against libmodbus on a pseudo-terminal, while host threads write, read,
// queue one-shot reads and queue writes on the same driver. At the end every
// queued value is on the controller and in the image, every local-only value
// is in the image, every one-shot read finished, nothing was given up, and no
// thread hung.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/driver.h"
#include "support/controller_line.h"
#include "support/modbus_controller.h"
#include "support/qt_compat.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStation = 1;
constexpr int kUnitsPerRequest = 100;
constexpr int kHoldingBase = 40000;  // area 5 in Modbus addresses
constexpr int kArea9Base = 20512;    // area 9
constexpr int kCoilBase = 10000;     // area 1
constexpr int kRounds = 150;         // updates per register by each writer
constexpr int kOnceReads = 60;
constexpr auto kDeadline = 120s;  // beyond this a thread is taken as hung

// Registers only the cyclic poll and the one-shot reads touch keep the
// controller's seed pattern; the image may only ever show it or zero.
uint16_t Pattern(int modbusAddress) {
    return hdx::test::SeedRegister(kStation, modbusAddress);
}

QByteArray Word(uint16_t value) {
    QByteArray b(2, '\0');
    b[0] = static_cast<char>(value & 0xFF);  // host byte format: low byte first
    b[1] = static_cast<char>(value >> 8);
    return b;
}

uint16_t WordAt(const QByteArray &b, int index) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b.at(2 * index)) |
                                 (static_cast<uint8_t>(b.at(2 * index + 1)) << 8));
}

// One-shot read callbacks arrive on the loop thread while the driver holds its
// list lock; they only count.
std::mutex g_onceMutex;
std::map<int, int> g_onceDone;  // requestSubKey -> status
void NR_HDX_CALL OnOnceRead(int32_t, int32_t, int32_t subKey, int32_t status) {
    std::lock_guard<std::mutex> lock(g_onceMutex);
    g_onceDone[subKey] = status;
}
std::atomic<int> g_givenUp{0};
void NR_HDX_CALL OnFailure(QList<VarRecord> *, int32_t, int32_t) {
    ++g_givenUp;
}

struct Mode {
    const char *name;
    int32_t writeMode;  // 2 queues SetRegisterData's writes; 0 keeps them in the image
};

class DriverThreads : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        controller_ = std::make_unique<hdx::test::ModbusController>(kStation);
        line_ = std::make_unique<hdx::test::ControllerLine>(
            std::vector<const hdx::test::ModbusController *>{controller_.get()});

        info_.maxUnitsPerRequest = kUnitsPerRequest;
        info_.defaultStation = kStation;
        info_.retryLimit = 3;
        info_.writeMode = GetParam().writeMode;
        driver_ = std::make_unique<NR_HdxSeries>();
        driver_->SetComInfo(&info_);
        driver_->RegistCallBackFuncIntf(&OnOnceRead, &OnFailure);
        g_onceDone.clear();
        g_givenUp = 0;

        // The cyclic poll: area 5 registers 0 to 299 and the first 64 coils of area 1.
        descs_[0].area = 5;
        descs_[0].addressText = QStringLiteral("0");
        descs_[0].count = 300;
        descs_[1].area = 1;
        descs_[1].addressText = QStringLiteral("0");
        descs_[1].count = 64;
        QList<VarDesc *> list{&descs_[0], &descs_[1]};
        driver_->ReCreatReadVarList(&list);
    }

    // The host's communication loop. After the host threads are done it runs
    // until every queue is empty and then polls two more full cycles, so the
    // image shows what the controller holds.
    void Loop() {
        int settleExchanges = -1;
        while (true) {
            if (hostDone_ && settleExchanges < 0 && driver_->writeVarList().isEmpty() &&
                driver_->onceReadVarList().isEmpty() && driver_->pendingFrameList().isEmpty()) {
                settleExchanges = 2 * driver_->readVarList().size();
            }
            if (settleExchanges == 0) break;
            const auto exchange = line_->Turn(*driver_);
            if (!exchange) continue;
            ++exchanges_;
            if (exchange->resultCode != 1 && exchange->resultCode != 100) ++failures_;
            if (settleExchanges > 0) --settleExchanges;
        }
    }

    ComInfo info_{};
    VarDesc descs_[2]{};
    std::unique_ptr<hdx::test::ModbusController> controller_;
    std::unique_ptr<hdx::test::ControllerLine> line_;
    std::unique_ptr<NR_HdxSeries> driver_;
    std::atomic<bool> hostDone_{false};
    int exchanges_ = 0;  // loop thread only
    int failures_ = 0;   // loop thread only
};

TEST_P(DriverThreads, EveryValueArrivesAndNoThreadHangs) {
    const bool queued = GetParam().writeMode == 2;
    // Final values, each register written by one thread only.
    std::map<int, uint16_t> lastSet;    // SetRegisterData: area 5 (queued) or area 9 (local)
    std::map<int, uint16_t> lastAdded;  // AddListWriteVar: area 5 registers 200 to 231
    std::map<int, bool> lastCoil;       // SetRegisterData on area 1 coils 0 to 15 (queued only)
    std::atomic<int> torn{0};

    std::thread loop([this] { Loop(); });
    std::vector<std::thread> host;
    host.emplace_back([&] {               // SetRegisterData: register pairs 0 to 31
        const int area = queued ? 5 : 9;  // local-only values go where nothing polls
        for (int round = 0; round < kRounds; ++round) {
            for (int pair = 0; pair < 16; ++pair) {
                const int a = 2 * pair;
                const auto v0 = static_cast<uint16_t>(round * 64 + a);
                const auto v1 = static_cast<uint16_t>(round * 64 + a + 1);
                const int32_t r =
                    driver_->SetRegisterData(QStringLiteral("w"), area, QString::number(a),
                                             kStation, Word(v0) + Word(v1), 2, 3, pair);
                if (r > 0) {
                    lastSet[a] = v0;
                    lastSet[a + 1] = v1;
                }
            }
            std::this_thread::sleep_for(1ms);  // rounds spread over the loop's run
        }
    });
    host.emplace_back([&] {  // AddListWriteVar: single registers 200 to 231
        for (int round = 0; round < kRounds; ++round) {
            for (int a = 200; a < 232; ++a) {
                VarRecord w{};
                w.requestKey = 4;
                w.requestSubKey = a;
                w.direction = 1;
                w.linkId = 0;
                w.area = 5;
                w.startAddress = a;
                w.station = kStation;
                w.count = 1;
                const auto v = static_cast<uint16_t>(0x8000 | (round * 64 + a));
                w.data = Word(v);
                driver_->AddListWriteVar(w, 0);
                lastAdded[a] = v;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    if (queued) {
        host.emplace_back([&] {  // SetRegisterData on coils: one write frame per bit
            for (int round = 0; round < kRounds / 5; ++round) {
                for (int bit = 0; bit < 16; ++bit) {
                    const bool on = ((round + bit) % 3) == 0;
                    driver_->SetRegisterData(QStringLiteral("c"), 1, QString::number(bit, 8),
                                             kStation, QByteArray(1, on ? '\1' : '\0'), 1, 5, bit);
                    lastCoil[bit] = on;
                }
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    host.emplace_back([&] {  // AddListOnceReadVar: ten registers at a time from 300
        for (int k = 0; k < kOnceReads; ++k) {
            VarRecord r{};
            r.requestKey = 6;
            r.requestSubKey = k;
            r.area = 5;
            r.addressText = QString::number(300 + (k % 10) * 10);
            r.count = 10;
            r.station = kStation;
            ASSERT_GT(driver_->AddListOnceReadVar(r, 0), 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    host.emplace_back([&] {  // GetRegisterData: polled registers 240 to 299 keep the pattern
        QByteArray out;
        while (!hostDone_) {
            ASSERT_EQ(driver_->GetRegisterData(5, QStringLiteral("240"), kStation, &out, 60), 1);
            for (int k = 0; k < 60; ++k) {
                const uint16_t v = WordAt(out, k);
                if (v != 0 && v != Pattern(kHoldingBase + 240 + k)) ++torn;
            }
        }
    });

    // Watchdog: a lock taken in the wrong order, or a lost wake-up, shows as
    // threads that never finish.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(doneMutex);
        if (!doneSignal.wait_for(lock, kDeadline, [&] { return finished; })) {
            std::fprintf(stderr, "driver threads still running after %lld s: hung\n",
                         static_cast<long long>(kDeadline.count()));
            std::abort();
        }
    });
    // The reader runs until the writers are done; it is the last host thread.
    for (size_t i = 0; i + 1 < host.size(); ++i) host[i].join();
    hostDone_ = true;
    host.back().join();
    loop.join();
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        finished = true;
    }
    doneSignal.notify_one();
    watchdog.join();

    EXPECT_EQ(failures_, 0) << "of " << exchanges_ << " exchanges";
    EXPECT_EQ(g_givenUp.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "image showed values no one wrote";

    QByteArray out;
    const int setArea = queued ? 5 : 9;
    ASSERT_EQ(driver_->GetRegisterData(setArea, QStringLiteral("0"), kStation, &out, 32), 1);
    for (const auto &[address, value] : lastSet) {
        EXPECT_EQ(WordAt(out, address), value)
            << "image, area " << setArea << " register " << address;
        const int base = queued ? kHoldingBase : kArea9Base;
        // Local-only values never reach the line: the controller keeps its pattern.
        EXPECT_EQ(controller_->Register(base + address), queued ? value : Pattern(base + address))
            << "controller, area " << setArea << " register " << address;
    }
    ASSERT_EQ(driver_->GetRegisterData(5, QStringLiteral("200"), kStation, &out, 32), 1);
    for (const auto &[address, value] : lastAdded) {
        EXPECT_EQ(WordAt(out, address - 200), value) << "image, register " << address;
        EXPECT_EQ(controller_->Register(kHoldingBase + address), value)
            << "controller, register " << address;
    }
    ASSERT_EQ(driver_->GetRegisterData(1, QStringLiteral("0"), kStation, &out, 16), 1);
    for (const auto &[bit, on] : lastCoil) {
        EXPECT_EQ(out.at(bit) == 1, on) << "image, coil " << bit;
        EXPECT_EQ(controller_->Coil(kCoilBase + bit) == 1, on) << "controller, coil " << bit;
    }
    EXPECT_EQ(lastSet.size(), 32u);
    EXPECT_EQ(lastAdded.size(), 32u);
    EXPECT_EQ(lastCoil.size(), queued ? 16u : 0u);

    std::lock_guard<std::mutex> lock(g_onceMutex);
    EXPECT_EQ(g_onceDone.size(), static_cast<size_t>(kOnceReads));
    for (const auto &[subKey, status] : g_onceDone)
        EXPECT_EQ(status, 1) << "one-shot read " << subKey;
    // The one-shot reads stored the controller's pattern.
    ASSERT_EQ(driver_->GetRegisterData(5, QStringLiteral("300"), kStation, &out, 100), 1);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(WordAt(out, k), Pattern(kHoldingBase + 300 + k)) << "register " << 300 + k;
    RecordProperty("exchanges", exchanges_);
}

INSTANTIATE_TEST_SUITE_P(WriteModes, DriverThreads,
                         ::testing::Values(Mode{"Queued", 2}, Mode{"LocalOnly", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
