// Every export that needs ComInfo, called before SetComInfo: each refuses
// with its empty result and changes nothing. This binary never calls
// SetComInfo, so the library's instance has no ComInfo throughout.
#include <gtest/gtest.h>

#include "NR_HdxSeries.h"
#include "support/qt_compat.h"

namespace {

// A complete request for four words from address 10, so that a refusal comes from the absent
// settings and not from a half-filled record.
VarRecord WordRead() {
    VarRecord r{};
    r.requestSubKey = -1;
    r.addressText = QStringLiteral("10");
    r.area = 5;
    r.startAddress = 10;
    r.station = 1;
    r.count = 4;
    return r;
}

TEST(ExportsBeforeSetComInfo, ComCommunicationSendsNothingEvenWithRequestsQueued) {
    VarRecord read = WordRead();
    VarRecord write = WordRead();
    write.direction = 1;
    // Four words of two bytes each, matching the count of 4.
    write.data = QByteArray(8, '\x01');
    AddListReadVar(&read);  // these two read no settings and take the records
    AddListWriteVar(&write, 1);
    EXPECT_EQ(ComCommunication(), nullptr);
    // The second call shows that the first left no frame pending that could be offered again.
    EXPECT_EQ(ComCommunication(), nullptr);
}

TEST(ExportsBeforeSetComInfo, DataComReportsNothingPending) {
    QByteArray reply("\x01\x03\x02\x00\x01", 5);
    const ComResult *r = DataCom(&reply, reply.size());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->var.resultCode, 1);
    // Result code 1 is also what an accepted reply gives. The 100 tells the two apart: it is the
    // value reported while no request has been served, and the empty data shows that the reply's
    // bytes were not taken over.
    EXPECT_EQ(r->sourceList, 100);
    EXPECT_TRUE(r->var.data.isEmpty());
    EXPECT_EQ(DataCom(nullptr, 0)->var.resultCode, 1);
}

TEST(ExportsBeforeSetComInfo, OnceReadIsRefusedAndTheRecordKept) {
    VarRecord r = WordRead();
    // Values that stand out, so a refused call that had already begun to fill in the record would
    // be noticed.
    r.param1 = -1;
    r.station = 9;
    EXPECT_EQ(AddListOnceReadVar(&r, 0), 0);
    EXPECT_EQ(r.param1, -1);
    EXPECT_EQ(r.station, 9);
    EXPECT_EQ(r.count, 4);
}

TEST(ExportsBeforeSetComInfo, ReadListRebuildIsRefused) {
    VarDesc desc{};
    desc.area = 5;
    desc.addressText = QStringLiteral("0");
    desc.count = 3;
    // The description itself is filled in and the list is not empty, so the 0 is not the answer to
    // an empty rebuild.
    const QList<VarDesc *> descs = {&desc};
    EXPECT_EQ(ReCreatReadVarList(&descs), 0);
}

TEST(ExportsBeforeSetComInfo, GetRegisterDataLeavesTheOutputAlone) {
    const QString address = QStringLiteral("0");
    // Three bytes, while two words would need four: a call that resized, cleared or filled the
    // buffer would show in the comparison.
    QByteArray output("\x55\x66\x77", 3);
    EXPECT_EQ(GetRegisterData(nullptr, 5, &address, 1, &output, 2), 0);
    EXPECT_EQ(output, QByteArray("\x55\x66\x77", 3));
    QByteArray empty;
    EXPECT_EQ(GetRegisterData(nullptr, 1, &address, 1, &empty, 8), 0);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(ExportsBeforeSetComInfo, SetRegisterDataIsRefused) {
    const QString label = QStringLiteral("w");
    const QString address = QStringLiteral("0");
    const QByteArray data("\x34\x12", 2);
    EXPECT_EQ(SetRegisterData(&label, 5, &address, 1, &data, 1, 0, 0), 0);
    // Repeated for area 0, so the refusal is seen for more than one area with otherwise equal
    // arguments.
    EXPECT_EQ(SetRegisterData(&label, 0, &address, 1, &data, 1, 0, 0), 0);
}

}  // namespace
