#include "varlists/address.h"

namespace hdx {

namespace {
constexpr int32_t kArea10Origin = 200;  // the first value of area 10 is written 200
}

int32_t ParseAddress(uint32_t area, const QString &text) {
    if (area > 13) return 0;  // unsigned: negative area numbers land here too
    const int radix = (area == 0 || area == 1) ? 8 : 10;
    bool ok = false;
    const int32_t number = text.toInt(&ok, radix);
    if (!ok) return -1;
    if (area == 10) return number < kArea10Origin ? -1 : number - kArea10Origin;
    return number;
}

}  // namespace hdx
