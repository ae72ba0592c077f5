// A fresh driver object with its own ComInfo, and builders for the records
// the variable-list tests hand it.
#pragma once

#include <QtCore/QString>
#include <memory>

#include "NR_HdxSeries.h"
#include "core/driver.h"

namespace hdx_test {

inline QString Text(const char *s) {
    return QString::fromLatin1(s);
}

struct DriverUnderTest {
    std::unique_ptr<NR_HdxSeries> driver = std::make_unique<NR_HdxSeries>();
    ComInfo info{};

    explicit DriverUnderTest(int32_t maxUnits = 4, bool multiStation = false) {
        info.maxUnitsPerRequest = maxUnits;
        info.defaultStation = 1;
        info.multiStation = multiStation ? 1 : 0;
        driver->SetComInfo(&info);
    }
    NR_HdxSeries *operator->() { return driver.get(); }
};

// A request naming area, address text, station and count; the numeric start
// is left at `start` for the paths that take the record as it is.
inline VarRecord Var(int32_t area, const char *text, int32_t station, int32_t count,
                     int32_t key = 0, int32_t subKey = 0, int32_t start = 0) {
    VarRecord r{};
    r.requestKey = key;
    r.requestSubKey = subKey;
    r.area = area;
    r.addressText = Text(text);
    r.label = Text("label");
    r.station = station;
    r.count = count;
    r.startAddress = start;
    return r;
}

}  // namespace hdx_test

#include <QtCore/QList>
#include <vector>

#include "framing/checksums.h"

namespace hdx_test {

// The host's VarDesc list: the records it points to live as long as the list.
class DescList {
  public:
    void Add(int32_t area, int32_t station, const char *text, int32_t count,
             const char *label = "") {
        auto desc = std::make_unique<VarDesc>();
        desc->area = static_cast<uint8_t>(area);
        desc->station = static_cast<uint8_t>(station);
        desc->addressText = Text(text);
        desc->label = Text(label);
        desc->count = count;
        list_.append(desc.get());
        owned_.push_back(std::move(desc));
    }
    const QList<VarDesc *> &List() const { return list_; }

  private:
    std::vector<std::unique_ptr<VarDesc>> owned_;
    QList<VarDesc *> list_;
};

// Bytes followed by their CRC-16/MODBUS, low byte first: a well-formed reply.
inline QByteArray WithCrc(QByteArray bytes) {
    const uint16_t crc = hdx::ModbusCrc16(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                          static_cast<uint16_t>(bytes.size()));
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

}  // namespace hdx_test
