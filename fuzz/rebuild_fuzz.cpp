// The read list rebuild over random variable lists: blocks must fit one
// request, carry the right station, and cover every unit asked for.
#include <vector>

#include "core/driver.h"
#include "fuzz_draw.h"
#include "read_block_checks.h"
#include "varlists/rebuild.h"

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

    // The list through the driver, as a host hands it over: the checks run
    // on the ReadVarList the driver will poll. One driver serves every input
    // (building one clears its whole image); it is left with an empty list,
    // so each input starts from the same state.
    static NR_HdxSeries driver;
    ComInfo comInfo{};
    comInfo.maxUnitsPerRequest = settings.maxUnitsPerRequest;
    comInfo.multiStation = settings.multiStation ? 1 : 0;
    comInfo.defaultStation = settings.defaultStation;
    comInfo.relayMode = settings.relayMode;
    comInfo.localLinkId = settings.linkId;
    driver.SetComInfo(&comInfo);
    const int32_t result = driver.ReCreatReadVarList(&list);
    const QList<VarRecord> &blocks = driver.readVarList();
    HDX_FUZZ_CHECK(result == (settings.multiStation ? static_cast<int32_t>(blocks.size()) : 0));

    hdx_fuzz::CheckReadBlocks(list, settings, blocks);
    driver.ReCreatReadVarList(nullptr);
    HDX_FUZZ_CHECK(driver.readVarList().isEmpty());
    driver.SetComInfo(nullptr);
    return 0;
}
