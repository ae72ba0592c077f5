/*
 * Turns the cells the host wrote into an indented JSON file and back, and ties that file to the
 * memory layout of the run. RunLayout condenses the stations, the area-10 size and the placement
 * of values into a fingerprint; SaveState stores it beside the cells, and LoadState compares it
 * before it looks at a single cell. Saving and loading share the store names and the version
 * number, so a change to either has to suit both directions and the files already on disk.
 */
#include "state_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <cstdio>

namespace plcsim {
namespace {

constexpr int kStateVersion = 1;
// Indexed by the numeric value of Store, both when saving and when loading, so the order here must
// follow the enumerators. The names are also the JSON keys: renaming one makes LoadState pass over
// that store in older files, as an absent key reads as an empty object.
const char *const kStoreNames[] = {"coils", "registers", "dwords"};

std::string Hex64(uint64_t value) {
    char text[17];
    // Sixteen digits and the terminating null fill the 17 bytes exactly. Zero padding keeps the
    // width fixed: 1 becomes 0000000000000001.
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// FNV-1a: a short, stable fingerprint of the layout text.
uint64_t Fingerprint(const std::string &text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // Reading the bytes as unsigned keeps those above 127 from being sign-extended into the upper
    // bits of the hash. The multiplication wraps modulo 2^64. Any change to the constants or steps
    // alters the fingerprints, and state files saved earlier would be refused.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The largest content a cell of the store holds.
uint32_t Largest(Store store) {
    return store == Store::Coils ? 1u : store == Store::Registers ? 0xFFFFu : 0xFFFFFFFFu;
}

}  // namespace

Layout RunLayout(const std::vector<int> &stations, int dwordCount, const MemoryFile *file) {
    std::string list;
    for (int station : stations) list += (list.empty() ? "" : ",") + std::to_string(station);
    Layout layout;
    layout.description =
        "stations " + list + "; " + std::to_string(dwordCount) + " area-10 values; " +
        (file == nullptr
             ? std::string("seed pattern")
             : "memory " + QFileInfo(QString::fromStdString(file->path)).fileName().toStdString());
    // Stations 1 and 2 with 261 values and no memory file give "stations 1,2; dwords 261; seed".
    // The order of the stations counts: 2,1 is another layout.
    const std::string text = "stations " + list + "; dwords " + std::to_string(dwordCount) + "; " +
                             (file == nullptr ? std::string("seed") : LayoutText(*file));
    layout.fingerprint = Hex64(Fingerprint(text));
    return layout;
}

bool LoadState(const std::string &path, const Layout &layout, const Controller &controller,
               WrittenCells *cells, bool *exists, std::string *error) {
    const QString name = QString::fromStdString(path);
    *exists = QFileInfo::exists(name);
    // Emptied before the first return, so a missing file and every refusal leave the caller with
    // no cells.
    cells->clear();
    if (!*exists) return true;
    const std::string refused = path + ": ";
    const std::string nothing = "; nothing loaded";
    QFile in(name);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = refused + "cannot be read: " + in.errorString().toStdString() + nothing;
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &parseError);
    const QJsonObject top = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        top.value(QStringLiteral("format")).toString() != QLatin1String("plcsim state")) {
        *error = refused + "is not a plcsim state file" + nothing;
        return false;
    }
    // A version that is absent or not a number reads as 0 and is refused here too.
    if (top.value(QStringLiteral("version")).toInt() != kStateVersion) {
        *error = refused + "is of state file version " +
                 std::to_string(top.value(QStringLiteral("version")).toInt()) +
                 ", this plcsim reads " + std::to_string(kStateVersion) + nothing;
        return false;
    }
    const std::string fingerprint = top.value(QStringLiteral("layout")).toString().toStdString();
    if (fingerprint.empty()) {
        *error = refused + "has no layout: it names no memory layout it was saved for" + nothing;
        return false;
    }
    if (fingerprint != layout.fingerprint) {
        *error = refused + "was saved for another memory layout (" +
                 top.value(QStringLiteral("describes")).toString().toStdString() + ", layout " +
                 fingerprint + "); this run has " + layout.description + ", layout " +
                 layout.fingerprint + nothing +
                 " (use the memory file and stations it was saved with, or another --state file)";
        return false;
    }
    const QJsonArray stations = top.value(QStringLiteral("stations")).toArray();
    WrittenCells read;
    for (int i = 0; i < stations.size(); ++i) {
        const QJsonObject entry = stations.at(i).toObject();
        const int station = entry.value(QStringLiteral("station")).toInt(-1);
        const auto found = controller.Stations().find(station);
        if (found == controller.Stations().end()) {
            *error = refused + "station entry " + std::to_string(i + 1) +
                     " names no station of this run" + nothing;
            return false;
        }
        // A store the entry lacks yields an empty object and adds nothing, which matches SaveState
        // leaving empty stores out.
        for (int s = 0; s < 3; ++s) {
            const Store store = static_cast<Store>(s);
            const QJsonObject contents = entry.value(QLatin1String(kStoreNames[s])).toObject();
            const uint32_t size = store == Store::DWords
                                      ? static_cast<uint32_t>(found->second.dwords.size())
                                      : static_cast<uint32_t>(kAddressSpace);
            for (auto it = contents.begin(); it != contents.end(); ++it) {
                bool ok = false;
                const uint32_t address = it.key().toUInt(&ok);
                const double content = it.value().toDouble(-1);
                const std::string where = "station " + std::to_string(station) + " " +
                                          kStoreNames[s] + " " + it.key().toStdString();
                if (!ok || address >= size) {
                    *error = refused + where + ": no such cell" + nothing;
                    return false;
                }
                // Text, true or null fails isDouble. The whole-number test refuses 1.5, and the
                // upper bound depends on the store: 2 is refused for a coil but accepted for a
                // register.
                if (!it.value().isDouble() || std::floor(content) != content || content < 0 ||
                    content > Largest(store)) {
                    *error = refused + where + ": " +
                             it.value().toVariant().toString().toStdString() +
                             " is not a content the cell holds" + nothing;
                    return false;
                }
                // The checks above make this cast exact. If a station has two entries they merge,
                // and the later content of a repeated cell wins.
                read[station][Cell{store, address}] = static_cast<uint32_t>(content);
            }
        }
    }
    // Reached only once every entry has passed, so a bad last cell discards the good ones before
    // it as well.
    cells->swap(read);
    return true;
}

bool SaveState(const std::string &path, const Layout &layout, const WrittenCells &cells,
               std::string *error) {
    QJsonArray stations;
    for (const auto &station : cells) {
        QJsonObject contents[3];
        for (const auto &cell : station.second) {
            // JSON keys are strings, so the address is written in decimal, as toUInt reads it
            // back. A double holds every 32-bit value exactly.
            contents[static_cast<int>(cell.first.store)].insert(QString::number(cell.first.address),
                                                                static_cast<double>(cell.second));
        }
        QJsonObject entry{{QStringLiteral("station"), station.first}};
        for (int s = 0; s < 3; ++s) {
            if (!contents[s].isEmpty()) entry.insert(QLatin1String(kStoreNames[s]), contents[s]);
        }
        stations.append(entry);
    }
    // LoadState uses "describes" only to word its refusal of another layout, and does not read
    // "saved".
    const QJsonObject top{
        {QStringLiteral("format"), QStringLiteral("plcsim state")},
        {QStringLiteral("version"), kStateVersion},
        {QStringLiteral("layout"), QString::fromStdString(layout.fingerprint)},
        {QStringLiteral("describes"), QString::fromStdString(layout.description)},
        {QStringLiteral("saved"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("stations"), stations},
    };
    QSaveFile out(QString::fromStdString(path));
    // The steps run in order and stop at the first failure. Only commit puts the new file in place
    // of the old, so a failed open or write leaves the previous state as it was.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QJsonDocument(top).toJson(QJsonDocument::Indented)) < 0 || !out.commit()) {
        *error = path + ": cannot be written: " + out.errorString().toStdString();
        out.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace plcsim
