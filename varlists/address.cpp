#include "varlists/address.h"

namespace hdx {

namespace {
constexpr int32_t kArea10Origin = 200;  // the first value of area 10 is written 200

// Under Qt 4 the first QString::toInt of a process sets up the default
// locale, and two threads doing that at once can crash; the host calls the
// read and write exports from any thread. A static's first initialisation is
// done by one thread while the others wait, so the first parse happens there.
// Every later parse is the same QString::toInt, with the same radix and result.
bool LocaleReady() {
    static const bool ready = QString(QLatin1Char('0')).toInt() == 0;
    return ready;
}
}  // namespace

int32_t ParseAddress(uint32_t area, const QString &text) {
    if (area > 13) return 0;  // unsigned: negative area numbers land here too
    const int radix = (area == 0 || area == 1) ? 8 : 10;
    LocaleReady();
    bool ok = false;
    const int32_t number = text.toInt(&ok, radix);
    if (!ok) return -1;
    if (area == 10) return number < kArea10Origin ? -1 : number - kArea10Origin;
    return number;
}

}  // namespace hdx
