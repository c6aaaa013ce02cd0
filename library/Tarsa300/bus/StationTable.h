// The library's per-station bookkeeping of the first-generation bus.
#pragma once

#include <cstdint>

#include "WindowLayout.h"

namespace tarsa::bus {

struct StationTable {
    uint16_t configuredMask;                       // bit s = station s configured
    uint16_t outputLength[layout::kStationCount];  // output bytes of station s
    uint8_t baudCode[layout::kStationCount];       // 0 = 0.5, 1 = 1, 2 = 1.5, 3 = 2 Mbit/s
    uint8_t present[layout::kStationCount];        // 1 = answered at the standard bring-up
    // What the standard bring-up's presence test read: bit s = station s's flag byte
    // was read, into presenceFlag[s]. Cleared with `present`.
    uint16_t presenceTested;
    uint8_t presenceFlag[layout::kStationCount];
    uint8_t mailboxToggle[layout::kStationCount];  // toggle of the last mailbox request
};

}  // namespace tarsa::bus
