// The read list rebuild over random variable lists: blocks must fit one
// request, carry the right station, and cover every unit asked for.
#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/driver.h"
#include "framing/area_map.h"
#include "fuzz_draw.h"
#include "varlists/address.h"
#include "varlists/pieces.h"
#include "varlists/rebuild.h"

namespace {

using Key = std::pair<int32_t, int32_t>;   // (area, station)
using Span = std::pair<int64_t, int64_t>;  // [first, end) of units, within 0 to 2^32
constexpr int64_t kWrap = int64_t{1} << 32;

// Units count modulo 2^32, as the blocks' 32-bit start addresses do: a span
// that runs past the top of the number range continues at its bottom, which
// names the same Modbus addresses.
void AddSpan(std::vector<Span> &spans, int64_t first, int64_t length) {
    if (length <= 0) return;
    const int64_t lo = first & (kWrap - 1);
    const int64_t end = lo + length;
    spans.emplace_back(lo, std::min(end, kWrap));
    if (end > kWrap) spans.emplace_back(0, end - kWrap);
}

// Every unit a valid variable names, as spans in the units blocks count
// (bits, registers, 32-bit values).
std::map<Key, std::vector<Span>> WantedSpans(const QList<VarDesc *> &descs,
                                             const hdx::RebuildSettings &s) {
    std::map<Key, std::vector<Span>> wanted;
    for (const VarDesc *desc : descs) {
        if (desc == nullptr) continue;
        const hdx::AreaInfo *info = hdx::FindArea(desc->area);
        if (info == nullptr) continue;
        const int32_t start = hdx::ParseAddress(desc->area, desc->addressText);
        if (start < 0 || desc->count > hdx::MaxHostUnits(info->unit)) continue;
        int64_t n = desc->count;
        if (info->unit == hdx::Unit::DWord) n = (n + 1) / 2;
        const Key key{desc->area, s.multiStation ? desc->station : s.defaultStation};
        AddSpan(wanted[key], start, n);
    }
    return wanted;
}

// The union of `spans`, sorted, with touching spans joined.
std::vector<Span> Union(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end());
    std::vector<Span> out;
    for (const Span &s : spans) {
        if (!out.empty() && s.first <= out.back().second) {
            out.back().second = std::max(out.back().second, s.second);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// Whether `span` lies inside one span of the union `covered`.
bool Covers(const std::vector<Span> &covered, const Span &span) {
    auto after = std::upper_bound(covered.begin(), covered.end(), Span{span.first, kWrap});
    if (after == covered.begin()) return false;
    const Span &holder = *(after - 1);
    return holder.first <= span.first && span.second <= holder.second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    hdx::RebuildSettings settings{};
    settings.maxUnitsPerRequest = hdx_fuzz::DrawMaxUnits(in);
    settings.multiStation = in.ConsumeBool();
    settings.defaultStation = in.ConsumeIntegral<uint8_t>();
    settings.relayMode = in.ConsumeIntegralInRange<int32_t>(0, 1);
    settings.linkId = in.ConsumeIntegralInRange<int32_t>(0, 2);

    const int n = in.ConsumeIntegralInRange<int>(0, 48);
    std::vector<VarDesc> descs(static_cast<size_t>(n));
    QList<VarDesc *> list;
    for (VarDesc &desc : descs) {
        desc.area = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 13)
                                     : in.ConsumeIntegral<uint8_t>();
        desc.station = in.ConsumeIntegralInRange<uint8_t>(0, 3);
        desc.addressText = hdx_fuzz::DrawAddressText(in);
        desc.label = QStringLiteral("v");
        desc.count =
            hdx_fuzz::FoldRead(desc.area, hdx_fuzz::DrawCount(in), settings.maxUnitsPerRequest);
        list.append(in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : &desc);
    }

    // The list through the driver, as a host hands it over: the checks below
    // run on the ReadVarList the driver will poll.
    ComInfo comInfo{};
    comInfo.maxUnitsPerRequest = settings.maxUnitsPerRequest;
    comInfo.multiStation = settings.multiStation ? 1 : 0;
    comInfo.defaultStation = settings.defaultStation;
    comInfo.relayMode = settings.relayMode;
    comInfo.localLinkId = settings.linkId;
    auto driver = std::make_unique<NR_HdxSeries>();
    driver->SetComInfo(&comInfo);
    const int32_t result = driver->ReCreatReadVarList(&list);
    const QList<VarRecord> &blocks = driver->readVarList();
    HDX_FUZZ_CHECK(result == (settings.multiStation ? static_cast<int32_t>(blocks.size()) : 0));

    const int64_t m = hdx::UnitsPerRequest(settings.maxUnitsPerRequest);
    std::map<Key, std::vector<Span>> covered;
    for (const VarRecord &b : blocks) {
        const hdx::AreaInfo *info = hdx::FindArea(b.area);
        HDX_FUZZ_CHECK(info != nullptr);
        HDX_FUZZ_CHECK(b.direction == 0 && b.requestKey == 0 && b.requestSubKey == -1);
        HDX_FUZZ_CHECK(b.relayMode == settings.relayMode && b.linkId == settings.linkId);
        if (!settings.multiStation) HDX_FUZZ_CHECK(b.station == settings.defaultStation);
        if (info->unit == hdx::Unit::Bit) {
            HDX_FUZZ_CHECK(b.startAddress % 8 == 0);
            HDX_FUZZ_CHECK(b.count <= m + 1);  // whole bytes of at most M * 8 bits
            AddSpan(covered[{b.area, b.station}], static_cast<uint32_t>(b.startAddress),
                    8 * int64_t{b.count});
        } else {
            HDX_FUZZ_CHECK(b.count <= m);
            AddSpan(covered[{b.area, b.station}], static_cast<uint32_t>(b.startAddress),
                    int64_t{b.count});
        }
    }

    // Every unit asked for lies in a block of its area and station.
    for (const auto &entry : WantedSpans(list, settings)) {
        const std::vector<Span> blockUnion = Union(covered[entry.first]);
        for (const Span &span : entry.second) HDX_FUZZ_CHECK(Covers(blockUnion, span));
    }

    return 0;
}
