// The read list rebuild end to end: a host's variable list turned into read
// blocks and polled from libmodbus until a whole cycle was answered; then
// every variable reads the controller's values, and queued host writes reach
// the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <tuple>

#include "e2e/line_fixture.h"
#include "framing/area_map.h"
#include "support/qt_compat.h"

namespace e2e {
namespace {

// One variable of the host's list; stations are given per test.
struct Variable {
    uint8_t area;
    const char *text;
    int32_t count;  // bits or registers
};

// Bits and words of several areas: neighbours that merge, gaps read along,
// variables longer than M, one inside another, octal texts in areas 0 and 1.
constexpr Variable kVariables[] = {
    {0, "7", 3},     {0, "14", 20},  {1, "100", 70}, {2, "13", 200}, {11, "1000", 60},
    {4, "0", 9},     {3, "2040", 8}, {5, "10", 2},   {5, "12", 1},   {5, "20", 130},
    {5, "9990", 10}, {9, "500", 7},  {9, "505", 20}, {8, "0", 40},   {6, "250", 6},
    {12, "2", 3},    {13, "0", 8},   {7, "100", 1},  {5, "11", 1},   {2, "300", 1},
};
constexpr int32_t kMaxUnits = 32;

enum class StationMode { Single, Multi };

void PrintTo(StationMode m, std::ostream *os) {
    *os << (m == StationMode::Single ? "single-station" : "multi-station");
}

int32_t ParsedStart(const VarDesc &d) {
    return d.addressText.toInt(nullptr, d.area == 0 || d.area == 1 ? 8 : 10);
}

// A host variable list on a line with two controllers.
class VariableListTest : public LineTest {
  protected:
    void StartLine(bool multi, int32_t maxUnits) {
        multi_ = multi;
        ComInfo settings{};
        settings.maxUnitsPerRequest = maxUnits;
        settings.defaultStation = kStation;
        settings.retryLimit = 2;
        settings.multiStation = multi ? 1 : 0;
        settings.writeMode = 2;
        Start(settings, {kStation, kOtherStation});
    }

    void AddVariable(uint8_t area, const QString &text, int32_t station, int32_t count) {
        auto d = std::make_unique<VarDesc>();
        d->area = area;
        d->station = static_cast<uint8_t>(station);
        d->addressText = text;
        d->label = QStringLiteral("var");
        d->count = count;
        list_.append(d.get());
        descs_.push_back(std::move(d));
    }

    // Single-station mode polls the default station whatever a variable says.
    int32_t StationOf(const VarDesc &d) const { return multi_ ? d.station : kStation; }

    void ExpectImageMatchesControllers() {
        for (const VarDesc *d : list_) {
            const int32_t start = ParsedStart(*d);
            const int32_t station = StationOf(*d);
            EXPECT_EQ(Hex(Image(d->area, start, station, d->count)),
                      Hex(ControllerValues(Controller(station), d->area, start, d->count)))
                << "area " << int(d->area) << " text " << d->addressText.toStdString()
                << " station " << station;
        }
    }

