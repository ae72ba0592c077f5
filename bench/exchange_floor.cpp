// The driver's exchange beside its floor: what the bytes themselves cost.
//
//   exchange_floor [--rounds N] [--batch N] [--tags N[,N...]] [--cycles N]
//
// A floor is the least work an exchange needs: CRC-16/MODBUS over the request
// and over the reply, and the registers copied between the frame and an array
// (big-endian on the wire, host order in the array). It is measured twice, with
// the one-table CRC (a byte a step) and with the driver's own CRC. The driver's
// exchanges run the whole path a host pays for: ComCommunication, the correct
// reply handed to DataCom, the data stored, the entry moved on (a write:
// queued, framed, mirrored, answered, removed).
//
// Every case runs in batches, the cases of a round in a random order, so that
// the machine's drift and the other builds on it fall on all cases alike; a
// case's figure is the median of its batches. Then the first poll cycle of a
// panel of many tags over 247 stations (the read list rebuild and every block
// read once, making the station image) and the host's read of every tag.
//
// Every case checks the driver's answer (result codes, the values read back),
// so a case that stops doing its work fails instead of getting faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/driver.h"
#include "framing/checksums.h"

namespace {

// Keeps a computed value alive without costing more than a register move.
template <typename T>
inline void Keep(const T &value) {
    asm volatile("" : : "g"(&value) : "memory");
}

double NowNs() {
    using namespace std::chrono;
    return static_cast<double>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString Text(const char *s) {
    return QString::fromLatin1(s);
}

const uint8_t *Bytes(const QByteArray &b) {
    return reinterpret_cast<const uint8_t *>(b.constData());
}

void AppendCrc(QByteArray &bytes) {
    const uint16_t crc = hdx::ModbusCrc16Bitwise(Bytes(bytes), static_cast<uint16_t>(bytes.size()));
    bytes.append(static_cast<char>(crc & 0xFF));  // CRC low byte first
    bytes.append(static_cast<char>(crc >> 8));
}

// The controller's correct reply to a request: a read reply whose data bytes
// follow the pattern of DataByte, or the echo of a write's header.
uint8_t DataByte(int i) {
    return static_cast<uint8_t>(0x30 + i % 64);
}
QByteArray ReplyTo(const FrameRecord &frame) {
    const QByteArray &request = frame.frame;
    QByteArray reply;
    const auto function = static_cast<uint8_t>(request.at(1));
    if (function == 0x01 || function == 0x03) {
        reply.append(request.at(0));
        reply.append(request.at(1));
        reply.append(static_cast<char>(frame.replyDataLength));
        for (int i = 0; i < frame.replyDataLength; ++i)
            reply.append(static_cast<char>(DataByte(i)));
    } else {
        reply = request.left(6);
    }
    AppendCrc(reply);
    return reply;
}

ComInfo MakeComInfo(bool multiStation, int32_t maxUnits) {
    ComInfo info{};
    info.maxUnitsPerRequest = maxUnits;
    info.defaultStation = 1;
    info.retryLimit = 3;
    info.multiStation = multiStation ? 1 : 0;
    info.writeMode = 2;
    return info;
}

// A driver object with its settings, which outlive the driver's use.
struct BenchDriver {
    BenchDriver(bool multiStation, int32_t maxUnits)
        : info(std::make_unique<ComInfo>(MakeComInfo(multiStation, maxUnits))),
          driver(std::make_unique<NR_HdxSeries>()) {
        driver->SetComInfo(info.get());
    }
    std::unique_ptr<ComInfo> info;
    std::unique_ptr<NR_HdxSeries> driver;
};

// One case of the interleaved rounds: `run` does `batch` operations and
// returns false when the driver gave a wrong answer.
struct Case {
    std::string name;
    std::function<bool(int batch)> run;
    std::vector<double> nsPerOp;
};

// ---------------------------------------------------------------------------
// The exchanges.

constexpr int32_t kReadRegisters = 125;
constexpr int32_t kWriteRegisters = 123;

class ReadExchange {
  public:
    explicit ReadExchange(bool multiStation) : b_(multiStation, kReadRegisters) {
        VarRecord r{};
        r.requestSubKey = -1;
        r.area = 5;
        r.startAddress = 0;
        r.station = 1;
        r.count = kReadRegisters;
        r.addressText = Text("0");
        b_.driver->AddListReadVar(r);
        const FrameRecord *first = b_.driver->ComCommunication();
        reply_ = ReplyTo(*first);
        b_.driver->DataCom(&reply_, reply_.size());  // the first reply makes the blocks
    }
    bool Run(int batch) {
        NR_HdxSeries &d = *b_.driver;
        for (int i = 0; i < batch; ++i) {
            const FrameRecord *frame = d.ComCommunication();
            Keep(frame);
            if (d.DataCom(&reply_, reply_.size())->var.resultCode != NR_HDX_RESULT_OK) return false;
        }
        return true;
    }
    // The image holds the reply's registers: register k is data bytes 2k, 2k + 1.
    bool ImageHoldsReply() {
        QByteArray out;
        b_.driver->GetRegisterData(5, Text("0"), 1, &out, kReadRegisters);
        for (int k = 0; k < kReadRegisters; ++k) {
            if (static_cast<uint8_t>(out.at(2 * k + 1)) != DataByte(2 * k) ||
                static_cast<uint8_t>(out.at(2 * k)) != DataByte(2 * k + 1))
                return false;
        }
        return true;
    }

  private:
    BenchDriver b_;
    QByteArray reply_;
};

class WriteExchange {
  public:
    WriteExchange() : b_(false, kReadRegisters) {
        write_.requestKey = 7;
        write_.requestSubKey = 1;
        write_.direction = 1;
        write_.area = 5;
        write_.startAddress = 200;
        write_.station = 1;
        write_.count = kWriteRegisters;
        write_.addressText = Text("200");
        write_.data = QByteArray(2 * kWriteRegisters, '\0');
        for (int i = 0; i < write_.data.size(); ++i)
            write_.data[i] = static_cast<char>(DataByte(i));
        b_.driver->AddListWriteVar(write_, 1);
        reply_ = ReplyTo(*b_.driver->ComCommunication());
        b_.driver->DataCom(&reply_, reply_.size());
    }
    bool Run(int batch) {
        NR_HdxSeries &d = *b_.driver;
        for (int i = 0; i < batch; ++i) {
            d.AddListWriteVar(write_, 1);
            const FrameRecord *frame = d.ComCommunication();
            // After five writes in a row the cyclic list has its turn; with
            // none the call sends nothing and the host asks again.
            if (frame == nullptr) frame = d.ComCommunication();
            Keep(frame);
            if (d.DataCom(&reply_, reply_.size())->var.resultCode != NR_HDX_RESULT_OK) return false;
        }
        return d.writeVarList().isEmpty();
    }
    const QByteArray &Data() const { return write_.data; }
    // The image holds the written values.
    bool ImageHoldsWrite() {
        QByteArray out;
        b_.driver->GetRegisterData(5, Text("200"), 1, &out, kWriteRegisters);
        return out.left(2 * kWriteRegisters) == write_.data;
    }

  private:
    BenchDriver b_;
    VarRecord write_{};
    QByteArray reply_;
};

// ---------------------------------------------------------------------------
// The floors.

using Crc = uint16_t (*)(const uint8_t *, uint16_t);

// A read: the request's CRC, the reply's CRC checked, its registers copied
// from the wire's big-endian pairs into an array.
class ReadFloor {
  public:
    explicit ReadFloor(Crc crc) : crc_(crc) {
        request_ = QByteArray::fromHex("01039c40007d");
        AppendCrc(request_);
        reply_ = QByteArray::fromHex("0103fa");
        for (int i = 0; i < 2 * kReadRegisters; ++i) reply_.append(static_cast<char>(DataByte(i)));
        AppendCrc(reply_);
    }
    bool Run(int batch) {
        const uint8_t *q = Bytes(request_);
        const uint8_t *r = Bytes(reply_);
        const auto replyBody = static_cast<uint16_t>(reply_.size() - 2);
        bool ok = true;
        for (int i = 0; i < batch; ++i) {
            const uint16_t qc = crc_(q, 6);
            Keep(qc);
            const uint16_t rc = crc_(r, replyBody);
            ok = ok && r[replyBody] == (rc & 0xFF) && r[replyBody + 1] == (rc >> 8);
            const uint8_t *d = r + 3;
            for (int k = 0; k < kReadRegisters; ++k) {
                words_[k] = static_cast<int16_t>((d[2 * k] << 8) | d[2 * k + 1]);
            }
            Keep(words_);
        }
        return ok;
    }

  private:
    Crc crc_;
    QByteArray request_, reply_;
    int16_t words_[kReadRegisters] = {};
};

// A write: the registers copied from the host's array into the frame, high
// byte first, the frame's CRC, the echo's CRC checked.
class WriteFloor {
  public:
    WriteFloor(Crc crc, const QByteArray &data) : crc_(crc), data_(data) {
        frame_ = QByteArray::fromHex("01109d08007bf6");  // station .. byte count
        frame_.resize(7 + 2 * kWriteRegisters + 2);
        reply_ = QByteArray::fromHex("01109d08007b");
        AppendCrc(reply_);
    }
    bool Run(int batch) {
        auto *f = reinterpret_cast<uint8_t *>(frame_.data());
        const uint8_t *d = Bytes(data_);
        const uint8_t *r = Bytes(reply_);
        bool ok = true;
        for (int i = 0; i < batch; ++i) {
            uint8_t *o = f + 7;
            for (int k = 0; k < kWriteRegisters; ++k) {
                o[2 * k] = d[2 * k + 1];
                o[2 * k + 1] = d[2 * k];
            }
            const uint16_t fc = crc_(f, 7 + 2 * kWriteRegisters);
            f[7 + 2 * kWriteRegisters] = static_cast<uint8_t>(fc);
            f[8 + 2 * kWriteRegisters] = static_cast<uint8_t>(fc >> 8);
            Keep(f);
            const uint16_t rc = crc_(r, 6);
            ok = ok && r[6] == (rc & 0xFF) && r[7] == (rc >> 8);
        }
        return ok;
    }

  private:
    Crc crc_;
    QByteArray data_, frame_, reply_;
};

// ---------------------------------------------------------------------------
// CRC alone, a byte a step against the driver's, over a frame of 255 bytes
// (the longest reply of 125 registers less its CRC).
struct CrcCase {
    const char *name;
    Crc crc;
};

// Slicing-by-4, the other common form, for comparison only: four tables, four
// bytes a step. Table k is the CRC of a byte followed by k zero bytes.
struct Slice4Tables {
    uint16_t t[4][256];
    Slice4Tables() : t{} {
        for (int i = 0; i < 256; ++i) {
            // One byte from the start value 0xFFFF gives 0x00FF ^ t0[byte ^ 0xFF].
            const auto byte = static_cast<uint8_t>(i ^ 0xFF);
            t[0][i] = static_cast<uint16_t>(hdx::ModbusCrc16Bitwise(&byte, 1) ^ 0x00FF);
        }
        for (int k = 1; k < 4; ++k) {
            for (int i = 0; i < 256; ++i) {
                t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
            }
        }
    }
};
const Slice4Tables &Slice4() {
    static const Slice4Tables tables;
    return tables;
}
uint16_t ModbusCrc16Slice4(const uint8_t *p, uint16_t length) {
    const auto &t = Slice4().t;
    uint32_t crc = 0xFFFF;
    uint32_t left = length;
    for (; left >= 4; left -= 4, p += 4) {
        crc = static_cast<uint32_t>(t[3][(crc ^ p[0]) & 0xFF] ^ t[2][((crc >> 8) ^ p[1]) & 0xFF] ^
                                    t[1][p[2]] ^ t[0][p[3]]);
    }
    for (; left > 0; --left, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return static_cast<uint16_t>(crc);
}

// ---------------------------------------------------------------------------
// A panel of many tags over 247 stations: first cycle and host reads.

constexpr int32_t kStations = 247;

class TagRandom {
  public:
    explicit TagRandom(uint64_t seed) : state_(seed) {}
    uint32_t Next(uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state_ >> 33) % bound;
    }

  private:
    uint64_t state_;
};

struct AreaRange {
    uint8_t area;
    int32_t elements;  // addresses drawn below this
    int32_t maxCount;  // counts drawn from 1 to this
};

// The areas a panel polls, weighted by how often tags sit in them.
constexpr AreaRange kTagAreas[] = {
    {5, 10000, 4}, {5, 10000, 1}, {5, 10000, 2}, {1, 20000, 1}, {0, 20000, 1}, {2, 12000, 8},
    {9, 1000, 2},  {8, 1000, 1},  {10, 261, 2},  {6, 256, 1},   {7, 256, 1},   {3, 2048, 1},
    {4, 2048, 1},  {11, 1120, 1}, {12, 8, 1},    {13, 8, 1},
};

QString AddressText(uint8_t area, int32_t element) {
    if (area == 0 || area == 1) return QString::number(element, 8);  // octal bit addresses
    if (area == 10) return QString::number(element + 200);           // area 10 starts at 200
    return QString::number(element);
}

struct TagList {
    std::vector<VarDesc> storage;
    QList<VarDesc *> descs;
};

std::unique_ptr<TagList> MakeTagList(int32_t n) {
    auto list = std::make_unique<TagList>();
    TagRandom random(0x2545F4914F6CDD1Dull);
    list->storage.resize(static_cast<size_t>(n));
    for (VarDesc &desc : list->storage) {
        const AreaRange &range = kTagAreas[random.Next(std::size(kTagAreas))];
        desc.area = range.area;
        desc.station = static_cast<uint8_t>(1 + random.Next(kStations));
        desc.count = static_cast<int32_t>(1 + random.Next(static_cast<uint32_t>(range.maxCount)));
        desc.addressText = AddressText(
            range.area, static_cast<int32_t>(
                            random.Next(static_cast<uint32_t>(range.elements - desc.count + 1))));
        desc.label = Text("tag");
        list->descs.append(&desc);
    }
    return list;
}

struct PanelFigures {
    double cycleNsPerTag = 0;    // rebuild and first cycle
    double rebuildNsPerTag = 0;  // of that, the rebuild
    double readNsPerTag = 0;     // GetRegisterData of one tag, all tags in the tag list's order
    double shuffledReadNsPerTag = 0;  // the same, the tags in a shuffled order
    int exchanges = 0;
    int blocks = 0;
    bool ok = false;
};

// What a host asks GetRegisterData for in multi-station mode: area 10 counts
// 32-bit values there, where a tag counts registers.
int32_t HostCount(const VarDesc &tag) {
    return tag.area == 10 ? (tag.count + 1) / 2 : tag.count;
}

// The replies of one first cycle, in the order the driver asks, made by a twin
// driver beforehand so that the timed cycle does not build them.
std::vector<QByteArray> CycleReplies(const TagList &tags) {
    BenchDriver twin(true, kReadRegisters);
    twin.driver->ReCreatReadVarList(&tags.descs);
    std::vector<QByteArray> replies;
    const int n = twin.driver->readVarList().size();
    for (int i = 0; i < n; ++i) {
        const FrameRecord *frame = twin.driver->ComCommunication();
        if (frame == nullptr) break;
        replies.push_back(ReplyTo(*frame));
        twin.driver->DataCom(&replies.back(), replies.back().size());
    }
    return replies;
}

PanelFigures MeasurePanel(const TagList &tags, const std::vector<QByteArray> &replies,
                          uint32_t seed) {
    PanelFigures f;
    const auto n = static_cast<double>(tags.descs.size());
    BenchDriver b(true, kReadRegisters);
    NR_HdxSeries &d = *b.driver;
    const double t0 = NowNs();
    d.ReCreatReadVarList(&tags.descs);
    const double t1 = NowNs();
    bool ok = d.readVarList().size() == static_cast<int>(replies.size());
    for (size_t i = 0; i < replies.size() && ok; ++i) {
        const FrameRecord *frame = d.ComCommunication();
        ok = frame != nullptr &&
             d.DataCom(&replies[i], replies[i].size())->var.resultCode == NR_HDX_RESULT_OK;
    }
    const double t2 = NowNs();
    f.rebuildNsPerTag = (t1 - t0) / n;
    f.cycleNsPerTag = (t2 - t0) / n;
    f.exchanges = static_cast<int>(replies.size());
    f.blocks = d.image().stations.Size();

    // The host's reads: every tag in the order of its tag list, as a panel
    // refreshes its table, and then in a shuffled order.
    std::vector<const VarDesc *> order(tags.descs.begin(), tags.descs.end());
    QByteArray out;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        const double t3 = NowNs();
        for (const VarDesc *tag : order) {
            ok = ok && d.GetRegisterData(tag->area, tag->addressText, tag->station, &out,
                                         HostCount(*tag)) == 1;
            Keep(out);
        }
        (pass == 0 ? f.readNsPerTag : f.shuffledReadNsPerTag) = (NowNs() - t3) / n;
    }
    // Every element a tag names was read in the cycle: the reads made no block.
    f.ok = ok && d.image().stations.Size() == f.blocks;
    return f;
}

// ---------------------------------------------------------------------------

std::string Machine() {
    std::string cpu = "unknown processor";
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s; %d-bit build, Qt %s, %s", cpu.c_str(),
                  static_cast<int>(8 * sizeof(void *)), QT_VERSION_STR,
#if defined(_WIN32)
                  "Windows (MinGW)"
#else
                  "Linux"
#endif
    );
    return text;
}

