// The checks a host call passes before the driver reads its image or queues
// anything: the address text must parse, and the count must stay within the
// area's address space, since a larger count names no real element.
#pragma once

#include <QtCore/QString>
#include <cstdint>

namespace hdx {

// The start address of a host read of the image, or -1 for a bad address text
// or a count beyond the area's address space. Areas beyond 13 are not counted.
int32_t HostReadStart(uint32_t area, const QString &addressText, int32_t count);

// Whether a queued host write of `count` units can be framed: the area has a
// write function, and the count is at least 1 and within its address space.
bool QueuedWriteFits(uint32_t area, int32_t count);

// Whether a one-shot read's count stays within its area's address space; areas
// beyond 13 are counted as word areas.
bool OnceReadCountFits(int32_t area, int32_t count);

}  // namespace hdx
