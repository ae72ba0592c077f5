// plcsim's state file: any bytes as the file, for a run of stations 1 and 2 with the
// seed pattern. A file that is refused says so and hands back no cells; one that is
// taken names only cells of the stations and stores of the run, each with a content
// its cell holds, and is put in place as the host's writes.
#include <string>
#include <vector>

#include "controller.h"
#include "plant.h"
#include "state_file.h"
#include "tool_input.h"

namespace {
constexpr int kDWordCount = 261;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static hdx_fuzz::InputFile input;
    static const std::vector<int> stations{1, 2};
    static plcsim::Controller controller(stations, kDWordCount);
    static const plcsim::Layout layout = plcsim::RunLayout(stations, kDWordCount, nullptr);
    input.Write(data, size);
    plcsim::WrittenCells cells;
    cells[1][plcsim::Cell{plcsim::Store::Coils, 0}] = 1;  // what a refusal must clear
    bool exists = false;
    std::string error;
    if (!plcsim::LoadState(input.pathText(), layout, controller, &cells, &exists, &error)) {
        HDX_FUZZ_CHECK(exists && cells.empty());
        HDX_FUZZ_CHECK(error.rfind(input.pathText() + ": ", 0) == 0);
        return 0;
    }
    HDX_FUZZ_CHECK(exists);
    for (const auto &station : cells) {
        HDX_FUZZ_CHECK(station.first == 1 || station.first == 2);
        for (const auto &cell : station.second) {
            const plcsim::Store store = cell.first.store;
            const uint32_t cells = store == plcsim::Store::DWords
                                       ? static_cast<uint32_t>(kDWordCount)
                                       : static_cast<uint32_t>(plcsim::kAddressSpace);
            const uint32_t largest = store == plcsim::Store::Coils       ? 1u
                                     : store == plcsim::Store::Registers ? 0xFFFFu
                                                                         : 0xFFFFFFFFu;
            HDX_FUZZ_CHECK(cell.first.address < cells && cell.second <= largest);
        }
    }
    plcsim::Plant plant(controller, nullptr, 0);
    plant.Restore(cells);
    return 0;
}
