// What the suites use from Qt 5 that Qt 4.8 lacks, so that they build against
// either Qt, as the driver does.
#pragma once

#include <QtCore/qglobal.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#if QT_VERSION < 0x050000
// Qt 4 has no compile-time strings; the tests' literals are short ASCII texts.
#define QStringLiteral(text) QString::fromUtf8(text)
#endif

namespace hdx::test {

// The bytes as lower-case hex pairs separated by single spaces ("01 03 9c").
inline QByteArray SpacedHex(const QByteArray &bytes) {
#if QT_VERSION >= 0x050900
    return bytes.toHex(' ');
#else
    const QByteArray hex = bytes.toHex();
    QByteArray spaced;
    spaced.reserve(hex.size() + hex.size() / 2);
    for (int i = 0; i < hex.size(); i += 2) {
        if (i > 0) spaced.append(' ');
        spaced.append(hex.constData() + i, 2);
    }
    return spaced;
#endif
}

}  // namespace hdx::test
