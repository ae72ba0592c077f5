// Writing coils and registers to libmodbus on a pty line: queued host writes
// (SetRegisterData in queued write mode) and writes put on WriteVarList
// directly, then the controller's mapping and the local image compared.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "e2e/line_fixture.h"
#include "framing/area_map.h"
#include "support/qt_compat.h"

namespace e2e {
namespace {

// A write of `units` coils or registers from `start` of `area`.
struct AreaWrite {
    int32_t area;
    int32_t start;
    int32_t units;
    int32_t maxUnits;
    std::set<uint8_t> functions;  // the function codes the write goes out with
};

enum class WritePath { HostWrite, WriteList };

void PrintTo(const AreaWrite &w, std::ostream *os) {
    *os << "area " << w.area << " start " << w.start << " count " << w.units << " M " << w.maxUnits;
}
void PrintTo(WritePath p, std::ostream *os) {
    *os << (p == WritePath::HostWrite ? "SetRegisterData" : "AddListWriteVar");
}

ComInfo WriteSettings(int32_t maxUnits, int32_t station) {
    ComInfo info{};
    info.maxUnitsPerRequest = maxUnits;
    info.defaultStation = station;
    info.retryLimit = 2;
    info.writeMode = 2;
    return info;
}

// Values in host byte format that differ from what the controller holds now,
// so every element the write reaches changes.
QByteArray ChangedValues(const ModbusController &controller, int32_t area, int32_t start,
                         int32_t count) {
    QByteArray values = ControllerValues(controller, area, start, count);
    if (hdx::IsBitArea(area)) {
        for (char &bit : values) bit = static_cast<char>(bit == 1 ? 0 : 1);
    } else {
        for (int i = 0; i < values.size(); ++i) {
            values[i] = static_cast<char>(~values.at(i) ^ (i * 0x1D));
        }
    }
    return values;
}

bool InImage(int32_t area, int32_t start, int32_t count) {
    return start + count <= hdx::FindArea(area)->imageElements;
}

class AreaWriteTest : public LineTest,
                      public ::testing::WithParamInterface<std::tuple<AreaWrite, WritePath>> {};

TEST_P(AreaWriteTest, ControllerTakesWrite) {
    const auto [w, path] = GetParam();
    Start(WriteSettings(w.maxUnits, kStation), {kStation});
    const ModbusController &controller = Controller(kStation);
    const bool bits = hdx::IsBitArea(w.area);
    const QByteArray values = ChangedValues(controller, w.area, w.start, w.units);
    // The neighbours on both sides must keep their values.
    const QByteArray before = ControllerValues(controller, w.area, w.start - 1, 1);
    const QByteArray after = ControllerValues(controller, w.area, w.start + w.units, 1);

    if (path == WritePath::HostWrite) {
        const int32_t queued =
            driver_->SetRegisterData(QStringLiteral("tag"), static_cast<uint32_t>(w.area),
                                     AddressText(w.area, w.start), 0, values, w.units, 7, 1);
        EXPECT_GT(queued, 0);
    } else {
        // One record per coil, as a coil frame sets one coil; registers in one record.
        VarRecord r{};
        r.direction = 1;
        r.linkId = kLocalLink;
        r.area = w.area;
        r.station = kStation;
        const int32_t perRecord = bits ? 1 : w.units;
        const int32_t bytesPerUnit = bits ? 1 : 2;
        for (int32_t first = 0; first < w.units; first += perRecord) {
            r.startAddress = w.start + first;
            r.count = perRecord;
            r.data = values.mid(first * bytesPerUnit, perRecord * bytesPerUnit);
            driver_->AddListWriteVar(r, 1);
        }
    }
    const std::vector<Exchange> exchanges = RunQueues(200);
    ASSERT_FALSE(exchanges.empty());
    ExpectAllAccepted(exchanges);
    std::set<uint8_t> functions;
    for (const Exchange &e : exchanges) {
        EXPECT_EQ(e.sourceList, 1);
        EXPECT_EQ(e.reply.size(), 8) << "every write reply is 8 bytes";
        functions.insert(static_cast<uint8_t>(e.frame.at(1)));
    }
    if (path == WritePath::HostWrite) {
        EXPECT_EQ(functions, w.functions);
    }

    EXPECT_EQ(Hex(ControllerValues(controller, w.area, w.start, w.units)), Hex(values));
    EXPECT_EQ(Hex(ControllerValues(controller, w.area, w.start - 1, 1)), Hex(before));
    EXPECT_EQ(Hex(ControllerValues(controller, w.area, w.start + w.units, 1)), Hex(after));
    if (InImage(w.area, w.start, w.units)) {
        EXPECT_EQ(Hex(Image(w.area, w.start, kStation, w.units)), Hex(values))
            << "the write frames mirror the values into the image";
    }
}

const AreaWrite kAreaWrites[] = {
    {1, 15, 3, 4, {0x05}},         {2, 100, 2, 4, {0x05}},   {3, 2047, 1, 4, {0x05}},
    {4, 1, 2, 4, {0x05}},          {11, 1118, 2, 4, {0x05}}, {5, 7, 1, 4, {0x06}},
    {5, 9000, 9, 4, {0x10, 0x06}},  // pieces of 4, 4 and 1
    {9, 100, 10, 4, {0x10}},        // pieces of 4, 4 and 2
    {5, 1, 123, 123, {0x10}},       // the most registers one write may carry
    {6, 250, 6, 2, {0x10}},        {7, 255, 1, 4, {0x06}},   {12, 0, 8, 8, {0x10}},
    {13, 3, 5, 123, {0x10}},       {6, 5300, 1, 1, {0x06}},  // 60256 + 5300 goes on the wire as
                                                             // register 20
};

INSTANTIATE_TEST_SUITE_P(Areas, AreaWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kAreaWrites),
                                            ::testing::Values(WritePath::HostWrite,
                                                              WritePath::WriteList)),
                         [](const auto &info) {
                             const AreaWrite &w = std::get<0>(info.param);
                             return "Area" + std::to_string(w.area) + "At" +
                                    std::to_string(w.start) + "Count" + std::to_string(w.units) +
                                    (std::get<1>(info.param) == WritePath::HostWrite ? "HostWrite"
                                                                                     : "WriteList");
                         });

