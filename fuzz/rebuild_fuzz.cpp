// The read list rebuild over random variable lists: blocks must fit one
// request, carry the right station, and cover every unit asked for.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "core/driver.h"
#include "framing/area_map.h"
#include "fuzz_draw.h"
#include "varlists/address.h"
#include "varlists/pieces.h"
#include "varlists/rebuild.h"

namespace {

using Key = std::pair<int32_t, int32_t>;  // (area, station)

// Every unit a valid variable names, in the units blocks count (bits,
// registers, 32-bit values), when the total stays small enough to list.
// Units count modulo 2^32, as the blocks' 32-bit start addresses do: a
// variable at the top of the number range continues at its bottom, which
// names the same Modbus addresses.
bool WantedUnits(const QList<VarDesc *> &descs, const hdx::RebuildSettings &s,
                 std::map<Key, std::set<uint32_t>> &wanted) {
    int64_t total = 0;
    for (const VarDesc *desc : descs) {
        if (desc == nullptr) continue;
        const hdx::AreaInfo *info = hdx::FindArea(desc->area);
        if (info == nullptr) continue;
        const int32_t start = hdx::ParseAddress(desc->area, desc->addressText);
        if (start < 0 || desc->count > hdx::MaxHostUnits(info->unit)) continue;
        int64_t n = desc->count;
        if (info->unit == hdx::Unit::DWord) n = (n + 1) / 2;
        if (n <= 0) continue;
        total += n;
        if (total > 20000) return false;
        const Key key{desc->area, s.multiStation ? desc->station : s.defaultStation};
        for (int64_t u = 0; u < n; ++u) wanted[key].insert(static_cast<uint32_t>(start + u));
    }
    return true;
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
        desc.count = hdx_fuzz::DrawCount(in);
        list.append(in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : &desc);
    }

    const std::vector<VarRecord> blocks = hdx::BuildReadBlocks(list, settings);
    const int64_t m = hdx::UnitsPerRequest(settings.maxUnitsPerRequest);
    std::map<Key, std::vector<std::pair<uint32_t, int64_t>>> covered;  // first unit, length
    for (const VarRecord &b : blocks) {
        const hdx::AreaInfo *info = hdx::FindArea(b.area);
        HDX_FUZZ_CHECK(info != nullptr);
        HDX_FUZZ_CHECK(b.direction == 0 && b.requestKey == 0 && b.requestSubKey == -1);
        HDX_FUZZ_CHECK(b.relayMode == settings.relayMode && b.linkId == settings.linkId);
        if (!settings.multiStation) HDX_FUZZ_CHECK(b.station == settings.defaultStation);
        if (info->unit == hdx::Unit::Bit) {
            HDX_FUZZ_CHECK(b.startAddress % 8 == 0);
            HDX_FUZZ_CHECK(b.count <= m + 1);  // whole bytes of at most M * 8 bits
            covered[{b.area, b.station}].emplace_back(b.startAddress, 8 * int64_t{b.count});
        } else {
            HDX_FUZZ_CHECK(b.count <= m);
            covered[{b.area, b.station}].emplace_back(b.startAddress, int64_t{b.count});
        }
    }

    std::map<Key, std::set<uint32_t>> wanted;
    if (WantedUnits(list, settings, wanted)) {
        for (const auto &entry : wanted) {
            // Units not yet found in a block; each block strikes off its own.
            std::set<uint32_t> open = entry.second;
            auto strike = [&open](int64_t first, int64_t end) {  // [first, end) within 2^32
                auto it = open.lower_bound(static_cast<uint32_t>(first));
                while (it != open.end() && *it < end) it = open.erase(it);
            };
            for (const auto &span : covered[entry.first]) {
                const int64_t end = int64_t{span.first} + span.second;
                strike(span.first, std::min<int64_t>(end, int64_t{1} << 32));
                if (end > (int64_t{1} << 32)) strike(0, end - (int64_t{1} << 32));
            }
            HDX_FUZZ_CHECK(open.empty());
        }
    }

    // The same list through the driver: ReadVarList holds exactly the blocks.
    auto driver = std::make_unique<NR_HdxSeries>();
    ComInfo info{};
    info.maxUnitsPerRequest = settings.maxUnitsPerRequest;
    info.multiStation = settings.multiStation ? 1 : 0;
    info.defaultStation = settings.defaultStation;
    info.relayMode = settings.relayMode;
    info.localLinkId = settings.linkId;
    driver->SetComInfo(&info);
    const int32_t result = driver->ReCreatReadVarList(&list);
    HDX_FUZZ_CHECK(driver->readVarList().size() == static_cast<int>(blocks.size()));
    HDX_FUZZ_CHECK(result == (settings.multiStation ? static_cast<int32_t>(blocks.size()) : 0));
    return 0;
}
