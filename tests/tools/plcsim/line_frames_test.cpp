// How plcsim cuts requests out of the line: every case fed whole and again one byte
// at a time, since a pty hands bytes over in any grouping.
#include "line_frames.h"

#include <gtest/gtest.h>

#include "support/plcsim_process.h"

namespace {

using plcsim::FrameKind;
using plcsim::RequestFrame;
using plcsim::RequestScanner;
using plcsim_test::Bytes;
using plcsim_test::WithCrc;

struct Cut {
    FrameKind kind;
    size_t length;
};

struct ScanCase {
    const char *name;
    Bytes line;               // bytes as they arrive, then the line falls silent
    std::vector<Cut> before;  // requests complete before the silence
    std::vector<Cut> after;   // requests the silence decides
    size_t discarded;         // bytes thrown away at the silence
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The literal relay frames of the driver's documentation: a read of area 5 and a write.
const Bytes kRelayRead{0x16, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x64,
                       0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A};
const Bytes kRelayWrite{0x18, 0x03, 0x01, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00,
                        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x6D};
const Bytes kRead = WithCrc({0x01, 0x03, 0x9C, 0x40, 0x00, 0x02});
const Bytes kWrite16 = WithCrc({0x01, 0x10, 0x9C, 0x43, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD});
// A relay read whose requestKey 16 makes its head look like a function 16 request.
Bytes RelayKeyedSixteen() {
    Bytes frame = kRelayRead;
    frame[1] = 0x10;
    frame[21] = static_cast<uint8_t>(frame[21] + 0x10);
    return frame;
}
// A function 16 request to station 22 whose first 22 bytes happen to close like a relay
// read: the longer Modbus reading wins.
Bytes Station22Write() {
    Bytes frame{0x16, 0x10, 0x00, 0x00, 0x00, 0x0A, 0x14};
    for (uint8_t i = 0; i < 14; ++i) frame.push_back(i);
    unsigned sum = 0;
    for (uint8_t byte : frame) sum += byte;
    frame.push_back(static_cast<uint8_t>(sum & 0xFFu));
    while (frame.size() < 27) frame.push_back(0x77);
    return WithCrc(frame);
}
// A relay read whose head reads as a function 16 request longer than the frame: the
// silence after it decides.
Bytes RelayLongerThanItsModbusReading() {
    Bytes frame = kRelayRead;
    frame[1] = 0x10;
    frame[6] = 0x30;
    frame[21] = static_cast<uint8_t>(frame[21] + 0x10 + 0x30 - 0x05);
    return frame;
}

const ScanCase kScanCases[] = {
    {"ModbusRead", kRead, {{FrameKind::Modbus, 8}}, {}, 0},
    {"ModbusWriteMultiple", kWrite16, {{FrameKind::Modbus, 13}}, {}, 0},
    {"RelayRead", kRelayRead, {{FrameKind::Relay, 22}}, {}, 0},
    {"RelayWrite", kRelayWrite, {{FrameKind::Relay, 24}}, {}, 0},
    {"BackToBack",
     Concat({kRead, kRelayRead, kWrite16}),
     {{FrameKind::Modbus, 8}, {FrameKind::Relay, 22}, {FrameKind::Modbus, 13}},
     {},
     0},
    {"RelayWithKeySixteen", RelayKeyedSixteen(), {{FrameKind::Relay, 22}}, {}, 0},
    {"ModbusToStation22", Station22Write(), {{FrameKind::Modbus, 29}}, {}, 0},
    {"RelayDecidedBySilence", RelayLongerThanItsModbusReading(), {}, {{FrameKind::Relay, 22}}, 0},
    {"BadCrcIsDiscarded", Bytes{0x01, 0x03, 0x9C, 0x40, 0x00, 0x02, 0xEB, 0x8E}, {}, {}, 8},
    {"BadSumIsDiscarded",
     Concat({Bytes(kRelayRead.begin(), kRelayRead.end() - 1), Bytes{0x8B}}),
     {},
     {},
     22},
    {"GarbageThenSilence", Bytes{0x55, 0xAA, 0x00, 0x13}, {}, {}, 4},
    {"CutShortRequest", Bytes(kRead.begin(), kRead.begin() + 5), {}, {}, 5},
    {"UnknownFunctionByItsCrc",
     WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x00}),
     {},
     {{FrameKind::Modbus, 7}},
     0},
};

// Names the case in test output.
void PrintTo(const ScanCase &c, std::ostream *os) {
    *os << c.name;
}

class RequestScannerTest : public ::testing::TestWithParam<ScanCase> {};

void ExpectCut(const std::optional<RequestFrame> &frame, const Cut &cut, const Bytes &line,
               size_t offset) {
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->kind, cut.kind);
    EXPECT_EQ(frame->bytes, Bytes(line.begin() + offset, line.begin() + offset + cut.length));
}

void Scan(const ScanCase &c, size_t step) {
    RequestScanner scanner;
    std::vector<RequestFrame> before;
    for (size_t at = 0; at < c.line.size(); at += step) {
        scanner.Append(c.line.data() + at, std::min(step, c.line.size() - at));
        while (auto frame = scanner.Next()) before.push_back(*frame);
    }
    ASSERT_EQ(before.size(), c.before.size());
    size_t offset = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        ExpectCut(before[i], c.before[i], c.line, offset);
        offset += c.before[i].length;
    }
    size_t discarded = 0;
    for (const Cut &cut : c.after) {
        ExpectCut(scanner.OnSilence(&discarded), cut, c.line, offset);
        offset += cut.length;
    }
    EXPECT_FALSE(scanner.OnSilence(&discarded).has_value());
    EXPECT_EQ(discarded, c.discarded);
    EXPECT_TRUE(scanner.Empty());
}

TEST_P(RequestScannerTest, Whole) {
    Scan(GetParam(), GetParam().line.size());
}
TEST_P(RequestScannerTest, ByteByByte) {
    Scan(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(Line, RequestScannerTest, ::testing::ValuesIn(kScanCases),
                         [](const auto &info) { return std::string(info.param.name); });

// After garbage and a silence the next request is found again.
TEST(RequestScanner, ResynchronisesAfterGarbage) {
    RequestScanner scanner;
    const Bytes garbage{0x01, 0x03, 0xFF};
    scanner.Append(garbage.data(), garbage.size());
    EXPECT_FALSE(scanner.Next().has_value());
    size_t discarded = 0;
    EXPECT_FALSE(scanner.OnSilence(&discarded).has_value());
    EXPECT_EQ(discarded, 3u);
    scanner.Append(kRead.data(), kRead.size());
    auto frame = scanner.Next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->bytes, kRead);
}

}  // namespace
