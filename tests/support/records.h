// Small builders for the records tests queue, and a member-by-member compare.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>

#include "NR_HdxSeries.h"

namespace hdx::test {

// A ComInfo a test can start from: 16 units per request, station 1, two
// retries, single-station, Modbus frames, link 0, queued writes, tag 77.
ComInfo DefaultComInfo();

// A read of `count` units at `start`; keys 0 and -1 as the read list rebuild
// gives them; label and address text filled so copies can be checked.
VarRecord ReadRecord(int32_t area, int32_t start, int32_t count, int32_t station = 1);

// A write of `count` units at `start` carrying `data` in host byte format.
VarRecord WriteRecord(int32_t area, int32_t start, int32_t count, const QByteArray &data,
                      int32_t station = 1);

// Every one of the fifteen members equal, texts and data compared by value.
void ExpectSameRecord(const VarRecord &actual, const VarRecord &expected);

}  // namespace hdx::test
