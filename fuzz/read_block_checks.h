// The checks of a rebuilt read list against the variables it was built from:
// every block fits one request and carries the right station and settings,
// and every unit a valid variable names lies in a block of its area and
// station. Built without the fuzzer's coverage feedback: its branches and
// sorts are the harness's, not the driver's.
#pragma once

#include <QtCore/QList>

#include "NR_HdxSeries.h"
#include "varlists/rebuild.h"

namespace hdx_fuzz {

// Stops the run (a trap, which libFuzzer reports with the input) at the first
// broken rule.
void CheckReadBlocks(const QList<VarDesc *> &descs, const hdx::RebuildSettings &settings,
                     const QList<VarRecord> &blocks);

}  // namespace hdx_fuzz
