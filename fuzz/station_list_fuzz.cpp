// Arbitrary station list files for KQ_LoadExtConfig on a window between guard pages
// (caller-window open, every station present): no access outside the window or the
// loader's buffers, the table consistent with what was configured, every file closed;
// and check_station_list on the same path says exactly what the loader configured.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CardState.h"
#include "FuzzFile.h"
#include "GuardedWindow.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"
#include "WindowLayout.h"
#include "bus/StationTable.h"
#include "config/IniReader.h"
#include "io/OutputShadow.h"

using namespace tarsa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::GuardedWindow window(layout::kWindowSize);
    std::memset(window.data(), 0, window.size());
    if (KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, window.base()) != TARSA_OK) std::abort();
    tarsa::DefaultCard().stationTable = {};
    for (auto& present : tarsa::DefaultCard().stationTable.present) present = 1;
    tarsa::DefaultCard().outputShadow.word[3][1] = 0xBEEF;

    fuzz::WriteFile(data, size);
    // The last byte of the input chooses whether the path carries one stray character,
    // which the loader drops.
    char path[96];
    std::snprintf(path, sizeof(path), "%s%s", fuzz::FilePath(),
                  size != 0 && (data[size - 1] & 1) ? "~" : "");
    if (KQ_LoadExtConfig(path) != TARSA_OK) std::abort();

    if (tarsa::DefaultCard().iniReader.file != nullptr) std::abort();
    if (tarsa::DefaultCard().outputShadow.word[3][1] != 0) std::abort();
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        const bool configured = (tarsa::DefaultCard().stationTable.configuredMask >> s) & 1U;
        const uint8_t control = window.data()[layout::StationBase(s) + layout::station::kControl];
        // Enabled exactly when configured, with the recorded baud code.
        if (configured != ((control & layout::station::kEnableBit) != 0)) std::abort();
        if (configured && tarsa::DefaultCard().stationTable.baudCode[s] != ((control >> 1) & 3))
            std::abort();
        if (tarsa::DefaultCard().stationTable.baudCode[s] > 3) std::abort();
    }
    // The report's stations, a later one for a station standing, are the window's.
    const tarsa300::StationListReport report = tarsa300::check_station_list(path);
    uint16_t reported = 0;
    uint8_t input[layout::kStationCount] = {}, output[layout::kStationCount] = {};
    for (const auto& station : report.stations) {
        if (station.station < 0 || station.station >= static_cast<int>(layout::kStationCount))
            std::abort();
        reported = static_cast<uint16_t>(reported | (1U << station.station));
        input[station.station] = static_cast<uint8_t>(station.input_length);
        output[station.station] = static_cast<uint8_t>(station.output_length);
    }
    if (reported != tarsa::DefaultCard().stationTable.configuredMask) std::abort();
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (((reported >> s) & 1U) == 0) continue;
        const uint8_t* area = window.data() + layout::StationBase(s);
        if (area[layout::station::kInputLength] != input[s] ||
            area[layout::station::kOutputLength] != output[s])
            std::abort();
    }
    for (const auto& finding : report.findings)
        if (finding.text.empty() || finding.line < 0) std::abort();
    fuzz::CheckNoDescriptorLeak();
    return 0;
}