std::vector<int> ParseList(const char *text) {
    std::vector<int> v;
    for (const char *p = text; *p;) {
        v.push_back(std::atoi(p));
        const char *comma = std::strchr(p, ',');
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 400;
    int batch = 100;
    int cycles = 3;
    std::vector<int> panels = {1000, 100000};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--batch") == 0) batch = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--tags") == 0) panels = ParseList(argv[i + 1]);
    }
    std::printf("exchange_floor: %s\n", Machine().c_str());
    std::printf("%d rounds of %d operations a case, cases in a random order each round\n\n", rounds,
                batch);

    ReadExchange readSingle(false), readMulti(true);
    WriteExchange write;
    ReadFloor readTable(&hdx::ModbusCrc16ByteTable), readFast(&hdx::ModbusCrc16);
    WriteFloor writeTable(&hdx::ModbusCrc16ByteTable, write.Data()),
        writeFast(&hdx::ModbusCrc16, write.Data());
    QByteArray frame255(255, '\0');
    for (int i = 0; i < frame255.size(); ++i) frame255[i] = static_cast<char>(DataByte(7 * i));
    const CrcCase crcs[] = {{"CRC 255 bytes, one table", &hdx::ModbusCrc16ByteTable},
                            {"CRC 255 bytes, driver's (slicing-by-8)", &hdx::ModbusCrc16},
                            {"CRC 255 bytes, slicing-by-4", &ModbusCrc16Slice4}};
    if (ModbusCrc16Slice4(Bytes(frame255), 255) != hdx::ModbusCrc16(Bytes(frame255), 255)) {
        std::fprintf(stderr, "slicing-by-4 differs from the driver's CRC\n");
        return 1;
    }

    std::vector<Case> cases;
    cases.push_back({"read 125, one station", [&](int n) { return readSingle.Run(n); }, {}});
    cases.push_back({"read 125, multi-station", [&](int n) { return readMulti.Run(n); }, {}});
    cases.push_back({"write 123", [&](int n) { return write.Run(n); }, {}});
    cases.push_back({"read floor, table CRC", [&](int n) { return readTable.Run(n); }, {}});
    cases.push_back({"read floor, fast CRC", [&](int n) { return readFast.Run(n); }, {}});
    cases.push_back({"write floor, table CRC", [&](int n) { return writeTable.Run(n); }, {}});
    cases.push_back({"write floor, fast CRC", [&](int n) { return writeFast.Run(n); }, {}});
    for (const CrcCase &c : crcs) {
        const Crc crc = c.crc;
        cases.push_back({c.name,
                         [&frame255, crc](int n) {
                             for (int i = 0; i < n; ++i) {
                                 const uint16_t v = crc(Bytes(frame255), 255);
                                 Keep(v);
                             }
                             return true;
                         },
                         {}});
    }

    // Warm-up round, then the timed rounds.
    bool ok = true;
    for (Case &c : cases) ok = c.run(batch) && ok;
    std::mt19937 random(20261230);
    std::vector<size_t> order(cases.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int round = 0; round < rounds && ok; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i : order) {
            Case &c = cases[i];
            const double t0 = NowNs();
            const bool good = c.run(batch);
            const double t1 = NowNs();
            if (!good) {
                std::fprintf(stderr, "%s: the driver gave a wrong answer\n", c.name.c_str());
                ok = false;
                break;
            }
            c.nsPerOp.push_back((t1 - t0) / batch);
        }
    }
    ok = ok && readSingle.ImageHoldsReply() && readMulti.ImageHoldsReply() &&
         write.ImageHoldsWrite();
    if (!ok) {
        std::fprintf(stderr, "exchange_floor: a case failed its check\n");
        return 1;
    }

    std::printf("| case | median ns | min batch | max batch |\n|---|---:|---:|---:|\n");
    std::vector<double> median;
    for (const Case &c : cases) {
        median.push_back(Median(c.nsPerOp));
        std::printf("| %s | %.1f | %.1f | %.1f |\n", c.name.c_str(), median.back(),
                    *std::min_element(c.nsPerOp.begin(), c.nsPerOp.end()),
                    *std::max_element(c.nsPerOp.begin(), c.nsPerOp.end()));
    }
    enum {
        kReadSingle,
        kReadMulti,
        kWrite,
        kReadTable,
        kReadFast,
        kWriteTable,
        kWriteFast,
        kCrcTable,
        kCrcFast,
        kCrcSlice4
    };
    struct Ratio {
        const char *name;
        int driver, floor;
        double goal;
    };
    const Ratio ratios[] = {
        {"read 125, one station / fast floor", kReadSingle, kReadFast, 2.5},
        {"read 125, multi-station / fast floor", kReadMulti, kReadFast, 3.5},
        {"write 123 / fast floor", kWrite, kWriteFast, 3.0},
        {"read 125, one station / table floor", kReadSingle, kReadTable, 0},
        {"read 125, multi-station / table floor", kReadMulti, kReadTable, 0},
        {"write 123 / table floor", kWrite, kWriteTable, 0},
        {"table floor / fast floor, read", kReadTable, kReadFast, 0},
        {"one-table CRC / driver's CRC, 255 bytes", kCrcTable, kCrcFast, 0},
        {"slicing-by-4 / driver's CRC, 255 bytes", kCrcSlice4, kCrcFast, 0},
    };
    std::printf("\n| ratio | value | goal |\n|---|---:|---:|\n");
    for (const Ratio &r : ratios) {
        const double value = median[r.driver] / median[r.floor];
        if (r.goal > 0) {
            std::printf("| %s | %.2f | %.1f%s |\n", r.name, value, r.goal,
                        value <= r.goal ? "" : " (missed)");
        } else {
            std::printf("| %s | %.2f | |\n", r.name, value);
        }
    }

    std::printf("\nFirst cycle and host reads, %d stations, %d rounds (median):\n\n", kStations,
                cycles);
    std::printf(
        "| tags | read blocks | station blocks | rebuild and first cycle, ns a tag | of it the "
        "rebuild | host read, ns a tag | the tags shuffled "
        "|\n|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const int tags : panels) {
        const std::unique_ptr<TagList> list = MakeTagList(tags);
        const std::vector<QByteArray> replies = CycleReplies(*list);
        std::vector<double> cycle, rebuild, read, shuffled;
        PanelFigures f;
        for (int c = 0; c < cycles; ++c) {
            f = MeasurePanel(*list, replies, static_cast<uint32_t>(c + 1));
            if (!f.ok) {
                std::fprintf(stderr, "%d tags: a reply was refused or a read made a block\n", tags);
                return 1;
            }
            cycle.push_back(f.cycleNsPerTag);
            rebuild.push_back(f.rebuildNsPerTag);
            read.push_back(f.readNsPerTag);
            shuffled.push_back(f.shuffledReadNsPerTag);
        }
        std::printf("| %d | %d | %d | %.0f | %.0f | %.0f | %.0f |\n", tags, f.exchanges, f.blocks,
                    Median(cycle), Median(rebuild), Median(read), Median(shuffled));
    }
    return 0;
}