    bool multi_ = false;
    std::vector<std::unique_ptr<VarDesc>> descs_;
    QList<VarDesc *> list_;
};

class RebuildTest : public VariableListTest, public ::testing::WithParamInterface<StationMode> {
  protected:
    void SetUp() override {
        VariableListTest::SetUp();
        StartLine(GetParam() == StationMode::Multi, kMaxUnits);
        // Multi-station: every variable on both controllers, interleaved.
        for (const Variable &v : kVariables) {
            AddVariable(v.area, QString::fromLatin1(v.text), kStation, v.count);
            if (multi_) AddVariable(v.area, QString::fromLatin1(v.text), kOtherStation, v.count);
        }
    }
};

TEST_P(RebuildTest, PolledCycleReadsEveryVariable) {
    const int32_t result = driver_->ReCreatReadVarList(&list_);
    const int blocks = driver_->readVarList().size();
    ASSERT_GT(blocks, 0);
    EXPECT_EQ(result, multi_ ? blocks : 0);
    for (const VarRecord &block : driver_->readVarList()) {
        if (!multi_) {
            EXPECT_EQ(block.station, kStation);
        }
        // A block fits one frame that libmodbus serves.
        EXPECT_LE(block.count, hdx::IsBitArea(block.area) ? kMaxUnits + 1 : kMaxUnits);
    }

    const std::vector<Exchange> exchanges = RunCycle();
    ASSERT_EQ(info_.cycleComplete, 1);
    ExpectAllAccepted(exchanges);
    EXPECT_EQ(static_cast<int>(exchanges.size()), blocks + 1) << "every block, then one more";
    if (multi_) {
        EXPECT_GT(Controller(kOtherStation).served(), 0);
    } else {
        EXPECT_EQ(Controller(kOtherStation).served(), 0);
    }
    ExpectImageMatchesControllers();
}

TEST_P(RebuildTest, QueuedHostWritesReachControllerAndComeBack) {
    driver_->ReCreatReadVarList(&list_);
    ExpectAllAccepted(RunCycle());
    ASSERT_EQ(info_.cycleComplete, 1);

    // Every variable takes new values on its controller through queued writes.
    // Variables overlap, so the last write of an element is what it must hold.
    std::map<std::tuple<int32_t, int32_t, int32_t>, QByteArray> lastWritten;
    for (const VarDesc *d : list_) {
        const int32_t station = StationOf(*d);
        const int32_t start = ParsedStart(*d);
        const bool bits = hdx::IsBitArea(d->area);
        QByteArray values = ControllerValues(Controller(station), d->area, start, d->count);
        for (int i = 0; i < values.size(); ++i) {
            values[i] = bits ? static_cast<char>(values.at(i) == 1 ? 0 : 1)
                             : static_cast<char>(values.at(i) + 0x11 + i);
        }
        const int32_t queued = driver_->SetRegisterData(d->label, d->area, d->addressText, station,
                                                        values, d->count, 9, 0);
        // Areas 0 and 8 have no write frame: nothing is queued for them.
        const bool writable = hdx::FindArea(d->area)->writeFunction != 0;
        EXPECT_EQ(queued > 0, writable) << "area " << int(d->area);
        if (!writable) continue;
        const int width = bits ? 1 : 2;
        for (int32_t i = 0; i < d->count; ++i) {
            lastWritten[{station, d->area, start + i}] = values.mid(i * width, width);
        }
    }
    ASSERT_LT(driver_->writeVarList().size(), 1024) << "every piece was queued";
    ExpectAllAccepted(RunQueues());

    for (const auto &[key, value] : lastWritten) {
        const auto [station, area, element] = key;
        EXPECT_EQ(Hex(ControllerValues(Controller(station), area, element, 1)), Hex(value))
            << "area " << area << " element " << element << " station " << station;
    }
    // Another cycle reads the written values back into the image.
    ExpectAllAccepted(line_->RunUntil(
        *driver_, [] { return false; }, driver_->readVarList().size()));
    ExpectImageMatchesControllers();
}

INSTANTIATE_TEST_SUITE_P(Modes, RebuildTest,
                         ::testing::Values(StationMode::Single, StationMode::Multi),
                         [](const auto &info) {
                             return info.param == StationMode::Single ? "SingleStation"
                                                                      : "MultiStation";
                         });

// Random variable lists (fixed seeds): whatever blocks the rebuild makes, one
// polled cycle brings every variable's values from its controller.
class RandomListTest : public VariableListTest,
                       public ::testing::WithParamInterface<std::tuple<uint32_t, StationMode>> {};

TEST_P(RandomListTest, PolledCycleReadsEveryVariable) {
    const auto [seed, mode] = GetParam();
    std::mt19937 random(seed);
    const auto between = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    // Up to 125 units a request: bit blocks of M + 1 bytes stay within 2000 coils.
    const int32_t maxUnits = between(1, 125);
    StartLine(mode == StationMode::Multi, maxUnits);
    constexpr uint8_t kAreas[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
    for (int i = 0; i < 150; ++i) {
        const uint8_t area = kAreas[between(0, static_cast<int32_t>(std::size(kAreas)) - 1)];
        const int32_t elements = hdx::FindArea(area)->imageElements;
        const int32_t count = between(1, std::min(elements, 300));
        const int32_t start = between(0, elements - count);
        AddVariable(area, AddressText(area, start), between(0, 1) ? kStation : kOtherStation,
                    count);
    }
    driver_->ReCreatReadVarList(&list_);
    const int blocks = driver_->readVarList().size();
    const std::vector<Exchange> exchanges = RunCycle(blocks + 2);
    ASSERT_EQ(info_.cycleComplete, 1) << "M " << maxUnits;
    ExpectAllAccepted(exchanges);
    ExpectImageMatchesControllers();
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RandomListTest,
    ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u),
                       ::testing::Values(StationMode::Single, StationMode::Multi)),
    [](const auto &info) {
        return "Seed" + std::to_string(std::get<0>(info.param)) +
               (std::get<1>(info.param) == StationMode::Single ? "SingleStation" : "MultiStation");
    });

}  // namespace
}  // namespace e2e
