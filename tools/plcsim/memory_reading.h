// What the memory file's readers share: where a mistake lies, the tools' JSON checks
// in std::string messages, what each value type holds, and the readers of a value
// (memory_values.cpp) and of its signal (memory_signals.cpp) that a station's entry
// calls (memory_file.cpp). Not for use outside the memory file.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <string>

#include "json_fields.h"
#include "memory_file.h"

namespace plcsim {

// The type names as the file writes them, indexed by ValueType.
extern const char *const kTypeNames[6];

inline std::string Text(const QString &text) {
    return text.toStdString();
}

// Where a mistake was found: the file, the station, the value and the field.
class Place : public tool_json::Place {
  public:
    explicit Place(const std::string &path) : tool_json::Place(QString::fromStdString(path)) {}
    void AtStation(int index, int station) {
        At(0, QString::fromStdString(station > 0 ? "station " + std::to_string(station)
                                                 : "station entry " + std::to_string(index + 1)));
    }
    void AtValue(int index, const std::string &name) {
        std::string value = "value " + std::to_string(index + 1);
        if (!name.empty()) value += " \"" + name + "\"";
        At(1, QString::fromStdString(value));
    }
    std::string Where() const { return Text(tool_json::Place::Where()); }
    std::string Fault(const std::string &field, const std::string &what) const {
        return Text(
            tool_json::Place::Fault(QString::fromStdString(field), QString::fromStdString(what)));
    }
};

// The tools' shared JSON checks, in the memory file's std::string messages.
inline std::string Shown(const QJsonValue &value) {
    return Text(tool_json::Shown(value));
}

inline std::string Number(double value) {
    return Text(tool_json::Number(value));
}

inline bool OnlyKnownFields(const QJsonObject &object, const QStringList &known,
                            const std::string &prefix, const Place &place, std::string *error) {
    QString fault;
    if (tool_json::OnlyKnownFields(object, known, QString::fromStdString(prefix), place, &fault))
        return true;
    *error = Text(fault);
    return false;
}

inline bool WholeNumber(const QJsonValue &value, double low, double high, double *out,
                        std::string *what) {
    QString why;
    if (tool_json::WholeNumber(value, low, high, out, &why)) return true;
    *what = Text(why);
    return false;
}

// The smallest and largest number a type holds.
void TypeBounds(ValueType type, double *low, double *high);

// Whether the type holds d; if not, `outside` says so: " is outside u16's 0 to 65535".
bool Holds(ValueType type, double d, std::string *outside);

// A number the type can hold: bits 0, 1, true or false; integers whole and in range.
bool TypedNumber(const QJsonValue &value, ValueType type, double *out, std::string *what);

// Reads value entry `index` of a station into entry; a follow signal's source name
// goes into followed, to be found once the station's values are all read.
bool ReadValue(const QJsonValue &value, int index, int dwordCount, Place *place, FileValue *entry,
               std::string *followed, std::string *error);

// Reads the "signal" of a value whose type is already known into entry->signal.
bool ReadSignal(const QJsonValue &value, FileValue *entry, const Place &place,
                std::string *followed, std::string *error);

}  // namespace plcsim
