// Frames written as hex text in tests, and back.
#pragma once

#include <QtCore/QByteArray>
#include <string>

#include "support/qt_compat.h"

namespace hdx::test {

// "01 03 9C 40" -> the four bytes; spaces are ignored.
inline QByteArray HexBytes(const char *text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', QByteArray()));
}

// The bytes as upper-case hex pairs separated by spaces, for readable failures.
inline std::string ToHex(const QByteArray &bytes) {
    return SpacedHex(bytes).toUpper().constData();
}

}  // namespace hdx::test
