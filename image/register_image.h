// The local register image in both forms, and the three ways it changes or is
// read: the reply store, the write mirror and the host read.
//
// Single-station mode uses LocalImage; multi-station mode uses the station
// blocks. The two forms are independent: values never pass between them.
// The driver holds imageMutex around every call below.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <vector>

#include "NR_HdxSeries.h"
#include "image/local_image.h"
#include "image/station_image.h"

namespace hdx {

struct RegisterImage {
    LocalImage local;       // LocalImage: single-station mode
    StationImage stations;  // StationImageList: multi-station mode
};

// Copies the data of a read reply that passed its checks into the image, for
// the area, start address and station of the frame it answers. Reply bytes
// past `replySize` are never read; elements they would supply are passed over.
void StoreReplyData(RegisterImage &image, bool multiStation, const FrameRecord &frame,
                    const uint8_t *reply, int32_t replySize);

// Puts the values of a write (host byte format) into the image before the
// controller has answered. Elements without all their data bytes are passed over.
void MirrorWriteData(RegisterImage &image, bool multiStation, const VarRecord &write);

// Fills `output` from index 0 with `count` elements in host byte format,
// growing it as needed and never shortening it. Area 10 counts registers in
// single-station mode and 32-bit values in multi-station mode. Nothing is
// written for an area beyond 13 or a count below 1.
void ReadRegisters(RegisterImage &image, bool multiStation, int32_t area, int32_t start,
                   int32_t station, int32_t count, QByteArray &output);

// Sizes the multi-station image once for what a cycle of these reads will
// make, so that the first cycle does not grow the index and the page store
// again and again. Changes no value and makes no block.
void ReserveForReads(RegisterImage &image, const std::vector<VarRecord> &reads);

}  // namespace hdx
