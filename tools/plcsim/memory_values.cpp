// The memory file's values: where each lies, its type and word order, its initial
// numbers, and how an element is read from and stored into a station's memory.

#include <QJsonArray>
#include <cmath>
#include <cstring>

#include "framing/area_map.h"
#include "memory_reading.h"
#include "plcsim_pattern.h"
#include "varlists/address.h"

namespace plcsim {

// The order is part of the logic: ReadTypeAndOrder casts an index found here straight to
// ValueType, and its tests against S32 count on the three narrower types standing first.
const char *const kTypeNames[6] = {"bit", "s16", "u16", "s32", "u32", "float"};

namespace {

// Bounds the length of a "value" array before its place is known. ReadLocation then applies the
// tighter bound of the area or of the Modbus address space.
constexpr int kLargestCount = 65536;

// The index of a text among the names, false when it is none of them.
template <size_t N>
bool NameIn(const QJsonValue &value, const char *const (&names)[N], int *index) {
    // A value that is not a string skips the loop and is refused. The comparison respects case, so
    // "U16" is not u16, and index is left alone when nothing matches.
    for (size_t i = 0; i < N && value.isString(); ++i) {
        if (value.toString() == QLatin1String(names[i])) {
            *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// Settles entry->type first, because the checks on store and word order, and later
// CellsPerElement, depend on it. An absent "order" leaves entry->order as it was.
bool ReadTypeAndOrder(const QJsonObject &object, Store store, FileValue *entry, const Place &place,
                      std::string *error) {
    // The type when the file names none follows from the store: bit for coils, s32 for area 10,
    // u16 for registers.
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
    // Two yes-or-no answers that must agree: a coil that is not a bit and a bit that is not a coil
    // both fail here.
    if ((store == Store::Coils) != (entry->type == ValueType::Bit)) {
        *error = place.Fault("type", store == Store::Coils
                                         ? "\"" + name + "\" cannot be a coil; bits are \"bit\""
                                         : "\"bit\" cannot be a register value");
        return false;
    }
    // Bits were refused just above, so the types this catches are s16 and u16.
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
        if (!NameIn(o, tool_words::kWordOrderNames, &found)) {
            *error = place.Fault("order", Shown(o) + " is not one of ABCD, CDAB, BADC, DCBA");
            return false;
        }
        entry->order = static_cast<WordOrder>(found);
        // Even "ABCD" is refused on a narrower type, so an order in the file has an effect
        // wherever it is accepted.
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
    // Equal answers mean both were given or neither was; the message is chosen by which of the two
    // it is.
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
        // A Modbus address alone does not tell a coil from a register, so the type is looked at
        // before it has been checked. A wrong or missing type counts as a register here, and
        // ReadTypeAndOrder then refuses the wrong one.
        const QJsonValue t = object.value(QStringLiteral("type"));
        const Store store =
            t.isString() && t.toString() == QLatin1String("bit") ? Store::Coils : Store::Registers;
        if (!ReadTypeAndOrder(object, store, entry, place, error)) return false;
        entry->store = store;
        // Counts cells, not elements, so the type must be settled first. One float from 65534
        // fills the last two registers and passes; from 65535 it would need one more and is
        // refused.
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
    // This range is also what bounds the index into kAreaMap below.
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
    // A negative result means the text is no address in this area. The message then states the
    // area's rule, octal for areas 0 and 1, so a digit 8 there can be understood.
    const int32_t start = hdx::ParseAddress(static_cast<uint32_t>(area), text);
    if (start < 0) {
        const char *rule = area <= 1    ? "an octal number"
                           : area == 10 ? "a decimal number of 200 or more"
                                        : "a decimal number";
        *error = place.Fault("address", "\"" + Text(text) + "\" is no address in area " +
                                            std::to_string(area) + ", which takes " + rule);
        return false;
    }
    // The area's unit picks the store, and with it the default type and the memory that the
    // element functions use.
    const Store store = info.unit == hdx::Unit::Bit    ? Store::Coils
                        : info.unit == hdx::Unit::Word ? Store::Registers
                                                       : Store::DWords;
    if (!ReadTypeAndOrder(object, store, entry, place, error)) return false;
    entry->store = store;
    // The same bound as a tag's: the driver's image of the area ends there.
    const int64_t limit = store == Store::DWords ? dwordCount : info.imageElements;
    // For registers the end is counted in registers: ten u32 values from 0 need twenty of them.
    // The sum is 64 bits wide, so a large start cannot overflow it.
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
    // An area-10 value keeps its index into memory.dwords. Other values are turned into a Modbus
    // address, so the element functions index the mapping the same way whether the file gave an
    // area or "modbus".
    entry->address = store == Store::DWords ? static_cast<uint32_t>(start)
                                            : hdx::ModbusAddress(info, static_cast<int32_t>(start));
    return true;
}

// The wire bits of a 32-bit element, the first word on the wire in the top 16, in its
// store. plcsim sends an area-10 value low word first, as the driver keeps it.
uint32_t WireOf(const StationMemory &memory, const FileValue &value, uint32_t element) {
    // CDAB swaps the two words: a stored 0x11223344 becomes 0x33441122, its low word first.
    if (value.store == Store::DWords)
        return tool_words::WireBits(memory.dwords[value.address + element], WordOrder::CDAB);
    // Each 32-bit element takes two registers, so element 3 of a value at 100 lies in 106 and 107.
    const uint32_t at = value.address + 2 * element;
    return (static_cast<uint32_t>(memory.mapping->tab_registers[at]) << 16) |
           memory.mapping->tab_registers[at + 1];
}

// The reverse of WireOf, and the two must change together: a word order altered in one alone would
// make a written number read back differently.
void SetWire(StationMemory &memory, const FileValue &value, uint32_t element, uint32_t wire) {
    if (value.store == Store::DWords) {
        memory.dwords[value.address + element] = tool_words::ValueBits(wire, WordOrder::CDAB);
        return;
    }
    const uint32_t at = value.address + 2 * element;
    memory.mapping->tab_registers[at] = static_cast<uint16_t>(wire >> 16);
    memory.mapping->tab_registers[at + 1] = static_cast<uint16_t>(wire);
}

}  // namespace

// Each integer bound is exact in a double, so comparisons at the edges are exact as well. The
// float bounds are the largest finite values, which leaves infinity out.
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

bool Holds(ValueType type, double d, std::string *outside) {
    double low, high;
    TypeBounds(type, &low, &high);
    // Asked as "inside" rather than "outside" so that NaN, which fails every comparison, counts as
    // not held. The text in outside is written just in that case.
    if (d >= low && d <= high) return true;
    *outside = std::string(" is outside ") + kTypeNames[static_cast<int>(type)] + "'s " +
               Number(low) + " to " + Number(high);
    return false;
}

bool TypedNumber(const QJsonValue &value, ValueType type, double *out, std::string *what) {
    const char *name = kTypeNames[static_cast<int>(type)];
    // JSON true and false count as 1 and 0 for bits alone; for other types they fall through to
    // "is not a number".
    if (type == ValueType::Bit && value.isBool()) {
        *out = value.toBool() ? 1 : 0;
        return true;
    }
    if (!value.isDouble()) {
        *what = Shown(value) + " is not a number";
        return false;
    }
    const double d = value.toDouble();
    // Fractions are refused, not rounded: 2.5 is an error for s16, and 0.5 for a bit.
    if (type != ValueType::Float && std::floor(d) != d) {
        *what = Shown(value) + " is not a whole number, as " + name + " values are";
        return false;
    }
    std::string outside;
    // Applies to floats as well: 1e39 is refused here instead of becoming infinity when it is
    // stored.
    if (!Holds(type, d, &outside)) {
        *what = Shown(value) + outside;
        return false;
    }
    *out = d;
    return true;
}

// The steps depend on each other: the array length is needed to check the location, the location
// settles the type, and the type judges the initial numbers and the signal. The entry must arrive
// with an empty initial list, since numbers are appended to it. After false it may be partly
// filled.
bool ReadValue(const QJsonValue &value, int index, int dwordCount, Place *place, FileValue *entry,
               std::string *followed, std::string *error) {
    // Sets the place without a name first, so a fault found before the name is read is not blamed
    // on the previous entry's name.
    place->AtValue(index, "");
    if (!value.isObject()) {
        *error = place->Fault("", Shown(value) + " is not an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    if (object.contains(QStringLiteral("name"))) {
        const QJsonValue name = object.value(QStringLiteral("name"));
        // Trimming serves the test alone: a name of spaces is refused, but " pump" is stored with
        // its leading space.
        if (!name.isString() || name.toString().trimmed().isEmpty()) {
            *error = place->Fault("name", Shown(name) + " is not a non-empty text");
            return false;
        }
        entry->name = Text(name.toString());
        place->AtValue(index, entry->name);
    }
    // Keeps the place as text, because the shared Place moves on with the next entry while later
    // messages may still have to name this one.
    entry->where = place->Where();
    if (!OnlyKnownFields(
            object,
            {QStringLiteral("name"), QStringLiteral("area"), QStringLiteral("address"),
             QStringLiteral("modbus"), QStringLiteral("type"), QStringLiteral("order"),
             QStringLiteral("value"), QStringLiteral("signal"), QStringLiteral("comment")},
            "", *place, error))
        return false;
    const QJsonValue initial = object.value(QStringLiteral("value"));
    // A single number, or no "value" at all, takes up one element.
    uint32_t elements = 1;
    if (initial.isArray()) {
        const int size = initial.toArray().size();
        // An empty array is refused, so an entry that is accepted has at least one initial number.
        if (size < 1 || size > kLargestCount) {
            *error = place->Fault(
                "value", "an array of 1 to 65536 values is needed, not " + std::to_string(size));
            return false;
        }
        elements = static_cast<uint32_t>(size);
    }
    if (!ReadLocation(object, dwordCount, entry, *place, &elements, error)) return false;
    std::string what;
    // A missing field starts the value at 0. An explicit null is not undefined, so it goes through
    // TypedNumber and is refused.
    if (initial.isUndefined()) {
        entry->initial = {0};
    } else {
        // A single number is a list of one, named "value" rather than "value[0]".
        const QJsonArray list = initial.isArray() ? initial.toArray() : QJsonArray{initial};
        for (int i = 0; i < list.size(); ++i) {
            double d = 0;
            // Judges by entry->type, which ReadLocation has set by now, to the default if the file
            // gave none.
            if (!TypedNumber(list.at(i), entry->type, &d, &what)) {
                *error = place->Fault(
                    initial.isArray() ? "value[" + std::to_string(i) + "]" : "value", what);
                return false;
            }
            entry->initial.push_back(d);
        }
    }
    if (object.contains(QStringLiteral("signal"))) {
        // The count decides, not the form: [5] may have a signal, [5, 6] may not.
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

// Reads through the same layout that WriteElement writes. The element must lie within the count
// that ReadLocation checked, as no bound is tested here.
double ReadElement(const StationMemory &memory, const FileValue &value, uint32_t element) {
    switch (value.type) {
        case ValueType::Bit:
            return memory.mapping->tab_bits[value.address + element] ? 1 : 0;
        case ValueType::U16:
            return memory.mapping->tab_registers[value.address + element];
        case ValueType::S16:
            // The cast brings back the sign: a register holding 0xFFFF reads as -1, where u16
            // gives 65535.
            return static_cast<int16_t>(memory.mapping->tab_registers[value.address + element]);
        default:
            break;
    }
    // Two steps: WireOf joins the words in wire order, then ValueBits undoes the value's own
    // order. Registers 0x3F80 and 0x0000 with ABCD give 0x3F800000, which is 1.0 as a float.
    const uint32_t pattern = tool_words::ValueBits(WireOf(memory, value, element), value.order);
    if (value.type == ValueType::U32) return pattern;
    if (value.type == ValueType::S32) return static_cast<int32_t>(pattern);
    float f;
    // Copies the bits unchanged; a cast would convert the number instead.
    std::memcpy(&f, &pattern, sizeof f);
    return f;
}

// Makes any number fit the type. With wrapBits an integer keeps its low bits, as a counter
// overflowing would; without it the number stops at the nearest bound. Floats are clamped in both
// cases.
void WriteElement(StationMemory &memory, const FileValue &value, uint32_t element, double number,
                  bool wrapBits) {
    double low, high;
    TypeBounds(value.type, &low, &high);
    // NaN and both infinities are stored as 0, since converting them to an integer is undefined.
    // An infinity is therefore not clamped to the type's bound.
    if (!std::isfinite(number)) number = 0;
    uint32_t pattern = 0;
    if (value.type == ValueType::Float) {
        // Clamped while still a double, because converting a number beyond float's range is
        // undefined.
        const float f = static_cast<float>(std::min(high, std::max(low, number)));
        std::memcpy(&pattern, &f, sizeof pattern);
    } else {
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        const double rounded = std::round(number);
        // The remainder keeps the number small enough for int64_t, whatever its size. For u16,
        // 65537 ends up as 1 and -1 as 65535, once the switch below cuts the pattern to 16 bits.
        if (wrapBits) {
            // Two's complement of the whole number, cut to the type's width.
            pattern = static_cast<uint32_t>(static_cast<int64_t>(std::fmod(rounded, 4294967296.0)));
        } else {
            // For u16, 70000 is kept as 65535 and -5 as 0. The step through int64_t lets negative
            // numbers reach the unsigned pattern with their two's complement bits.
            const double kept = std::min(high, std::max(low, rounded));
            pattern = static_cast<uint32_t>(static_cast<int64_t>(kept));
        }
    }
    switch (value.type) {
        case ValueType::Bit:
            // Takes the lowest bit, so 2 stores 0 when wrapped but 1 when clamped.
            memory.mapping->tab_bits[value.address + element] = (pattern & 1u) != 0;
            return;
        // One cut serves both types, since the sign is a matter of how ReadElement reads the
        // register: -2 is stored as 0xFFFE.
        case ValueType::U16:
        case ValueType::S16:
            memory.mapping->tab_registers[value.address + element] =
                static_cast<uint16_t>(pattern & 0xFFFFu);
            return;
        default:
            break;
    }
    // Mirrors ReadElement: the value's order is applied first, then SetWire places the words in
    // the store.
    SetWire(memory, value, element, tool_words::WireBits(pattern, value.order));
}

}  // namespace plcsim
