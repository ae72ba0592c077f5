// plcsim's memory file: any bytes as the file. A file that is refused says so with a
// message naming the file; one that is taken lays its values inside the stores, and
// its stations are set up and its signals run for a few seconds of the plant's clock,
// under the sanitizers' watch of every conversion a signal's value goes through.
#include <string>
#include <vector>

#include "controller.h"
#include "memory_file.h"
#include "plant.h"
#include "tool_input.h"

namespace {

constexpr int kDWordCount = 261;  // plcsim's default area-10 store
// Stations a taken file may set up per input: each holds whole coil and register
// spaces, and a file of hundreds of stations runs the same code as one of a few.
constexpr size_t kStationsRun = 2;
constexpr int64_t kTicksRun = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hdx_fuzz::InputFile input;
    input.Write(data, size);
    plcsim::MemoryFile file;
    std::string error;
    if (!plcsim::LoadMemoryFile(input.pathText(), kDWordCount, &file, &error)) {
        HDX_FUZZ_CHECK(error.rfind(input.pathText() + ": ", 0) == 0);
        return 0;
    }
    std::vector<int> stations;
    for (const plcsim::FileStation &station : file.stations) {
        HDX_FUZZ_CHECK(station.station >= 1 && station.station <= 247);
        for (const plcsim::FileValue &value : station.values) {
            const uint64_t end = value.address + static_cast<uint64_t>(value.initial.size()) *
                                                     value.CellsPerElement();
            const uint64_t limit = value.store == plcsim::Store::DWords
                                       ? static_cast<uint64_t>(kDWordCount)
                                       : static_cast<uint64_t>(plcsim::kAddressSpace);
            HDX_FUZZ_CHECK(!value.initial.empty() && end <= limit);
        }
        stations.push_back(station.station);
    }
    (void)plcsim::LayoutText(file);
    if (stations.empty() || stations.size() > kStationsRun) return 0;

    plcsim::Controller controller(stations, kDWordCount);
    HDX_FUZZ_CHECK(controller.Ready());
    plcsim::Plant plant(controller, &file, 0);
    plant.Start();
    plant.AdvanceTo(kTicksRun);
    return 0;
}
