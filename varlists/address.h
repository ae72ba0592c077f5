// Address texts: octal in areas 0 and 1, decimal elsewhere, area 10 counted
// from 200. The one parse behind the export and every internal caller.
#pragma once

#include <QtCore/QString>
#include <cstdint>

namespace hdx {

// The start address named by the text, -1 when the text is no number (or, in
// area 10, below 200). Any negative result is a bad address. An area beyond 13
// gives 0 without looking at the text.
int32_t ParseAddress(uint32_t area, const QString &text);

}  // namespace hdx
