#include "memory_file.h"

#include <QJsonArray>
#include <map>
#include <set>

#include "memory_reading.h"

namespace plcsim {
namespace {

constexpr int kLargestStation = 247;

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
                    "/" + tool_words::WordOrderLetters(value.order) + "x" +
                    std::to_string(value.initial.size());
        }
        text += ";";
    }
    return text;
}

}  // namespace plcsim
