// The host's calls in any order: registrations, reads and writes of the
// image, read list rebuilds and settings changes, interleaved with
// exchanges answered well or badly.
#include <memory>
#include <vector>

#include "core/driver.h"
#include "framing/area_map.h"
#include "fuzz_draw.h"
#include "varlists/address.h"

namespace {

// Turns the fuzzer's bytes into up to 64 calls on one driver and checks that results keep to their
// bounds. The first bytes become settings; after that each step draws a number that picks a case
// of the switch, and the case draws its own arguments. The driver lives through all the steps, so
// a case meets whatever state earlier ones left. The cases also share the last drawn settings,
// which shape later records and counts, and a flag telling whether the driver currently has them.
enum Call : int {
    kSettings,
    kReadVar,
    kWriteVar,
    kOnceReadVar,
    kGetRegisters,
    kSetRegisters,
    kRebuild,
    kExchange,
    kParse,
    kDropSettings,
    kFlash,
    // Must stay last: the step draw runs from 0 to kCallCount - 1, now 0 to 10, so a call placed
    // after it would not be drawn.
    kCallCount
};

// Largest output a read may ask for: a whole address space of bits, words,
// or area 10's values.
int64_t LargestOutput(int32_t count) {
    // Four bytes for each unit asked for, widened before multiplying because a count above
    // 536870911 would overflow 32 bits. Zero or a negative count allows no output.
    return count > 0 ? 4 * static_cast<int64_t>(count) : 0;
}

void Exchange(FuzzedDataProvider &in, NR_HdxSeries &driver) {
    const FrameRecord *frame = driver.ComCommunication();
    if (frame == nullptr) return;
    HDX_FUZZ_CHECK(frame->frameLength == frame->frame.size());
    // A copy, so the reply and its length are both drawn from the frame as sent, whatever later
    // becomes of the driver's own record.
    const FrameRecord sent = *frame;
    const QByteArray reply = hdx_fuzz::DrawReply(in, sent);
    const ComResult *result = driver.DataCom(&reply, hdx_fuzz::DrawReplyLength(in, reply, sent));
    HDX_FUZZ_CHECK(result != nullptr);
    HDX_FUZZ_CHECK(hdx_fuzz::IsKnownResultCode(result->var.resultCode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Built anew for each input, so a failing input replays without the ones before it.
    auto driver = std::make_unique<NR_HdxSeries>();
    ComInfo info{};
    hdx_fuzz::DrawSettings(in, info);
    driver->SetComInfo(&info);
    bool settingsHeld = true;

    // Stops when the bytes run out, because an empty provider returns the lowest value of a range
    // and each further step would be kSettings.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, kCallCount - 1)) {
            case kSettings:
                hdx_fuzz::DrawSettings(in, info);
                driver->SetComInfo(&info);
                settingsHeld = true;
                break;
            case kDropSettings:
                driver->SetComInfo(nullptr);
                // Only the driver loses its settings; info keeps the last drawn values, and the
                // other cases go on drawing from them.
                settingsHeld = false;
                break;
            case kReadVar:
                driver->AddListReadVar(hdx_fuzz::DrawRecord(in, info));
                break;
            case kWriteVar: {
                const int32_t mode = in.ConsumeIntegralInRange<int32_t>(-1, 2);
                const int32_t before = driver->writeVarList().size();
                const int32_t after = driver->AddListWriteVar(hdx_fuzz::DrawRecord(in, info), mode);
                // The result is held to the list's length: with 3 writes waiting, a call may leave
                // 3 or 4, but neither drop one nor add two.
                HDX_FUZZ_CHECK(after >= before && after <= before + 1);
                break;
            }
            case kOnceReadVar: {
                VarRecord record = hdx_fuzz::DrawRecord(in, info);
                if (!settingsHeld) break;  // the checking path reads the settings
                const int32_t mode = in.ConsumeIntegralInRange<int32_t>(-1, 2);
                // Counts the driver cuts into pieces are kept to a few while
                // fuzzing (fuzz_draw.h); an unchecked record is not cut.
                if (mode != 1) {
                    record.count =
                        hdx_fuzz::FoldRead(record.area, record.count, info.maxUnitsPerRequest);
                }
                driver->AddListOnceReadVar(record, mode);
                break;
            }
            case kGetRegisters: {
                // About half the draws stay near the valid areas, 0 to 13; the others take any
                // 32-bit number.
                const auto area = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 15)
                                                   : in.ConsumeIntegral<uint32_t>();
                const QString text = hdx_fuzz::DrawAddressText(in);
                const int32_t station = hdx_fuzz::DrawStation(in);
                // Single-station arrays hold at most 20 000 bits, so a folded
                // count still runs past the end of any area.
                const int64_t foldAbove = info.multiStation != 0 ? 256 : 32768;
                const int32_t count = hdx_fuzz::FoldUnits(
                    hdx_fuzz::DrawCount(in), foldAbove,
                    hdx::MaxHostUnits(hdx_fuzz::UnitOf(static_cast<int64_t>(area))));
                // Starts with up to 16 bytes already in place, so the checks below also cover an
                // output that was not empty.
                QByteArray output(in.ConsumeIntegralInRange<int>(0, 16), '\x5a');
                const int before = output.size();
                const int32_t result = driver->GetRegisterData(area, text, station, &output, count);
                HDX_FUZZ_CHECK(result == 0 || result == 1);
                HDX_FUZZ_CHECK(output.size() >= before);
                // With 16 bytes before, a count of 3 allows 16 and a count of 8 allows 32. A count
                // of zero or less must leave the size as it was.
                HDX_FUZZ_CHECK(output.size() <= std::max<int64_t>(before, LargestOutput(count)));
                break;
            }
            case kSetRegisters: {
                const auto area = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 15)
                                                   : in.ConsumeIntegral<uint32_t>();
                const QString text = hdx_fuzz::DrawAddressText(in);
                const int32_t station = hdx_fuzz::DrawStation(in);
                int32_t count = hdx_fuzz::DrawCount(in);
                if (info.writeMode == 2) {
                    count = hdx_fuzz::FoldWrite(area, count, info.maxUnitsPerRequest);
                }
                // Drawn independently of count, so the values may be too short or too long for the
                // units named.
                const QByteArray values = hdx_fuzz::DrawBytes(in, 300);
                const int32_t key = in.ConsumeIntegralInRange<int32_t>(0, 12);
                driver->SetRegisterData(QStringLiteral("w"), area, text, station, values, count,
                                        key, 0);
                break;
            }
            case kRebuild: {
                const int n = in.ConsumeIntegralInRange<int>(0, 8);
                // Sized once and not grown afterwards, since the list holds pointers to these
                // elements and a reallocation would leave them dangling.
                std::vector<VarDesc> descs(static_cast<size_t>(n));
                QList<VarDesc *> list;
                for (VarDesc &desc : descs) {
                    desc.area = in.ConsumeIntegralInRange<uint8_t>(0, 15);
                    desc.station = in.ConsumeIntegral<uint8_t>();
                    desc.addressText = hdx_fuzz::DrawAddressText(in);
                    desc.count = hdx_fuzz::FoldRead(desc.area, hdx_fuzz::DrawCount(in),
                                                    info.maxUnitsPerRequest);
                    // One entry in 16 is null, and so is each entry drawn after the bytes run out,
                    // as the draw then gives 0.
                    list.append(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &desc);
                }
                driver->ReCreatReadVarList(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr
                                                                                      : &list);
                break;
            }
            case kExchange:
                Exchange(in, *driver);
                break;
            case kParse: {
                const auto area = in.ConsumeIntegral<uint32_t>();
                const int32_t address = hdx::ParseAddress(area, hdx_fuzz::DrawAddressText(in));
                // An area above 13 must give address 0 whatever the text; for 0 to 13 any result
                // passes.
                HDX_FUZZ_CHECK(area <= 13 || address == 0);
                break;
            }
            case kFlash:
                driver->FlashLocalRegister(in.ConsumeIntegral<int32_t>(),
                                           in.ConsumeIntegral<int32_t>(),
                                           in.ConsumeIntegral<int32_t>());
                // The flag must read 1 whatever the three numbers and the earlier steps were, even
                // with the settings dropped.
                HDX_FUZZ_CHECK(driver->QueryFinishFlag() == 1);
                break;
        }
    }
    return 0;
}