using BroadcastTest = LineTest;

// Station 0 reaches every controller on the line and expects no reply.
TEST_F(BroadcastTest, WriteToStationZeroReachesEveryController) {
    Start(WriteSettings(4, 0), {kStation, kOtherStation});
    const QByteArray registers = QByteArray::fromHex("3412cdab7856");
    const QByteArray coil(1, 1);
    ASSERT_GT(driver_->SetRegisterData(QString(), 5, QStringLiteral("50"), 0, registers, 3, 1, 0),
              0);
    ASSERT_GT(driver_->SetRegisterData(QString(), 11, QStringLiteral("3"), 0, coil, 1, 1, 0), 0);

    const std::vector<Exchange> exchanges = RunQueues(20);
    ASSERT_EQ(exchanges.size(), 2u);
    ExpectAllAccepted(exchanges);
    for (const Exchange &e : exchanges) {
        EXPECT_EQ(static_cast<uint8_t>(e.frame.at(0)), 0);
        EXPECT_TRUE(e.reply.isEmpty());
    }
    for (int32_t station : {kStation, kOtherStation}) {
        const ModbusController &c = Controller(station);
        EXPECT_EQ(Hex(ControllerValues(c, 5, 50, 3)), Hex(registers)) << "station " << station;
        EXPECT_EQ(c.Coil(50003), 1) << "station " << station;
    }
}

using GivenUpStationTest = LineTest;

// Multi-station: a station nobody answers is given up, and only its writes go;
// the writes to the controller that answers still reach it.
TEST_F(GivenUpStationTest, OnlyTheSilentStationsWritesAreDropped) {
    constexpr int32_t kSilentStation = 99;
    constexpr int32_t kRetryLimit = 1;
    ComInfo settings = WriteSettings(4, kStation);
    settings.multiStation = 1;
    settings.retryLimit = kRetryLimit;
    Start(settings, {kStation});

    const QByteArray first = QByteArray::fromHex("3412");
    const QByteArray second = QByteArray::fromHex("cdab");
    const auto write = [&](int32_t station, const char *text, const QByteArray &data) {
        return driver_->SetRegisterData(QString(), 5, QString::fromLatin1(text), station, data, 1,
                                        3, 0);
    };
    write(kStation, "300", first);
    write(kSilentStation, "301", first);
    write(kStation, "302", second);
    write(kSilentStation, "303", second);
    ASSERT_EQ(driver_->writeVarList().size(), 4);

    const std::vector<Exchange> exchanges = RunQueues(20);
    std::vector<int32_t> codes;
    for (const Exchange &e : exchanges) codes.push_back(e.resultCode);
    // The silent station's write: sent twice, then given up with 40 + k (k = 4).
    EXPECT_EQ(codes, (std::vector<int32_t>{1, 0, 44, 1}));
    EXPECT_EQ(Callbacks().givenUp, std::vector<int32_t>{3});
    EXPECT_EQ(line_->exceptionReplies(), 0);

    const ModbusController &c = Controller(kStation);
    EXPECT_EQ(Hex(ControllerValues(c, 5, 300, 1)), Hex(first));
    EXPECT_EQ(Hex(ControllerValues(c, 5, 302, 1)), Hex(second));
    EXPECT_EQ(c.served(), 2);
}

using ShortDataTest = LineTest;

// Queued host writes with fewer data bytes than the count asks for: the
// missing bytes go to the controller as 0.
TEST_F(ShortDataTest, MissingBytesAreWrittenAsZero) {
    Start(WriteSettings(4, kStation), {kStation});
    const ModbusController &c = Controller(kStation);
    const uint16_t coilBase = hdx::FindArea(1)->base;
    // Coils whose seed is on, so that writing off shows.
    int32_t coil = 0;
    while (!(c.Coil(coilBase + coil + 1) == 1 && c.Coil(coilBase + coil + 2) == 1)) ++coil;

    ASSERT_GT(driver_->SetRegisterData(QString(), 9, QStringLiteral("40"), 0,
                                       QByteArray::fromHex("1122334455"), 4, 2, 0),
              0);
    ASSERT_GT(
        driver_->SetRegisterData(QString(), 1, AddressText(1, coil), 0, QByteArray(1, 1), 3, 2, 0),
        0);
    ExpectAllAccepted(RunQueues(20));
    EXPECT_EQ(Hex(ControllerValues(c, 9, 40, 4)), "11 22 33 44 55 00 00 00");
    EXPECT_EQ(Hex(ControllerValues(c, 1, coil, 3)), "01 00 00");
}

}  // namespace
}  // namespace e2e
