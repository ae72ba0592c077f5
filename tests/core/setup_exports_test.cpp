// The set-up exports, called on the library's own instance as the host calls
// them. Every test ends by taking its ComInfo back from the instance.
#include <gtest/gtest.h>

#include <cstring>

#include "NR_HdxSeries.h"
#include "support/qt_compat.h"

namespace {

constexpr int kMembers = 19;

// The host's record may go on beyond the driver's nineteen members.
struct HostComInfo {
    ComInfo info;
    int32_t hostTail[4];
};

// Reads the record as nineteen consecutive 32-bit integers, so members can be checked by position;
// n must lie between 1 and kMembers.
int32_t Member(const ComInfo &info, int n) {  // n counts from 1
    int32_t members[kMembers];
    std::memcpy(members, &info, sizeof members);
    return members[n - 1];
}

// Gives every member a value that names its position, such as 1005 for member 5, and the tail 2000
// to 2003, so a stray write shows where it landed.
void FillPattern(HostComInfo &host) {
    int32_t members[kMembers];
    for (int i = 0; i < kMembers; ++i) members[i] = 1000 + i + 1;
    std::memcpy(&host.info, members, sizeof members);
    for (int i = 0; i < 4; ++i) host.hostTail[i] = 2000 + i;
}

// The library keeps the pointer it is given, so the records are static and outlive each test. They
// also keep their contents between tests, which is why each test fills or clears the one it uses
// before handing it over.
class SetupExports : public ::testing::Test {
  protected:
    void TearDown() override { SetComInfo(nullptr); }
    static HostComInfo first;
    static HostComInfo second;
};
HostComInfo SetupExports::first;
HostComInfo SetupExports::second;

TEST_F(SetupExports, SetComInfoClearsMembers11And14Only) {
    FillPattern(first);
    SetComInfo(&first.info);
    for (int n = 1; n <= kMembers; ++n) {
        EXPECT_EQ(Member(first.info, n), (n == 11 || n == 14) ? 0 : 1000 + n) << "member " << n;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first.hostTail[i], 2000 + i);
}

TEST_F(SetupExports, SecondSetComInfoMovesLaterReadsAndWritesToTheNewRecord) {
    first = {};
    first.info.maxUnitsPerRequest = 16;
    first.info.defaultStation = 1;
    // With a limit of 0 the first failed reply gives the frame up, so the single DataCom call
    // below is enough to clear one left pending.
    first.info.retryLimit = 0;
    SetComInfo(&first.info);
    // Whatever an earlier test left pending is given up first.
    if (ComCommunication() != nullptr) DataCom(nullptr, 0);

    VarRecord read{};
    read.requestSubKey = -1;
    read.area = 5;
    read.station = 1;
    read.count = 1;
    AddListReadVar(&read);

    second = first;
    second.info.retryLimit = 5;
    // Cleared so that the 1 expected below must have been written after the switch.
    second.info.framesNeeded = 0;
    SetComInfo(&second.info);
    // Taken after the switch, so any later write to the old record shows in the byte comparison.
    const HostComInfo before = first;

    ASSERT_NE(ComCommunication(), nullptr);
    EXPECT_EQ(second.info.framesNeeded, 1);  // written by the frame builder
    EXPECT_EQ(second.info.framesDone, 0);
    // The old record's limit of 0 would have given the frame up here with 41; the new limit of 5
    // keeps it for another try.
    EXPECT_EQ(DataCom(nullptr, 0)->var.resultCode, 0);  // within the new record's limit
    EXPECT_EQ(second.info.retryCount, 1);
    EXPECT_EQ(second.info.cycleComplete, 0);
    EXPECT_EQ(std::memcmp(&before, &first, sizeof first), 0) << "the old record was touched";

    // The limit is read when the reply is handled, not when the frame is built: lowering it now
    // makes the next failure final and sets the retry count back to 0.
    second.info.retryLimit = 0;
    EXPECT_EQ(DataCom(nullptr, 0)->var.resultCode, 41);
    EXPECT_EQ(second.info.retryCount, 0);
}

TEST_F(SetupExports, FlashLocalRegisterChangesNothingReported) {
    first = {};
    first.info.maxUnitsPerRequest = 16;
    first.info.defaultStation = 1;
    first.info.writeMode = 0;
    SetComInfo(&first.info);
    const QString address = QStringLiteral("7");
    const QByteArray value("\x34\x12", 2);
    ASSERT_EQ(SetRegisterData(nullptr, 5, &address, 0, &value, 1, 0, 0), 1);  // image only
    QByteArray beforeWords;
    QByteArray beforeBits;
    ASSERT_EQ(GetRegisterData(nullptr, 5, &address, 0, &beforeWords, 4), 1);
    ASSERT_EQ(GetRegisterData(nullptr, 1, &address, 0, &beforeBits, 8), 1);
    // Taken after the image write, so the comparison covers only what FlashLocalRegister does.
    const HostComInfo before = first;

    FlashLocalRegister(11, -22, 33);

    QByteArray afterWords;
    QByteArray afterBits;
    ASSERT_EQ(GetRegisterData(nullptr, 5, &address, 0, &afterWords, 4), 1);
    ASSERT_EQ(GetRegisterData(nullptr, 1, &address, 0, &afterBits, 8), 1);
    EXPECT_EQ(afterWords, beforeWords);
    EXPECT_EQ(afterBits, beforeBits);
    // Shows that the equal word buffers really hold the value stored at address 7 and are not both
    // blank.
    EXPECT_EQ(static_cast<uint8_t>(afterWords[0]), 0x34);
    EXPECT_EQ(std::memcmp(&before, &first, sizeof first), 0);
    EXPECT_EQ(QueryFinishFlag(), 1);
    EXPECT_EQ(PLCAddressChangeIntef(5, &address), 7);
}

TEST_F(SetupExports, QueryFinishFlagIsAlwaysOne) {
    // TearDown withdraws the record after each test, so this first call runs without a ComInfo and
    // the second with one.
    EXPECT_EQ(QueryFinishFlag(), 1);
    first = {};
    SetComInfo(&first.info);
    EXPECT_EQ(QueryFinishFlag(), 1);
}

}  // namespace
