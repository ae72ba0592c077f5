// Relay frames at plcsim: each is answered with the reply the matching Modbus request
// gets, reads and writes, every unit; areas without a Modbus frame get an exception.
#include <gtest/gtest.h>

#include "framing/area_map.h"
#include "plcsim_pattern.h"
#include "support/plcsim_process.h"

namespace {

using plcsim_test::Bytes;
using plcsim_test::Exchange;
using plcsim_test::Master;
using plcsim_test::OpenMaster;
using plcsim_test::PlcsimProcess;
using plcsim_test::WithCrc;

// Emits the low width bytes of value, highest first, and drops what lies above them: 0x1234 with
// width 2 gives 12 34, and with width 4 gives 00 00 12 34.
void PushBe(Bytes &frame, uint32_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        frame.push_back(static_cast<uint8_t>((value >> shift) & 0xFFu));
    }
}

// A relay frame as the driver lays it out: length, key, direction, link, station,
// area, start, count, param1, param2, data, then the 8-bit sum.
Bytes RelayFrame(int direction, int station, int area, int32_t start, int count,
                 const Bytes &data = {}) {
    // The leading 0 only holds the place of the length, which is not known until the data are in.
    Bytes frame{0, 0, static_cast<uint8_t>(direction), 0, static_cast<uint8_t>(station)};
    PushBe(frame, static_cast<uint32_t>(area), 2);
    // The cast keeps a negative start's bit pattern, so -1 goes out as FF FF FF FF and the refusal
    // of such a start can be tested.
    PushBe(frame, static_cast<uint32_t>(start), 4);
    PushBe(frame, static_cast<uint32_t>(count), 2);
    PushBe(frame, 0, 4);
    PushBe(frame, 0, 4);
    frame.insert(frame.end(), data.begin(), data.end());
    // The length counts the whole frame, with the sum byte still to come: 21 bytes without data
    // give 22, 0x16. It must be set before the summing, as the sum covers it. One byte holds it,
    // so the data may be at most 233 bytes.
    frame[0] = static_cast<uint8_t>(frame.size() + 1);
    unsigned sum = 0;
    for (uint8_t byte : frame) sum += byte;
    frame.push_back(static_cast<uint8_t>(sum & 0xFFu));
    return frame;
}

// The Modbus read the driver sends for the same request.
Bytes ModbusRead(int station, int area, int32_t start, int count) {
    // The area indexes the table directly, so only areas that kAreaMap has may be passed.
    const hdx::AreaInfo &info = hdx::kAreaMap[area];
    const uint32_t address = hdx::ModbusAddress(info, start);
    // A relay count in a bit area is in bytes, while Modbus counts single bits: count 2 asks for
    // 16 bits, which come back as 2 data bytes in a 7-byte reply.
    const uint32_t quantity = info.unit == hdx::Unit::Bit ? 8u * count : count;
    Bytes frame{static_cast<uint8_t>(station), info.readFunction};
    PushBe(frame, address, 2);
    PushBe(frame, quantity, 2);
    return WithCrc(frame);
}

// The master is opened on the link plcsim reports, so the process has to be up first. A failed
// assertion in SetUp keeps the test's body from running with a null master.
class RelayFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.started()) << sim_.ErrorText();
        master_ = OpenMaster(sim_.link(), 1);
        ASSERT_TRUE(master_);
    }
    modbus_t *master() { return master_.get(); }

    // Declared before master_, so it is destroyed after it: the master lets go of the line while
    // plcsim still exists.
    PlcsimProcess sim_{{"--stations", "1,2", "--quiet"}};
    Master master_;
};

// Pins the helper to literal bytes, since the other tests build their requests with it. The sum is
// 0x16 + 0x01 + 0x05 + 0x64 + 0x0A = 0x8A.
TEST_F(RelayFrames, OurFramesMatchTheDriversLayout) {
    EXPECT_EQ(RelayFrame(0, 1, 5, 100, 10),
              (Bytes{0x16, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x64,
                     0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A}));
}

struct ReadCase {
    int station, area;
    int32_t start;
    int count;
    size_t replyLength;  // the driver's expectation: count + 5, 2 count + 5, 4 count + 5
};

// The lengths follow the area's width: 10 registers take 2 * 10 + 5 = 25, while 62 values of area
// 10 take 4 * 62 + 5 = 253, and a 63rd would pass the 256 bytes of an RTU frame.
const ReadCase kReads[] = {
    {1, 5, 100, 10, 25}, {2, 1, 8, 2, 7},     {1, 0, 16, 1, 6},   {2, 11, 0, 4, 9},
    {1, 10, 3, 2, 13},   {2, 10, 0, 62, 253}, {1, 7, 0, 5, 15},   {2, 12, 0, 8, 21},
    {1, 6, 300, 4, 13},  {2, 9, 999, 1, 7},   {1, 3, 2040, 1, 6},
};

TEST_F(RelayFrames, ReadsGetTheReplyOfTheMatchingModbusRead) {
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(testing::Message() << "area " << c.area << " start " << c.start);
        const Bytes viaModbus =
            Exchange(master(), ModbusRead(c.station, c.area, c.start, c.count), c.replyLength);
        const Bytes viaRelay =
            Exchange(master(), RelayFrame(0, c.station, c.area, c.start, c.count), c.replyLength);
        // Checked before the comparison, since two empty replies would be equal too, and before
        // the first byte is read below.
        ASSERT_EQ(viaRelay.size(), c.replyLength);
        EXPECT_EQ(viaRelay, viaModbus);
        EXPECT_EQ(viaRelay[0], c.station);
    }
    // The data are the seed pattern, area 10 from its own store.
    EXPECT_EQ(Exchange(master(), RelayFrame(0, 1, 5, 100, 1), 7),
              plcsim_test::SeedRegisterReply(1, 40100, 1));
    // Area 10 sends the low word first, each word high byte first, hence the shifts 8, 0, 24, 16.
    const uint32_t v = plcsim::DWordSeed(2, 7);
    EXPECT_EQ(Exchange(master(), RelayFrame(0, 2, 10, 7, 1), 9),
              WithCrc({2, 3, 4, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v),
                       static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16)}));
}

