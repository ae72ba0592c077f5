/*
 * Reads a file as one JSON object and checks the values taken from it, turning what it refuses
 * into a message. Place holds the file and the current entry path, and its Fault puts both in
 * front of a reason. ReadObjectFile and OnlyKnownFields build that whole message themselves, while
 * WholeNumber gives just the reason and AddressText just false. Results are written only on
 * success and error texts only on failure, so a refused value leaves the caller's variable as it
 * was.
 */
#include "json_fields.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tool_json {
namespace {

// Where a parse failed and why: "line 3, column 7: unterminated object".
QString JsonFault(const QByteArray &text, const QJsonParseError &parseError) {
    // The line ends before the offset, found a line at a time rather than a byte.
    const char *const begin = text.constData();
    // The offset is clamped to the text, so the length given to memchr below can't turn negative
    // or run past the buffer.
    const char *const end = begin + std::max(0, std::min<int>(parseError.offset, text.size()));
    int line = 1;
    const char *lineStart = begin;
    while (const void *found = std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart))) {
        ++line;
        lineStart = static_cast<const char *>(found) + 1;
    }
    const int column = static_cast<int>(end - lineStart) + 1;
    return QStringLiteral("line %1, column %2: ").arg(line).arg(column) + parseError.errorString();
}

}  // namespace

// `depth` must not be negative. Levels skipped on the way down are filled with empty entries,
// which Where passes over.
void Place::At(int depth, const QString &entry) {
    while (entries_.size() <= depth) entries_.append(QString());
    entries_[depth] = entry;
    // Moving from "station 2", "value 3" to At(0, "station 3") drops "value 3", so a later message
    // can't name a value of the station before.
    entries_.erase(entries_.begin() + depth + 1, entries_.end());
}

QString Place::Where() const {
    QStringList named;
    for (const QString &entry : entries_) {
        if (!entry.isEmpty()) named.append(entry);
    }
    return named.join(QStringLiteral(": "));
}

// With file "a.json", entry "station 2" and field "area", the text is: a.json: station 2: field
// "area": followed by `what`.
QString Place::Fault(const QString &field, const QString &what) const {
    QString text = file_ + QStringLiteral(": ");
    const QString where = Where();
    if (!where.isEmpty()) text += where + QStringLiteral(": ");
    if (!field.isEmpty()) text += QStringLiteral("field \"") + field + QStringLiteral("\": ");
    return text + what;
}

QString Shown(const QJsonValue &value) {
    if (value.isString()) return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (value.isDouble()) return Number(value.toDouble());
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isNull()) return QStringLiteral("null");
    if (value.isArray()) return QStringLiteral("an array");
    return QStringLiteral("an object");
}

// Ten-digit values such as 4294967295 stay in full; 1234567890123 has thirteen digits and becomes
// 1.23456789012e+12.
QString Number(double value) {
    return QString::number(value, 'g', 12);
}

bool WholeNumber(const QJsonValue &value, double low, double high, double *out, QString *what) {
    const double d = value.toDouble();
    if (!value.isDouble() || std::floor(d) != d) {
        *what = Shown(value) + QStringLiteral(" is not a whole number");
        return false;
    }
    if (d < low || d > high) {
        *what = Shown(value) + QStringLiteral(" is outside ") + Number(low) +
                QStringLiteral(" to ") + Number(high);
        return false;
    }
    *out = d;
    return true;
}

// A double holds every int exactly, and the range check comes before the cast, so the cast neither
// rounds nor overflows.
bool WholeNumber(const QJsonValue &value, int low, int high, int *out, QString *what) {
    double d = 0;
    if (!WholeNumber(value, static_cast<double>(low), static_cast<double>(high), &d, what))
        return false;
    *out = static_cast<int>(d);
    return true;
}

bool AddressText(const QJsonValue &value, QString *text) {
    if (value.isString()) {
        *text = value.toString();
        return true;
    }
    const double d = value.toDouble();
    // 17.0 passes and is written "17"; 17.5 is refused.
    if (!value.isDouble() || std::floor(d) != d) return false;
    // Up to 2^53 every whole number is held exactly and converts as it stands;
    // beyond, the digits of the double itself, with no conversion that could
    // overflow (2^63 would otherwise come out as -9223372036854775808).
    constexpr double kExact = 9007199254740992.0;
    *text = std::fabs(d) < kExact ? QString::number(static_cast<qint64>(d))
                                  : QString::number(d, 'f', 0);
    return true;
}

bool OnlyKnownFields(const QJsonObject &object, const QStringList &known, const QString &prefix,
                     const Place &place, QString *error) {
    // QJsonObject goes through its keys in sorted order, so of two unknown fields the first by
    // name is reported, not the first in the file.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!known.contains(it.key())) {
            *error = place.Fault(prefix + it.key(), QStringLiteral("unknown field (known: ") +
                                                        known.join(QStringLiteral(", ")) +
                                                        QLatin1Char(')'));
            return false;
        }
    }
    return true;
}

bool ReadObjectFile(const Place &place, const QString &contents, QJsonObject *object,
                    QString *error) {
    QFile in(place.file());
    if (!in.open(QIODevice::ReadOnly)) {
        *error = place.Fault(QString(), QStringLiteral("cannot be read: ") + in.errorString());
        return false;
    }
    const QByteArray text = in.readAll();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = place.Fault(QString(),
                             QStringLiteral("not valid JSON at ") + JsonFault(text, parseError));
        return false;
    }
    // An array such as [1, 2] parses without error, and object() would then give an empty object
    // that looks like a file with no fields.
    if (!document.isObject()) {
        *error = place.Fault(QString(),
                             QStringLiteral("the top level is not an object with ") + contents);
        return false;
    }
    *object = document.object();
    return true;
}

}  // namespace tool_json
