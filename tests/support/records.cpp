/*
 * Builds the settings and request records that tests start from, and compares two records field by
 * field. A write is made from a read with its direction, label and data replaced, so a change to
 * the read builder reaches both.
 */
#include "support/records.h"

#include <gtest/gtest.h>

#include "support/qt_compat.h"

namespace hdx::test {

ComInfo DefaultComInfo() {
    // The braces zero any member not set below, so a test never starts from indeterminate values.
    ComInfo info{};
    info.maxUnitsPerRequest = 16;
    info.defaultStation = 1;
    info.retryLimit = 2;
    info.multiStation = 0;
    info.relayMode = 0;
    info.localLinkId = 0;
    info.writeMode = 2;
    info.callbackTag = 77;
    return info;
}

VarRecord ReadRecord(int32_t area, int32_t start, int32_t count, int32_t station) {
    VarRecord r{};
    r.requestKey = 0;
    r.requestSubKey = -1;
    r.direction = 0;
    r.label = QStringLiteral("read");
    // The text is the plain decimal start address, so 100 gives "100", whatever the area.
    r.addressText = QString::number(start);
    r.area = area;
    r.startAddress = start;
    r.station = station;
    r.count = count;
    return r;
}

// data is stored as given and not checked against count, so the caller must keep the two in step.
VarRecord WriteRecord(int32_t area, int32_t start, int32_t count, const QByteArray &data,
                      int32_t station) {
    VarRecord r = ReadRecord(area, start, count, station);
    r.direction = 1;
    r.label = QStringLiteral("write");
    r.data = data;
    return r;
}

// EXPECT rather than ASSERT lets the comparison go on after a mismatch, so one run reports every
// member that differs.
void ExpectSameRecord(const VarRecord &actual, const VarRecord &expected) {
    EXPECT_EQ(actual.requestKey, expected.requestKey);
    EXPECT_EQ(actual.requestSubKey, expected.requestSubKey);
    EXPECT_EQ(actual.direction, expected.direction);
    EXPECT_EQ(actual.relayMode, expected.relayMode);
    EXPECT_EQ(actual.linkId, expected.linkId);
    EXPECT_EQ(actual.resultCode, expected.resultCode);
    EXPECT_EQ(actual.label, expected.label);
    EXPECT_EQ(actual.addressText, expected.addressText);
    EXPECT_EQ(actual.area, expected.area);
    EXPECT_EQ(actual.startAddress, expected.startAddress);
    EXPECT_EQ(actual.station, expected.station);
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(actual.param1, expected.param1);
    EXPECT_EQ(actual.param2, expected.param2);
    EXPECT_EQ(actual.data, expected.data);
}

}  // namespace hdx::test