struct WriteCase {
    const char *what;
    int area;
    int32_t start;
    int count;
    Bytes data;         // host byte format
    Bytes modbusReply;  // without CRC
    Bytes readBack;     // Modbus request (without CRC) whose reply data follow
    Bytes readData;
};

// The request data are low byte first, so 34 12 reads back as 12 34. Addresses are the area's base
// plus the start: 0x9C43 is 40003, start 3 of area 5. In the coil case the data byte 2 reads back
// as off, so 1, 2, 1 gives bits 1, 0, 1, which is 0x05.
const WriteCase kWrites[] = {
    {"one coil", 1, 5, 1, {1}, {1, 5, 0x27, 0x15, 0xFF, 0x00}, {1, 1, 0x27, 0x15, 0, 1}, {1}},
    {"coils", 2, 9, 3, {1, 2, 1}, {1, 15, 0x75, 0x39, 0, 3}, {1, 1, 0x75, 0x39, 0, 3}, {0x05}},
    {"one register",
     9,
     4,
     1,
     {0x34, 0x12},
     {1, 6, 0x50, 0x24, 0x12, 0x34},
     {1, 3, 0x50, 0x24, 0, 1},
     {0x12, 0x34}},
    {"registers",
     5,
     3,
     2,
     {0x34, 0x12, 0xCD, 0xAB},
     {1, 16, 0x9C, 0x43, 0, 2},
     {1, 3, 0x9C, 0x43, 0, 2},
     {0x12, 0x34, 0xAB, 0xCD}},
    {"area-10 values",
     10,
     0,
     2,
     {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80},
     {1, 16, 0xEB, 0x28, 0, 2},
     {1, 3, 0xEB, 0x28, 0, 2},
     {0x56, 0x78, 0x12, 0x34, 0x00, 0x01, 0x80, 0x00}},
};

TEST_F(RelayFrames, WritesGetTheModbusWriteReplyAndLand) {
    for (const WriteCase &c : kWrites) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Exchange(master(), RelayFrame(1, 1, c.area, c.start, c.count, c.data), 8),
                  WithCrc(c.modbusReply));
        // A read reply repeats the request's function and then gives its count of data bytes; the
        // 2 added to the length below are the CRC.
        Bytes expected{1, c.readBack[1], static_cast<uint8_t>(c.readData.size())};
        expected.insert(expected.end(), c.readData.begin(), c.readData.end());
        EXPECT_EQ(Exchange(master(), WithCrc(c.readBack), expected.size() + 2), WithCrc(expected));
    }
}

// The exception names the Modbus function the request would have become, with 0x80 set: 0x85 for a
// write of one coil, 0x90 for a write of several registers, 0x83 for a register read. Code 2
// refuses the address, code 3 the data.
TEST_F(RelayFrames, AreasWithoutAModbusFrameGetAnException) {
    struct Case {
        Bytes frame;
        Bytes reply;
    } cases[] = {
        {RelayFrame(1, 1, 0, 0, 1, {1}), {1, 0x85, 2}},           // area 0 is read-only
        {RelayFrame(1, 1, 8, 0, 2, {1, 2, 3, 4}), {1, 0x90, 2}},  // area 8 is read-only
        {RelayFrame(0, 1, 14, 0, 1), {1, 0x83, 2}},               // no area 14
        {RelayFrame(0, 1, 5, -1, 1), {1, 0x83, 2}},               // negative start
        {RelayFrame(0, 1, 6, 5300, 1), {1, 0x83, 2}},             // past the address space
        {RelayFrame(0, 1, 10, 300, 1), {1, 0x83, 2}},             // past area 10's values
        {RelayFrame(1, 1, 5, 0, 2, {1, 2, 3}), {1, 0x90, 3}},     // data short of the count
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Exchange(master(), c.frame, 5), WithCrc(c.reply));
    }
}

// Station 3 is not served and station 0 is the broadcast. One expected byte is enough to catch a
// reply of whatever length.
TEST_F(RelayFrames, BroadcastAndOtherStationsGetNoReply) {
    EXPECT_TRUE(Exchange(master(), RelayFrame(0, 3, 5, 0, 1), 1, 150).empty());
    EXPECT_TRUE(Exchange(master(), RelayFrame(1, 3, 5, 0, 1, {0x11, 0x22}), 1, 150).empty());
    EXPECT_TRUE(Exchange(master(), RelayFrame(1, 0, 5, 0, 1, {0x11, 0x22}), 1, 150).empty());
    // Reading 40000 back from both stations shows that the broadcast was applied although it got
    // no answer; the data 11 22 are the register 0x2211.
    for (uint8_t station : {1, 2}) {
        EXPECT_EQ(Exchange(master(), WithCrc({station, 3, 0x9C, 0x40, 0, 1}), 7),
                  WithCrc({station, 3, 2, 0x22, 0x11}));
    }
    EXPECT_EQ(sim_.Stop(), 0);
    // Requests without a reply count as well: three relay frames and two reads make 5, and only
    // the reads were answered.
    EXPECT_EQ(sim_.Counts().requests, 5);
    EXPECT_EQ(sim_.Counts().replies, 2);
}

}  // namespace
