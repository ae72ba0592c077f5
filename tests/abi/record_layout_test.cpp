// The records' layout as the host sees it. On a 32-bit build the header's
// compile-time checks already pin every offset; here the member order is
// checked at both word sizes in pointer-sized slots.
#include <gtest/gtest.h>

#include <cstddef>

#include "NR_HdxSeries.h"

namespace {

constexpr size_t kSlot = sizeof(void *) > 4 ? 8 : 4;  // a member slot on this target

TEST(RecordLayout, SizesFollowTheMemberCount) {
    EXPECT_EQ(sizeof(ComInfo), 19 * 4u);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(VarRecord), 60u);
        EXPECT_EQ(sizeof(FrameRecord), 92u);
        EXPECT_EQ(sizeof(ComResult), 64u);
        EXPECT_EQ(sizeof(VarDesc), 20u);
    }
}

TEST(RecordLayout, MembersFollowOneAnotherInOrder) {
    EXPECT_EQ(offsetof(ComInfo, maxUnitsPerRequest), 16u);
    EXPECT_EQ(offsetof(ComInfo, callbackTag), 72u);
    EXPECT_LT(offsetof(VarRecord, resultCode), offsetof(VarRecord, label));
    EXPECT_LT(offsetof(VarRecord, label), offsetof(VarRecord, addressText));
    EXPECT_LT(offsetof(VarRecord, addressText), offsetof(VarRecord, area));
    EXPECT_LT(offsetof(VarRecord, param2), offsetof(VarRecord, data));
    EXPECT_EQ(offsetof(FrameRecord, var) % kSlot, 0u);
    EXPECT_EQ(offsetof(ComResult, sourceList), sizeof(VarRecord));
}

}  // namespace
