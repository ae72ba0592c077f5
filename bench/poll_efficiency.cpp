// Poll efficiency of a panel's tag list: the frames and wire bytes of one full
// poll cycle after the read list rebuild, against one request per tag, and the
// time the line needs for a cycle at common baud rates.
//
//   poll_efficiency [TAGFILE] [--max-units N]
//
// The tag file is the host program's JSON (line, driver, tags). Wire time
// counts 11 bits a character and the 3.5-character silence after every frame,
// request and reply alike; the controller's own turnaround is not counted.
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/driver.h"
#include "framing/modbus_frames.h"

namespace {

constexpr double kBitsPerCharacter = 11.0;
constexpr double kSilenceCharacters = 3.5;
constexpr int kBauds[] = {9600, 19200, 115200};

struct Panel {
    int maxUnits = 32;
    bool multiStation = false;
    int defaultStation = 1;
    std::vector<VarDesc> descs;
};

bool IsBitArea(int area) {
    return area <= 4 || area == 11;
}

// Units the driver is asked for: bits, registers (two for a 32-bit display of
// a word area), or two registers per area-10 value.
int DriverUnits(int area, int count, const QString &display) {
    if (IsBitArea(area)) return count;
    if (area == 10) return 2 * count;
    const bool wide = display == QLatin1String("s32") || display == QLatin1String("u32") ||
                      display == QLatin1String("float");
    return wide ? 2 * count : count;
}

bool LoadPanel(const char *path, Panel &panel) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull()) {
        std::fprintf(stderr, "%s: %s\n", path, qPrintable(error.errorString()));
        return false;
    }
    const QJsonObject top = doc.object();
    const QJsonObject driver = top.value(QStringLiteral("driver")).toObject();
    panel.maxUnits = driver.value(QStringLiteral("maxUnitsPerRequest")).toInt(panel.maxUnits);
    const QJsonValue multi = driver.value(QStringLiteral("multiStation"));
    panel.multiStation = multi.isBool() ? multi.toBool() : multi.toInt() != 0;
    panel.defaultStation = driver.value(QStringLiteral("defaultStation")).toInt(1);
    for (const QJsonValue &value : top.value(QStringLiteral("tags")).toArray()) {
        const QJsonObject tag = value.toObject();
        VarDesc desc{};
        const int area = tag.value(QStringLiteral("area")).toInt(-1);
        if (area < 0 || area > 13) {
            std::fprintf(stderr, "%s: a tag without an area 0 to 13\n", path);
            return false;
        }
        desc.area = static_cast<uint8_t>(area);
        desc.station =
            static_cast<uint8_t>(tag.value(QStringLiteral("station")).toInt(panel.defaultStation));
        const QJsonValue address = tag.value(QStringLiteral("address"));
        desc.addressText =
            address.isString() ? address.toString() : QString::number(address.toInt());
        desc.label = tag.value(QStringLiteral("name")).toString();
        desc.count = DriverUnits(area, tag.value(QStringLiteral("count")).toInt(1),
                                 tag.value(QStringLiteral("display")).toString());
        panel.descs.push_back(desc);
    }
    return true;
}

struct Cycle {
    int frames = 0;
    int64_t requestBytes = 0;
    int64_t replyBytes = 0;

    void Add(const Cycle &other) {
        frames += other.frames;
        requestBytes += other.requestBytes;
        replyBytes += other.replyBytes;
    }
    int64_t WireBytes() const { return requestBytes + replyBytes; }
    // Every exchange is two frames, each followed by its silence.
    double WireSeconds(int baud) const {
        const double characters =
            static_cast<double>(WireBytes()) + 2.0 * kSilenceCharacters * frames;
        return characters * kBitsPerCharacter / baud;
    }
};

// Rebuilds the driver's read list from `descs` and sums one pass over it.
Cycle PollCycle(NR_HdxSeries &driver, const QList<VarDesc *> &descs) {
    Cycle cycle;
    driver.ReCreatReadVarList(&descs);
    for (const VarRecord &block : driver.readVarList()) {
        const std::optional<FrameRecord> frame = hdx::BuildModbusReadFrame(block);
        if (!frame) continue;
        ++cycle.frames;
        cycle.requestBytes += frame->frameLength;
        cycle.replyBytes += frame->expectedReplyLength;
    }
    return cycle;
}

void PrintRow(const char *name, const Cycle &c) {
    std::printf("| %-26s | %6d | %8lld | %8lld | %8lld |", name, c.frames,
                static_cast<long long>(c.requestBytes), static_cast<long long>(c.replyBytes),
                static_cast<long long>(c.WireBytes()));
    for (int baud : kBauds) std::printf(" %9.1f |", 1000.0 * c.WireSeconds(baud));
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = NR_HDX_PANEL_EXAMPLE;
    int maxUnitsOverride = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-units") == 0 && i + 1 < argc) {
            maxUnitsOverride = std::atoi(argv[++i]);
        } else {
            path = argv[i];
        }
    }
    Panel panel;
    if (!LoadPanel(path, panel)) return 1;
    if (maxUnitsOverride > 0) panel.maxUnits = maxUnitsOverride;

    ComInfo info{};
    info.maxUnitsPerRequest = panel.maxUnits;
    info.multiStation = panel.multiStation ? 1 : 0;
    info.defaultStation = panel.defaultStation;
    auto driver = std::make_unique<NR_HdxSeries>();
    driver->SetComInfo(&info);

    QList<VarDesc *> all;
    std::set<int> stations;
    for (VarDesc &desc : panel.descs) {
        all.append(&desc);
        stations.insert(desc.station);
    }
    // One request per tag: the tag alone through the same rebuild, so it is
    // framed exactly as the driver would frame it.
    Cycle perTag;
    for (VarDesc *desc : all) {
        QList<VarDesc *> one;
        one.append(desc);
        perTag.Add(PollCycle(*driver, one));
    }
    const Cycle rebuilt = PollCycle(*driver, all);

    std::printf("%s: %d tags, %zu stations, maxUnitsPerRequest %d, %s mode\n\n", path, all.size(),
                stations.size(), panel.maxUnits,
                panel.multiStation ? "multi-station" : "single-station");
    std::printf("| %-26s | %6s | %8s | %8s | %8s | %9s | %9s | %9s |\n", "one full poll cycle",
                "frames", "request", "reply", "wire", "9600 ms", "19200 ms", "115200 ms");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", "----------------------------",
                "-------:", "---------:", "---------:", "---------:", "----------:", "----------:",
                "----------:");
    PrintRow("one request per tag", perTag);
    PrintRow("after ReCreatReadVarList", rebuilt);
    std::printf("\nframes %.1f x fewer, wire bytes %.1f x fewer, wire time %.1f x shorter\n",
                static_cast<double>(perTag.frames) / rebuilt.frames,
                static_cast<double>(perTag.WireBytes()) / rebuilt.WireBytes(),
                perTag.WireSeconds(115200) / rebuilt.WireSeconds(115200));
    return 0;
}
