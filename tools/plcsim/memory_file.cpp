#include "memory_file.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "framing/area_map.h"
#include "json_fields.h"
#include "plcsim_pattern.h"
#include "varlists/address.h"

namespace plcsim {
namespace {

constexpr int kLargestStation = 247;
constexpr int kLargestCount = 65536;

const char *const kTypeNames[] = {"bit", "s16", "u16", "s32", "u32", "float"};
const char *const kOrderNames[] = {"ABCD", "CDAB", "BADC", "DCBA"};

std::string Text(const QString &text) {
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

// The shared checks, in this file's std::string messages.
std::string Shown(const QJsonValue &value) {
    return Text(tool_json::Shown(value));
}

std::string Number(double value) {
    return Text(tool_json::Number(value));
}

bool OnlyKnownFields(const QJsonObject &object, const QStringList &known, const std::string &prefix,
                     const Place &place, std::string *error) {
    QString fault;
    if (tool_json::OnlyKnownFields(object, known, QString::fromStdString(prefix), place, &fault))
        return true;
    *error = Text(fault);
    return false;
}

bool WholeNumber(const QJsonValue &value, double low, double high, double *out, std::string *what) {
    QString why;
    if (tool_json::WholeNumber(value, low, high, out, &why)) return true;
    *what = Text(why);
    return false;
}

// The smallest and largest number a type holds.
void TypeBounds(ValueType type, double *low, double *high) {
    switch (type) {
        case ValueType::Bit:
            *low = 0, *high = 1;
            return;
        case ValueType::S16:
            *low = -32768, *high = 32767;
            return;
        case ValueType::U16:
            *low = 0, *high = 65535;
            return;
        case ValueType::S32:
            *low = -2147483648.0, *high = 2147483647.0;
            return;
        case ValueType::U32:
            *low = 0, *high = 4294967295.0;
            return;
        case ValueType::Float:
            *low = -3.4028234663852886e38, *high = 3.4028234663852886e38;
            return;
    }
}

// Whether the type holds d; if not, `outside` says so: " is outside u16's 0 to 65535".
bool Holds(ValueType type, double d, std::string *outside) {
    double low, high;
    TypeBounds(type, &low, &high);
    if (d >= low && d <= high) return true;
    *outside = std::string(" is outside ") + kTypeNames[static_cast<int>(type)] + "'s " +
               Number(low) + " to " + Number(high);
    return false;
}

// A number the type can hold: bits 0, 1, true or false; integers whole and in range.
bool TypedNumber(const QJsonValue &value, ValueType type, double *out, std::string *what) {
    const char *name = kTypeNames[static_cast<int>(type)];
    if (type == ValueType::Bit && value.isBool()) {
        *out = value.toBool() ? 1 : 0;
        return true;
    }
    if (!value.isDouble()) {
        *what = Shown(value) + " is not a number";
        return false;
    }
    const double d = value.toDouble();
    if (type != ValueType::Float && std::floor(d) != d) {
        *what = Shown(value) + " is not a whole number, as " + name + " values are";
        return false;
    }
    std::string outside;
    if (!Holds(type, d, &outside)) {
        *what = Shown(value) + outside;
        return false;
    }
    *out = d;
    return true;
}

// A signal parameter: a number, required or with its default, within [low, high] and
// above `above` when that is given.
struct Parameter {
    const char *field;
    double *out;
    bool required;
    double low, high;
    bool positive;  // strictly above low
};

bool ReadParameters(const QJsonObject &object, const std::vector<Parameter> &parameters,
                    const Place &place, std::string *error) {
    for (const Parameter &p : parameters) {
        const QString key = QString::fromLatin1(p.field);
        const std::string field = std::string("signal.") + p.field;
        const QJsonValue v = object.value(key);
        if (v.isUndefined()) {
            if (p.required) {
                *error = place.Fault(field, "missing");
                return false;
            }
            continue;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            *error = place.Fault(field, Shown(v) + " is not a number");
            return false;
        }
        const double d = v.toDouble();
        if (p.positive ? d <= p.low : d < p.low) {
            *error = place.Fault(
                field, Shown(v) + (p.positive ? " is not above " : " is below ") + Number(p.low));
            return false;
        }
        if (d > p.high) {
            *error = place.Fault(field, Shown(v) + " is above " + Number(p.high));
            return false;
        }
        *p.out = d;
    }
    return true;
}

// Checks that a signal's levels fit the value's type.
bool LevelsFit(const std::vector<std::pair<const char *, double>> &levels, ValueType type,
               const Place &place, std::string *error) {
    std::string outside;
    for (const auto &level : levels) {
        if (!Holds(type, level.second, &outside)) {
            *error =
                place.Fault(std::string("signal.") + level.first, Number(level.second) + outside);
            return false;
        }
    }
    return true;
}

constexpr double kHuge = 1e300;

bool ReadSignal(const QJsonValue &value, FileValue *entry, const Place &place,
                std::string *followed, std::string *error) {
    if (!value.isObject()) {
        *error = place.Fault("signal", Shown(value) + " is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    const std::string kind = kindValue.isString() ? Text(kindValue.toString()) : "";
    SignalParameters &s = entry->signal;
    QStringList known{QStringLiteral("kind"), QStringLiteral("comment")};
    std::vector<Parameter> parameters;
    auto use = [&parameters](std::initializer_list<Parameter> list) {
        for (const Parameter &p : list) parameters.push_back(p);
    };
    if (kind == "ramp") {
        s.kind = SignalKind::Ramp;
        use({{"from", &s.from, true, -kHuge, kHuge, false},
             {"to", &s.to, true, -kHuge, kHuge, false},
             {"period", &s.period, true, 0, kHuge, true},
             {"shift", &s.shift, false, -kHuge, kHuge, false}});
    } else if (kind == "sine") {
        s.kind = SignalKind::Sine;
        use({{"mean", &s.mean, false, -kHuge, kHuge, false},
             {"amplitude", &s.amplitude, true, 0, kHuge, false},
             {"period", &s.period, true, 0, kHuge, true},
             {"shift", &s.shift, false, -kHuge, kHuge, false}});
    } else if (kind == "square" || kind == "toggle") {
        s.kind = SignalKind::Square;
        use({{"period", &s.period, true, 0, kHuge, true},
             {"duty", &s.duty, false, 0, 1, false},
             {"shift", &s.shift, false, -kHuge, kHuge, false},
             {"low", &s.low, false, -kHuge, kHuge, false},
             {"high", &s.high, false, -kHuge, kHuge, false}});
    } else if (kind == "counter") {
        s.kind = SignalKind::Counter;
        use({{"rate", &s.rate, true, -kHuge, kHuge, false},
             {"wrap", &s.wrap, false, 0, kHuge, true}});
    } else if (kind == "randomWalk") {
        s.kind = SignalKind::RandomWalk;
        double seed = 1;
        use({{"min", &s.min, true, -kHuge, kHuge, false},
             {"max", &s.max, true, -kHuge, kHuge, false},
             {"step", &s.step, true, 0, kHuge, true},
             {"interval", &s.interval, false, 0.1, kHuge, false}});
        if (object.contains(QStringLiteral("seed"))) {
            std::string what;
            if (!WholeNumber(object.value(QStringLiteral("seed")), 0, 4294967295.0, &seed, &what)) {
                *error = place.Fault("signal.seed", what);
                return false;
            }
        }
        s.seed = static_cast<uint32_t>(seed);
        known << QStringLiteral("seed");
    } else if (kind == "follow") {
        s.kind = SignalKind::Follow;
        use({{"rate", &s.rate, true, 0, kHuge, true},
             {"scale", &s.scale, false, -kHuge, kHuge, false},
             {"offset", &s.offset, false, -kHuge, kHuge, false}});
        const QJsonValue source = object.value(QStringLiteral("source"));
        if (!source.isString() || source.toString().isEmpty()) {
            *error =
                place.Fault("signal.source", source.isUndefined()
                                                 ? "missing (the name of the value to follow)"
                                                 : Shown(source) + " is not the name of a value");
            return false;
        }
        *followed = Text(source.toString());
        known << QStringLiteral("source");
    } else {
        *error = place.Fault("signal.kind",
                             (kindValue.isUndefined() ? std::string("missing") : Shown(kindValue)) +
                                 ": the kinds are ramp, sine, square, toggle, counter, "
                                 "randomWalk, follow");
        return false;
    }
    for (const Parameter &p : parameters) known << QString::fromLatin1(p.field);
    if (!OnlyKnownFields(object, known, "signal.", place, error)) return false;
    if (!ReadParameters(object, parameters, place, error)) return false;
    if (s.kind == SignalKind::RandomWalk && s.min >= s.max) {
        *error = place.Fault("signal.max", Number(s.max) + " is not above min " + Number(s.min));
        return false;
    }
    if (s.kind == SignalKind::Counter && entry->type != ValueType::Float &&
        std::floor(s.wrap) != s.wrap) {
        *error = place.Fault("signal.wrap", Number(s.wrap) + " is not a whole number");
        return false;
    }
    switch (s.kind) {
        case SignalKind::Ramp:
            return LevelsFit({{"from", s.from}, {"to", s.to}}, entry->type, place, error);
        case SignalKind::Sine:
            return LevelsFit(
                {{"amplitude", s.mean - s.amplitude}, {"amplitude", s.mean + s.amplitude}},
                entry->type, place, error);
        case SignalKind::Square:
            return LevelsFit({{"low", s.low}, {"high", s.high}}, entry->type, place, error);
        case SignalKind::RandomWalk:
            return LevelsFit({{"min", s.min}, {"max", s.max}}, entry->type, place, error);
        default:
            return true;
    }
}

// The index of a text among the names, false when it is none of them.
template <size_t N>
bool NameIn(const QJsonValue &value, const char *const (&names)[N], int *index) {
    for (size_t i = 0; i < N && value.isString(); ++i) {
        if (value.toString() == QLatin1String(names[i])) {
            *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool ReadTypeAndOrder(const QJsonObject &object, Store store, FileValue *entry, const Place &place,
                      std::string *error) {
    entry->type = store == Store::Coils    ? ValueType::Bit
                  : store == Store::DWords ? ValueType::S32
                                           : ValueType::U16;
    if (object.contains(QStringLiteral("type"))) {
        const QJsonValue t = object.value(QStringLiteral("type"));
        int found = -1;
        if (!NameIn(t, kTypeNames, &found)) {
            *error =
                place.Fault("type", Shown(t) + " is not one of bit, s16, u16, s32, u32, float");
            return false;
        }
        entry->type = static_cast<ValueType>(found);
    }
    const std::string name = kTypeNames[static_cast<int>(entry->type)];
    if ((store == Store::Coils) != (entry->type == ValueType::Bit)) {
        *error = place.Fault("type", store == Store::Coils
                                         ? "\"" + name + "\" cannot be a coil; bits are \"bit\""
                                         : "\"bit\" cannot be a register value");
        return false;
    }
    if (store == Store::DWords && entry->type < ValueType::S32) {
        *error =
            place.Fault("type", "\"" + name +
                                    "\" cannot be an area-10 value, whose values are 32 bits; use "
                                    "s32, u32 or float");
        return false;
    }
    if (object.contains(QStringLiteral("order"))) {
        const QJsonValue o = object.value(QStringLiteral("order"));
        int found = -1;
        if (!NameIn(o, kOrderNames, &found)) {
            *error = place.Fault("order", Shown(o) + " is not one of ABCD, CDAB, BADC, DCBA");
            return false;
        }
        entry->order = static_cast<WordOrder>(found);
        if (entry->type < ValueType::S32) {
            *error =
                place.Fault("order", "only 32-bit values have a word order, not \"" + name + "\"");
            return false;
        }
    }
    return true;
}

// Where the value lies: by area and address text, or by Modbus address.
bool ReadLocation(const QJsonObject &object, int dwordCount, FileValue *entry, const Place &place,
                  uint32_t *elements, std::string *error) {
    const bool byArea = object.contains(QStringLiteral("area"));
    const bool byModbus = object.contains(QStringLiteral("modbus"));
    if (byArea == byModbus) {
        *error = place.Fault(byArea ? "modbus" : "area",
                             byArea ? "give either area and address or modbus, not both"
                                    : "missing: give area and address, or modbus");
        return false;
    }
    std::string what;
    double number = 0;
    if (byModbus) {
        if (!WholeNumber(object.value(QStringLiteral("modbus")), 0, 65535, &number, &what)) {
            *error = place.Fault("modbus", what);
            return false;
        }
        entry->address = static_cast<uint32_t>(number);
        const QJsonValue t = object.value(QStringLiteral("type"));
        const Store store =
            t.isString() && t.toString() == QLatin1String("bit") ? Store::Coils : Store::Registers;
        if (!ReadTypeAndOrder(object, store, entry, place, error)) return false;
        entry->store = store;
        const uint64_t end =
            entry->address + static_cast<uint64_t>(*elements) * entry->CellsPerElement();
        if (end > static_cast<uint64_t>(kAddressSpace)) {
            *error =
                place.Fault("value", std::to_string(*elements) + " element(s) from Modbus " +
                                         std::to_string(entry->address) + " go past address 65535");
            return false;
        }
        return true;
    }
    if (!WholeNumber(object.value(QStringLiteral("area")), 0, 13, &number, &what)) {
        *error = place.Fault("area", what);
        return false;
    }
    const int area = static_cast<int>(number);
    const hdx::AreaInfo &info = hdx::kAreaMap[area];
    const QJsonValue address = object.value(QStringLiteral("address"));
    QString text;
    if (!tool_json::AddressText(address, &text)) {
        *error = place.Fault("address", address.isUndefined()
                                            ? std::string("missing")
                                            : Shown(address) + " is not an address text");
        return false;
    }
    const int32_t start = hdx::ParseAddress(static_cast<uint32_t>(area), text);
    if (start < 0) {
        const char *rule = area <= 1    ? "an octal number"
                           : area == 10 ? "a decimal number of 200 or more"
                                        : "a decimal number";
        *error = place.Fault("address", "\"" + Text(text) + "\" is no address in area " +
                                            std::to_string(area) + ", which takes " + rule);
        return false;
    }
    const Store store = info.unit == hdx::Unit::Bit    ? Store::Coils
                        : info.unit == hdx::Unit::Word ? Store::Registers
                                                       : Store::DWords;
    if (!ReadTypeAndOrder(object, store, entry, place, error)) return false;
    entry->store = store;
    // The same bound as a tag's: the driver's image of the area ends there.
    const int64_t limit = store == Store::DWords ? dwordCount : info.imageElements;
    const int64_t end = start + static_cast<int64_t>(*elements) * entry->CellsPerElement();
    if (end > limit) {
        *error = place.Fault("address", std::to_string(*elements) + " element(s) from address " +
                                            Text(text) + " go past the end of area " +
                                            std::to_string(area) + " (" + std::to_string(limit) +
                                            (store == Store::Coils       ? " bits)"
                                             : store == Store::Registers ? " registers)"
                                                                         : " values)"));
        return false;
    }
    entry->address = store == Store::DWords ? static_cast<uint32_t>(start)
                                            : hdx::ModbusAddress(info, static_cast<int32_t>(start));
    return true;
}

bool ReadValue(const QJsonValue &value, int index, int dwordCount, Place *place, FileValue *entry,
               std::string *followed, std::string *error) {
    place->AtValue(index, "");
    if (!value.isObject()) {
        *error = place->Fault("", Shown(value) + " is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    if (object.contains(QStringLiteral("name"))) {
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!name.isString() || name.toString().trimmed().isEmpty()) {
            *error = place->Fault("name", Shown(name) + " is not a non-empty text");
            return false;
        }
        entry->name = Text(name.toString());
        place->AtValue(index, entry->name);
    }
    entry->where = place->Where();
    if (!OnlyKnownFields(
            object,
            {QStringLiteral("name"), QStringLiteral("area"), QStringLiteral("address"),
             QStringLiteral("modbus"), QStringLiteral("type"), QStringLiteral("order"),
             QStringLiteral("value"), QStringLiteral("signal"), QStringLiteral("comment")},
            "", *place, error))
        return false;
    const QJsonValue initial = object.value(QStringLiteral("value"));
    uint32_t elements = 1;
    if (initial.isArray()) {
        const int size = initial.toArray().size();
        if (size < 1 || size > kLargestCount) {
            *error = place->Fault(
                "value", "an array of 1 to 65536 values is needed, not " + std::to_string(size));
            return false;
        }
        elements = static_cast<uint32_t>(size);
    }
    if (!ReadLocation(object, dwordCount, entry, *place, &elements, error)) return false;
    std::string what;
    if (initial.isUndefined()) {
        entry->initial = {0};
    } else {
        // A single number is a list of one, named "value" rather than "value[0]".
        const QJsonArray list = initial.isArray() ? initial.toArray() : QJsonArray{initial};
        for (int i = 0; i < list.size(); ++i) {
            double d = 0;
            if (!TypedNumber(list.at(i), entry->type, &d, &what)) {
                *error = place->Fault(
                    initial.isArray() ? "value[" + std::to_string(i) + "]" : "value", what);
                return false;
            }
            entry->initial.push_back(d);
        }
    }
    if (object.contains(QStringLiteral("signal"))) {
        if (entry->initial.size() != 1) {
            *error = place->Fault("signal", "a signal drives one value, and \"value\" holds " +
                                                std::to_string(entry->initial.size()));
            return false;
        }
        entry->driven = true;
        if (!ReadSignal(object.value(QStringLiteral("signal")), entry, *place, followed, error))
            return false;
    }
    return true;
}

bool ReadRanges(const QJsonObject &object, const char *field, bool served, const Place &place,
                StationAccess *access, std::string *error) {
    const QString key = QString::fromLatin1(field);
    if (!object.contains(key)) return true;
    const QJsonValue list = object.value(key);
    if (!list.isArray()) {
        *error = place.Fault(field, Shown(list) + " is not an array of \"TABLE:RANGES\" texts");
        return false;
    }
    const QJsonArray items = list.toArray();
    for (int i = 0; i < items.size(); ++i) {
        const std::string at = std::string(field) + "[" + std::to_string(i) + "]";
        if (!items.at(i).isString()) {
            *error = place.Fault(at, Shown(items.at(i)) + " is not a \"TABLE:RANGES\" text");
            return false;
        }
        Table table;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        std::string what;
        if (!ParseTableRanges(Text(items.at(i).toString()), &table, &ranges, &what)) {
            *error = place.Fault(at, what);
            return false;
        }
        (*access)[table].Add(ranges, served);
    }
    return true;
}

bool ReadStation(const QJsonValue &value, int index, int dwordCount, Place *place,
                 FileStation *station, std::string *error) {
    place->AtStation(index, 0);
    if (!value.isObject()) {
        *error = place->Fault("", Shown(value) + " is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    std::string what;
    double number = 0;
    if (!object.contains(QStringLiteral("station"))) {
        *error = place->Fault("station", "missing");
        return false;
    }
    if (!WholeNumber(object.value(QStringLiteral("station")), 1, kLargestStation, &number, &what)) {
        *error = place->Fault("station", what);
        return false;
    }
    station->station = static_cast<int>(number);
    place->AtStation(index, station->station);
    if (!OnlyKnownFields(object,
                         {QStringLiteral("station"), QStringLiteral("serve"),
                          QStringLiteral("readOnly"), QStringLiteral("readOnlyException"),
                          QStringLiteral("values"), QStringLiteral("comment")},
                         "", *place, error))
        return false;
    if (!ReadRanges(object, "serve", true, *place, &station->access, error) ||
        !ReadRanges(object, "readOnly", false, *place, &station->access, error))
        return false;
    if (object.contains(QStringLiteral("readOnlyException"))) {
        if (!WholeNumber(object.value(QStringLiteral("readOnlyException")), 1, 11, &number,
                         &what)) {
            *error = place->Fault("readOnlyException", what);
            return false;
        }
        station->access.readOnlyException = static_cast<uint8_t>(number);
    }
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!values.isArray()) {
        *error = place->Fault("values", values.isUndefined() ? std::string("missing")
                                                             : Shown(values) + " is not an array");
        return false;
    }
    const QJsonArray list = values.toArray();
    std::map<std::string, int> names;
    std::vector<std::string> followed(static_cast<size_t>(list.size()));
    // Every cell's owner, so two values never share one.
    std::map<std::pair<Store, uint32_t>, int> owners;
    for (int i = 0; i < list.size(); ++i) {
        FileValue entry;
        if (!ReadValue(list.at(i), i, dwordCount, place, &entry, &followed[static_cast<size_t>(i)],
                       error))
            return false;
        if (!entry.name.empty() && !names.emplace(entry.name, i).second) {
            *error = place->Fault("name", "\"" + entry.name + "\" is already the name of value " +
                                              std::to_string(names[entry.name] + 1));
            return false;
        }
        const uint32_t cells =
            entry.CellsPerElement() * static_cast<uint32_t>(entry.initial.size());
        for (uint32_t c = 0; c < cells; ++c) {
            const auto owner = owners.emplace(std::make_pair(entry.store, entry.address + c), i);
            if (!owner.second) {
                const FileValue &earlier =
                    station->values[static_cast<size_t>(owner.first->second)];
                *error = place->Fault("", "lies on the same memory as " + earlier.where);
                return false;
            }
        }
        station->values.push_back(std::move(entry));
    }
    for (size_t i = 0; i < station->values.size(); ++i) {
        if (followed[i].empty()) continue;
        FileValue &entry = station->values[i];
        place->AtValue(static_cast<int>(i), entry.name);
        const auto found = names.find(followed[i]);
        if (found == names.end() || found->second == static_cast<int>(i)) {
            *error = place->Fault(
                "signal.source",
                "\"" + followed[i] +
                    (found == names.end() ? "\" names no value of this station"
                                          : "\" is this value itself; follow another one"));
            return false;
        }
        entry.signal.source = found->second;
    }
    return true;
}

// The 32 bits of a value as they cross the wire in `order`, the first byte in the top
// eight; A is the most significant byte. Each order only swaps words or bytes, so the
// same swap turns the wire bits back into the value.
uint32_t Swapped(uint32_t bits, WordOrder order) {
    switch (order) {
        case WordOrder::ABCD:
            return bits;
        case WordOrder::CDAB:
            return (bits << 16) | (bits >> 16);
        case WordOrder::BADC:
            return ((bits & 0x00FF00FFu) << 8) | ((bits >> 8) & 0x00FF00FFu);
        case WordOrder::DCBA:
            return Swapped(Swapped(bits, WordOrder::CDAB), WordOrder::BADC);
    }
    return bits;
}

// The wire bits of a 32-bit element, the first word on the wire in the top 16, in its
// store. plcsim sends an area-10 value low word first, as the driver keeps it.
uint32_t WireOf(const StationMemory &memory, const FileValue &value, uint32_t element) {
    if (value.store == Store::DWords)
        return Swapped(memory.dwords[value.address + element], WordOrder::CDAB);
    const uint32_t at = value.address + 2 * element;
    return (static_cast<uint32_t>(memory.mapping->tab_registers[at]) << 16) |
           memory.mapping->tab_registers[at + 1];
}

void SetWire(StationMemory &memory, const FileValue &value, uint32_t element, uint32_t wire) {
    if (value.store == Store::DWords) {
        memory.dwords[value.address + element] = Swapped(wire, WordOrder::CDAB);
        return;
    }
    const uint32_t at = value.address + 2 * element;
    memory.mapping->tab_registers[at] = static_cast<uint16_t>(wire >> 16);
    memory.mapping->tab_registers[at + 1] = static_cast<uint16_t>(wire);
}

}  // namespace

bool LoadMemoryFile(const std::string &path, int dwordCount, MemoryFile *file, std::string *error) {
    Place place(path);
    QJsonObject top;
    QString fault;
    if (!tool_json::ReadObjectFile(place, QStringLiteral("\"stations\""), &top, &fault)) {
        *error = Text(fault);
        return false;
    }
    if (!OnlyKnownFields(top, {QStringLiteral("stations"), QStringLiteral("comment")}, "", place,
                         error))
        return false;
    const QJsonValue stations = top.value(QStringLiteral("stations"));
    if (!stations.isArray() || stations.toArray().isEmpty()) {
        *error = place.Fault("stations", stations.isUndefined()
                                             ? std::string("missing")
                                             : Shown(stations) + " is not a non-empty array");
        return false;
    }
    file->path = path;
    file->stations.clear();
    const QJsonArray list = stations.toArray();
    std::set<int> seen;
    for (int i = 0; i < list.size(); ++i) {
        FileStation station;
        if (!ReadStation(list.at(i), i, dwordCount, &place, &station, error)) return false;
        if (!seen.insert(station.station).second) {
            place.AtStation(i, station.station);
            *error = place.Fault("station", "station " + std::to_string(station.station) +
                                                " is already described by an earlier entry");
            return false;
        }
        file->stations.push_back(std::move(station));
    }
    return true;
}

std::string LayoutText(const MemoryFile &file) {
    std::string text;
    for (const FileStation &station : file.stations) {
        text += "station " + std::to_string(station.station) + ":";
        for (const FileValue &value : station.values) {
            text += " " + std::to_string(static_cast<int>(value.store)) + "/" +
                    std::to_string(value.address) + "/" + kTypeNames[static_cast<int>(value.type)] +
                    "/" + kOrderNames[static_cast<int>(value.order)] + "x" +
                    std::to_string(value.initial.size());
        }
        text += ";";
    }
    return text;
}

double ReadElement(const StationMemory &memory, const FileValue &value, uint32_t element) {
    switch (value.type) {
        case ValueType::Bit:
            return memory.mapping->tab_bits[value.address + element] ? 1 : 0;
        case ValueType::U16:
            return memory.mapping->tab_registers[value.address + element];
        case ValueType::S16:
            return static_cast<int16_t>(memory.mapping->tab_registers[value.address + element]);
        default:
            break;
    }
    const uint32_t pattern = Swapped(WireOf(memory, value, element), value.order);
    if (value.type == ValueType::U32) return pattern;
    if (value.type == ValueType::S32) return static_cast<int32_t>(pattern);
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    return f;
}

void WriteElement(StationMemory &memory, const FileValue &value, uint32_t element, double number,
                  bool wrapBits) {
    double low, high;
    TypeBounds(value.type, &low, &high);
    if (!std::isfinite(number)) number = 0;
    uint32_t pattern = 0;
    if (value.type == ValueType::Float) {
        const float f = static_cast<float>(std::min(high, std::max(low, number)));
        std::memcpy(&pattern, &f, sizeof pattern);
    } else {
        const double rounded = std::round(number);
        if (wrapBits) {
            // Two's complement of the whole number, cut to the type's width.
            pattern = static_cast<uint32_t>(static_cast<int64_t>(std::fmod(rounded, 4294967296.0)));
        } else {
            const double kept = std::min(high, std::max(low, rounded));
            pattern = static_cast<uint32_t>(static_cast<int64_t>(kept));
        }
    }
    switch (value.type) {
        case ValueType::Bit:
            memory.mapping->tab_bits[value.address + element] = (pattern & 1u) != 0;
            return;
        case ValueType::U16:
        case ValueType::S16:
            memory.mapping->tab_registers[value.address + element] =
                static_cast<uint16_t>(pattern & 0xFFFFu);
            return;
        default:
            break;
    }
    SetWire(memory, value, element, Swapped(pattern, value.order));
}

}  // namespace plcsim
